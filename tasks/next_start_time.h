#pragma once
// When a deployed task starts next, from its schedule and the current time of the clock
// (Common::Time::Now): at the earliest next occurrence of its time and once alarms (kind 3);
// when none lies ahead, waiting for an event if any other alarm can start it (kind 2), or
// not scheduled (kind 1, also for a schedule without alarms).
#include "tasks/task.h"

namespace TaskManagement {

NextStartTime ComputeNextStartTime(const DeployedTask& task);

}  // namespace TaskManagement
