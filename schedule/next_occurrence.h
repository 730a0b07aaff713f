#pragma once
// When a schedule next fires. Each time alarm and once alarm of a schedule is turned into
// its flat trigger parameters (schedule/task_parameters.h), the next occurrence of each is
// computed from them, and the earliest one wins. Alarms of every other kind (logon,
// start-up, events) have no time and are left out: a schedule of only such alarms has no
// next occurrence, and its task waits for an event.
//
// The calendars' masks exclude: a set bit is a weekday, day of the month, week of the month
// or month on which the alarm does not fire. Intervals count the periods skipped (a daily
// DayInterval of 2 fires every third day), counted from the begin date, or without one from
// 1970-01-01, the week of 1970-01-04, or the month of the local breakdown of time 0.
// Repetitions within a day are the day's first start plus whole multiples of the interval in
// elapsed seconds, kept while they fall on the same day and not after the repeat end on
// the wall clock. Local times that the zone skips move forward by the gap; repeated ones are
// the later instant.
//
// The work of one computation is bounded: day and week intervals are jumped, not walked,
// and the monthly kinds look at most 2928 days ahead. Nothing here throws; none of these
// read the clock.
#include "common/error.h"
#include "common/time.h"
#include "schedule/alarm.h"
#include "schedule/calendar.h"
#include "schedule/schedule.h"
#include "schedule/schedule_time.h"
#include "schedule/task_parameters.h"

#include <cstdint>

namespace ScheduleManagement {

namespace ErrorCode {
enum : uint32_t {
    kAlarmMissing = 0x90002,               // catalogue text 689
    kParametersMissing = 0x90003,          // catalogue text 693
    kCalendarMissing = 0x9000b,            // catalogue text 690
    kCalendarConversion = 0x90023,         // catalogue text 519, the calendar's error as cause
    kAlarmTypeNotSupported = 0x9002a,      // catalogue text 516, "type" the alarm's type
    kCalendarTypeNotSupported = 0x9002d,   // catalogue text 518, "type" the calendar's type
};
}

namespace CatalogueText {
enum : uint32_t {
    kAlarmMissing = 689,
    kParametersMissing = 693,
    kCalendarMissing = 690,
    kCalendarConversion = 519,
    kAlarmTypeNotSupported = 516,
    kCalendarTypeNotSupported = 518,
};
}

// Fills the trigger type and the calendar members of the holder's record from a calendar,
// making a zero-filled record when the holder has none. Errors: no calendar
// kCalendarMissing; no holder kParametersMissing; a calendar of another type number (or
// another class with a known number) kCalendarTypeNotSupported.
Common::Error ConvertScheduleTrigger(const CalendarPtr& calendar, const TaskParametersHolderPtr& holder);

// Fills the holder's record from one alarm: a time alarm's start time of day (its StartTime
// plus StartTimeDelay, past midnight counting from midnight again), begin and end dates,
// repetition, UTC flag, occurrences to skip and calendar (none: every day); a once alarm's
// start time and its date as both begin and end date. Errors: no alarm kAlarmMissing; no
// record in the holder kParametersMissing; another kind of alarm kAlarmTypeNotSupported; a
// calendar that does not convert kCalendarConversion over the calendar's error.
Common::Error ConvertAlarmToParameters(const AlarmPtr& alarm, const TaskParametersHolderPtr& holder);

// The first occurrence of one record after `from` (or at or after its begin date, when
// that lies later), into `out`, which takes the record's UTC flag; true when there is one.
// Nothing is computed unless the record has the evaluate and time-driven flags and `from`
// is valid. A valid `bound` ends the search where it is earlier than the end date. Dates
// before time 0 cannot be held: a begin date there counts as none, an end date there has
// passed, so that the record has no occurrence.
bool ComputeNextRun(const task_parameters& record, const ScheduleTime& from, const ScheduleTime& bound,
                    ScheduleTime& out);

// The earliest next occurrence of the time and once alarms of the list after `from`, or an
// invalid `out` (its utc flag kept) when none has one; the first alarm wins a tie. An alarm
// that does not convert has no occurrence; its error is logged at level 3.
void EvaluateSchedule(const AlarmList& alarms, const ScheduleTime& from, ScheduleTime& out);

// The schedule's next occurrence after `from`: of kind UTC when the alarm that fires has
// UTC-based settings, local otherwise, milliseconds 0; the zero time value (Common::Time())
// when there is none or `from` is invalid. From's milliseconds are not looked at.
void GetNextOccurrence(const Schedule& schedule, const Common::Time& from, Common::Time& out);

}  // namespace ScheduleManagement
