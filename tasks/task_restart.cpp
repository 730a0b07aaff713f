// Restarting the machine for a task: the requests of a task's job, the records kept through
// the restart and the completion of the marked task when the agent starts again.
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/zul/components_behavior.h"
#include "core/zul/time_helpers.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/data_file_storage.h"
#include "tasks/reboot_mark.h"
#include "tasks/task_error.h"
#include "tasks/task_manager_hooks.h"
#include "tasks/task_manager_impl.h"

namespace TaskManagement {

namespace {

// The site is stored in the error beside its code. kSiteNoRebootManager serves both restart
// requests, so the site alone does not tell which of the two raised it.
enum : uint64_t {
    kSiteNoRebootManager = 0x0090013400000001ull,
    kSiteRewrapped = 0x0090013400000002ull,
    kSiteReportsMissing = 0x0090013400000003ull,
};

// A job asks for a restart by ending with one of these two codes as its run error;
// HandleRestartRequest compares against them.
constexpr uint32_t kRestartCode = 0x8F0006;
constexpr uint32_t kRestartAndResumeCode = 0x8F0004;
// The job message of a restart: Module 144, this error code.
constexpr uint32_t kRestartMessageCode = 5;
// The log records of a completion after the restart: source 144 and these codes.
constexpr uint32_t kCompletedAfterRestart = 0x19;
constexpr uint32_t kFailedAfterRestart = 0x18;


// A kept row, completed from the task where it says nothing.
void CompleteRow(LogViewManagement::LogRow& row, const DeployedTask& task, int64_t now)
{
    // A Time of 0 counts as not set. A row that came with its own time, name or IDs keeps them, so
    // a row naming another task is not relabelled.
    if (row.Time == 0)
        row.Time = now;
    if (row.TaskID.IsNull())
        row.TaskID = task.TaskObject.ID;
    if (row.TaskName.empty())
        row.TaskName = task.TaskObject.Name;
    if (row.TaskOwner.empty())
        row.TaskOwner = task.Statistics.Owner.Name;
    if (row.PolicyID.IsNull())
        row.PolicyID = task.TaskObject.CreatorID;
    if (row.InstanceID.IsNull())
        row.InstanceID = task.TaskObject.InstanceID;
}

}  // namespace

// Chooses the kind of restart by the code of the run error; with another code it does nothing. The
// returned error is a success in each case, and failures of the two requests leave as exceptions.
Common::Error TaskManagerImpl::HandleRestartRequest(const DeployedTask& task, const Common::GUID& jobId,
                                                    const Common::Error& runError)
{
    if (runError.Code() == kRestartCode)
        RequestRestart(task, jobId);
    else if (runError.Code() == kRestartAndResumeCode)
        RequestRestartAndResume(task, jobId);
    return Common::Error();
}

// Restarts without coming back to the task: no packed task is staged and no mark is written, so
// CompleteRestartedTask will not find it afterwards.
void TaskManagerImpl::RequestRestart(const DeployedTask& task, const Common::GUID& jobId)
{
    // Checked before the notification, so that no restart is announced when there is nothing to
    // carry it out.
    if (!m_rebootManager)
        throw NoRebootManager(kSiteNoRebootManager);
    const std::u16string text = TaskText(CatalogueText::kRestarting);
    NotifyTaskResult(task, 2, ErrorCode::kRestarting, text);
    SendJobMessage(jobId, 2, kTaskManagerId, kRestartMessageCode, text);
    // Complete hands its failure back as a value, which is thrown here. The task result and the
    // job message have gone out by then and are not withdrawn.
    Common::Error completed = m_rebootManager->Complete(jobId);
    if (completed.IsFailure())
        throw completed;
}

// Restarts and lets the task be finished afterwards: the packed task is staged, the scheduler
// prepared and the mark written, in that order, before Complete is called.
void TaskManagerImpl::RequestRestartAndResume(const DeployedTask& task, const Common::GUID& jobId)
{
    if (!m_rebootManager)
        throw NoRebootManager(kSiteNoRebootManager);
    // Staged before anything is announced, so a failure here ends the request with no message sent
    // and no mark written.
    Common::Error added = m_rebootManager->AddFile(jobId, LiveOsTaskName(), PackTaskForRestart(task.TaskObject));
    if (added.IsFailure())
        throw added;
    const std::u16string text = TaskText(CatalogueText::kRestarting);
    NotifyTaskResult(task, 2, ErrorCode::kRestarting, text);
    SendJobMessage(jobId, 2, kTaskManagerId, kRestartMessageCode, text);
    Common::Error prepared = m_scheduler->PrepareReboot(task.TaskObject);
    if (prepared.IsFailure())
        throw prepared;
    // The mark has to be in place before Complete, because after the restart CompleteRestartedTask
    // learns from it alone which task to finish.
    WriteRebootTask(task.TaskObject.ID);
    Common::Error completed = m_rebootManager->Complete(jobId);
    if (completed.IsFailure()) {
        // No restart follows, so the scheduler's preparation and the mark are both taken back. A
        // mark left behind could make a later start of the agent complete a task that was not
        // interrupted by a restart.
        m_scheduler->CancelReboot(task.TaskObject, false);
        RemoveRebootTask();
        throw completed;
    }
}

void TaskManagerImpl::SaveJobLogForRestart(const DeployedTask&, const Common::GUID& jobId,
                                           const Common::Error& runError)
{
    try {
        // Without a pending restart nothing is kept. The manager is tested first, as the second
        // condition calls it.
        if (!m_rebootManager || !m_rebootManager->IsRestartPending())
            return;
        TaskResult kept;
        kept.Error = runError;
        kept.Logs = GetJobLogAccess()->GetRows(jobId);
        KeepRunResult(kept);
    } catch (const Common::Error& e) {
        // A failure to keep the result is logged and does not reach the caller. Its effect shows
        // after the restart, when CompleteRestartedTask finds no result and fails the task.
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

Common::Error TaskManagerImpl::RewrapRunError(const Common::Error& runError)
{
    if (runError.IsSuccess())
        return runError;
    // Code and text stay the same while the site becomes kSiteRewrapped; a reason, if there is
    // one, is carried over as the cause. A success is returned unchanged above.
    Common::Error own(kSiteRewrapped, runError.Code(), runError.Text());
    if (runError.HasReason())
        own.SetCause(runError.Reason());
    return own;
}

// Finishes the task named by the mark and returns its ID, whether it succeeded or failed; a null
// GUID means that no task was completed.
Common::GUID TaskManagerImpl::CompleteRestartedTask()
{
    // Leaves before the mark is read, so under another behavior the mark stays for a later start.
    if (ZUL::GetComponentsBehavior() != ZUL::kBehaviorQrv)
        return Common::GUID();
    // The mark goes first: a task is completed once, whatever follows.
    const Common::GUID id = ReadRebootTask();
    RemoveRebootTask();
    DeployedTask task;
    // The null test comes first and spares the lookup. The mark is already removed, so a task that
    // is not found is not tried again at the next start.
    if (id.IsNull() || !FindTask(id, task))
        return Common::GUID();
    TaskResult kept;
    if (!ReadKeptRunResult(kept)) {
        // No result of the run came through the restart: it cannot count as a success.
        Common::Error missing = NamedError(kSiteReportsMissing, ErrorCode::kRestartReportsMissing,
                                           CatalogueText::kRestartReportsMissing, task.TaskObject.Name);
        FailTask(task, missing, Common::GUID());
        Common::Trace::LogError(Common::Trace::kWarning, missing);
        return id;
    }
    if (kept.Error.IsSuccess()) {
        SetTaskState(task, TaskState::kIdle, LastResult::kSucceeded);
        Common::Trace::LogMessage(
            Common::Trace::kInformation, kTaskManagerId, kCompletedAfterRestart,
            Core::TokenReplacer::Format(TaskText(CatalogueText::kSucceededAfterRestart), task.TaskObject.Name));
    } else {
        FailTask(task, kept.Error, Common::GUID());
        Common::Trace::LogMessage(Common::Trace::kError, kTaskManagerId, kFailedAfterRestart,
                                  Core::TokenReplacer::Format2(TaskText(CatalogueText::kFailedAfterRestart),
                                                               task.TaskObject.Name, Common::ErrorLongText(kept.Error)));
    }
    if (!kept.Logs.empty()) {
        // Taken once for the whole list, so rows that came without a time share the same one.
        const int64_t now = ZUL::GetCurrentTimeSeconds();
        for (LogViewManagement::LogRow& row : kept.Logs)
            CompleteRow(row, task, now);
        GetJobLogAccess()->AddRows(kept.Logs);
    }
    return id;
}

Common::GUID TaskManagerImpl::ReadRebootTask()
{
    std::unique_ptr<DB::DataStorage> storage = OpenTaskResultStorage();
    if (!storage->DoesExist(kRebootTaskKey))
        return Common::GUID();
    return ParseRebootMark(storage->Read(kRebootTaskKey));
}

void TaskManagerImpl::WriteRebootTask(const Common::GUID& id)
{
    OpenTaskResultStorage()->Write(kRebootTaskKey, MakeRebootMark(id));
}

void TaskManagerImpl::RemoveRebootTask()
{
    // Asks first, so that removing a mark that was not written is no error.
    std::unique_ptr<DB::DataStorage> storage = OpenTaskResultStorage();
    if (storage->DoesExist(kRebootTaskKey))
        storage->Remove(kRebootTaskKey);
}

void TaskManagerImpl::KeepRunResult(const TaskResult& result)
{
    // Written through the reboot manager under the key that ReadKeptRunResult later looks up in
    // the Windows directory. SaveJobLogForRestart has checked the manager before it calls this.
    BootmediaDataFileStorage storage(m_rebootManager);
    WriteTaskResult(storage, result);
}

bool TaskManagerImpl::ReadKeptRunResult(TaskResult& result)
{
    std::unique_ptr<DB::DataStorage> storage = OpenTaskResultStorage();
    bool read = false;
    try {
        // ReadTaskResult turns a missing or empty entry into a success without rows. Tested here
        // first, since otherwise a run whose result was lost would be recorded as succeeded.
        if (storage->DoesExist(kTaskResultKey) && !storage->Read(kTaskResultKey).empty()) {
            // Read into a local, so that the caller's result stays as it was when unpacking
            // throws.
            const TaskResult kept = ReadTaskResult(*storage);
            result.Error = kept.Error;
            result.Logs = kept.Logs;
            read = true;
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    // Outside the try, so a broken entry is removed as well and is not met again at the next
    // start.
    RemoveTaskResult(*storage);
    return read;
}

std::u16string TaskManagerImpl::LiveOsTaskName() { return u"/etc/task_from_live_os"; }

std::vector<uint8_t> TaskManagerImpl::PackTaskForRestart(const Task& task)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, "Task");
    SaveTask(*s, task);
    // Closed before the output is taken; until then the Task element is still open.
    field.Close();
    return s->GetOutput();
}

}  // namespace TaskManagement
