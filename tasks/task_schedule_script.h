#pragma once
// The schedule script of a task: what the scheduler's copy of a task carries in place of the
// task's own script. Its program is the token "*Activator*" and its command line names the
// task: "/script:", the identifier's text (upper-case, no braces), " /" and the module's
// components behaviour from the resource file ("QRV" in this build). The scheduler keeps
// it and never runs it.
#include "schedule/schedule_script.h"
#include "tasks/task.h"

#include <boost/shared_ptr.hpp>

namespace TaskManagement {

// A new script for the task, which is not changed. Throws Common::Error code 1 "Components
// behavior not defined in resource" when the resource file has no "components_behavior".
boost::shared_ptr<ScheduleManagement::ScheduleScript> MakeTaskScheduleScript(const Task& task);

// A copy of the task whose script is its schedule script; everything else, the start-as
// password included, is the task's own.
Task MakeSchedulerCopy(const Task& task);

}  // namespace TaskManagement
