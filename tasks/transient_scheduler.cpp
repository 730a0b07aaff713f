#include "tasks/transient_scheduler.h"

#include "common/trace.h"
#include "core/zul/time_helpers.h"
#include "schedule/alarm.h"
#include "schedule/next_occurrence.h"
#include "tasks/task_error.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace TaskManagement {

namespace {

enum : uint64_t {
    kSiteExists = 0x0090015100000001ull,
    kSiteNotStoredRemove = 0x0090015100000002ull,
    kSiteNotStoredModify = 0x0090015100000003ull,
    kSiteShutDown = 0x0090015100000004ull,
    kSiteStartFailed = 0x0090015100000005ull,
    kSiteNotWaiting = 0x0090015100000006ull,
};

// The longest the start timer sleeps, so that a changed clock or a missed arm costs at most
// this much delay.
const int64_t kMaxStartTimerMs = 60000;

}  // namespace

// --- completion triggers ---

void CompletionTriggerTable::AddTask(const Task& task)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const ScheduleManagement::AlarmPtr& alarm : task.Schedule.Alarms) {
        if (!alarm || alarm->GetType() != ScheduleManagement::TimeSinceTaskFinishedAlarm::kType)
            continue;
        const auto& finished = static_cast<const ScheduleManagement::TimeSinceTaskFinishedAlarm&>(*alarm);
        m_entries.insert(std::make_pair(finished.TID, Entry{task.ID, static_cast<uint32_t>(finished.Criteria)}));
    }
}

void CompletionTriggerTable::RemoveWatched(const Common::GUID& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.erase(id);
}

void CompletionTriggerTable::RemoveDependent(const Common::GUID& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.dependent == id)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

bool CompletionTriggerTable::Meets(uint32_t criteria, const Common::Error& result)
{
    switch (criteria) {
    case ScheduleManagement::TASK_RESULT_NOT_SIGNIFICANT:
        return true;
    case ScheduleManagement::TASK_RESULT_FAILURE:
        return result.IsFailure();
    case ScheduleManagement::TASK_RESULT_SUCCESS:
        return result.IsSuccess();
    default:
        return false;
    }
}

void CompletionTriggerTable::Fire(const Common::GUID& finished, const Common::Error& result)
{
    std::vector<Common::GUID> starts;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto range = m_entries.equal_range(finished);
        for (auto it = range.first; it != range.second; ++it) {
            if (Meets(it->second.criteria, result))
                starts.push_back(it->second.dependent);
        }
    }
    // Asked for here, on the worker, rather than by threads of their own: a start only
    // queues, and a detached thread could outlive the scheduler it queues into.
    for (const Common::GUID& dependent : starts) {
        Common::Error refused = m_starter.StartTask(dependent);
        if (refused.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, refused);
    }
}

// --- queue ---

void StartTaskCommand::Execute() { m_owner.RunTask(m_id); }

TaskQueue::TaskQueue(TransientScheduler& owner) : m_owner(owner)
{
    m_events.AddEvent(kWorkEvent);
    m_events.AddEvent(kStopEvent);
    ZUL::CreateCommandExecutorFactory(Common::Error(kSiteStartFailed, ErrorCode::kStartFailed))->Create(m_executor);
    m_executor->Start(*this);
}

TaskQueue::~TaskQueue() { Stop(); }

bool TaskQueue::Enqueue(const Common::GUID& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopped)
        return false;
    m_pending.push_back(id);
    m_events.Signal(kWorkEvent);
    return true;
}

void TaskQueue::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
        m_pending.clear();
    }
    m_events.Signal(kStopEvent);
    m_executor->Stop();
}

size_t TaskQueue::Drop(const Common::GUID& id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t before = m_pending.size();
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), id), m_pending.end());
    if (m_pending.empty())
        m_events.ResetEvent(kWorkEvent);
    return before - m_pending.size();
}

ZUL::CommandPtr TaskQueue::TakeCommand()
{
    if (m_events.Wait() != kWorkEvent)
        return ZUL::CommandPtr();
    std::lock_guard<std::mutex> hold(m_lock);
    // Stopped between the wake and here: the pending starts are gone.
    if (m_stopped || m_pending.empty())
        return ZUL::CommandPtr();
    ZUL::CommandPtr command = boost::make_shared<StartTaskCommand>(m_owner, m_pending.front());
    m_pending.pop_front();
    if (m_pending.empty())
        m_events.ResetEvent(kWorkEvent);
    return command;
}

// --- scheduler ---

TransientScheduler::TransientScheduler(TaskManager& manager)
    : m_manager(manager), m_triggers(*this), m_lastCheck(ZUL::GetCurrentTimeSeconds()), m_queue(*this)
{
}

TransientScheduler::~TransientScheduler() { Shutdown(); }

Common::Error TransientScheduler::GetList(const TaskIdList& ids, bool /*withSchedules*/, DeployedTaskList& tasks)
{
    tasks.clear();
    std::lock_guard<std::mutex> hold(m_tasksLock);
    for (const Common::GUID& id : ids) {
        auto it = m_tasks.find(id);
        if (it != m_tasks.end())
            tasks.push_back(it->second);
    }
    return Common::Error::NoError();
}

