#include "tasks/task_manager_impl.h"

#include "binding/request_script.h"
#include "common/random.h"
#include "common/trace.h"
#include "core/zul/components_behavior.h"
#include "core/zul/machine_id.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "schedule/alarm.h"
#include "tasks/next_start_time.h"
#include "tasks/store/task_storage.h"
#include "tasks/task_error.h"
#include "tasks/transient_scheduler.h"
#include "tasks/user_resolver.h"

#include <boost/make_shared.hpp>

namespace TaskManagement {

namespace {

enum : uint64_t {
    kSiteZeroId = 0x0090013100000001ull,
    kSiteDeployDenied = 0x0090013100000002ull,
    kSiteStopped = 0x0090013100000003ull,
};

// A task that restarts or shuts the machine down, or that sends traps to an address.
bool ActsOnMachine(const Task& task)
{
    return task.Options.FinalizeAction == FinalizeAction::kRestart ||
           task.Options.FinalizeAction == FinalizeAction::kShutdown || !task.Options.SnmpNotifications.Address.empty();
}

// The typed handler of a job event; an event that does not decode is logged at level 3 and
// passed over, as it is no task's business.
template <class TypedEventType>
class JobEventHandler : public EventManagement::EventHandler {
public:
    typedef Common::Error (TaskManagerImpl::*Member)(const TypedEventType& event);
    JobEventHandler(TaskManagerImpl* target, Member member) : m_target(target), m_member(member) {}

