/*
 * Keeps policies and backup plans as rows of two record sets and the passwords of a policy in a
 * separate secret store. DBModule opens the record sets and walks them, handing each record to a
 * strategy that reads, collects, adds or deletes. Credentials pass through a handler installed for
 * the thread while a policy is packed or unpacked; it masks, collects or fills in passwords. A
 * change to a policy runs in a fixed order: open the row, check the owner, pack, write the
 * secrets, write the row. If the row cannot be written, CommitPolicy puts the former secrets back.
 */
#include "policy/store/policy_database_impl.h"

#include "common/text.h"
#include "common/trace.h"
#include "core/zul/owner_access.h"
#include "policy/records/policy_error.h"
#include "policy/store/packed_object.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <iterator>

namespace PolicyManagement {
namespace Managed {

namespace {

// Each value belongs to one throw statement below; a new throw needs a value of its own.
constexpr uint64_t kSitePolicyNotFound = 0x00A2017100000001ull;
constexpr uint64_t kSiteAccessDenied = 0x00A2017100000002ull;
constexpr uint64_t kSitePlanNotFound = 0x00A2017100000003ull;
constexpr uint64_t kSiteNoStoredPassword = 0x00A2017100000004ull;

using CustomSerialization::CredentialsHandlerScope;
using CustomSerialization::PasswordMap;

[[noreturn]] void ThrowPolicyNotFound()
{
    throw Common::Error::FromCatalogue(kSitePolicyNotFound, ErrorCode::kPolicyNotFound, CatalogueText::kPolicyNotFound);
}

[[noreturn]] void ThrowPlanNotFound()
{
    throw Common::Error::FromCatalogue(kSitePlanNotFound, ErrorCode::kPlanNotFound, CatalogueText::kPlanNotFound);
}

// Expects the policy as read from the store, because the owner recorded there decides, not the one
// in a policy that a caller sends.
void CheckOwner(const Policy& stored)
{
    if (!ZUL::CheckOwnerAccess(stored.Owner.Name))
        throw Common::Error::FromCatalogue(kSiteAccessDenied, ErrorCode::kAccessDenied, CatalogueText::kAccessDenied);
}

// False for an empty list; the filters below rely on this when only one of their lists is given.
bool Contains(const std::list<Common::GUID>& list, const Common::GUID& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Packs the policy with `handler` installed for the thread.
std::vector<uint8_t> PackPolicy(const Policy& policy, CustomSerialization::CredentialsHandler& handler)
{
    // SavePolicy is not passed the handler, so it has to be installed before the packing starts.
    // The scope ends with the function, also when packing throws.
    CredentialsHandlerScope scope(handler);
    return PackSerializedObject([&](Serialization::Serializer& s) { SavePolicy(s, policy); });
}

// The handler decides what the passwords of the result look like: SafeReader and StoredPairsReader
// leave the mask in place of them, FullAccessReader puts in those of the map it was given.
Policy UnpackPolicy(const std::vector<uint8_t>& data, CustomSerialization::CredentialsHandler& handler)
{
    CredentialsHandlerScope scope(handler);
    Policy policy;
    UnpackSerializedObject(data, [&](Serialization::Deserializer& d) { LoadPolicy(d, policy); });
    return policy;
}

Policy UnpackMasked(const std::vector<uint8_t>& data)
{
    CustomSerialization::SafeReader reader;
    return UnpackPolicy(data, reader);
}

void LogSkipped(const Common::Error& e) { Common::Trace::LogError(Common::Trace::kWarning, e); }

}  // namespace

const char16_t kPoliciesStorage[] = u"Policies";
const char16_t kPlansStorage[] = u"PolicyStatistics";

// ---- rows ---------------------------------------------------------------------------------

PolicyRow ReadPolicyRow(const ZULDB::Recordset& rs)
{
    PolicyRow row;
    // OwnerUID and Name repeat what is packed in Data. The operations here build a policy from
    // Data alone, so whoever writes a row must keep the three in step.
    row.ID = rs.GetGuid("ID");
    row.OwnerUID = rs.GetString("OwnerUID");
    row.Name = rs.GetString("Name");
    row.Data = rs.GetBlob("Data");
    return row;
}

// Fills the current record only; the caller calls Update to store it, after AddNew if the record
// is new.
void WritePolicyRow(ZULDB::Recordset& rs, const PolicyRow& row)
{
    rs.SetGuid("ID", row.ID);
    rs.SetString("OwnerUID", row.OwnerUID);
    rs.SetString("Name", row.Name);
    rs.SetBlob("Data", row.Data);
}

InstancePolicyInfo ReadPlanRow(const ZULDB::Recordset& rs)
{
    InstancePolicyInfo plan;
    plan.ID = rs.GetGuid("ID");
    // Two columns are named differently from their fields: Instance is kept as OwnerID and State
    // as DeploymentState. WritePlanRow must use the same pairs.
    plan.Instance = rs.GetGuid("OwnerID");
    plan.Policy = rs.GetGuid("PolicyID");
    plan.Status = rs.GetULong("Status");
    plan.State = rs.GetULong("DeploymentState");
    plan.CreationTime = rs.GetInt64("CreationTime");
    plan.LastRunTime = rs.GetInt64("LastRunTime");
    plan.LastBackupTime = rs.GetInt64("LastBackupTime");
    return plan;
}

void WritePlanRow(ZULDB::Recordset& rs, const InstancePolicyInfo& plan)
{
    rs.SetGuid("ID", plan.ID);
    rs.SetGuid("OwnerID", plan.Instance);
    rs.SetGuid("PolicyID", plan.Policy);
    rs.SetULong("Status", plan.Status);
    rs.SetULong("DeploymentState", plan.State);
    rs.SetInt64("CreationTime", plan.CreationTime);
    rs.SetInt64("LastRunTime", plan.LastRunTime);
    rs.SetInt64("LastBackupTime", plan.LastBackupTime);
}

// ---- strategies ---------------------------------------------------------------------------

class BrowseStrategy : public BaseExecuteStrategy {
public:
    explicit BrowseStrategy(PolicyVisitor& visitor) : m_visitor(visitor) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        // The try covers the visitor as well as the unpacking, so a Common::Error thrown by Visit
        // is logged and the walk goes on. A visitor that wants to stop must answer false from
        // Continue.
        try {
            m_visitor.Visit(UnpackMasked(ReadPolicyRow(rs).Data));
        } catch (const Common::Error& e) {
            LogSkipped(e);
        }
    }
    // Run asks before each record, the first included, so a visitor that is already done is given
    // nothing.
    bool IsDone() const override { return !m_visitor.Continue(); }

private:
    PolicyVisitor& m_visitor;
};

class GetPolicyListStrategy : public BaseExecuteStrategy {
public:
    explicit GetPolicyListStrategy(std::list<Policy>& out) : m_out(out) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        try {
            // The policy is appended only once it has been unpacked, so a failed one leaves no
            // half-filled entry in the list.
            m_out.push_back(UnpackMasked(ReadPolicyRow(rs).Data));
        } catch (const Common::Error& e) {
            LogSkipped(e);
        }
    }

private:
    std::list<Policy>& m_out;
};

class GetPolicyIDsStrategy : public BaseExecuteStrategy {
public:
    explicit GetPolicyIDsStrategy(bool onlyCentralized) : m_onlyCentralized(onlyCentralized) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        const Common::GUID id = rs.GetGuid("ID");
        // IsCentralized exists only inside Data, so the policy is unpacked just when the filter
        // needs it. An unpacking error is not caught here, unlike in a browse, and ends the whole
        // query.
        if (m_onlyCentralized && !UnpackMasked(rs.GetBlob("Data")).IsCentralized)
            return;
        IDs.push_back(id);
    }
    std::list<Common::GUID> IDs;

private:
    bool m_onlyCentralized;
};