Common::Error TransientScheduler::Deploy(const Task& task)
{
    try {
        {
            std::lock_guard<std::mutex> hold(m_tasksLock);
            if (m_tasks.count(task.ID))
                return IdentifiedError(kSiteExists, ErrorCode::kTaskExists, CatalogueText::kTaskExists, task.ID);
            // Fresh statistics: this copy is never run from and never updated.
            DeployedTask deployed;
            deployed.TaskObject = task;
            m_tasks.insert(std::make_pair(task.ID, deployed));
            m_triggers.AddTask(task);
        }
        ArmStartTimer();
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error TransientScheduler::Remove(const Common::GUID& id)
{
    try {
        std::lock_guard<std::mutex> hold(m_tasksLock);
        auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return TaskNotFound(kSiteNotStoredRemove, id);
        m_tasks.erase(it);
        m_triggers.RemoveWatched(id);
        m_triggers.RemoveDependent(id);
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error TransientScheduler::Modify(const Task& task)
{
    try {
        {
            std::lock_guard<std::mutex> hold(m_tasksLock);
            auto it = m_tasks.find(task.ID);
            if (it == m_tasks.end())
                return TaskNotFound(kSiteNotStoredModify, task.ID);
            it->second.TaskObject = task;
            // What the task waits for follows its new schedule; who waits for it stays.
            m_triggers.RemoveDependent(task.ID);
            m_triggers.AddTask(task);
        }
        ArmStartTimer();
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error TransientScheduler::Enqueue(const Common::GUID& id)
{
    if (!m_queue.Enqueue(id))
        return Common::Error(kSiteShutDown, 1, "Scheduler is shut down.");
    return Common::Error::NoError();
}

Common::Error TransientScheduler::RunNow(const Common::GUID& id, bool /*allowDeferredRun*/) { return Enqueue(id); }

Common::Error TransientScheduler::StartTask(const Common::GUID& id) { return Enqueue(id); }

Common::Error TransientScheduler::GetCapabilities(Capabilities& /*capabilities*/) { return Common::Error::NoError(); }

Common::Error TransientScheduler::CancelWaiting(const Common::GUID& id, bool /*waitingOnly*/)
{
    if (m_queue.Drop(id) == 0)
        return IdentifiedError(kSiteNotWaiting, ErrorCode::kNotWaiting, CatalogueText::kNotWaiting, id);
    return Common::Error::NoError();
}

void TransientScheduler::SetStatusObserver(const boost::shared_ptr<ScheduleManagement::StatusObserver>& /*observer*/) {}

Common::Error TransientScheduler::PrepareReboot(const Task& /*task*/) { return Common::Error::NoError(); }

Common::Error TransientScheduler::CancelReboot(const Task& /*task*/, bool /*restore*/)
{
    return Common::Error::NoError();
}

void TransientScheduler::Shutdown()
{
    m_shutDown = true;
    // Outside every lock: Cancel waits for a wake in progress, which takes the task lock.
    m_startTimer.Cancel();
    m_queue.Stop();
}

void TransientScheduler::RunTask(const Common::GUID& id)
{
    Common::Error result = m_manager.RunNowInternal(id);
    m_triggers.Fire(id, result);
}

void TransientScheduler::CheckDueTasks()
{
    std::vector<Common::GUID> due;
    {
        std::lock_guard<std::mutex> check(m_checkLock);
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        const Common::Time since = Common::Time::FromSeconds(m_lastCheck);
        {
            std::lock_guard<std::mutex> hold(m_tasksLock);
            for (const auto& entry : m_tasks) {
                Common::Time next;
                ScheduleManagement::GetNextOccurrence(entry.second.TaskObject.Schedule, since, next);
                if (next.IsValid() && next.ToSeconds() <= now)
                    due.push_back(entry.first);
            }
        }
        m_lastCheck = now;
    }
    for (const Common::GUID& id : due)
        Enqueue(id);
    ArmStartTimer();
}

void TransientScheduler::ArmStartTimer()
{
    if (m_shutDown)
        return;
    const Common::Time now = Common::Time::Now();
    const int64_t nowSeconds = now.ToSeconds();
    int64_t earliest = 0;
    {
        std::lock_guard<std::mutex> hold(m_tasksLock);
        for (const auto& entry : m_tasks) {
            Common::Time next;
            ScheduleManagement::GetNextOccurrence(entry.second.TaskObject.Schedule, now, next);
            if (!next.IsValid())
                continue;
            const int64_t at = next.ToSeconds();
            if (earliest == 0 || at < earliest)
                earliest = at;
        }
    }
    if (earliest == 0)
        return;
    // A second past the occurrence, so that the wake finds it due.
    const int64_t delayMs = std::min(std::max<int64_t>(earliest - nowSeconds + 1, 0) * 1000, kMaxStartTimerMs);
    m_startTimer.Start(&TransientScheduler::OnStartTimer, this, static_cast<uint32_t>(delayMs), 1);
}

uint32_t TransientScheduler::OnStartTimer(void* self)
{
    static_cast<TransientScheduler*>(self)->CheckDueTasks();
    return 0;
}

}  // namespace TaskManagement
