/*
 * Keeps one program-wide hook for the factory of the built-in appliers; creation calls a copy of
 * the installed factory, or returns four empty pointers when there is none.
 */
#include "policy/logic/policy_applier.h"

#include "common/installed_hook.h"

namespace PolicyManagement {

namespace {

Common::InstalledHook<BuiltInAppliersFactory>& Factory()
{
    static Common::InstalledHook<BuiltInAppliersFactory> hook;
    return hook;
}

}  // namespace

BuiltInAppliersFactory SetBuiltInAppliersFactory(const BuiltInAppliersFactory& factory)
{
    return Factory().Exchange(factory);
}

BuiltInAppliers CreateBuiltInAppliers()
{
    const BuiltInAppliersFactory factory = Factory().Get();
    return factory ? factory() : BuiltInAppliers();
}

}  // namespace PolicyManagement
