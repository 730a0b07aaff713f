/*
 * Stores policies, turns a policy applied to an instance into a backup plan with tasks, and keeps
 * each plan's numbers in step with its tasks. Construct connects the instance manager, the events
 * and the task manager, then fills the table of appliers. Operations run under m_policyLock, which
 * must be re-entrant because some of them call each other. Creating a plan runs from the database
 * record through the applier to the task manager, with rollback on failure. Task events come back
 * through OnTaskStateChanged, which recomputes the plan from its tasks.
 */
#include "policy/logic/policy_manager_logic.h"

#include "common/trace.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "events/event_manager.h"
#include "policy/events/plan_state.h"
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace PolicyManagement {

namespace {

// Each number marks one throwing place. A missing source and a missing applier share the code
// kCannotApply, so only the site tells them apart.
constexpr uint64_t kSiteNoSource = 0x00A2021000000001ull;
constexpr uint64_t kSiteNoApplier = 0x00A2021000000002ull;
constexpr uint64_t kSitePlanCreation = 0x00A2021000000003ull;
constexpr uint64_t kSitePlanUpdate = 0x00A2021000000004ull;
constexpr uint64_t kSiteCentralized = 0x00A2021000000005ull;
constexpr uint64_t kSiteNoRandom = 0x00A2021000000006ull;

// Plan states while a task of the plan is waiting, running or paused.
bool IsInterruptedState(uint32_t state) { return state == 17 || state == 18 || state == 20; }

// The caller sees the code and text of the failed operation, while the error that led to it stays
// attached as the cause.
Common::Error Wrapped(uint64_t site, uint32_t code, uint32_t text, const Common::Error& cause)
{
    Common::Error wrapped = Common::Error::FromCatalogue(site, code, text);
    wrapped.SetCause(cause);
    return wrapped;
}

PolicyFilter FilterOfPolicy(const Common::GUID& policyId)
{
    PolicyFilter filter;
    filter.Policies.push_back(policyId);
    return filter;
}

// A policy as it is stored: the account of a policy that runs as the current user is
// dropped, its password with it.
Policy WithoutUnusedAccount(Policy policy)
{
    // The parameter is a copy, so the caller's policy keeps its account.
    if (policy.UseCurrentUserCredentials)
        policy.Account = Common::Credentials();
    return policy;
}

// Compares exactly the four fields that RecomputePlanStatistics writes. A field added there has to
// be added here too, or a change of it alone would be neither stored nor published.
bool StatisticsDiffer(const InstancePolicyInfo& a, const InstancePolicyInfo& b)
{
    return a.State != b.State || a.Status != b.Status || a.LastRunTime != b.LastRunTime ||
           a.LastBackupTime != b.LastBackupTime;
}

// The order must be the one RemoveNewTasks uses for its binary search.
std::vector<Common::GUID> SortedIds(const TaskManagement::DeployedTaskList& tasks)
{
    std::vector<Common::GUID> ids;
    for (const TaskManagement::DeployedTask& task : tasks)
        ids.push_back(task.TaskObject.ID);
    std::sort(ids.begin(), ids.end(), Common::GuidLessOrder());
    return ids;
}

}  // namespace

PolicyManagerLogic::PolicyManagerLogic(ComponentManagement::ComponentManager* manager, const DatabasePtr& database)
    : m_componentManager(manager), m_database(database)
{
    // Has to come before Construct, which enters the add-ons' appliers as its last step.
    Core::AddonsLoader::LoadFromConfiguration(m_addons);
    Construct();
}

// Takes a loader that is ready for use; with a null one Construct skips the add-ons.
PolicyManagerLogic::PolicyManagerLogic(ComponentManagement::ComponentManager* manager, const DatabasePtr& database,
                                       std::unique_ptr<Core::AddonsLoader> addons)
    : m_componentManager(manager), m_database(database), m_addons(std::move(addons))
{
    Construct();
}

PolicyManagerLogic::~PolicyManagerLogic()
{
    // No task event may reach a logic that is going away.
    m_events.UnsubscribeAll();
    m_events.Attach(nullptr);
    // The add-on appliers live in the add-on modules: the table lets go of them first.
    m_appliers.clear();
}

// Attach throws when there is no instance manager, so no logic exists without one; a missing event
// manager is tolerated. The registration of the policy factories comes first.
void PolicyManagerLogic::Construct()
{
    RegisterPolicyFactories();
    m_instanceManager.Attach(m_componentManager);

    EventManagement::EventManager* events = nullptr;
    if (ComponentManagement::Component* component = m_componentManager->GetComponent(EventManagement::kEventManagerId))
        events = component->Find<EventManagement::EventManager>();
    // Without an event manager there is nothing to follow: plans then keep the statistics
    // computed when they were made.
    if (events) {
        m_events.Attach(events);
        m_events.Subscribe(EventManagement::EventKey(TaskStateChangedEvent::kType, TaskStateChangedEvent::kSubType),
                           std::unique_ptr<EventManagement::EventHandler>(
                               new EventManagement::TypedEventHandler<TaskStateChangedEvent, PolicyManagerLogic>(
                                   this, &PolicyManagerLogic::OnTaskStateChanged)));
    }
    m_publisher = boost::make_shared<PolicyEventPublisher>(*m_componentManager);

    TaskManagement::TaskManager* tasks = nullptr;
    if (ComponentManagement::Component* component = m_componentManager->GetComponent(TaskManagement::kTaskManagerId))
        tasks = component->Find<TaskManagement::TaskManager>();
    m_taskManager = boost::make_shared<TaskManagerWrapper>(tasks);

    // The built-in appliers are entered before the add-ons, because the first applier of a pair
    // keeps its place.
    InitAppliers();
    if (m_addons) {
        Core::AddonHandlerImpl<PolicyApplier> handler(*this);
        m_addons->ForEachAddon(handler);
    }
}

void PolicyManagerLogic::InitAppliers()
{
    // m_builtIn owns the proxies, while the table holds plain pointers to them, so it must keep
    // them as long as their entries are in use.
    m_builtIn = CreateBuiltInAppliers();
    const boost::shared_ptr<PolicyApplier> inOrder[] = {m_builtIn.file, m_builtIn.centralizedFile, m_builtIn.disk,
                                                        m_builtIn.centralizedDisk};
    // Every proxy gets the component manager before the first one is entered, so an applier found
    // in the table is ready to apply.
    for (const boost::shared_ptr<PolicyApplier>& applier : inOrder)
        if (applier)
            applier->SetComponents(m_componentManager);
    m_appliers.clear();
    for (const boost::shared_ptr<PolicyApplier>& applier : inOrder)
        EnterApplier(applier.get());
}

// A null pointer stands for a built-in applier that the factory left empty and is skipped.
void PolicyManagerLogic::EnterApplier(PolicyApplier* applier)
{
    if (!applier)
        return;
    // The first applier of a pair stays: an add-on never replaces a built-in applier.
    m_appliers.insert(std::make_pair(ApplierKey(applier->GetSourceKind(), applier->GetInstanceType()), applier));
}

// The components are set even if the pair is already taken. With a built-in (2, 1) present, an
// add-on for (2, 1) is given the manager but never found by FindApplier; one for a free pair is
// entered.
void PolicyManagerLogic::HandleAddon(PolicyApplier& applier)
{
    applier.SetComponents(m_componentManager);
    EnterApplier(&applier);
}

// Null means that nothing serves the pair; ApplyToInstance turns that into an error.
PolicyApplier* PolicyManagerLogic::FindApplier(uint32_t sourceKind, uint32_t instanceType) const
{
    auto found = m_appliers.find(ApplierKey(sourceKind, instanceType));
    return found == m_appliers.end() ? nullptr : found->second;
}

void PolicyManagerLogic::DeployPolicy(const Policy& policy, const DatabasePtr& db)
{
    // Held over both the checks and the store, so no other operation under this lock can add or
    // change the policy between them.
    Common::CriticalSectionGuard hold(m_policyLock);
    // A policy stored under the same ID is overwritten only by those who may change it; a
    // caller (a request, not the management server's cards) never overwrites a centralized
    // one.
    if (!db->GetPolicyIDs(FilterOfPolicy(policy.ID)).empty()) {
        db->CheckUpdateAccess(policy.ID);
        if (ZUL::HasOperationalContext() && db->GetPolicy(policy.ID, false).IsCentralized)
            throw Common::Error::FromCatalogue(kSiteCentralized, ErrorCode::kAccessDenied, CatalogueText::kAccessDenied);
    }
    StorePolicy(policy, db);
}

// Whatever numbers the given policy carries, it is stored with the initial Status and State. Both
// callers hold the lock and have done their access checks.
void PolicyManagerLogic::StorePolicy(const Policy& policy, const DatabasePtr& db)
{
    Policy copy = WithoutUnusedAccount(policy);
    copy.Statistics.Status = kInitialStatus;
    copy.Statistics.State = kInitialState;
    db->AddPolicy(copy);
}

void PolicyManagerLogic::RedeployPolicy(const Policy& policy, const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    // Nothing is revoked for a caller who may not remove the policy.
    db->CheckRemoveAccess(policy.ID);
    // Failures of single plans are only logged in there, so DeletePolicy, which revokes once more,
    // gets a second try at the plans that are left.
    RevokeAllPlans(policy.ID, db);
    DeletePolicy(policy.ID, db);
    // Only the policy is stored again. The revoked plans are not remade; that takes a new
    // ApplyPolicy for each instance.
    StorePolicy(policy, db);
}

void PolicyManagerLogic::DeletePolicy(const Common::GUID& policyId, const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    db->CheckRemoveAccess(policyId);
    // The plans go before the policy record. A plan that cannot be revoked is logged and does not
    // stop the removal of the policy.
    RevokeAllPlans(policyId, db);
    db->RemovePolicy(policyId);
}

// Each instance has its own try block: if the second of three fails, the first and third are still
// revoked. Only Common::Error is held back; other exceptions end the loop.
void PolicyManagerLogic::RevokeAllPlans(const Common::GUID& policyId, const DatabasePtr& db)
{
    for (const Common::GUID& instanceId : db->GetPolicyInstanceIDs(policyId)) {
        try {
            RevokePlanOfInstance(policyId, instanceId, db);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        }
    }
}

// The tasks go first: if removing one throws, the plan's record is still there and the revocation
// can be repeated. The record is read before it is deleted because the event needs its ID. The
// refresh comes last, so that the instance's summary is made without the plan.
void PolicyManagerLogic::RevokePlanOfInstance(const Common::GUID& policyId, const Common::GUID& instanceId,
                                              const DatabasePtr& db)
{
    RemovePlanTasks(policyId, instanceId);
    const InstancePolicyInfo stored = db->GetBackupPlan(policyId, instanceId);
    db->RemoveBackupPlan(stored);
    m_publisher->PlanRemoved(stored);
    m_instanceManager.RefreshInstance(instanceId);
}

void PolicyManagerLogic::RemovePlanTasks(const Common::GUID& policyId, const Common::GUID& instanceId)
{
    for (const TaskManagement::DeployedTask& task : m_taskManager->GetTasks(policyId, instanceId))
        m_taskManager->RemoveTask(task);
}

void PolicyManagerLogic::RevokePlan(const Common::GUID& planId, const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    // Read before the access check, which needs the ID of the plan's policy.
    const InstancePolicyInfo plan = db->GetBackupPlanByID(planId);
    // A caller may revoke only the plans of policies it may change. The service's own
    // threads (the management server's cards, a removed instance) keep full access, also
    // to a plan whose policy is gone.
    if (ZUL::HasOperationalContext())
        db->CheckUpdateAccess(plan.Policy);
    RevokePlanOfInstance(plan.Policy, plan.Instance, db);
}

void PolicyManagerLogic::UpdateDeployedPolicy(const Policy& policy, const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    db->CheckUpdateAccess(policy.ID);
    // This one list serves both loops: the plans whose tasks are stopped now are the ones updated
    // after the policy has changed.
    const std::vector<InstancePolicyInfo> plans = db->GetBackupPlans(FilterOfPolicy(policy.ID));
    for (const InstancePolicyInfo& plan : plans)
        for (const TaskManagement::DeployedTask& task : m_taskManager->GetTasks(plan.Policy, plan.Instance))
            m_taskManager->StopTask(task);

    // Must be read before UpdatePolicy overwrites the record, as this is what the handler below
    // puts back.
    const Policy old = db->GetPolicy(policy.ID, true);
    Policy copy = WithoutUnusedAccount(policy);
    // Only a request changes the owner here; on the service's own threads the owner given in the
    // policy is stored as it came.
    if (ZUL::HasOperationalContext())
        ZUL::GetCurrentUserId(copy.Owner.Name);
    db->UpdatePolicy(copy);
    // Read back, so that the appliers work from the policy as the database returns it and not from
    // the caller's object.
    const Policy stored = db->GetPolicy(policy.ID, true);

    try {
        for (const InstancePolicyInfo& plan : plans)
            UpdatePlan(plan, stored, db);
    } catch (const Common::Error&) {
        // A failed restore is only logged, so the throw after it still passes on the error of the
        // plan that failed.
        try {
            db->UpdatePolicy(old);
        } catch (const Common::Error& restore) {
            Common::Trace::LogError(Common::Trace::kError, restore);
        }
        throw;
    }
}

// Resets the plan's numbers and times but keeps its ID and CreationTime, then has its tasks made
// anew. An error from any step reaches the caller as kPlanUpdateFailed with the original as cause.
void PolicyManagerLogic::UpdatePlan(const InstancePolicyInfo& plan, const Policy& policy, const DatabasePtr& db)
{
    try {
        InstancePolicyInfo record = plan;
        record.Status = kInitialStatus;
        record.State = kInitialState;
        record.LastRunTime = 0;
        record.LastBackupTime = 0;
        db->UpdateBackupPlan(record);
        m_publisher->PlanUpdated(record, policy);
        ReapplyToInstance(policy, record.Instance);
        m_instanceManager.RefreshInstance(record.Instance);
    } catch (const Common::Error& e) {
        throw Wrapped(kSitePlanUpdate, ErrorCode::kPlanUpdateFailed, CatalogueText::kPlanUpdateFailed, e);
    }
}

void PolicyManagerLogic::ApplyPolicy(const Common::GUID& policyId, const Common::GUID& instanceId,
                                     const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    // The plan's tasks run as the policy's account: only who may change the policy makes them.
    db->CheckUpdateAccess(policyId);
    // The plan gets its identity here, and a failed random generator stops the operation, so no
    // plan is stored under a null ID. CreatePlan sets the times.
    InstancePolicyInfo plan;
    if (!Common::Guid::CreateRandom(plan.ID))
        throw Common::Error(kSiteNoRandom, 1, "No random identifier could be made for the backup plan.");
    plan.Policy = policyId;
    plan.Instance = instanceId;
    plan.Status = kInitialStatus;
    plan.State = kInitialState;
    CreatePlan(plan, db);
}

// Stores and announces the plan first, then lets the applier make the tasks, and stores the record
// again with the numbers computed from them. Reading the policy is inside the outer try, so an
// error there is also reported as kPlanCreationFailed.
void PolicyManagerLogic::CreatePlan(const InstancePolicyInfo& plan, const DatabasePtr& db)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    try {
        const Policy policy = db->GetPolicy(plan.Policy, true);
        InstancePolicyInfo record = plan;
        record.Status = kInitialStatus;
        record.State = kInitialState;
        record.CreationTime = ZUL::GetCurrentTimeSeconds();
        record.LastRunTime = 0;
        record.LastBackupTime = 0;
        // Tasks of the pair that exist already are not the new plan's to take away.
        const TaskManagement::DeployedTaskList before = m_taskManager->GetTasks(record.Policy, record.Instance);
        // A task event handled on another thread waits for m_policyLock and so meets either the
        // finished record or none, not a half-made plan.
        db->AddBackupPlan(record);
        m_publisher->PlanCreated(record, policy);
        try {
            ApplyToInstance(policy, record.Instance);
            // Replaces the initial numbers with those of the tasks just made: tasks in states 1
            // and 16 give the plan State 19.
            RecomputePlanStatistics(record);
            db->UpdateBackupPlan(record);
        } catch (const Common::Error&) {
            // A failed plan leaves nothing behind: neither the tasks its applier made
            // before it failed nor the record. The cause is what the caller learns.
            try {
                RemoveNewTasks(before, record.Policy, record.Instance);
                db->RemoveBackupPlan(record);
                m_publisher->PlanRemoved(record);
            } catch (const Common::Error& rollback) {
                Common::Trace::LogError(Common::Trace::kError, rollback);
            }
            // The inner handler has ended by now, so this rethrows the error of the applier or
            // update and not that of the rollback.
            throw;
        }
        m_instanceManager.RefreshInstance(plan.Instance);
    } catch (const Common::Error& e) {
        const Common::Error wrapped =
            Wrapped(kSitePlanCreation, ErrorCode::kPlanCreationFailed, CatalogueText::kPlanCreationFailed, e);
        Common::Trace::LogError(Common::Trace::kWarning, wrapped);
        throw wrapped;
    }
}