// The policies of the plans of the listed instances, each once.
class FilteredPolicyIDsStrategy : public BaseExecuteStrategy {
public:
    explicit FilteredPolicyIDsStrategy(const std::list<Common::GUID>& instances) : m_instances(instances) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        const InstancePolicyInfo plan = ReadPlanRow(rs);
        if (!m_instances.empty() && !Contains(m_instances, plan.Instance))
            return;
        // Keeps the first occurrence and with it the store order: plans for P, Q and P again give
        // P, Q.
        if (!Contains(IDs, plan.Policy))
            IDs.push_back(plan.Policy);
    }
    std::list<Common::GUID> IDs;

private:
    std::list<Common::GUID> m_instances;
};

// Both lists empty: every plan. One empty: either list may match. Both given: both must.
class GetInfosStrategy : public BaseExecuteStrategy {
public:
    GetInfosStrategy(const std::list<Common::GUID>& instances, const std::list<Common::GUID>& policies)
        : m_instances(instances), m_policies(policies)
    {
    }
    void Execute(ZULDB::Recordset& rs) override
    {
        InstancePolicyInfo plan = ReadPlanRow(rs);
        if (Passes(plan))
            Plans.push_back(std::move(plan));
    }
    std::vector<InstancePolicyInfo> Plans;

private:
    bool Passes(const InstancePolicyInfo& plan) const
    {
        // With an empty list this is false, which makes the either-or test below work: for
        // instances {} and policies {P} only the policy can match, so all plans of P pass on
        // whatever instance.
        const bool policy = Contains(m_policies, plan.Policy);
        const bool instance = Contains(m_instances, plan.Instance);
        if (m_instances.empty() && m_policies.empty())
            return true;
        if (m_instances.empty() || m_policies.empty())
            return policy || instance;
        return policy && instance;
    }

