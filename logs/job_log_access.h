#pragma once
// The log view's side of the task manager's hooks (tasks/task_manager_hooks.h): the rows of
// one job and the rows that the task manager hands over, served by the running log-view
// component. The component attaches itself when it is initialised and detaches when it
// goes; while none is attached a job has no rows and handed rows are dropped, as with the
// task manager's default.
//
// A call and a detach exclude each other, so a component is never called while it is
// being destroyed; calls run in parallel.
#include "tasks/task_manager_hooks.h"

namespace LogViewManagement {

class LogViewManagerImpl;

void AttachJobLogAccess(LogViewManagerImpl* component);
// Does nothing unless `component` is the one attached.
void DetachJobLogAccess(LogViewManagerImpl* component);

// What Install installs with TaskManagement::SetJobLogAccess.
boost::shared_ptr<TaskManagement::JobLogAccess> CreateJobLogAccess();

}  // namespace LogViewManagement
