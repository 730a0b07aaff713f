#pragma once
// The built-in appliers that the policy logic enters at start-up: one PolicyApplierProxy per
// source kind that an applier of this library serves, each making a fresh applier for every
// apply (policy/logic/policy_applier.h). The module installs MakeBuiltInAppliers with
// SetBuiltInAppliersFactory before any component starts.
#include "policy/logic/policy_applier.h"

namespace PolicyManagement {

// New proxies: the file applier for the file lists (2, 1) and the centralized file rules
// (3, 1), the disk applier for the disk lists (0, 1) and the centralized disk rules (1, 1).
// Nothing fails.
BuiltInAppliers MakeBuiltInAppliers();

}  // namespace PolicyManagement