    std::list<Common::GUID> m_instances;
    std::list<Common::GUID> m_policies;
};

class GetBackupPlanStrategy : public BaseExecuteStrategy {
public:
    explicit GetBackupPlanStrategy(const Common::GUID& key) : m_key(key) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        // The first record with the ID wins; later ones are passed over.
        if (Found || rs.GetGuid("ID") != m_key)
            return;
        Plan = ReadPlanRow(rs);
        Found = true;
    }
    bool Found = false;
    InstancePolicyInfo Plan;

private:
    Common::GUID m_key;
};

class AddStrategy : public BaseExecuteStrategy {
public:
    explicit AddStrategy(const InstancePolicyInfo& plan) : m_plan(plan) {}
    void Execute(ZULDB::Recordset& rs) override
    {
        // AddNew must come first, as the fields are then set on the new record, and Update stores
        // it.
        rs.AddNew();
        WritePlanRow(rs, m_plan);
        rs.Update();
    }
    uint32_t GetOpenMode() const override { return ZULDB::kModeAppend; }
    // Adding does not depend on existing records, so Run calls Execute once without testing for
    // the end; in the loop an empty set would add nothing.
    bool IsSingleShot() const override { return true; }

private:
    InstancePolicyInfo m_plan;
};

// Both lists empty: every plan; otherwise the plans of a listed policy on a listed instance.
class RemoveStrategy : public BaseExecuteStrategy {
public:
    RemoveStrategy(const std::list<Common::GUID>& instances, const std::list<Common::GUID>& policies)
        : m_instances(instances), m_policies(policies)
    {
    }
    void Execute(ZULDB::Recordset& rs) override
    {
        const InstancePolicyInfo plan = ReadPlanRow(rs);
        const bool all = m_instances.empty() && m_policies.empty();
        // Stricter than GetInfosStrategy: if just one list is empty nothing matches, so policies
        // {P} without an instance deletes no plan.
        if (!all && !(Contains(m_policies, plan.Policy) && Contains(m_instances, plan.Instance)))
            return;
        rs.Delete();
        rs.Update();
    }
    uint32_t GetOpenMode() const override { return ZULDB::kModeReadWrite; }

private:
    std::list<Common::GUID> m_instances;
    std::list<Common::GUID> m_policies;
};

// ---- the module ---------------------------------------------------------------------------