// The pair of source kind and instance Type picks the applier: kind 3 on an instance of Type 1
// goes to the centralized file proxy, if installed. Without source data there is no kind to look
// up, so that is refused first.
void PolicyManagerLogic::ApplyToInstance(const Policy& policy, const Common::GUID& instanceId)
{
    const BackupSourceDataPtr& source = policy.SourceContent.SourceData;
    if (!source)
        throw Common::Error::FromCatalogue(kSiteNoSource, ErrorCode::kCannotApply, CatalogueText::kCannotApply);
    const uint32_t instanceType = m_instanceManager.GetInstanceType(instanceId);
    PolicyApplier* applier = FindApplier(source->GetPolicyKind(), instanceType);
    if (!applier) {
        Common::Error none =
            Common::Error::FromCatalogue(kSiteNoApplier, ErrorCode::kCannotApply, CatalogueText::kCannotApply);
        // The error names the pair that was looked for, which shows whether the source kind or the
        // instance Type is the one not served.
        none.SetParameter("sourceKind", source->GetPolicyKind());
        none.SetParameter("instanceType", instanceType);
        throw none;
    }
    // Appliers report failure by their return value; from here on it travels as an exception,
    // which the rollback code of the callers relies on.
    ThrowOnFailure(applier->Apply(policy, instanceId));
}

