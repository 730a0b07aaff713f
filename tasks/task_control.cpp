// Changing, running and stopping deployed tasks; the start-up and stop work of the task
// manager.
#include "common/registry.h"
#include "common/trace.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "jobs/job_error.h"
#include "tasks/next_start_time.h"
#include "tasks/task_error.h"
#include "tasks/task_manager_hooks.h"
#include "tasks/task_manager_impl.h"

#include <chrono>

namespace TaskManagement {

namespace {

enum : uint64_t {
    kSiteRemoveMissing = 0x0090014100000001ull,
    kSiteRemoveDenied = 0x0090014100000002ull,
    kSiteRemoveCancel = 0x0090014100000003ull,
    kSiteModifyMissing = 0x0090014100000004ull,
    kSiteRunMissing = 0x0090014100000005ull,
    kSiteRunDenied = 0x0090014100000006ull,
    kSiteWaitingMissing = 0x0090014100000007ull,
    kSiteJobsList = 0x0090014100000008ull,
    kSiteJobsCancel = 0x0090014100000009ull,
    kSiteJobCancel = 0x009001410000000Aull,
    kSiteStateMissing = 0x009001410000000Bull,
    kSiteFailureMissing = 0x009001410000000Cull,
    kSiteProgressMissing = 0x009001410000000Dull,
    kSiteActiveAtStop = 0x009001410000000Eull,
    kSiteNotWaiting = 0x0090014100000010ull,
    kSiteRunAbandoned = 0x0090014100000011ull,
};

// The scheduler's own refusals of a start, which fail no task.
constexpr uint32_t kSchedulerComponent = 9;
constexpr uint32_t kSchedulerBusy = 0x9005B;
constexpr uint32_t kSchedulerQueued = 0x9006F;

constexpr uint32_t kDefaultStopRunTimeoutMs = 30000;

uint32_t StopRunTimeout()
{
    Common::RegVariant v;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\TaskManager", 0, u"StopRunTimeout", v)
            .IsSuccess())
        if (const uint32_t* ms = boost::get<uint32_t>(&v))
            return *ms;
    return kDefaultStopRunTimeoutMs;
}

}  // namespace

Common::Error TaskManagerImpl::Remove(const Common::GUID& id)
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        DeployedTask task;
        if (!FindTask(id, task))
            return TaskNotFound(kSiteRemoveMissing, id);
        // Who may not remove the task may not cancel its jobs either.
        if (!ZUL::CheckOwnerAccess(task.Statistics.Owner.UID))
            return Common::Error::FromCatalogue(kSiteRemoveDenied, ErrorCode::kAccessDenied,
                                                CatalogueText::kAccessDenied);
        if (IsActiveState(task.Statistics.State)) {
            Common::Error cancelled = CancelTaskJobs(id);
            if (cancelled.IsFailure()) {
                Common::Error e(kSiteRemoveCancel, ErrorCode::kRemoveCancelFailed,
                                TaskText(CatalogueText::kRemoveCancelFailed));
                e.SetCause(cancelled);
                Common::Trace::LogError(Common::Trace::kWarning, e);
            }
        }
        Store()->Remove(id, true);
        m_endedRuns.erase(id);
        m_startedRuns.erase(id);
        m_eventSender->OnTaskRemoved(task);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::Modify(const Task& task)
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        DeployedTask deployed;
        if (!FindTask(task.ID, deployed))
            return TaskNotFound(kSiteModifyMissing, task.ID);
        CheckDeployRights(task);
        // The statistics stay, the owner with them.
        deployed.TaskObject = task;
        deployed.Statistics.LastFinishTime = 0;
        AssignStartTimeDelays(deployed.TaskObject);
        deployed.Statistics.NextStart = ComputeNextStartTime(deployed);
        const MDB::TaskDBPtr store = Store();
        store->Modify(deployed);
        // The statistics cache shows the cleared finish time too.
        store->UpdateStatistics(task.ID, deployed.Statistics);
        m_eventSender->OnTaskModified(deployed);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::CheckRunRights(const Common::GUID& id, DeployedTask& task) const
{
    if (!FindTask(id, task))
        return TaskNotFound(kSiteRunMissing, id);
    if (!ZUL::CheckOwnerAccess(task.Statistics.Owner.UID))
        return Common::Error(kSiteRunDenied, ErrorCode::kRunDenied, TaskText(CatalogueText::kRunDenied));
    return Common::Error();
}

