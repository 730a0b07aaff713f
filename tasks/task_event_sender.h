#pragma once
// How the task manager reports the life of its tasks. TaskManagement::TasksObserver is told
// of tasks created, removed and changed in state; TaskManagement::TaskEventSender implements
// it and adds the other changes; each operation raises one task event (Type 5) through an
// EventSender and returns once the sender has taken it:
//
//   OnTaskModified               (5, 1)   Events::TaskModify            the task as deployed
//   OnTaskCreated                (5, 2)   Events::TaskModify
//   OnTaskRemoved                (5, 3)   Events::TaskModify
//   OnTaskStateChanged           (5, 4)   Events::TaskStateChanged      OldState from `previous`
//   OnTaskProgress               (5, 5)   Events::TaskProgress
//   OnTaskSucceeded              (5, 6)   Events::TaskCompleted
//   OnTaskSucceededWithWarnings  (5, 7)   Events::TaskCompleted
//   OnTaskFailed                 (5, 8)   Events::TaskCompletedWithError  Severity 4; the
//                                                                       error's long text
//   OnTaskCancelled              (5, 10)  Events::TaskCompleted
//   OnTaskStarting               (5, 11)  Events::TaskStartingData
//
// Severity is 2 but for (5, 8); JobID is the job's identifier from (5, 6) on, zero before;
// MachineID and Time are left for the event manager to stamp. Every event but (5, 5) carries
// the context entries "TaskID" (the GUID text, 36 characters, upper case, no braces),
// "TaskName" and "TaskCategory" (the category's bytes widened one by one, up to its first
// zero byte). The task events of (5, 1) to (5, 3) reach every queue of Types 0 and 5, so the
// task they carry has its StartAs password emptied.
//
// A Common::Error of the sender or of packing the data passes to the caller. No lock: the
// sender may be used from any thread.
#include "common/error.h"
#include "common/guid.h"
#include "events/event_sender.h"
#include "tasks/task.h"
#include "tasks/task_statistics.h"

#include <memory>

namespace TaskManagement {

class TasksObserver {
public:
    virtual ~TasksObserver() = default;
    virtual void OnTaskCreated(const DeployedTask& task) = 0;
    virtual void OnTaskRemoved(const DeployedTask& task) = 0;
    virtual void OnTaskStateChanged(const DeployedTask& task, const TaskStatistics& previous) = 0;
};

class TaskEventSender : public TasksObserver {
public:
    // Sends through the event manager of the component manager (CreateEventSender).
    explicit TaskEventSender(ComponentManagement::ComponentManager& manager);
    // Sends through `sender`, which it owns.
    explicit TaskEventSender(std::unique_ptr<EventManagement::EventSender> sender);

    void OnTaskCreated(const DeployedTask& task) override;
    void OnTaskRemoved(const DeployedTask& task) override;
    void OnTaskStateChanged(const DeployedTask& task, const TaskStatistics& previous) override;
    void OnTaskModified(const DeployedTask& task);
    void OnTaskProgress(const DeployedTask& task);
    void OnTaskSucceeded(const DeployedTask& task, const Common::GUID& jobId);
    void OnTaskSucceededWithWarnings(const DeployedTask& task, const Common::GUID& jobId);
    void OnTaskFailed(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId);
    void OnTaskCancelled(const DeployedTask& task, const Common::GUID& jobId);
    void OnTaskStarting(const DeployedTask& task, const Common::GUID& jobId);

private:
    // The event with the task's context entries, or with none.
    void SendNamed(const EventManagement::Event& event, const Task& task);

    std::unique_ptr<EventManagement::EventSender> m_sender;
};

}  // namespace TaskManagement