// New tasks are made before the old ones go, so a failure leaves the old set in place. With A and
// B present, an Apply that makes C and then fails loses C again; one that succeeds loses A and B
// and keeps C.
void PolicyManagerLogic::ReapplyToInstance(const Policy& policy, const Common::GUID& instanceId)
{
    const TaskManagement::DeployedTaskList before = m_taskManager->GetTasks(policy.ID, instanceId);
    try {
        ApplyToInstance(policy, instanceId);
    } catch (const Common::Error&) {
        try {
            RemoveNewTasks(before, policy.ID, instanceId);
        } catch (const Common::Error& cleanup) {
            Common::Trace::LogError(Common::Trace::kError, cleanup);
        }
        throw;
    }
    // The list was taken before Apply, so it cannot contain a task that was just made.
    for (const TaskManagement::DeployedTask& task : before)
        m_taskManager->RemoveTask(task);
}

// Finds the new tasks by comparing IDs: what exists now but is not in `before` is removed. With A
// and B before and A, B and C now, only C goes.
void PolicyManagerLogic::RemoveNewTasks(const TaskManagement::DeployedTaskList& before, const Common::GUID& policyId,
                                        const Common::GUID& instanceId)
{
    const std::vector<Common::GUID> old = SortedIds(before);
    TaskManagement::DeployedTaskList after = m_taskManager->GetTasks(policyId, instanceId);
    // Makes the tasks go in the order of their IDs; the search itself only needs `old` to be
    // sorted.
    after.sort([](const TaskManagement::DeployedTask& a, const TaskManagement::DeployedTask& b) {
        return Common::GuidLess(a.TaskObject.ID, b.TaskObject.ID);
    });
    for (const TaskManagement::DeployedTask& task : after)
        if (!std::binary_search(old.begin(), old.end(), task.TaskObject.ID, Common::GuidLessOrder()))
            m_taskManager->RemoveTask(task);
}

