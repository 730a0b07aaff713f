#pragma once
// Calls of the task manager (144) of a served agent, as a management console makes them,
// over a test's CallClient: deploying a task, starting it at once, and reading its listed
// record back, once or until its statistics pass a check (a bounded wait). Failures of the
// list calls are test failures. Tests only.
#include "binding/request.h"
#include "common/error.h"
#include "common/text.h"
#include "tasks/task_manager.h"
#include "tests/harness/call_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace EndToEnd {

// The descriptor of a task manager method, version 3 selected.
inline Binding::Detail::MethodDescriptor TaskCall(uint32_t id, const char* name)
{
    Binding::Detail::MethodDescriptor d(TaskManagement::kTaskManagerId, id, TaskManagement::kTaskManagerName, name, 3,
                                        1);
    d.SelectedVersion = 3;
    return d;
}

inline Common::Error DeployTask(CallClient& client, const TaskManagement::Task& task)
{
    auto request = Binding::Detail::MakeRequest<const TaskManagement::Task&>(TaskCall(TaskManagement::kDeploy, "Deploy"),
                                                                             {task, "task", 0});
    return client.Call(*request);
}

// RunNow without a deferred run: the run starts now, or the call fails.
inline Common::Error RunTaskNow(CallClient& client, const Common::GUID& id)
{
    auto request = Binding::Detail::MakeRequest<const Common::GUID&, bool>(TaskCall(TaskManagement::kRunNow, "RunNow"),
                                                                           {id, "id", 0}, {false, "allowDeferredRun", 0});
    return client.Call(*request);
}

// The task as GetList gives it, without its script.
inline TaskManagement::DeployedTask ListedTask(CallClient& client, const Common::GUID& id)
{
    const TaskManagement::TaskIdList ids{id};
    TaskManagement::DeployedTaskList tasks;
    auto request =
        Binding::Detail::MakeRequest<const TaskManagement::TaskIdList&, bool, TaskManagement::DeployedTaskList&>(
            TaskCall(TaskManagement::kGetList, "GetList"), {ids, "ids", 0}, {false, "withScripts", 0},
            {tasks, "result", 0});
    Common::Error e = client.Call(*request);
    EXPECT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(tasks.size(), 1u);
    return tasks.empty() ? TaskManagement::DeployedTask() : tasks.front();
}

// Waits (at most 20 s) until the listed task passes the check; the task as last listed.
inline TaskManagement::DeployedTask ListedTaskWhen(CallClient& client, const Common::GUID& id,
                                                   const std::function<bool(const TaskManagement::TaskStatistics&)>& check)
{
    TaskManagement::DeployedTask task;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        task = ListedTask(client, id);
        if (check(task.Statistics))
            return task;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "the task did not come to the expected statistics: state " << task.Statistics.State
                  << ", last result " << task.Statistics.LastResult << ", last error "
                  << Common::WideToUtf8(Common::ErrorLongText(task.Statistics.LastExecutionError));
    return task;
}

// Deploys the task, starts it at once and waits until a run of it has ended; the task as
// last listed. A refused deployment or start is a test failure.
inline TaskManagement::DeployedTask DeployAndRunOnce(CallClient& client, const TaskManagement::Task& task)
{
    const Common::Error deployed = DeployTask(client, task);
    EXPECT_TRUE(deployed.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(deployed));
    const Common::Error started = RunTaskNow(client, task.ID);
    EXPECT_TRUE(started.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(started));
    return ListedTaskWhen(client, task.ID, [](const TaskManagement::TaskStatistics& s) {
        return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
    });
}

}  // namespace EndToEnd
