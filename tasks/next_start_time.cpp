/*
 * Turns a task's schedule into a trigger kind and, if an occurrence lies ahead, its time in
 * seconds. A time found ahead wins over event alarms, whose kinds are looked at only when there is
 * none.
 */
#include "tasks/next_start_time.h"

#include "schedule/next_occurrence.h"

namespace TaskManagement {

NextStartTime ComputeNextStartTime(const DeployedTask& task)
{
    const ScheduleManagement::Schedule& schedule = task.TaskObject.Schedule;
    NextStartTime next;
    next.Trigger = NextStartTrigger::kNotScheduled;
    if (schedule.Alarms.empty())
        return next;
    Common::Time at;
    ScheduleManagement::GetNextOccurrence(schedule, Common::Time::Now(), at);
    if (at.IsValid()) {
        next.Trigger = NextStartTrigger::kAtTime;
        next.Time.Set(at.ToSeconds());
        return next;
    }
    // Time and once alarms are passed over, since the search above found no further occurrence for
    // them. One alarm of another kind settles the answer.
    for (const ScheduleManagement::AlarmPtr& alarm : schedule.Alarms) {
        const uint32_t kind = alarm ? alarm->GetType() : 0;
        if (kind != ScheduleManagement::TimeAlarm::kType && kind != ScheduleManagement::OnceAlarm::kType) {
            next.Trigger = NextStartTrigger::kWaitsForEvent;
            break;
        }
    }
    return next;
}

}  // namespace TaskManagement