DBModule::DBModule(Core::ProtectedStorage* storage)
    : DB::ModuleBase<ZULDB::XML>(std::u16string(), DB::kDefaultDataSource),
      m_policiesStorage(kPoliciesStorage),
      m_plansStorage(kPlansStorage),
      m_secrets(storage)
{
}

// An empty list of IDs opens all policies, so a caller with a possibly empty list must handle that
// case itself, as GetPolicyList does.
std::u16string DBModule::PoliciesQuery(const std::list<Common::GUID>& ids) const
{
    return DB::OpeningText(u"Policy", m_policiesStorage, ids);
}

// With the plans storage named above this gives "InstancePolicy;PolicyStatistics". It names no
// IDs: plans are picked out by the strategies while the whole set is walked.
std::u16string DBModule::PlansQuery() const { return u"InstancePolicy;" + m_plansStorage; }

// Opens the query in the mode the strategy asks for and feeds it the records. An exception from
// Execute ends the walk and passes to the caller, so a strategy that wants to skip a bad record
// has to catch the error itself.
void DBModule::Run(const std::u16string& query, BaseExecuteStrategy& strategy)
{
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(query, strategy.GetOpenMode());
    if (strategy.IsSingleShot()) {
        strategy.Execute(*rs);
        return;
    }
    while (!rs->IsEnd()) {
        // Tested before Execute, so the record on which a strategy became done is the last one it
        // sees.
        if (strategy.IsDone())
            break;
        strategy.Execute(*rs);
        rs->MoveNext();
    }
}

// Returns the record set standing on the policy's record, ready to be read, overwritten or
// deleted; a missing policy is reported here, so callers need no test of their own.
boost::shared_ptr<ZULDB::Recordset> DBModule::OpenPolicy(const Common::GUID& id, uint32_t mode)
{
    boost::shared_ptr<ZULDB::Recordset> rs = OpenOrThrow(PoliciesQuery({id}), mode);
    if (rs->IsEnd())
        ThrowPolicyNotFound();
    return rs;
}

// ---- password handlers --------------------------------------------------------------------

void StoredPairsReader::Handle(Common::Credentials& pair)
{
    // Pairs without a password are recorded too, so that the keys here count the pairs just as
    // PasswordResolver does.
    m_pairs.emplace_back(NextKey(), pair.UserName);
    if (!pair.Password.empty())
        pair.Password = CustomSerialization::kMaskedPassword;
}

// Looks up the password to keep for a masked pair; the result points into m_stored and is null
// when there is none. Example: bob is stored at key 1 and amy at key 2, and the update drops bob,
// so amy now arrives at key 1. The first loop finds no amy at key 1, the second finds her at key 2
// and returns her password.
const std::u16string* PasswordResolver::StoredPassword(const std::u16string& key,
                                                       const std::u16string& userName) const
{
    auto password = [&](const std::u16string& storedKey) -> const std::u16string* {
        auto it = m_stored.find(storedKey);
        return it == m_stored.end() ? nullptr : &it->second;
    };
    // Position and user name must both match. With two pairs of the same user name, this is what
    // lets each keep its own password.
    for (const auto& stored : m_storedPairs)
        if (stored.first == key && stored.second == userName)
            if (const std::u16string* p = password(key))
                return p;
    // Goes by user name alone, in stored order, and passes over pairs that have no password in the
    // map.
    for (const auto& stored : m_storedPairs)
        if (stored.second == userName)
            if (const std::u16string* p = password(stored.first))
                return p;
    return nullptr;
}

void PasswordResolver::Handle(Common::Credentials& pair)
{
    // Taken before the early return, so that a pair without a password still uses up its position
    // and the keys of the following pairs stay right.
    const std::u16string key = NextKey();
    // Adds nothing to the new map, which is how an emptied password disappears from the store.
    if (pair.Password.empty())
        return;
    if (pair.Password == CustomSerialization::kMaskedPassword) {
        const std::u16string* stored = StoredPassword(key, pair.UserName);
        if (!stored) {
            // Thrown while the policy is being packed, when neither the secrets nor the row have
            // been written.
            Common::Error e(kSiteNoStoredPassword, ErrorCode::kNoStoredPassword,
                            "The policy keeps a stored password for a user name that has none stored.");
            e.SetParameter("pair", key);
            e.SetParameter("user", pair.UserName);
            throw e;
        }
        // Filed under the pair's new key, which may differ from the one it was stored under. The
        // pair itself already carries the mask.
        m_map[key] = *stored;
        return;
    }
    m_map[key] = pair.Password;
    // The clear password goes only into the map; the packed policy gets the mask.
    pair.Password = CustomSerialization::kMaskedPassword;
}

