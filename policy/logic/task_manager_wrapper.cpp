#include "policy/logic/task_manager_wrapper.h"

#include "policy/records/policy_error.h"
#include "tasks/task_statistics.h"

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoTask = 0x00A2021100000001ull;
constexpr uint64_t kSiteNoTaskManager = 0x00A2021100000002ull;

bool IsActive(uint32_t state)
{
    return state == TaskManagement::TaskState::kWaiting || state == TaskManagement::TaskState::kRunning ||
           state == TaskManagement::TaskState::kPaused;
}

}  // namespace

TaskManagement::TaskManager& TaskManagerWrapper::Manager() const
{
    if (!m_taskManager)
        throw Common::Error(kSiteNoTaskManager, 1, "The task manager is not available.");
    return *m_taskManager;
}

TaskManagement::TaskIdList TaskManagerWrapper::GetTaskIDs() const
{
    TaskManagement::TaskIdList ids;
    ThrowOnFailure(Manager().GetIDs(0, true, ids));
    return ids;
}

TaskManagement::DeployedTask TaskManagerWrapper::GetTask(const Common::GUID& id) const
{
    TaskManagement::DeployedTaskList tasks;
    ThrowOnFailure(Manager().GetList(TaskManagement::TaskIdList{id}, false, tasks));
    if (tasks.empty())
        throw Common::Error(kSiteNoTask, 1);
    return tasks.front();
}

TaskManagement::DeployedTaskList TaskManagerWrapper::GetTasks(const Common::GUID& creatorId,
                                                              const Common::GUID& instanceId) const
{
    const TaskManagement::TaskIdList ids = GetTaskIDs();
    TaskManagement::DeployedTaskList tasks;
    ThrowOnFailure(Manager().GetList(ids, false, tasks));
    TaskManagement::DeployedTaskList ofPlan;
    for (const TaskManagement::DeployedTask& task : tasks)
        if (task.TaskObject.CreatorID == creatorId && task.TaskObject.InstanceID == instanceId)
            ofPlan.push_back(task);
    return ofPlan;
}

void TaskManagerWrapper::RemoveTask(const TaskManagement::DeployedTask& task) const
{
    ThrowOnFailure(Manager().Remove(task.TaskObject.ID));
}

void TaskManagerWrapper::StopTask(const TaskManagement::DeployedTask& task) const
{
    if (IsActive(task.Statistics.State))
        ThrowOnFailure(Manager().Stop(task.TaskObject.ID, false));
}

}  // namespace PolicyManagement
