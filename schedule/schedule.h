#pragma once
// ScheduleManagement::Schedule: the schedule of one task (and of the policies' backup
// kinds). Alarms say what starts the task, Conditions what must hold when it starts; the
// scalars how late, how often and how uniquely a start may be tried, which only their users
// interpret. A plain value without a lock: whoever holds the task or policy guards it.
//
// Copies share the alarm and condition objects (the lists hold shared pointers and are
// copied element by element); the objects stay mutable, so a change made through one copy
// is seen through every other.
//
// Its record, inside the open field (every field version 0; the holder writes that field
// under record version 1, the schedule itself opens no version scope):
//   "Alarms"          "list" of "item", each holding one "Alarm" form
//   "Conditions"      "list" of "item", each holding one "Condition" form
//   "MaxDelayPeriod"  i64
//   "RetryPeriod"     i64
//   "MaxRetries"      u32
//   "WaitActionType"  u32
//   "Unique"          bool
// The reader takes each field under its own guard (a missing or broken field keeps its
// value at version 0 and fails the load otherwise); a list that is present replaces the
// old one, never merging with it.
#include "schedule/alarm.h"
#include "schedule/condition.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>

namespace ScheduleManagement {

typedef std::list<AlarmPtr> AlarmList;
typedef std::list<ConditionPtr> ConditionList;

class Schedule {
public:
    AlarmList Alarms;
    ConditionList Conditions;
    int64_t MaxDelayPeriod = -1;
    uint32_t WaitActionType = 2;
    int64_t RetryPeriod = 0;
    uint32_t MaxRetries = 0;
    bool Unique = false;
};

Serialization::Serializer& SaveSchedule(Serialization::Serializer& s, const Schedule& schedule);
Serialization::Deserializer& LoadSchedule(Serialization::Deserializer& d, Schedule& schedule);

}  // namespace ScheduleManagement