// ---- the database -------------------------------------------------------------------------

PolicyDatabaseImpl::PolicyDatabaseImpl(Core::ProtectedStorage* storage) : m_module(storage) {}

// Writes the policy's row after the caller has already replaced its secrets. hadMap and
// previousMap describe the secrets as they were before, and are needed to undo that step if the
// row fails.
void PolicyDatabaseImpl::CommitPolicy(ZULDB::Recordset& rs, bool addNew, const Policy& policy,
                                      const std::vector<uint8_t>& data, bool hadMap,
                                      const std::vector<uint8_t>& previousMap)
{
    try {
        if (addNew)
            rs.AddNew();
        PolicyRow row;
        row.ID = policy.ID;
        row.OwnerUID = policy.Owner.Name;
        row.Name = policy.Name;
        row.Data = data;
        WritePolicyRow(rs, row);
        rs.Update();
    } catch (const Common::Error&) {
        try {
            // With no earlier map the right former state is none at all, so the new one is removed
            // rather than replaced by an empty one.
            if (hadMap)
                m_module.Secrets().WritePacked(policy.ID, previousMap);
            else
                m_module.Secrets().Remove(policy.ID);
        } catch (const Common::Error& restore) {
            // Only logged, so that the caller gets the error that made the row fail and not the
            // one from the restoring.
            Common::Trace::LogError(Common::Trace::kError, restore);
        }
        // The inner handler has ended by now, so this rethrows the error of the row.
        throw;
    }
}

// Reads the current record masked and lets only the owner or a privileged caller past. Operations
// that change a stored policy call it before their first write. With pairs given, it also hands
// out the key and user name of each stored credential pair, which UpdatePolicy needs to match
// masked passwords.
Policy PolicyDatabaseImpl::ReadForChange(const ZULDB::Recordset& rs, StoredPairs* pairs)
{
    StoredPairsReader reader;
    Policy stored = UnpackPolicy(ReadPolicyRow(rs).Data, reader);
    CheckOwner(stored);
    if (pairs)
        *pairs = reader.Pairs();
    return stored;
}

void PolicyDatabaseImpl::AddPolicy(const Policy& policy)
{
    boost::shared_ptr<ZULDB::Recordset> rs = m_module.OpenOrThrow(m_module.PoliciesQuery(), ZULDB::kModeAppend);
    CustomSerialization::PasswordCollector collector;
    // Packing fills the collector, so it must precede WriteMap; a policy that cannot be packed
    // fails here with the secrets untouched.
    const std::vector<uint8_t> data = PackPolicy(policy, collector);
    std::vector<uint8_t> previousMap;
    // Read before it is overwritten, as CommitPolicy may have to put it back.
    const bool hadMap = m_module.Secrets().ReadPacked(policy.ID, previousMap);
    m_module.Secrets().WriteMap(policy.ID, collector.Passwords());
    CommitPolicy(*rs, true, policy, data, hadMap, previousMap);
}

void PolicyDatabaseImpl::UpdatePolicy(const Policy& policy)
{
    boost::shared_ptr<ZULDB::Recordset> rs = m_module.OpenPolicy(policy.ID, ZULDB::kModeReadWrite);
    StoredPairs storedPairs;
    // Only the check and the pairs matter; the stored policy itself is dropped, since the new one
    // replaces it whole.
    ReadForChange(*rs, &storedPairs);
    std::vector<uint8_t> previousMap;
    const bool hadMap = m_module.Secrets().ReadPacked(policy.ID, previousMap);
    // A policy without a stored map resolves against an empty one, so any masked password in the
    // update then fails.
    const PasswordMap stored = hadMap ? PolicySecretStore::Unpack(previousMap) : PasswordMap();
    PasswordResolver resolver(stored, storedPairs);
    // Resolves all masked passwords on the way, so resolver.Passwords() is complete only after
    // this line.
    const std::vector<uint8_t> data = PackPolicy(policy, resolver);
    m_module.Secrets().WriteMap(policy.ID, resolver.Passwords());
    CommitPolicy(*rs, false, policy, data, hadMap, previousMap);
}

