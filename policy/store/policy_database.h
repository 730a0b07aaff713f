#pragma once
// PolicyManagement::PolicyDatabase: the store of the policy manager. It keeps the backup
// policies and the backup plans (a policy applied to one instance); the passwords of the
// credentials inside a policy are kept apart from the policy, so that a policy read without
// passwords carries the masked password (CustomSerialization::kMaskedPassword) in place of
// every non-empty one.
//
// Changing or removing a stored policy is allowed to its owner and to privileged callers
// only (ZUL::CheckOwnerAccess against the policy's owner); adding one is not checked. Every
// operation throws Common::Error: 0xA20010 for a policy that is not stored, 0xA2000C for a
// refused caller, 0xA20017 for a plan that is not stored (policy/records/policy_error.h);
// the store's own errors pass as they are. No lock of its own: the policy manager serialises
// its calls.
#include "common/guid.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <vector>

namespace Core {
class ProtectedStorage;
}

namespace PolicyManagement {

// The callback of Browse: Visit is given each stored policy (without passwords) while
// Continue answers true.
class PolicyVisitor {
public:
    virtual ~PolicyVisitor() = default;
    virtual bool Continue() { return true; }
    virtual void Visit(const Policy& policy) = 0;
};

class PolicyDatabase {
public:
    virtual ~PolicyDatabase() = default;

    // Stores a new policy with its passwords.
    virtual void AddPolicy(const Policy& policy) = 0;
    // Replaces the stored policy of the same ID. A credential pair that carries the masked
    // password keeps the password stored for that pair, found by its position when the user
    // name there is the same, else by the first stored pair of that user name; none: the
    // update fails with 0xA20040 and nothing changes. An empty password removes the stored
    // one; any other is new.
    virtual void UpdatePolicy(const Policy& policy) = 0;
    // Removes the policy and its passwords; its backup plans stay.
    virtual void RemovePolicy(const Common::GUID& id) = 0;
    virtual Policy GetPolicy(const Common::GUID& id, bool withPasswords) = 0;
    // With Instances: the policy of each plan of those instances, each policy once, in store
    // order (Policies and OnlyCentralized do not apply). Otherwise the stored policies
    // (only the centralized ones with OnlyCentralized), and with Policies only those listed,
    // in GUID order.
    virtual std::list<Common::GUID> GetPolicyIDs(const PolicyFilter& filter) = 0;
    // Appends the listed policies that are stored, without passwords; one that cannot be read
    // is logged at level 3 and left out.
    virtual void GetPolicyList(const std::list<Common::GUID>& ids, std::list<Policy>& out) = 0;
    virtual void CheckUpdateAccess(const Common::GUID& id) = 0;
    virtual void CheckRemoveAccess(const Common::GUID& id) = 0;
    // Each policy that cannot be read or visited is logged at level 3 and passed over.
    virtual void Browse(PolicyVisitor& visitor) = 0;

    virtual void AddBackupPlan(const InstancePolicyInfo& plan) = 0;
    // Checks access to the plan's policy, replaces the stored plan of the same ID, and copies
    // the plan's Status, State and LastRunTime into the policy's Statistics.
    virtual void UpdateBackupPlan(const InstancePolicyInfo& plan) = 0;
    virtual void RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId) = 0;
    // Removes the plans of the stored plan's policy and instance (the plan found by ID).
    virtual void RemoveBackupPlan(const InstancePolicyInfo& plan) = 0;
    virtual bool HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) = 0;
    virtual InstancePolicyInfo GetBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) = 0;
    virtual InstancePolicyInfo GetBackupPlanByID(const Common::GUID& id) = 0;
    virtual std::list<Common::GUID> GetPolicyInstanceIDs(const Common::GUID& policyId) = 0;
    // The plans of the listed instances and policies (OnlyCentralized is not used).
    virtual std::vector<InstancePolicyInfo> GetBackupPlans(const PolicyFilter& filter) = 0;
};

// The store over the record sets "Policies" and "PolicyStatistics" of the data source
// "vornite_zul" and the protected storage, which must outlive it.
boost::shared_ptr<PolicyDatabase> CreatePolicyDatabase(Core::ProtectedStorage* storage);

}  // namespace PolicyManagement
