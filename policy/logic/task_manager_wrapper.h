#pragma once
// PolicyManagement::TaskManagerWrapper: the policy logic's narrow access to the task
// manager (component 144). Every operation throws the task manager's error result
// unchanged when it is not success.
//
//   GetTaskIDs   every stored task's ID (GetIDs, stamp 0, activeTasks true)
//   GetTask      one task and its statistics; code 1 (no text) when the task manager
//                returns none
//   GetTasks     the tasks of a plan: CreatorID = the policy's ID and InstanceID = the
//                instance's ID, in the task manager's order (two calls, not atomic)
//   RemoveTask   removes the task
//   StopTask     stops the task (waitingOnly false) only while it is waiting, running or
//                paused (states 2, 4, 8); otherwise calls nothing
//
// The task manager is not owned and must outlive the wrapper. A wrapper over no task
// manager (component 144 not registered) throws code 1 "The task manager is not available."
// from every operation. No lock: the task manager serialises its methods.
#include "common/guid.h"
#include "tasks/task_manager.h"

namespace PolicyManagement {

class TaskManagerWrapper {
public:
    explicit TaskManagerWrapper(TaskManagement::TaskManager* taskManager) : m_taskManager(taskManager) {}

    TaskManagement::TaskIdList GetTaskIDs() const;
    TaskManagement::DeployedTask GetTask(const Common::GUID& id) const;
    TaskManagement::DeployedTaskList GetTasks(const Common::GUID& creatorId, const Common::GUID& instanceId) const;
    void RemoveTask(const TaskManagement::DeployedTask& task) const;
    void StopTask(const TaskManagement::DeployedTask& task) const;

private:
    TaskManagement::TaskManager& Manager() const;

    TaskManagement::TaskManager* m_taskManager;
};

}  // namespace PolicyManagement