void PolicyDatabaseImpl::RemovePolicy(const Common::GUID& id)
{
    boost::shared_ptr<ZULDB::Recordset> rs = m_module.OpenPolicy(id, ZULDB::kModeReadWrite);
    ReadForChange(*rs, nullptr);
    rs->Delete();
    rs->Update();
    // Last, so that a failed deletion leaves the policy with its passwords.
    m_module.Secrets().Remove(id);
}

Policy PolicyDatabaseImpl::GetPolicy(const Common::GUID& id, bool withPasswords)
{
    boost::shared_ptr<ZULDB::Recordset> rs = m_module.OpenPolicy(id, ZULDB::kModeReadOnly);
    const PolicyRow row = ReadPolicyRow(*rs);
    // The masked form needs no access to the secrets at all.
    if (!withPasswords)
        return UnpackMasked(row.Data);
    CustomSerialization::FullAccessReader reader(m_module.Secrets().ReadMap(id));
    return UnpackPolicy(row.Data, reader);
}

std::list<Common::GUID> PolicyDatabaseImpl::GetPolicyIDs(const PolicyFilter& filter)
{
    if (!filter.Instances.empty()) {
        FilteredPolicyIDsStrategy plans(filter.Instances);
        m_module.Run(m_module.PlansQuery(), plans);
        return plans.IDs;
    }
    GetPolicyIDsStrategy policies(filter.OnlyCentralized);
    m_module.Run(m_module.PoliciesQuery(), policies);
    if (filter.Policies.empty())
        return policies.IDs;
    // Both lists are sorted by GuidLess because set_intersection requires it. Stored P and Q with
    // Q, Q and an unknown ID wanted gives just Q.
    std::vector<Common::GUID> found(policies.IDs.begin(), policies.IDs.end());
    std::vector<Common::GUID> wanted(filter.Policies.begin(), filter.Policies.end());
    std::sort(found.begin(), found.end(), Common::GuidLess);
    std::sort(wanted.begin(), wanted.end(), Common::GuidLess);
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::list<Common::GUID> both;
    std::set_intersection(found.begin(), found.end(), wanted.begin(), wanted.end(), std::back_inserter(both),
                          Common::GuidLess);
    return both;
}

void PolicyDatabaseImpl::GetPolicyList(const std::list<Common::GUID>& ids, std::list<Policy>& out)
{
    // Needed because a query with no IDs would open every policy.
    if (ids.empty())
        return;
    GetPolicyListStrategy strategy(out);
    m_module.Run(m_module.PoliciesQuery(ids), strategy);
}

void PolicyDatabaseImpl::CheckUpdateAccess(const Common::GUID& id)
{
    // The same read and check as a real change, in read-only mode and with the result dropped; a
    // policy that is not stored throws kPolicyNotFound.
    ReadForChange(*m_module.OpenPolicy(id, ZULDB::kModeReadOnly), nullptr);
}

void PolicyDatabaseImpl::CheckRemoveAccess(const Common::GUID& id) { CheckUpdateAccess(id); }

void PolicyDatabaseImpl::Browse(PolicyVisitor& visitor)
{
    BrowseStrategy strategy(visitor);
    m_module.Run(m_module.PoliciesQuery(), strategy);
}

void PolicyDatabaseImpl::AddBackupPlan(const InstancePolicyInfo& plan)
{
    AddStrategy strategy(plan);
    m_module.Run(m_module.PlansQuery(), strategy);
}

