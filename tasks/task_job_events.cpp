// The job events in the task manager: a job's status moves its task's State and
// LastResult, and the task manager writes messages into a job's log.
#include "core/zul/time_helpers.h"
#include "tasks/next_start_time.h"
#include "tasks/task_manager_impl.h"

#include <boost/make_shared.hpp>

namespace TaskManagement {

namespace {

// The four ways a job can end. OnJobSetStatus leaves them to OnJobEvent, so one end is not applied
// from two events.
bool TakenFromJobEvent(uint32_t status)
{
    return status == JobManagement::kJobCompleted || status == JobManagement::kJobFailed ||
           status == JobManagement::kJobCancelled || status == JobManagement::kJobCompletedWithWarning;
}

}  // namespace

Common::Error TaskManagerImpl::OnJobEvent(const JobEvent& event)
{
    // Most jobs run for no task: their events pass by without the lock.
    if (event.Data.Info.TaskID.IsNull())
        return Common::Error();
    // A Common::Error from the store, the job lookup or the event sender becomes the return value;
    // other exceptions pass through.
    try {
        Common::CriticalSectionGuard hold(m_lock);
        ApplyJobStatus(event.Data.Info.ID, event.Data.Info.Status);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::OnJobSetStatus(const JobSetStatusEvent& event)
{
    // The job's end comes with its whole record in (4, 3).
    if (TakenFromJobEvent(event.Data.Status) || !IsJobOfATask(event.Data.ID))
        return Common::Error();
    try {
        Common::CriticalSectionGuard hold(m_lock);
        ApplyJobStatus(event.Data.ID, event.Data.Status);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

// Both callers hold m_lock, which covers the look into m_endedRuns. A job without a known task is
// passed over silently.
void TaskManagerImpl::ApplyJobStatus(const Common::GUID& jobId, uint32_t jobStatus)
{
    DeployedTask task;
    if (!FindTaskOfJob(jobId, task))
        return;
    // A late event of a run that has ended: the run's end is the task's last word on it.
    auto ended = m_endedRuns.find(task.TaskObject.ID);
    // The job is compared, not just the task: after job A has ended, a late kJobRunning of A is
    // dropped, while a status of the next job B goes through.
    if (ended != m_endedRuns.end() && ended->second == jobId)
        return;
    ApplyStatusToTask(task, jobId, jobStatus);
}

// Starts from idle with the old LastResult, and the cases change what differs. An unknown status
// returns before anything is stored or sent.
void TaskManagerImpl::ApplyStatusToTask(const DeployedTask& task, const Common::GUID& jobId, uint32_t jobStatus)
{
    const TaskStatistics& now = task.Statistics;
    uint32_t state = TaskState::kIdle;
    uint32_t result = now.LastResult;
    switch (jobStatus) {
    case JobManagement::kJobUnfinished:
        state = TaskState::kWaiting;
        break;
    case JobManagement::kJobRunning:
        state = TaskState::kRunning;
        break;
    case JobManagement::kJobCompleted:
        // A job that completes while its task is in kCancelling counts as cancelled, not as
        // succeeded.
        result = now.State == TaskState::kCancelling ? LastResult::kCancelled : LastResult::kSucceeded;
        break;
    case JobManagement::kJobFailed:
        result = LastResult::kFailed;
        break;
    case JobManagement::kJobPaused:
        state = TaskState::kPaused;
        break;
    case JobManagement::kJobCancelling:
        state = TaskState::kCancelling;
        break;
    case JobManagement::kJobCancelled:
        result = LastResult::kCancelled;
        break;
    // The task goes idle and keeps the LastResult it already had.
    case JobManagement::kJobCompletedWithWarning:
        break;
    default:
        return;
    }
    const uint32_t before = now.State;
    if (state == TaskState::kRunning && !jobId.IsNull()) {
        // The job event handlers already hold m_lock on this path, so the lock must let the same
        // thread enter again.
        Common::CriticalSectionGuard hold(m_lock);
        m_startedRuns[task.TaskObject.ID] = jobId;
    }
    SetTaskState(task, state, result);
    // Going from kPaused back to kRunning, or a repeated kRunning, is no new start. This event
    // follows the state change event, and is not sent if SetTaskState throws.
    if (state == TaskState::kRunning && (before == TaskState::kIdle || before == TaskState::kWaiting))
        m_eventSender->OnTaskStarting(task, jobId);
}

// Works on a copy, so the caller's task keeps its old statistics and the event can carry both
// states. The lock spans the store update and the event.
void TaskManagerImpl::SetTaskState(const DeployedTask& task, uint32_t state, uint32_t lastResult)
{
    Common::CriticalSectionGuard hold(m_lock);
    DeployedTask changed = task;
    const TaskStatistics previous = task.Statistics;
    TaskStatistics& s = changed.Statistics;
    s.State = state;
    s.LastResult = lastResult;
    const int64_t now = ZUL::GetCurrentTimeSeconds();
    if (state == TaskState::kIdle)
        s.Progress = Core::Progress();
    if (state == TaskState::kRunning) {
        s.LastRunTime = now;
        s.LastExecutionError = Common::Error();
    }
    const bool stateChanged = previous.State != state;
    // Set on entering idle: kRunning to kIdle stamps the time, kIdle to kIdle leaves the earlier
    // one.
    if (stateChanged && state == TaskState::kIdle)
        s.LastFinishTime = now;
    // Comes after the other fields, because the computation is given the changed task with its new
    // statistics.
    s.NextStart = ComputeNextStartTime(changed);
    const MDB::TaskDBPtr store = Store();
    store->UpdateStatistics(changed.TaskObject.ID, s);
    // An update that leaves the state as it was is not flushed. The store comes before the event,
    // so a store that throws leaves no event behind.
    if (stateChanged)
        store->FlushStatistics(changed.TaskObject.ID);
    m_eventSender->OnTaskStateChanged(changed, previous);
}

// The list's returned error is not looked at: an empty list answers false, as does a missing job
// manager.
bool TaskManagerImpl::IsJobOfATask(const Common::GUID& jobId) const
{
    if (!m_jobManager)
        return false;
    JobManagement::JobInfoList jobs;
    m_jobManager->GetList(JobManagement::JobIdList{jobId}, jobs);
    return !jobs.empty() && !jobs.front().TaskID.IsNull();
}

bool TaskManagerImpl::FindTaskOfJob(const Common::GUID& jobId, DeployedTask& task) const
{
    if (!m_jobManager)
        return false;
    JobManagement::JobInfoList jobs;
    // A failing list means no such job.
    m_jobManager->GetList(JobManagement::JobIdList{jobId}, jobs);
    if (jobs.empty() || jobs.front().TaskID.IsNull())
        return false;
    // The job supplies just the task's ID; the task itself, with its statistics, comes from
    // FindTask.
    return FindTask(jobs.front().TaskID, task);
}

// Without an event manager the message is dropped. A failed dispatch is thrown, unlike in the job
// event handlers, which return their errors.
void TaskManagerImpl::SendJobMessage(const Common::GUID& jobId, uint32_t severity, uint32_t module, uint32_t errorCode,
                                     const std::u16string& text)
{
    if (!m_eventManager)
        return;
    JobManagement::JobMessageEventData data;
    data.Module = module;
    data.ErrorCode = errorCode;
    auto event = boost::make_shared<JobManagement::JobMessageEvent>(data);
    event->Severity = severity;
    event->Message = text;
    event->JobID = jobId;
    Common::Error e = m_eventManager->Dispatch(event);
    if (e.IsFailure())
        throw e;
}

}  // namespace TaskManagement
