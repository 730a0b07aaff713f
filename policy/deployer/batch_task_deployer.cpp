#include "policy/deployer/batch_task_deployer.h"

#include "common/trace.h"
#include "policy/records/policy_error.h"

#include <string>

namespace PolicyManagement {

namespace {

enum : uint64_t {
    kSiteNoCallerToken = 0x00A2021200000001ull,
};

Common::Error NoCallerToken(const Common::GUID& taskId)
{
    const std::string text =
        "The task " + Common::GuidToString(taskId) + " was not started: the identity of the caller could not be taken.";
    return Common::Error(kSiteNoCallerToken, ErrorCode::kNoCallerToken, text.c_str());
}

}  // namespace

BatchTaskDeployerImpl::BatchTaskDeployerImpl(TaskManagement::TaskManager* taskManager,
                                             const CallerTokenSource& callerToken)
    : m_taskManager(taskManager), m_callerToken(callerToken)
{
}

void BatchTaskDeployerImpl::AddTask(const TaskManagement::Task& task) { m_tasks.push_back(task); }

void BatchTaskDeployerImpl::RunAfterDeploy(const Common::GUID& taskId, bool allowDeferredRun)
{
    m_runs[taskId] = allowDeferredRun;
}

Common::Error BatchTaskDeployerImpl::Deploy()
{
    try {
        for (const TaskManagement::Task& task : m_tasks) {
            Common::Error deployed = m_taskManager->Deploy(task);
            if (deployed.IsFailure())
                return deployed;
        }
        for (const auto& run : m_runs) {
            Common::Error started = StartTaskRun(run.first, run.second);
            if (started.IsFailure())
                return started;
        }
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error BatchTaskDeployerImpl::StartTaskRun(const Common::GUID& taskId, bool allowDeferredRun)
{
    std::unique_ptr<TaskRunContext> context(new TaskRunContext);
    context->taskManager = m_taskManager;
    context->taskId = taskId;
    context->allowDeferredRun = allowDeferredRun;
    try {
        // Closing the handle at once: the run goes on without anyone waiting for it.
        std::unique_ptr<Common::ThreadAccessor> thread =
            RunOnPoolThread(RunTaskNow, context.get(), Common::ThreadAccessor::kImpersonated, m_callerToken);
        if (!thread) {
            Common::Error e = NoCallerToken(taskId);
            Common::Trace::LogError(Common::Trace::kError, e);
            return e;
        }
        context.release();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

uint32_t RunTaskNow(void* argument)
{
    std::unique_ptr<TaskRunContext> context(static_cast<TaskRunContext*>(argument));
    Common::Error result;
    try {
        result = context->taskManager->RunNow(context->taskId, context->allowDeferredRun);
    } catch (const Common::Error& e) {
        result = e;
    }
    if (result.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, result);
    return result.Code();
}

std::unique_ptr<BatchTaskDeployer> CreateBatchTaskDeployer(TaskManagement::TaskManager* taskManager,
                                                           const CallerTokenSource& callerToken)
{
    return std::unique_ptr<BatchTaskDeployer>(new BatchTaskDeployerImpl(taskManager, callerToken));
}

}  // namespace PolicyManagement