void PolicyDatabaseImpl::UpdateBackupPlan(const InstancePolicyInfo& plan)
{
    // Access first: a refused caller changes neither the plan nor the policy.
    boost::shared_ptr<ZULDB::Recordset> rs = m_module.OpenPolicy(plan.Policy, ZULDB::kModeReadWrite);
    Policy policy = ReadForChange(*rs, nullptr);
    AddBackupPlan(plan);
    policy.Statistics.Status = plan.Status;
    // BusinessRulesChecker judges a local policy by this state: after a plan with 0x20 it refuses
    // changes, until an update brings a state from 0x10 to 0x1F.
    policy.Statistics.State = plan.State;
    policy.Statistics.LastRunTime = plan.LastRunTime;
    // The policy read masked stays masked; its stored passwords are not touched.
    CustomSerialization::PasswordCollector collector;
    PolicyRow row;
    row.ID = policy.ID;
    row.OwnerUID = policy.Owner.Name;
    row.Name = policy.Name;
    row.Data = PackPolicy(policy, collector);
    WritePolicyRow(*rs, row);
    // Writes the row without CommitPolicy, as the secrets were not changed and there is nothing to
    // put back.
    rs->Update();
}

void PolicyDatabaseImpl::RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    // Both lists hold one entry, so only plans of this very pair go; if there are none, nothing
    // happens and no error is raised.
    RemoveStrategy strategy({instanceId}, {policyId});
    m_module.Run(m_module.PlansQuery(), strategy);
}

void PolicyDatabaseImpl::RemoveBackupPlan(const InstancePolicyInfo& plan)
{
    // Only the ID of the given plan is used. Policy and instance come from the stored plan, so
    // outdated values in the argument cannot hit other plans, and an unknown ID throws
    // kPlanNotFound.
    const InstancePolicyInfo stored = GetBackupPlanByID(plan.ID);
    RemoveBackupPlans(stored.Policy, stored.Instance);
}

// The shared query behind the plan lookups by policy and instance; it reads the whole plan set
// each time and returns matches in store order.
std::vector<InstancePolicyInfo> PolicyDatabaseImpl::FindPlans(const std::list<Common::GUID>& instances,
                                                              const std::list<Common::GUID>& policies)
{
    GetInfosStrategy strategy(instances, policies);
    m_module.Run(m_module.PlansQuery(), strategy);
    return strategy.Plans;
}

bool PolicyDatabaseImpl::HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    return !FindPlans({instanceId}, {policyId}).empty();
}

InstancePolicyInfo PolicyDatabaseImpl::GetBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    std::vector<InstancePolicyInfo> plans = FindPlans({instanceId}, {policyId});
    if (plans.empty())
        ThrowPlanNotFound();
    // The first in store order if the pair has several plans.
    return plans.front();
}

InstancePolicyInfo PolicyDatabaseImpl::GetBackupPlanByID(const Common::GUID& id)
{
    GetBackupPlanStrategy strategy(id);
    m_module.Run(m_module.PlansQuery(), strategy);
    if (!strategy.Found)
        ThrowPlanNotFound();
    return strategy.Plan;
}

std::list<Common::GUID> PolicyDatabaseImpl::GetPolicyInstanceIDs(const Common::GUID& policyId)
{
    std::list<Common::GUID> instances;
    // The empty instance list leaves the policy as the only condition. An instance appears once
    // per plan, and an empty result is what the business rules take as applied nowhere.
    for (const InstancePolicyInfo& plan : FindPlans({}, {policyId}))
        instances.push_back(plan.Instance);
    return instances;
}

std::vector<InstancePolicyInfo> PolicyDatabaseImpl::GetBackupPlans(const PolicyFilter& filter)
{
    // The filter's lists follow the rules of GetInfosStrategy, so an empty filter returns every
    // plan.
    return FindPlans(filter.Instances, filter.Policies);
}

}  // namespace Managed

boost::shared_ptr<PolicyDatabase> CreatePolicyDatabase(Core::ProtectedStorage* storage)
{
    return boost::make_shared<Managed::PolicyDatabaseImpl>(storage);
}

}  // namespace PolicyManagement
