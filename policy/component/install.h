#pragma once
// What policy management installs into the layers below it when the module is entered:
// the backup-source factories (a stored policy that carries a backup source can only be
// read once its class has a factory) and the task manager's lookup of a policy's owner
// (TaskManagement::SetPolicyOwnerLookup), which the tasks made for a policy without a
// caller take as their owner.
//
// The lookup asks the policy manager that attached itself (AttachOwnerLookup, done by
// component 162 at its initialisation) with its GetList for the one policy; no policy of
// that ID, or no policy manager, answers none. The policy manager's failure is thrown.
namespace PolicyManagement {

class PolicyManager;

// A second call changes nothing.
void Install();

// The policy manager the owner lookup asks; DetachOwnerLookup forgets it only when it is the
// one attached.
void AttachOwnerLookup(PolicyManager* manager);
void DetachOwnerLookup(PolicyManager* manager);

}  // namespace PolicyManagement
