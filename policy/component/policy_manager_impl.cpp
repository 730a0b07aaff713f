#include "policy/component/policy_manager_impl.h"

#include "common/trace.h"
#include "core/storage/protected_storage.h"
#include "core/zul/owner_access.h"
#include "events/event_manager.h"
#include "policy/component/install.h"
#include "policy/records/policy_error.h"
#include "policy/store/policy_datasync_decorator.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <algorithm>

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoManager = 0x00A2020100000001ull;
constexpr uint64_t kSiteNotInitialized = 0x00A2020100000002ull;
constexpr uint64_t kSiteAlreadyApplied = 0x00A2020100000003ull;
constexpr uint64_t kSiteListDenied = 0x00A2020100000004ull;
constexpr uint64_t kSiteNoPolicyId = 0x00A2020100000005ull;

constexpr int64_t kWin32AccessDenied = 5;
constexpr int64_t kWin32InvalidParameter = 87;

template <class T>
T* InterfaceOf(ComponentManagement::ComponentManager& manager, uint32_t number)
{
    ComponentManagement::Component* component = manager.GetComponent(number);
    return component ? component->Find<T>() : nullptr;
}

void RequirePolicyId(const Common::GUID& id)
{
    if (!id.IsNull())
        return;
    Common::Error e(kSiteNoPolicyId, ErrorCode::kNoPolicyId, "The call names no backup policy: its ID is zero.");
    e.AttachWin32Error(kWin32InvalidParameter);
    throw e;
}

// A caller of a request lists the policies (and their account names) only with the
// privilege; the service's own threads always may.
void RequireListRight()
{
    if (!ZUL::HasOperationalContext())
        return;
    bool privileged = false;
    const Common::Error asked = ZUL::QueryCurrentUserPrivilege(privileged);
    if (asked.IsSuccess() && privileged)
        return;
    if (asked.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, asked);
    Common::Error e(kSiteListDenied, ErrorCode::kListDenied, "The caller may not list the backup policies.");
    e.AttachWin32Error(kWin32AccessDenied);
    throw e;
}

bool IsStored(PolicyDatabase& database, const Common::GUID& id)
{
    PolicyFilter filter;
    filter.Policies.push_back(id);
    return !database.GetPolicyIDs(filter).empty();
}

// The store compares the owner's Name with the caller's ID; the task manager, which takes a
// policy's owner for the tasks made for it, compares the UID.
Core::User CallingUser()
{
    Core::User user;
    ZUL::GetCurrentUserId(user.Name);
    user.UID = user.Name;
    return user;
}

}  // namespace

PolicyManagerImpl::~PolicyManagerImpl()
{
    events.UnsubscribeAll();
    events.Attach(nullptr);
    DetachOwnerLookup(this);
}

std::string PolicyManagerImpl::GetName() const
{
    static const std::string name(kPolicyManagerName);
    return name;
}

void PolicyManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    if (!manager)
        throw Common::Error::FromCatalogue(kSiteNoManager, ErrorCode::kNoComponentManager,
                                           CatalogueText::kNoComponentManager);
    Core::ProtectedStorage* storage = InterfaceOf<Core::ProtectedStorage>(*manager, Core::kProtectedStorageComponent);
    const boost::shared_ptr<PolicyDatabase> plain = CreatePolicyDatabase(storage);
    DataSynchronization::SyncSite* site =
        InterfaceOf<DataSynchronization::SyncSite>(*manager, DataSynchronization::kSyncSiteComponent);
    database = DataSynchronization::CreatePolicyDatasyncDecorator(plain, site);
    rules = CreateBusinessRulesChecker(database);
    try {
        boost::atomic_store(&logic, boost::make_shared<PolicyManagerLogic>(manager, database));
    } catch (const Common::Error& e) {
        if (e.Code() != ErrorCode::kNoInstanceManager)
            throw;
        // Without an instance manager no plan can be made or followed. The service still
        // starts; the component answers every call with the reason.
        Common::Trace::LogError(Common::Trace::kError, e);
        unavailable = e;
        return;
    }

    policyHandler = boost::make_shared<DataSynchronization::DB::PolicyHandler>(logic.get(), database, site);
    if (!policyHandler->IsPublished()) {
        const Common::Error e = policyHandler->Publish(kPolicyManagerId);
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, e);
    }
    // Plans the server sends are its own: their changes go to it through the plain store
    // as confirmations, not as cards of the decorator.
    backupPlanHandler = boost::make_shared<DataSynchronization::DB::BackupPlanHandler>(logic.get(), plain, site);
    if (!backupPlanHandler->IsPublished()) {
        const Common::Error e = backupPlanHandler->Publish(0);
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, e);
    }

    events.Attach(InterfaceOf<EventManagement::EventManager>(*manager, EventManagement::kEventManagerId));
    events.Subscribe(EventManagement::EventKey(InstanceRemovedEvent::kType, InstanceRemovedEvent::kSubType),
                     std::unique_ptr<EventManagement::EventHandler>(
                         new EventManagement::TypedEventHandler<InstanceRemovedEvent, PolicyManagerImpl>(
                             this, &PolicyManagerImpl::OnInstanceRemoved)));
    AttachOwnerLookup(this);
}