    Common::Error Handle(const EventManagement::EventPtr& event) override
    {
        if (!event)
            return Common::Error();
        std::unique_ptr<TypedEventType> typed;
        try {
            typed.reset(new TypedEventType(*event));
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
            return Common::Error();
        }
        return (m_target->*m_member)(*typed);
    }

private:
    TaskManagerImpl* m_target;
    Member m_member;
};

}  // namespace

namespace RunErrorText {
const char kUnknownTaskType[] = "Unknown task type.";
const char kScriptEmpty[] = "Script is empty.";
const char kRequestEmpty[] = "Request is empty in task script.";
const char kCannotConnect[] = "Cannot connect to service.";
const char kTaskIdentifierEmpty[] = "Task identifier is empty.";
}  // namespace RunErrorText

bool IsActiveState(uint32_t state)
{
    return state == TaskState::kWaiting || state == TaskState::kRunning || state == TaskState::kPaused ||
           state == TaskState::kCancelling;
}

void AssignStartTimeDelays(Task& task)
{
    for (ScheduleManagement::AlarmPtr& alarm : task.Schedule.Alarms) {
        auto time = boost::dynamic_pointer_cast<ScheduleManagement::TimeAlarm>(alarm);
        if (!time || !time->Distribution.Enabled)
            continue;
        // The alarm object is shared with the source task: the copy gets its own.
        auto own = boost::make_shared<ScheduleManagement::TimeAlarm>(*time);
        own->StartTimeDelay = 0;
        if (own->Distribution.Method == 0 && own->Distribution.Interval != 0) {
            uint8_t bytes[4] = {};
            if (Common::RandomBytes(bytes, sizeof bytes))
                own->StartTimeDelay = (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                       uint32_t(bytes[3]) << 24) %
                                      own->Distribution.Interval;
        }
        alarm = own;
    }
}

void TaskDeployer::Prepare(const Task& source, DeployedTask& target) const
{
    target.TaskObject = source;
    target.Statistics.CreationTime = ZUL::GetCurrentTimeSeconds();
    target.Statistics.LastRunTime = 0;
    target.Statistics.LastFinishTime = 0;
    target.Statistics.State = TaskState::kIdle;
    target.Statistics.MachineID = m_machineId;
}

void TaskStatusObserver::OnStatus(const DeployedTask& task, const Common::Error& error)
{
    if (error.IsSuccess()) {
        const uint32_t state = task.Statistics.State;
        if ((state == TaskState::kIdle || state == TaskState::kWaiting) && m_manager->IsTaskDeployed(task))
            m_manager->OnScheduledState(task, state);
        return;
    }
    try {
        m_manager->OnScheduleFailure(task, error);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

TaskManagerImpl::TaskManagerImpl() : m_senders(&EventManagement::CreateEventSender) {}

TaskManagerImpl::TaskManagerImpl(const SenderFactory& senders) : m_senders(senders) {}

TaskManagerImpl::~TaskManagerImpl()
{
    // A manager that was initialised and not stopped stops here, so that no thread is left
    // calling into it.
    if (m_scheduler)
        Deinitialize();
}

void TaskManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    m_components = manager;
    m_stopped = false;
    // Before the store reads its tasks back: their recorded requests are of this class.
    Binding::RegisterRequestScriptFactory();
    m_scheduler = boost::make_shared<TransientScheduler>(*this);
    m_statusObserver = boost::make_shared<TaskStatusObserver>(this);
    m_scheduler->SetStatusObserver(m_statusObserver);

    using ComponentManagement::FindComponentInterface;
    m_eventManager = FindComponentInterface<EventManagement::EventManager>(manager, EventManagement::kEventManagerId);
    m_machineManager =
        FindComponentInterface<MachineManagement::MachineManager>(manager, MachineManagement::kMachineManagerId);
    m_jobManager = FindComponentInterface<JobManagement::JobManager>(manager, JobManagement::kJobManagerId);
    m_rebootManager = manager ? RebootManagement::FindRebootManager(*manager) : nullptr;

    m_deployer = boost::make_shared<TaskDeployer>(GetMachineID());

    auto storage = boost::make_shared<MDB::TaskStorage>(m_scheduler);
    m_store = boost::make_shared<MDB::PermissionsChecker>(boost::make_shared<MDB::CachingDB>(storage));
    m_storage = storage;
    // The tasks stored before the service started can be run, changed and removed.
    storage->LoadIntoScheduler();

    if (manager)
        m_eventSender.reset(new TaskEventSender(m_senders(*manager)));

    if (m_eventManager) {
        m_jobEvents.reset(new EventManagement::ClientEventDispatcher);
        m_jobEvents->Attach(m_eventManager);
        m_jobEvents->Subscribe(EventManagement::EventKey(JobEvent::kType, JobEvent::kSubType),
                               std::unique_ptr<EventManagement::EventHandler>(
                                   new JobEventHandler<JobEvent>(this, &TaskManagerImpl::OnJobEvent)));
        m_jobEvents->Subscribe(EventManagement::EventKey(JobSetStatusEvent::kType, JobSetStatusEvent::kSubType),
                               std::unique_ptr<EventManagement::EventHandler>(
                                   new JobEventHandler<JobSetStatusEvent>(this, &TaskManagerImpl::OnJobSetStatus)));
    }
}

void TaskManagerImpl::PostInitialize()
{
    m_startThread.reset(new Common::Thread(boost::function<void()>([this] { RecoverTasksAtStart(); })));
}

void TaskManagerImpl::Deinitialize()
{
    if (!m_scheduler || m_stopped)
        return;
    m_stopped = true;
    if (m_startThread) {
        m_startThread->TimedWait(Common::kInfinite);
        m_startThread.reset();
    }
    StopAllTasks();
    if (m_jobEvents)
        m_jobEvents->UnsubscribeAll();
    // Components of higher numbers are still running and may call in until they stop: from
    // now on they get an error, and a call under way keeps the store until it returns.
    MDB::TaskDBPtr store;
    boost::shared_ptr<MDB::TaskStorage> storage;
    {
        Common::CriticalSectionGuard hold(m_lock);
        store.swap(m_store);
        storage.swap(m_storage);
    }
    // The card handler leaves the sync site here, holding no lock, and not when the store is
    // destroyed: that may be on the thread of a call under way, such as a policy's Apply
    // holding the policy logic's lock, which the site's handler lock is taken before when
    // the site resets its handlers.
    if (storage)
        storage->UnregisterCardHandler();
    storage.reset();
    try {
        if (store)
            store->FlushAll();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    store.reset();
    // The deployer, the stopped scheduler and the event sender stay until the component goes,
    // for the calls that passed the store before it went (an event they raise now is the
    // stopped event manager's to refuse).
}

bool TaskManagerImpl::WaitForStartWork(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_runsLock);
    return m_runsChanged.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_startWorkDone; });
}

