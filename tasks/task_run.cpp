// Running a task's script: the recorded request sent to the local service as a job, and
// what the task manager reports once the run has ended.
#include "binding/local_access_point.h"
#include "binding/request_script.h"
#include "common/machine_control.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/zul/components_behavior.h"
#include "core/zul/time_helpers.h"
#include "jobs/job_manager_impl.h"
#include "tasks/task_error.h"
#include "tasks/task_manager_hooks.h"
#include "tasks/task_manager_impl.h"

#include <boost/make_shared.hpp>

namespace TaskManagement {

namespace {

enum : uint64_t {
    kSiteNotFound = 0x0090013200000001ull,
    kSiteUnknownType = 0x0090013200000002ull,
    kSiteScriptEmpty = 0x0090013200000003ull,
    kSiteRequestEmpty = 0x0090013200000004ull,
    kSiteCannotConnect = 0x0090013200000005ull,
};

constexpr uint32_t kQrvLocalService = 35;
constexpr uint32_t kKtpLocalService = 34;

}  // namespace

namespace RunValue {
const char kCreatorId[] = "{5CCE890E-606B-43f3-8A4F-953C7AE64E2F}";
const char kMachineId[] = "{567C35BC-AF7B-408c-8C39-158D65EE0478}";
const char kMachineName[] = "{ABD33027-EF4E-487e-83C3-E632AD9F8B4B}";
const char kInstanceId[] = "{A9559D30-2BED-462a-9005-DE1DCA7E847D}";
}  // namespace RunValue

std::unique_ptr<Binding::AccessPoint> ConnectLocalService()
{
    std::unique_ptr<Binding::AccessPoint> point;
    const ZUL::ComponentsBehavior behavior = ZUL::GetComponentsBehavior();
    uint32_t kind = 0;
    if (behavior == ZUL::kBehaviorQrv)
        kind = kQrvLocalService;
    else if (behavior == ZUL::kBehaviorKtp)
        kind = kKtpLocalService;
    else
        return point;
    Common::Error e = Binding::CreateLocalAccessPoint(kind, nullptr, point);
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        point.reset();
    }
    return point;
}

JobTracker::JobTracker(const Common::GUID& taskId, const Common::GUID& jobId,
                       ComponentManagement::ComponentManager* manager)
    : m_taskId(taskId), m_jobId(jobId), m_manager(nullptr)
{
    ComponentManagement::Component* component = manager ? manager->GetComponent(kTaskManagerId) : nullptr;
    m_manager = component ? component->Find<TaskManagerImpl>() : nullptr;
}

