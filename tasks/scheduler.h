#pragma once
// TaskManagement::Scheduler: where the task store hands every task it deploys, modifies or
// removes, and where the task manager asks for starts; TaskManagement::TaskStarter: where
// the start of a task that waits for another one is asked for.
//
// Operations that return a Common::Error return the shared no-error value on success and
// never throw one for a refused request; Shutdown ends the scheduler's worker, after which
// starts are refused.
#include "common/error.h"
#include "common/guid.h"
#include "schedule/status_observer.h"
#include "tasks/task.h"
#include "tasks/task_manager.h"
#include "tasks/task_query.h"

#include <boost/shared_ptr.hpp>

namespace TaskManagement {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Appends a copy of each stored task of `ids`, in their order; others are passed over.
    virtual Common::Error GetList(const TaskIdList& ids, bool withSchedules, DeployedTaskList& tasks) = 0;
    // 0x900012 when the identifier is stored already.
    virtual Common::Error Deploy(const Task& task) = 0;
    // 0x900011 when the identifier is not stored.
    virtual Common::Error Remove(const Common::GUID& id) = 0;
    virtual Common::Error Modify(const Task& task) = 0;
    // Queues one start of the task, stored or not.
    virtual Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) = 0;
    virtual Common::Error GetCapabilities(Capabilities& capabilities) = 0;
    // Drops the task's queued starts; 0x900013 when none was queued.
    virtual Common::Error CancelWaiting(const Common::GUID& id, bool waitingOnly) = 0;
    virtual void SetStatusObserver(const boost::shared_ptr<ScheduleManagement::StatusObserver>& observer) = 0;
    virtual Common::Error PrepareReboot(const Task& task) = 0;
    virtual Common::Error CancelReboot(const Task& task, bool restore) = 0;
    // Lets the run in progress end and drops the queued starts. The caller must hold no lock
    // that a task run needs.
    virtual void Shutdown() = 0;
};

class TaskStarter {
public:
    virtual ~TaskStarter() = default;
    virtual Common::Error StartTask(const Common::GUID& id) = 0;
};

}  // namespace TaskManagement