MDB::TaskDBPtr TaskManagerImpl::Store() const
{
    Common::CriticalSectionGuard hold(m_lock);
    if (!m_store)
        throw Common::Error::FromCatalogue(kSiteStopped, ErrorCode::kNoTaskStore, CatalogueText::kNoTaskStore);
    return m_store;
}

Common::GUID TaskManagerImpl::GetMachineID() const
{
    Common::GUID id;
    if (m_machineManager) {
        m_machineManager->GetMachineID(id);
        return id;
    }
    try {
        return ZUL::GetCurrentMachineId();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return Common::GUID();
    }
}

Common::Error TaskManagerImpl::GetIDs(uint32_t, bool, TaskIdList& result) const
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        Store()->GetIDs(result);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& result) const
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        Store()->GetList(ids, withScripts, result);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::GetIDsByFilter(const TaskFilter& filter, TaskIdList& result) const
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        result = Store()->GetIDsByFilter(filter);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::GetCapabilities(Capabilities& caps) const { return m_scheduler->GetCapabilities(caps); }

void TaskManagerImpl::CheckDeployRights(const Task& task) const
{
    if (ZUL::GetComponentsBehavior() == ZUL::kBehaviorQrv && !ActsOnMachine(task))
        return;
    if (!ZUL::HasOperationalContext())
        return;
    bool privileged = false;
    Common::Error e = ZUL::QueryCurrentUserPrivilege(privileged);
    if (e.IsFailure())
        throw e;
    if (!privileged)
        throw Common::Error(kSiteDeployDenied, ErrorCode::kDeployDenied, TaskText(CatalogueText::kDeployDenied));
}

Common::Error TaskManagerImpl::Deploy(const Task& task)
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        const MDB::TaskDBPtr store = Store();
        if (task.ID.IsNull())
            throw Common::Error(kSiteZeroId, 1, RunErrorText::kTaskIdentifierEmpty);
        CheckDeployRights(task);
        DeployedTask deployed;
        const Core::User owner = MakeUserResolver(task.CreatorID)->Resolve();
        deployed.Statistics.Owner.UID = owner.UID;
        deployed.Statistics.Owner.Name = owner.Name;
        m_deployer->Prepare(task, deployed);
        AssignStartTimeDelays(deployed.TaskObject);
        deployed.Statistics.NextStart = ComputeNextStartTime(deployed);
        store->Deploy(deployed);
        m_eventSender->OnTaskCreated(deployed);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

bool TaskManagerImpl::IsTaskDeployed(const DeployedTask& task) const
{
    TaskIdList ids;
    Common::Error e = GetIDs(0, true, ids);
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kError, e);
        return false;
    }
    for (const Common::GUID& id : ids)
        if (id == task.TaskObject.ID)
            return true;
    return false;
}

bool TaskManagerImpl::FindTask(const Common::GUID& id, DeployedTask& task) const
{
    DeployedTaskList tasks;
    Common::Error e = GetList(TaskIdList{id}, true, tasks);
    if (e.IsFailure() && e.Code() != ErrorCode::kTaskNotFound)
        throw e;
    if (tasks.empty())
        return false;
    task = tasks.front();
    return true;
}

DeployedTask TaskManagerImpl::GetTask(const Common::GUID& id) const
{
    DeployedTask task;
    if (!FindTask(id, task))
        throw TaskNotFound(0x0090013200000001ull, id);
    return task;
}

void TaskManagerImpl::GetAllDeployedTasks(DeployedTaskList& tasks) const
{
    Common::CriticalSectionGuard hold(m_lock);
    const MDB::TaskDBPtr store = Store();
    TaskIdList ids;
    store->GetIDs(ids);
    if (!ids.empty())
        store->GetList(ids, true, tasks);
}

}  // namespace TaskManagement