void JobTracker::OnProgress(const Core::Progress& progress)
{
    if (!m_manager)
        return;
    try {
        m_manager->UpdateProgress(m_taskId, progress);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
}

Common::Error TaskManagerImpl::RunTaskScript(const DeployedTask& task, Common::GUID& jobId)
{
    if (!task.TaskObject.Script)
        return Common::Error();
    if (task.TaskObject.Script->GetScriptKind() == Core::kRequestScriptKind)
        return RunRequestScript(task, jobId);
    return Common::Error(kSiteUnknownType, 1, RunErrorText::kUnknownTaskType);
}

Common::Error TaskManagerImpl::RunRequestScript(const DeployedTask& task, Common::GUID& jobId)
{
    const Task& t = task.TaskObject;
    if (!t.Script)
        return Common::Error(kSiteScriptEmpty, 1, RunErrorText::kScriptEmpty);
    std::unique_ptr<Binding::Request> request = Binding::RequestScript::ToRequest(*t.Script);
    if (!request)
        return Common::Error(kSiteRequestEmpty, 1, RunErrorText::kRequestEmpty);
    try {
        request->SetProperty(RunValue::kCreatorId, Common::GuidToWString(t.CreatorID));
        request->SetProperty(RunValue::kMachineId, Common::GuidToWString(GetMachineID()));
        request->SetProperty(RunValue::kMachineName, ZUL::GetLocalMachineName());
        request->SetProperty(JobManagement::kTaskIdParameter, Common::GuidToWString(t.ID));
        request->SetProperty(RunValue::kInstanceId, Common::GuidToWString(t.InstanceID));
        request->SetProperty(Binding::Detail::kServerErrorLogProperty, u"1");

        std::unique_ptr<Binding::AccessPoint> point = ConnectLocalService();
        if (!point)
            return Common::Error(kSiteCannotConnect, 1, RunErrorText::kCannotConnect);
        Common::Error submitted;
        std::unique_ptr<JobManagement::Job> job;
        point->CreateJob(submitted, std::move(request), job);
        if (submitted.IsFailure())
            return submitted;
        if (!job)
            return Common::Error(kSiteCannotConnect, 1, RunErrorText::kCannotConnect);
        jobId = job->GetId();
        JobTracker tracker(t.ID, jobId, m_components);
        TrackRun(t.ID, job.get());
        Common::Error result = job->Run(&tracker);
        UntrackRun(t.ID);
        return result;
    } catch (const Common::Error& e) {
        return e;
    }
}

void TaskManagerImpl::TrackRun(const Common::GUID& taskId, JobManagement::Job* job)
{
    std::lock_guard<std::mutex> hold(m_runsLock);
    m_runs.insert(std::make_pair(taskId, job));
}

void TaskManagerImpl::UntrackRun(const Common::GUID& taskId)
{
    std::lock_guard<std::mutex> hold(m_runsLock);
    auto it = m_runs.find(taskId);
    if (it != m_runs.end())
        m_runs.erase(it);
    m_runsChanged.notify_all();
}

Common::Error TaskManagerImpl::ReportRunResult(const Common::GUID& taskId, const Common::GUID& jobId,
                                               const Common::Error& runError)
{
    const DeployedTask task = GetTask(taskId);
    if (IsActiveState(task.Statistics.State))
        return runError;
    switch (task.Statistics.LastResult) {
    case LastResult::kSucceeded:
        m_eventSender->OnTaskSucceeded(task, jobId);
        NotifyTaskResult(task, 2, ErrorCode::kRunSucceeded, TaskText(CatalogueText::kRunSucceeded));
        ApplyFinalizeAction(task, jobId);
        break;
    case LastResult::kSucceededWithWarnings:
        m_eventSender->OnTaskSucceededWithWarnings(task, jobId);
        NotifyTaskResult(task, 2, ErrorCode::kRunSucceededWithWarnings,
                         TaskText(CatalogueText::kRunSucceededWithWarnings));
        break;
    case LastResult::kFailed:
        ReportFailure(task, runError, jobId);
        break;
    case LastResult::kCancelled:
        m_eventSender->OnTaskCancelled(task, jobId);
        NotifyTaskResult(task, 2, ErrorCode::kRunCancelled, TaskText(CatalogueText::kRunCancelled));
        break;
    default:
        break;
    }
    return runError;
}

void TaskManagerImpl::ReportFailure(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId)
{
    m_eventSender->OnTaskFailed(task, error, jobId);
    NotifyTaskResult(task, 4, ErrorCode::kRunFailed, TaskText(CatalogueText::kRunFailed), Common::ErrorLongText(error));
}

void TaskManagerImpl::NotifyTaskResult(const DeployedTask& task, uint32_t severity, uint32_t code,
                                       const std::u16string& text, const std::u16string& suffix)
{
    const Task& t = task.TaskObject;
    GetResultNotifier()->Notify(t.Options.TraceOptions, t.Options.SnmpNotifications, severity, code >> 16,
                                code & 0xFFFF, Core::TokenReplacer::Format(text, t.Name) + suffix);
}

void TaskManagerImpl::ApplyFinalizeAction(const DeployedTask& task, const Common::GUID& jobId)
{
    const uint32_t action = task.TaskObject.Options.FinalizeAction;
    if (action != FinalizeAction::kRestart && action != FinalizeAction::kShutdown)
        return;
    const bool restart = action == FinalizeAction::kRestart;
    const uint32_t number = restart ? CatalogueText::kRestartAfterRun : CatalogueText::kShutdownAfterRun;
    SendJobMessage(jobId, 2, kTaskManagerId, restart ? ErrorCode::kRestartAfterRun : ErrorCode::kShutdownAfterRun,
                   Core::TokenReplacer::Format(TaskText(number), task.TaskObject.Name));
    const uint32_t refused = restart ? Common::RestartMachine(false) : Common::ShutdownMachine(false);
    if (refused != 0)
        Common::Trace::LogError(Common::Trace::kWarning, Common::Error::System(refused));
}

}  // namespace TaskManagement
