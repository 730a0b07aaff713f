/*
 * Serves the instance operations and keeps the backup state of each instance in step with the task
 * manager's tasks. Changes go through m_store, which writes to the database under m_lock and then
 * raises an event; a task state event leads through OnTaskStateChanged and RefreshBackupState to
 * the same store. Initialize has to come first, because Db() throws without a database module;
 * PostInitialize then loads the providers and starts the synchronizer that feeds m_store. Internal
 * code throws Common::Error, and the interface methods turn it into a returned error.
 */
#include "machine/instance_manager_impl.h"

#include "common/message_catalogue.h"
#include "common/resource.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/zul/time_helpers.h"
#include "tasks/next_start_time.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace InstanceManagement {

namespace {

// Passed as the first argument of Common::Error, these tell apart refusals that share the code
// kFailure.
const uint64_t kSiteNotInitialised = 0x0091013000000010ull;
const uint64_t kSiteNoTaskManager = 0x0091013000000011ull;
const uint64_t kSiteTaskNotFound = 0x0091013000000012ull;
const uint64_t kSiteInstanceNotFound = 0x0091013000000013ull;

// The first letter is left out so that a case-sensitive search finds both "Backup" and "backup";
// "BACKUP" does not match.
const char kBackupWord[] = "ackup";
const char16_t kStorage[] = u"Instances";
const char kProviderFolderValue[] = "instance_provider";

// Turns a returned error into a thrown one, the opposite of Answer, so that helpers can chain
// calls without checking each result.
void ThrowIfFailed(const Common::Error& e)
{
    if (e.IsFailure())
        throw e;
}

// Catches Common::Error only; any other exception, such as std::bad_alloc, passes through to the
// caller.
template <class Body>
Common::Error Answer(Body body)
{
    try {
        body();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

}  // namespace

// A state not listed gives 0, which cannot raise the maximum that RefreshBackupState builds up
// from kIdle.
uint32_t BackupStatusOfTaskState(uint32_t state)
{
    switch (state) {
    case TaskManagement::TaskState::kIdle:
        return BackupStatus::kIdle;
    case TaskManagement::TaskState::kWaiting:
        return BackupStatus::kWaiting;
    case TaskManagement::TaskState::kRunning:
        return BackupStatus::kRunning;
    case TaskManagement::TaskState::kPaused:
        return BackupStatus::kNeedsInteraction;
    default:
        return 0;
    }
}

bool IsBackupCategory(const std::string& category) { return category.find(kBackupWord) != std::string::npos; }

InstanceManagerImpl::InstanceManagerImpl(const InstanceManagerSettings& settings) : m_settings(settings)
{
    // OnTaskStateChanged calls the clock without a check, so it must be set here.
    if (!m_settings.now)
        m_settings.now = &ZUL::GetCurrentTimeSeconds;
    Register<InstanceManager>(this);
    Register<InstanceManagerMethods>(this);
    Register<InstanceManagerImpl>(this);
}

// Safe to reach after an explicit Deinitialize: a synchronizer or subscription that is already
// gone is skipped.
InstanceManagerImpl::~InstanceManagerImpl() { Deinitialize(); }

std::string InstanceManagerImpl::GetName() const { return kInstanceManagerName; }

// ---- component ----------------------------------------------------------------------------

void InstanceManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    // The old module is released before the new one is built, because both publish a handler for
    // the same card type and the old one withdraws its own on destruction. If the constructor
    // throws, m_db stays empty and Db() refuses calls.
    std::atomic_store(&m_db, std::shared_ptr<Managed::DBModule>());
    std::atomic_store(&m_db, std::make_shared<Managed::DBModule>(kStorage, manager));
    m_components = manager;
    m_eventManager = ComponentManagement::FindComponentInterface<EventManagement::EventManager>(manager, EventManagement::kEventManagerId);
    m_taskManager = ComponentManagement::FindComponentInterface<TaskManagement::TaskManager>(manager, TaskManagement::kTaskManagerId);
    // On a repeated Initialize the earlier subscription must end before m_taskEvents is attached
    // to another event manager.
    EndSubscription();
    if (!m_eventManager)
        return;
    m_taskEvents.Attach(m_eventManager);
    // Set before Subscribe, so that EndSubscription still detaches m_taskEvents when subscribing
    // throws.
    m_subscribed = true;
    try {
        m_taskEvents.Subscribe(
            EventManagement::EventKey(TaskStateChangedEvent::kType, TaskStateChangedEvent::kSubType),
            std::unique_ptr<EventManagement::EventHandler>(
                new EventManagement::TypedEventHandler<TaskStateChangedEvent, InstanceManagerImpl>(
                    this, &InstanceManagerImpl::OnTaskStateChanged)));
    } catch (const Common::Error&) {
        // Logged by the dispatcher; the instances are served without backup tracking.
    }
}

void InstanceManagerImpl::PostInitialize()
{
    if (m_components) {
        // A folder from the settings wins over the resource value; when neither is there, Load
        // gets an empty string.
        if (!m_settings.providerFolder.empty()) {
            m_providers.LoadFolder(*m_components, m_settings.providerFolder);
        } else {
            const char16_t* relative = Common::Resource::GetValue(kProviderFolderValue);
            m_providers.Load(*m_components, relative ? std::u16string(relative) : std::u16string());
        }
    }
    // Built before the running one is stopped, so a constructor that throws leaves the old
    // synchronizer in place. The old one then stops before the new one starts, so the two do not
    // write to m_store side by side.
    std::unique_ptr<InstanceSynchronizer> next(
        new InstanceSynchronizer(m_providers.Providers(), m_store, m_settings.updateInterval));
    StopSynchronizer();
    m_synchronizer = std::move(next);
    m_synchronizer->Start();
}

void InstanceManagerImpl::Deinitialize()
{
    // The synchronizer goes first because it works with the providers and, through m_store, with
    // the database that are released below.
    StopSynchronizer();
    EndSubscription();
    m_providers.Clear();
    std::atomic_store(&m_db, std::shared_ptr<Managed::DBModule>());
    m_eventManager = nullptr;
    m_taskManager = nullptr;
}

void InstanceManagerImpl::StopSynchronizer()
{
    if (!m_synchronizer)
        return;
    // A failed stop is logged and the synchronizer is still destroyed, so Deinitialize can carry
    // on with its remaining steps.
    try {
        m_synchronizer->Stop();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
    m_synchronizer.reset();
}

void InstanceManagerImpl::EndSubscription()
{
    if (!m_subscribed)
        return;
    // Has to precede Attach(nullptr), which takes away the event manager to unsubscribe from.
    m_taskEvents.UnsubscribeAll();
    m_taskEvents.Attach(nullptr);
    m_subscribed = false;
}

std::shared_ptr<Managed::DBModule> InstanceManagerImpl::Db() const
{
    // The caller gets its own shared reference, so a Deinitialize on another thread cannot destroy
    // the module in the middle of a call.
    std::shared_ptr<Managed::DBModule> db = std::atomic_load(&m_db);
    if (!db)
        throw Common::Error(kSiteNotInitialised, ErrorCode::kFailure, "The instance manager is not initialised.");
    return db;
}

void InstanceManagerImpl::Raise(const EventManagement::EventPtr& event)
{
    if (!m_eventManager)
        return;
    // The database change is already made when an event is raised, so a failed dispatch is logged
    // and does not fail the operation.
    Common::Error e = m_eventManager->Dispatch(event);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, e);
}

// ---- methods --------------------------------------------------------------------------------

Common::Error InstanceManagerImpl::GetIDs(InstanceIdList& ids) const
{
    // The output is assigned only after the read succeeds; on an error the caller's list keeps its
    // old content.
    return Answer([&] { ids = Db()->GetIDs(); });
}

Common::Error InstanceManagerImpl::GetList(const InstanceIdList& ids, InstanceList& result) const
{
    return Answer([&] {
        // RefreshBackupState already holds m_lock when it gets here through GetInstance, so the
        // lock must allow the same thread to enter again.
        Common::CriticalSectionGuard hold(m_lock);
        result = Managed::DBModule::ToInstanceList(Db()->Load(ids));
    });
}

Common::Error InstanceManagerImpl::Add(const Instance& item)
{
    // The null provider marks an instance that no provider owns, which is how GetByProvider finds
    // it again.
    return Answer([&] { m_store.Add(OwnedInstance(item, Common::GUID())); });
}

Common::Error InstanceManagerImpl::Update(const Instance& item)
{
    // The store's result is dropped, so an ID that is not stored also answers success; Remove does
    // the same.
    return Answer([&] { m_store.Update(item); });
}

Common::Error InstanceManagerImpl::Remove(const Common::GUID& id)
{
    return Answer([&] { m_store.Remove(id); });
}

Common::Error InstanceManagerImpl::RefreshInstance(const Common::GUID& instanceId)
{
    return Answer([&] { RefreshBackupState(instanceId); });
}

// ---- the component's own store --------------------------------------------------------------

void InstanceManagerImpl::ManagerStore::Add(const OwnedInstance& instance)
{
    // Held over both the write and the event, so events are raised in the order of the changes. A
    // refused Add throws before Raise and announces nothing.
    Common::CriticalSectionGuard hold(m_manager.m_lock);
    m_manager.Db()->Add(instance);
    Events::InstanceUpdate data;
    data.Object = instance;
    m_manager.Raise(boost::make_shared<InstanceAddedEvent>(data));
}

OwnedInstanceList InstanceManagerImpl::ManagerStore::GetByProvider(const Common::GUID& provider)
{
    return m_manager.Db()->GetByProvider(provider);
}

OwnedInstanceList InstanceManagerImpl::ManagerStore::GetAll() { return m_manager.Db()->GetAll(); }

// An ID that the database does not hold changes nothing there, and is announced all the
// same: subscribers hear of every update and removal that was asked of the store.
bool InstanceManagerImpl::ManagerStore::Update(const Instance& instance)
{
    Common::CriticalSectionGuard hold(m_manager.m_lock);
    const bool stored = m_manager.Db()->Update(instance);
    Events::InstanceUpdate data;
    data.Object = instance;
    m_manager.Raise(boost::make_shared<InstanceUpdatedEvent>(data));
    return stored;
}

bool InstanceManagerImpl::ManagerStore::Remove(const Common::GUID& id)
{
    Common::CriticalSectionGuard hold(m_manager.m_lock);
    const bool stored = m_manager.Db()->Remove(id);
    Events::InstanceRemoved data;
    data.ID = id;
    m_manager.Raise(boost::make_shared<InstanceRemovedEvent>(data));
    return stored;
}

// ---- backup tracking ------------------------------------------------------------------------

Instance InstanceManagerImpl::GetInstance(const Common::GUID& id) const
{
    InstanceList found;
    ThrowIfFailed(GetList(InstanceIdList{id}, found));
    // Load leaves out IDs that are not stored, so an empty list means an unknown instance. The
    // text below is used when the catalogue has no entry 680, and {0} becomes the ID.
    if (found.empty())
        throw Common::Error(kSiteInstanceNotFound, ErrorCode::kInstanceNotFound,
                            Core::TokenReplacer::FormatAlt(
                                Common::MessageCatalogue::StringOr(ErrorCode::kTextInstanceNotFound,
                                                                   u"Не удается найти объект управления \"{0}\"."),
                                id));
    return found.front();
}

TaskManagement::DeployedTask InstanceManagerImpl::GetTask(const Common::GUID& taskId) const
{
    if (!m_taskManager)
        throw Common::Error(kSiteNoTaskManager, ErrorCode::kFailure, "The task manager is not available.");
    TaskManagement::DeployedTaskList tasks;
    ThrowIfFailed(m_taskManager->GetList(TaskManagement::TaskIdList{taskId}, false, tasks));
    if (tasks.empty())
        throw Common::Error(kSiteTaskNotFound, ErrorCode::kFailure);
    return tasks.front();
}

TaskManagement::DeployedTaskList InstanceManagerImpl::GetBackupTasks(const Common::GUID& instanceId) const
{
    if (!m_taskManager)
        throw Common::Error(kSiteNoTaskManager, ErrorCode::kFailure, "The task manager is not available.");
    TaskManagement::TaskIdList ids;
    ThrowIfFailed(m_taskManager->GetIDs(0, true, ids));
    TaskManagement::DeployedTaskList tasks;
    ThrowIfFailed(m_taskManager->GetList(ids, false, tasks));
    // Tasks are listed in full and filtered here; a task stays only if it has a backup category
    // and belongs to this instance. An empty result is valid.
    tasks.remove_if([&](const TaskManagement::DeployedTask& task) {
        return !IsBackupCategory(task.TaskObject.Category) || task.TaskObject.InstanceID != instanceId;
    });
    return tasks;
}

void InstanceManagerImpl::RefreshBackupState(const Common::GUID& instanceId)
{
    // The task manager is asked before the lock is taken: a slow listing of its tasks must
    // not hold up the readers and writers of the instances.
    const TaskManagement::DeployedTaskList tasks = GetBackupTasks(instanceId);
    // With no backup tasks these starting values are what gets stored: idle, with a default next
    // start.
    uint32_t status = BackupStatus::kIdle;
    TaskManagement::NextStartTime next;
    for (const TaskManagement::DeployedTask& task : tasks) {
        // The highest status wins, so this relies on the numeric order of the BackupStatus values.
        status = std::max(status, BackupStatusOfTaskState(task.Statistics.State));
        const TaskManagement::NextStartTime t = TaskManagement::ComputeNextStartTime(task);
        // Keeps the lesser start: 300 followed by 100 leaves 100. The default value also takes
        // part, so it must not rank before a real start, or no task could replace it.
        if (!TaskManagement::NextStartTime::Less(next, t))
            next = t;
    }

    // Held from the read to the write, so that a change made by another thread in between is not
    // overwritten with older fields.
    Common::CriticalSectionGuard hold(m_lock);
    Instance instance = GetInstance(instanceId);
    // An unchanged state ends here, without a write, a card or an event.
    if (instance.BackupStatus == status && TaskManagement::NextStartTime::Equal(instance.NextBackupTime, next))
        return;
    instance.BackupStatus = status;
    instance.NextBackupTime = next;
    // Goes through m_store and not straight to Db(), so that subscribers receive an
    // InstanceUpdatedEvent as well.
    m_store.Update(instance);
}

Common::Error InstanceManagerImpl::OnTaskStateChanged(const TaskStateChangedEvent& event)
{
    return Answer([&] {
        const TaskManagement::DeployedTask task = GetTask(event.Data.ID);
        if (!IsBackupCategory(task.TaskObject.Category))
            return;
        const Common::GUID instanceId = task.TaskObject.InstanceID;
        // A backup task without an instance has no state to keep, and a refresh would fail with
        // kInstanceNotFound.
        if (instanceId == Common::GUID())
            return;
        const uint32_t result = event.Data.LastRunResult;
        // Only a finished, successful run moves the last backup time; an idle task whose run
        // failed goes straight to the refresh.
        if (event.Data.State == TaskManagement::TaskState::kIdle &&
            (result == TaskManagement::LastResult::kSucceeded ||
             result == TaskManagement::LastResult::kSucceededWithWarnings)) {
            // The inner block frees the lock before RefreshBackupState, which must list the tasks
            // without holding it.
            Common::CriticalSectionGuard hold(m_lock);
            Db()->SetLastBackup(instanceId, m_settings.now());
        }
        // Works from all backup tasks of the instance instead of this event, since another one may
        // still be running when this one becomes idle.
        RefreshBackupState(instanceId);
    });
}

}  // namespace InstanceManagement