Common::Error TaskManagerImpl::RunNow(const Common::GUID& id, bool allowDeferredRun)
{
    try {
        DeployedTask task;
        Common::Error allowed = CheckRunRights(id, task);
        if (allowed.IsFailure())
            return allowed;
        Common::Error queued = m_scheduler->RunNow(id, allowDeferredRun);
        if (queued.IsSuccess())
            return Common::Error();
        const uint32_t code = queued.Code();
        if ((code >> 16) == kSchedulerComponent && code != kSchedulerBusy && code != kSchedulerQueued)
            FailTask(task, queued, Common::GUID());
        return queued;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error TaskManagerImpl::RunNowInternal(const Common::GUID& id)
{
    try {
        // The scheduler's worker has no operational context and passes; a client calling
        // the method needs the rights of RunNow.
        DeployedTask task;
        Common::Error allowed = CheckRunRights(id, task);
        if (allowed.IsFailure())
            return allowed;
        Common::GUID jobId;
        const Common::Error runError = RunTaskScript(task, jobId);
        Common::Error finished = FinishRun(task, jobId, runError);
        if (finished.IsFailure()) {
            // A failure was reported as the task failed; a cancelled run is reported here,
            // so that its cancellation is told as a success's completion is.
            DeployedTask ended;
            if (FindTask(id, ended) && ended.Statistics.LastResult == LastResult::kCancelled)
                ReportRunResult(id, jobId, finished);
            return finished;
        }
        return ReportRunResult(id, jobId, Common::Error());
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error TaskManagerImpl::FinishRun(const DeployedTask& task, const Common::GUID& jobId,
                                         const Common::Error& runError)
{
    Common::Error run = runError;
    try {
        if (!jobId.IsNull()) {
            Common::CriticalSectionGuard hold(m_lock);
            CatchUpRunStart(task.TaskObject.ID, jobId);
            m_endedRuns[task.TaskObject.ID] = jobId;
        }
        SaveJobLogForRestart(task, jobId, run);
        // A run that continues after the restart has no result yet.
        if (run.Code() != JobManagement::ErrorCode::kCompletedWithWarning)
            ApplyRunResult(task, jobId, run);
        Common::Error restart;
        try {
            restart = HandleRestartRequest(task, jobId, run);
        } catch (const Common::Error& e) {
            restart = e;
        }
        if (restart.IsFailure()) {
            // The restart that could not be had is the run's failure.
            restart.SetCause(run);
            run = restart;
            ApplyRunResult(task, jobId, run);
        }
        run = RewrapRunError(run);
    } catch (const Common::Error& e) {
        return e;
    }
    return run;
}

void TaskManagerImpl::ApplyRunResult(const DeployedTask& task, const Common::GUID& jobId,
                                     const Common::Error& runError)
{
    uint32_t status = JobManagement::kJobFailed;
    if (runError.FindCause(JobManagement::ErrorCode::kJobCancelled).IsFailure())
        status = JobManagement::kJobCancelled;
    else if (runError.IsSuccess() || runError.Code() == JobManagement::ErrorCode::kCompletedWithWarning ||
             runError.Code() == 0x8F0006)
        status = JobManagement::kJobCompleted;

    const Common::GUID& id = task.TaskObject.ID;
    // Applied to the task itself, so that a run that never had a job ends too.
    DeployedTask current;
    if (!FindTask(id, current))
        return;
    if (jobId.IsNull()) {
        // No job moved the task's times: this run starts and ends now.
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        current.Statistics.LastRunTime = now;
        current.Statistics.LastFinishTime = now;
    }
    // A failed run's error goes in with its result, so that nobody who reads the task once
    // it has failed (a subscriber told of the change, a list) finds a failure without error.
    if (status == JobManagement::kJobFailed)
        current.Statistics.LastExecutionError = runError;
    ApplyStatusToTask(current, jobId, status);
    if (status == JobManagement::kJobFailed)
        FailTask(GetTask(id), runError, jobId);
    const DeployedTask after = GetTask(id);
    if (after.Statistics.LastResult == LastResult::kSucceeded && !jobId.IsNull() && JobHasWarnings(jobId))
        SetTaskState(after, after.Statistics.State, LastResult::kSucceededWithWarnings);
    Store()->FlushStatistics(id);
}

void TaskManagerImpl::CatchUpRunStart(const Common::GUID& taskId, const Common::GUID& jobId)
{
    // The job events come through the event manager's queue, after the job's own reply may
    // have ended the run: a job the job manager knows was running from its creation on, so
    // the task takes the start it would have had from that event, and the late event itself
    // is passed by.
    auto started = m_startedRuns.find(taskId);
    if (started != m_startedRuns.end() && started->second == jobId)
        return;
    DeployedTask current;
    if (!FindTask(taskId, current) || IsActiveState(current.Statistics.State))
        return;
    DeployedTask ofJob;
    if (FindTaskOfJob(jobId, ofJob) && ofJob.TaskObject.ID == taskId)
        ApplyStatusToTask(current, jobId, JobManagement::kJobRunning);
}

bool TaskManagerImpl::JobHasWarnings(const Common::GUID& jobId) const
{
    return GetJobLogAccess()->HasRows(jobId, LogViewManagement::kSeverityWarning);
}

void TaskManagerImpl::OnJobFailed(const Common::GUID& jobId, const Common::Error& error)
{
    DeployedTask task;
    if (FindTaskOfJob(jobId, task))
        FailTask(task, error, jobId);
}

void TaskManagerImpl::FailTask(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId)
{
    Common::CriticalSectionGuard hold(m_lock);
    DeployedTask failed = task;
    failed.Statistics.LastExecutionError = error;
    SetTaskState(failed, TaskState::kIdle, LastResult::kFailed);
    ReportFailure(GetTask(task.TaskObject.ID), error, jobId);
}

bool TaskManagerImpl::IsTaskWaiting(const Common::GUID& id) const
{
    DeployedTask task;
    return FindTask(id, task) && task.Statistics.State == TaskState::kWaiting;
}

Common::Error TaskManagerImpl::CancelWaitingRun(const Common::GUID& id)
{
    try {
        Common::Error dropped = m_scheduler->CancelWaiting(id, true);
        if (dropped.IsFailure())
            return dropped;
        DeployedTask task;
        if (!FindTask(id, task))
            return TaskNotFound(kSiteWaitingMissing, id);
        SetTaskState(task, TaskState::kIdle, LastResult::kCancelled);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::CancelTaskJobs(const Common::GUID& id)
{
    JobManagement::JobFilter filter;
    filter.TaskID = id;
    JobManagement::JobIdList jobs;
    Common::Error listed = m_jobManager
                               ? m_jobManager->GetIDs(filter, jobs)
                               : Common::Error(kSiteJobsList, 1, "No job manager.");
    if (listed.IsFailure()) {
        Common::Error inner =
            IdentifiedError(kSiteJobsList, ErrorCode::kJobsListFailed, CatalogueText::kJobsListFailed, id);
        inner.SetCause(listed);
        Common::Error outer =
            IdentifiedError(kSiteJobsCancel, ErrorCode::kJobsCancelFailed, CatalogueText::kJobsCancelFailed, id);
        outer.SetCause(inner);
        return outer;
    }
    for (const Common::GUID& job : jobs) {
        Common::Error cancelled = m_jobManager->Cancel(job, false);
        if (cancelled.IsFailure()) {
            Common::Error e =
                IdentifiedError(kSiteJobCancel, ErrorCode::kJobCancelFailed, CatalogueText::kJobCancelFailed, job);
            e.SetCause(cancelled);
            return e;
        }
    }
    return Common::Error();
}

Common::Error TaskManagerImpl::StopTask(const Common::GUID& id)
{
    // A queued start is dropped; a started run is stopped by cancelling its jobs.
    Common::Error dropped = CancelWaitingRun(id);
    if (dropped.Code() != ErrorCode::kNotWaiting)
        return dropped;
    return CancelTaskJobs(id);
}

Common::Error TaskManagerImpl::Stop(const Common::GUID& id, bool waitingOnly)
{
    try {
        DeployedTask task;
        Common::Error allowed = CheckRunRights(id, task);
        if (allowed.IsFailure())
            return allowed;
        if (!waitingOnly)
            return StopTask(id);
        Common::Error dropped = CancelWaitingRun(id);
        if (dropped.Code() == ErrorCode::kNotWaiting)
            return IdentifiedError(kSiteNotWaiting, ErrorCode::kNotWaiting, CatalogueText::kNotWaiting, id);
        return dropped;
    } catch (const Common::Error& e) {
        return e;
    }
}

void TaskManagerImpl::OnScheduledState(const DeployedTask& task, uint32_t state)
{
    Common::CriticalSectionGuard hold(m_lock);
    DeployedTask stored;
    if (!FindTask(task.TaskObject.ID, stored)) {
        Common::Trace::LogError(Common::Trace::kError, TaskNotFound(kSiteStateMissing, task.TaskObject.ID));
        return;
    }
    const uint32_t before = stored.Statistics.State;
    if (state == before)
        return;
    const bool applies = state == TaskState::kIdle || state == TaskState::kWaiting ||
                         (state == TaskState::kRunning &&
                          (before == TaskState::kIdle || before == TaskState::kWaiting || before == TaskState::kPaused)) ||
                         (state == TaskState::kPaused && before == TaskState::kRunning) ||
                         (state == TaskState::kCancelling &&
                          (before == TaskState::kRunning || before == TaskState::kWaiting));
    if (applies)
        SetTaskState(stored, state, stored.Statistics.LastResult);
}

void TaskManagerImpl::OnScheduleFailure(const DeployedTask& task, const Common::Error& error)
{
    Common::CriticalSectionGuard hold(m_lock);
    DeployedTask stored;
    if (!FindTask(task.TaskObject.ID, stored)) {
        Common::Trace::LogError(Common::Trace::kError, TaskNotFound(kSiteFailureMissing, task.TaskObject.ID));
        return;
    }
    FailTask(stored, error, Common::GUID());
}

void TaskManagerImpl::UpdateProgress(const Common::GUID& taskId, const Core::Progress& progress)
{
    Common::CriticalSectionGuard hold(m_lock);
    DeployedTask task;
    if (!FindTask(taskId, task)) {
        Common::Trace::LogError(Common::Trace::kDebug, TaskNotFound(kSiteProgressMissing, taskId));
        return;
    }
    task.Statistics.Progress = progress;
    Store()->UpdateStatistics(taskId, task.Statistics);
    m_eventSender->OnTaskProgress(task);
}

void TaskManagerImpl::RecoverTasksAtStart()
{
    Common::GUID completed;
    try {
        completed = CompleteRestartedTask();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    try {
        DeployedTaskList tasks;
        GetAllDeployedTasks(tasks);
        for (DeployedTask& task : tasks) {
            if (!IsActiveState(task.Statistics.State) || task.TaskObject.ID == completed)
                continue;
            task.Statistics.LastFinishTime = task.Statistics.LastRunTime;
            Common::Error e =
                NamedError(kSiteActiveAtStop, ErrorCode::kActiveAtStop, CatalogueText::kActiveAtStop, task.TaskObject.Name);
            try {
                FailTask(task, e, Common::GUID());
            } catch (const Common::Error& failed) {
                Common::Trace::LogError(Common::Trace::kWarning, failed);
            }
            Common::Trace::LogError(Common::Trace::kWarning, e);
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    std::lock_guard<std::mutex> hold(m_runsLock);
    m_startWorkDone = true;
    m_runsChanged.notify_all();
}

void TaskManagerImpl::StopAllTasks()
{
    DeployedTaskList tasks;
    try {
        Common::CriticalSectionGuard hold(m_lock);
        GetAllDeployedTasks(tasks);
        // The runs under way end with their jobs cancelled.
        for (const DeployedTask& task : tasks) {
            const uint32_t state = task.Statistics.State;
            if (state == TaskState::kRunning || state == TaskState::kPaused || state == TaskState::kCancelling) {
                Common::Error e = CancelTaskJobs(task.TaskObject.ID);
                if (e.IsFailure())
                    Common::Trace::LogError(Common::Trace::kWarning, e);
            }
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    WaitForRuns();
    try {
        Common::CriticalSectionGuard hold(m_lock);
        tasks.clear();
        GetAllDeployedTasks(tasks);
        for (const DeployedTask& task : tasks)
            StopTaskAtShutdown(task);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    m_scheduler->Shutdown();
}

void TaskManagerImpl::WaitForRuns()
{
    std::unique_lock<std::mutex> hold(m_runsLock);
    if (m_runsChanged.wait_for(hold, std::chrono::milliseconds(StopRunTimeout()), [this] { return m_runs.empty(); }))
        return;
    for (auto& run : m_runs) {
        Common::Trace::LogError(Common::Trace::kWarning,
                                Common::Error(kSiteRunAbandoned, 1,
                                              u"The run of the task " + Common::GuidToWString(run.first) +
                                                  u" did not end within the stop time; it is abandoned."));
        if (run.second)
            run.second->Stop();
    }
}

void TaskManagerImpl::StopTaskAtShutdown(const DeployedTask& task)
{
    if (!IsActiveState(task.Statistics.State))
        return;
    const Common::GUID& id = task.TaskObject.ID;
    if (task.Statistics.State == TaskState::kWaiting) {
        Common::Error e = m_scheduler->CancelWaiting(id, true);
        if (e.IsFailure() && e.Code() != ErrorCode::kNotWaiting)
            Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    // The task that continues after the restart keeps its state for its completion then.
    try {
        if (ReadRebootTask() == id)
            return;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    TaskStatistics interrupted = task.Statistics;
    interrupted.State = TaskState::kIdle;
    interrupted.LastResult = LastResult::kCancelled;
    interrupted.Progress = Core::Progress();
    interrupted.LastFinishTime = ZUL::GetCurrentTimeSeconds();
    try {
        const MDB::TaskDBPtr store = Store();
        store->UpdateStatistics(id, interrupted);
        store->FlushStatistics(id);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

}  // namespace TaskManagement
