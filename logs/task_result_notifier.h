#pragma once
// The log view's side of the task manager's result notices (tasks/task_manager_hooks.h): each
// notice goes through a system tracer of its own, set from the task's own trace and SNMP
// settings, so that one task's channels never touch another's or the machine's.
#include "logs/system_tracer.h"
#include "tasks/task_manager_hooks.h"

namespace LogManagement {

// What Install installs with TaskManagement::SetResultNotifier; the channels are opened
// per notice with `channels`.
boost::shared_ptr<TaskManagement::ResultNotifier> CreateTaskResultNotifier(
    const TracerChannels& channels = TracerChannels::System());

}  // namespace LogManagement