// Works on the given record alone; storing and publishing it are up to the caller.
void PolicyManagerLogic::RecomputePlanStatistics(InstancePolicyInfo& plan)
{
    const TaskManagement::DeployedTaskList tasks = m_taskManager->GetTasks(plan.Policy, plan.Instance);
    plan.State = ComputePlanDeploymentState(tasks);
    plan.Status = ComputePlanStatus(tasks);
    // Both maxima start from 0, so a plan without tasks gets 0 and a task time of -1 leaves 0 in
    // place.
    plan.LastRunTime = 0;
    plan.LastBackupTime = 0;
    // The search is case-sensitive, and leaving out the first letter lets it match "Backup" as
    // well as "backup".
    for (const TaskManagement::DeployedTask& task : tasks) {
        plan.LastRunTime = std::max(plan.LastRunTime, task.Statistics.LastRunTime);
        // Backup tasks ("File backup", "Disk backup") count; clean-up tasks do not.
        if (task.TaskObject.Category.find("ackup") != std::string::npos)
            plan.LastBackupTime = std::max(plan.LastBackupTime, task.Statistics.LastFinishTime);
    }
}

// Puts plans that were stored as waiting, running or paused back to the initial state; other
// plans, such as one in State 19, are left alone. It works on m_database and publishes no event.
void PolicyManagerLogic::RecoverInterruptedPlans()
{
    Common::CriticalSectionGuard hold(m_policyLock);
    for (const InstancePolicyInfo& plan : m_database->GetBackupPlans(PolicyFilter())) {
        if (!IsInterruptedState(plan.State))
            continue;
        InstancePolicyInfo copy = plan;
        copy.State = kInitialState;
        // 1 is the Status that the worst last result, 8, leads to, so an interrupted plan counts
        // as failed. The times in the record stay as they were.
        copy.Status = 1;
        m_database->UpdateBackupPlan(copy);
    }
}