void PolicyManagerImpl::PostInitialize()
{
    if (logic)
        logic->RecoverInterruptedPlans();
}

void PolicyManagerImpl::Deinitialize()
{
    // The handlers go first: a card that reached one must not find the logic gone. Each
    // leaves the site before it is destroyed, so that the site (a dump on its own thread)
    // never calls one whose destruction has begun.
    if (policyHandler)
        policyHandler->Unpublish();
    if (backupPlanHandler)
        backupPlanHandler->Unpublish();
    policyHandler.reset();
    backupPlanHandler.reset();
    Common::CriticalSectionGuard hold(lock);
    boost::atomic_store(&logic, boost::shared_ptr<PolicyManagerLogic>());
}

boost::shared_ptr<PolicyManagerLogic> PolicyManagerImpl::Logic() const
{
    // The reads run beside a deinitialisation: each holds its own share of the logic.
    boost::shared_ptr<PolicyManagerLogic> current = boost::atomic_load(&logic);
    if (!current && unavailable.IsFailure())
        throw unavailable;
    if (!current)
        throw Common::Error::FromCatalogue(kSiteNotInitialized, ErrorCode::kNoComponentManager,
                                           CatalogueText::kNoComponentManager);
    return current;
}

Common::Error PolicyManagerImpl::GetIDs(GuidList& result, const PolicyFilter& filter) const
{
    try {
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        result = database->GetPolicyIDs(filter);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::GetList(const GuidList& ids, const GetPolicyListFilter&, PolicyList& result) const
{
    try {
        RequireListRight();
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        database->GetPolicyList(ids, result);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::Deploy(const Policy& policy)
{
    try {
        RequirePolicyId(policy.ID);
        Policy copy = policy;
        copy.IsCentralized = false;
        copy.Owner = CallingUser();
        Common::CriticalSectionGuard component(lock);
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        // Before the rules, which may let a stored policy of the same name give way: a
        // caller who may not change the stored policy of this ID changes nothing at all.
        if (IsStored(*database, policy.ID))
            database->CheckUpdateAccess(policy.ID);
        rules->CheckAdd(policy);
        l->DeployPolicy(copy, database);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::Remove(const Common::GUID& policyId)
{
    try {
        RequirePolicyId(policyId);
        Common::CriticalSectionGuard component(lock);
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        database->CheckRemoveAccess(policyId);
        rules->CheckRemove(policyId);
        l->DeletePolicy(policyId, database);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::Apply(const Common::GUID& policyID, const Common::GUID& instanceID)
{
    try {
        RequirePolicyId(policyID);
        // Under the lock, so that two calls for one pair cannot both pass the check.
        Common::CriticalSectionGuard component(lock);
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        const GuidList applied = database->GetPolicyInstanceIDs(policyID);
        if (std::find(applied.begin(), applied.end(), instanceID) != applied.end())
            throw Common::Error::FromCatalogue(kSiteAlreadyApplied, ErrorCode::kAlreadyApplied,
                                               CatalogueText::kAlreadyApplied);
        l->ApplyPolicy(policyID, instanceID, database);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::Revoke(const Common::GUID& policyID, const Common::GUID& instanceID)
{
    try {
        RequirePolicyId(policyID);
        Common::CriticalSectionGuard component(lock);
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        // A caller learns nothing of another user's plans: the right comes before the lookup.
        if (ZUL::HasOperationalContext())
            database->CheckUpdateAccess(policyID);
        const InstancePolicyInfo plan = database->GetBackupPlan(policyID, instanceID);
        l->RevokePlan(plan.ID, database);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::Update(const Policy& policy)
{
    try {
        RequirePolicyId(policy.ID);
        Common::CriticalSectionGuard component(lock);
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        // Before the rules, which may let a stored policy of the same name give way.
        database->CheckUpdateAccess(policy.ID);
        rules->CheckUpdate(policy);
        l->UpdateDeployedPolicy(policy, database);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::GetInstanceList(const PolicyFilter& filter, InstancePolicyInfoVector& result) const
{
    try {
        const boost::shared_ptr<PolicyManagerLogic> l = Logic();
        Common::CriticalSectionGuard hold(l->Mutex());
        result = database->GetBackupPlans(filter);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error PolicyManagerImpl::OnInstanceRemoved(const InstanceRemovedEvent& event)
{
    PolicyFilter filter;
    filter.Instances.push_back(event.Data.ID);
    GuidList policies;
    Common::Error e = GetIDs(policies, filter);
    if (e.IsFailure())
        throw e;
    for (const Common::GUID& policy : policies) {
        const Common::Error revoked = Revoke(policy, event.Data.ID);
        if (revoked.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, revoked);
    }
    return Common::Error::NoError();
}

}  // namespace PolicyManagement
