#pragma once
// PolicyManagement::Managed::PolicyDatabaseImpl: the policy store over the XML record-set
// store (data source "vornite_zul") and the protected storage.
//
//   "Policies" (root "Policy"): "ID" guid, "OwnerUID" the owner's Name, "Name", "Data" the
//     policy packed (packed_object.h) with every non-empty password masked.
//   "PolicyStatistics" (root "InstancePolicy"): "ID", "OwnerID" (the instance), "PolicyID",
//     "Status", "DeploymentState", "CreationTime", "LastRunTime", "LastBackupTime".
//   The passwords: one packed password map per policy in the protected storage
//     (policy_secret_store.h), keyed by the position of the credential pair in the policy.
//
// Every walk over a record set is a strategy (BaseExecuteStrategy) run on a fresh session;
// each change is committed record by record.
//
// A change of a policy writes its password map first, then its record; when the record
// cannot be written, the map stored before is written back (or removed, when there was
// none), so that a failure leaves the passwords the stored record was made with. A process
// killed between the two writes can still leave the new passwords beside the old record.
// RemovePolicy removes the map only after the record is gone; a map left behind is never
// read.
#include "policy/store/policy_database.h"
#include "policy/store/policy_secret_store.h"
#include "serialization/credential_pair.h"
#include "serialization/db/db_module.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace PolicyManagement {
namespace Managed {

extern const char16_t kPoliciesStorage[];  // "Policies"
extern const char16_t kPlansStorage[];     // "PolicyStatistics"

// One record of "Policies".
struct PolicyRow {
    Common::GUID ID;
    std::u16string OwnerUID;
    std::u16string Name;
    std::vector<uint8_t> Data;
};

PolicyRow ReadPolicyRow(const ZULDB::Recordset& rs);
void WritePolicyRow(ZULDB::Recordset& rs, const PolicyRow& row);
InstancePolicyInfo ReadPlanRow(const ZULDB::Recordset& rs);
void WritePlanRow(ZULDB::Recordset& rs, const InstancePolicyInfo& plan);

// A walk over one record set.
class BaseExecuteStrategy {
public:
    virtual ~BaseExecuteStrategy() = default;
    // Works on the current record (a single-shot strategy: on the set as it is).
    virtual void Execute(ZULDB::Recordset& rs) = 0;
    virtual uint32_t GetOpenMode() const { return ZULDB::kModeReadOnly; }
    // Execute once, whatever the set holds.
    virtual bool IsSingleShot() const { return false; }
    // Stop before the current record.
    virtual bool IsDone() const { return false; }
};

class DBModule : public DB::ModuleBase<ZULDB::XML> {
public:
    explicit DBModule(Core::ProtectedStorage* storage);

    // "Policy;Policies", with "[ID,ID,...]" when IDs are given.
    std::u16string PoliciesQuery(const std::list<Common::GUID>& ids = std::list<Common::GUID>()) const;
    // "InstancePolicy;PolicyStatistics".
    std::u16string PlansQuery() const;

    // Opens the set in the strategy's mode and walks it.
    void Run(const std::u16string& query, BaseExecuteStrategy& strategy);
    // The set of one policy, positioned on its record; 0xA20010 when it is not stored.
    boost::shared_ptr<ZULDB::Recordset> OpenPolicy(const Common::GUID& id, uint32_t mode);

    PolicySecretStore& Secrets() { return m_secrets; }

private:
    std::u16string m_policiesStorage;
    std::u16string m_plansStorage;
    PolicySecretStore m_secrets;
};

// The pairs of a stored policy in the order its writer met them: (number, user name).
typedef std::vector<std::pair<std::u16string, std::u16string>> StoredPairs;

// Unpacking a stored policy before it is changed: masks as SafeReader does and notes the
// user name of every pair.
class StoredPairsReader : public CustomSerialization::NumberingHandler {
public:
    void Handle(Common::Credentials& pair) override;
    const StoredPairs& Pairs() const { return m_pairs; }

private:
    StoredPairs m_pairs;
};

// Packing an updated policy: builds its password map afresh under the new numbers. A
// masked password takes the stored password of the same number when the stored pair there
// has the same user name, else that of the first stored pair of that user name that has a
// password; without one it is thrown as kNoStoredPassword. A new non-empty password goes
// into the map and is masked; an empty one stays out of it.
class PasswordResolver : public CustomSerialization::NumberingHandler {
public:
    PasswordResolver(const CustomSerialization::PasswordMap& stored, const StoredPairs& storedPairs)
        : m_stored(stored), m_storedPairs(storedPairs)
    {
    }
    void Handle(Common::Credentials& pair) override;
    const CustomSerialization::PasswordMap& Passwords() const { return m_map; }

private:
    const std::u16string* StoredPassword(const std::u16string& key, const std::u16string& userName) const;

    CustomSerialization::PasswordMap m_stored;
    StoredPairs m_storedPairs;
    CustomSerialization::PasswordMap m_map;
};

class PolicyDatabaseImpl : public PolicyDatabase {
public:
    explicit PolicyDatabaseImpl(Core::ProtectedStorage* storage);

    void AddPolicy(const Policy& policy) override;
    void UpdatePolicy(const Policy& policy) override;
    void RemovePolicy(const Common::GUID& id) override;
    Policy GetPolicy(const Common::GUID& id, bool withPasswords) override;
    std::list<Common::GUID> GetPolicyIDs(const PolicyFilter& filter) override;
    void GetPolicyList(const std::list<Common::GUID>& ids, std::list<Policy>& out) override;
    void CheckUpdateAccess(const Common::GUID& id) override;
    void CheckRemoveAccess(const Common::GUID& id) override;
    void Browse(PolicyVisitor& visitor) override;
    void AddBackupPlan(const InstancePolicyInfo& plan) override;
    void UpdateBackupPlan(const InstancePolicyInfo& plan) override;
    void RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId) override;
    void RemoveBackupPlan(const InstancePolicyInfo& plan) override;
    bool HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) override;
    InstancePolicyInfo GetBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) override;
    InstancePolicyInfo GetBackupPlanByID(const Common::GUID& id) override;
    std::list<Common::GUID> GetPolicyInstanceIDs(const Common::GUID& policyId) override;
    std::vector<InstancePolicyInfo> GetBackupPlans(const PolicyFilter& filter) override;

private:
    // Writes the record's four fields (into a new record with `addNew`) and commits it; when
    // that fails, the password map stored before (`hadMap`, `previousMap`) is put back and
    // the error passes.
    void CommitPolicy(ZULDB::Recordset& rs, bool addNew, const Policy& policy, const std::vector<uint8_t>& data,
                      bool hadMap, const std::vector<uint8_t>& previousMap);
    // The stored policy, masked, from the current record; 0xA2000C unless the caller may
    // change it. `pairs` receives its credential pairs when given.
    Policy ReadForChange(const ZULDB::Recordset& rs, StoredPairs* pairs);
    std::vector<InstancePolicyInfo> FindPlans(const std::list<Common::GUID>& instances,
                                              const std::list<Common::GUID>& policies);

    DBModule m_module;
};

}  // namespace Managed
}  // namespace PolicyManagement