// The event only tells which task changed. The numbers come from all current tasks of its plan, so
// a late or repeated event does no harm: it yields the same numbers and ends at the comparison.
Common::Error PolicyManagerLogic::OnTaskStateChanged(const TaskStateChangedEvent& event)
{
    Common::CriticalSectionGuard hold(m_policyLock);
    const TaskManagement::DeployedTask task = m_taskManager->GetTask(event.Data.ID);
    const Common::GUID& policyId = task.TaskObject.CreatorID;
    const Common::GUID& instanceId = task.TaskObject.InstanceID;
    // A task that no policy made belongs to no plan.
    if (policyId.IsNull() || instanceId.IsNull())
        return Common::Error();
    const InstancePolicyInfo plan = m_database->GetBackupPlan(policyId, instanceId);
    // The stored record is kept beside the recomputed one, so that the two can be compared.
    InstancePolicyInfo copy = plan;
    RecomputePlanStatistics(copy);
    if (!StatisticsDiffer(plan, copy))
        return Common::Error();
    // Stored before it is published, so a receiver that reads the plan on this event finds the new
    // numbers.
    m_database->UpdateBackupPlan(copy);
    m_publisher->PlanStateChanged(copy, m_database->GetPolicy(policyId, false));
    return Common::Error();
}

}  // namespace PolicyManagement
