/*
 * Turns conditions into stored fields and back. SaveCondition and LoadCondition hand a holder and
 * the table kConditions to the shared trigger code, and the table ties each class that has members
 * to the pair of functions that writes and reads them. The two functions of a pair must agree on
 * field names and order, since they share no other description of the layout.
 */
#include "schedule/condition.h"

#include "schedule/trigger_form.h"

namespace ScheduleManagement {

namespace {

// Both directions use this one table, so a new condition class needs its entry here. A class
// without members, such as OnceADayCondition, goes in without a pair of functions.
constexpr Detail::TriggerKind<Condition> kConditions[] = {
    Detail::KindWithoutRecord<Condition, OnceADayCondition>(),
    Detail::KindWithoutRecord<Condition, AllUsersIdleCondition>(),
    Detail::KindWithRecord<Condition, DestinationAvailableCondition, SaveDestinationAvailableCondition,
                           LoadDestinationAvailableCondition>(),
    Detail::KindWithRecord<Condition, TimeIntervalCondition, SaveTimeIntervalCondition, LoadTimeIntervalCondition>(),
    Detail::KindWithoutRecord<Condition, AllLoggedOffCondition>(),
    Detail::KindWithRecord<Condition, TimeSinceLastPolicyBackupCondition, SaveTimeSinceLastPolicyBackupCondition,
                           LoadTimeSinceLastPolicyBackupCondition>(),
    Detail::KindWithoutRecord<Condition, OnceInLifeCondition>(),
};

}  // namespace

Serialization::Serializer& SaveDestinationAvailableCondition(Serialization::Serializer& s,
                                                             const DestinationAvailableCondition& c)
{
    // The names are part of the stored data: a renamed field is no longer found in data written
    // before.
    s.Write("HostName", c.HostName);
    s.Write("Port", c.Port);
    return s;
}

Serialization::Deserializer& LoadDestinationAvailableCondition(Serialization::Deserializer& d,
                                                               DestinationAvailableCondition& c)
{
    LoadMember(d, "HostName", c.HostName);
    LoadMember(d, "Port", c.Port);
    return d;
}

Serialization::Serializer& SaveTimeIntervalCondition(Serialization::Serializer& s, const TimeIntervalCondition& c)
{
    // The time of day is a record of its own under this name, laid out by SaveTimeOfDay and so
    // read back with LoadTimeOfDay.
    SaveNestedRecord(s, "StartTime", c.StartTime, SaveTimeOfDay);
    s.Write("IntervalInSeconds", c.IntervalInSeconds);
    return s;
}

Serialization::Deserializer& LoadTimeIntervalCondition(Serialization::Deserializer& d, TimeIntervalCondition& c)
{
    LoadNestedRecord(d, "StartTime", c.StartTime, LoadTimeOfDay);
    LoadMember(d, "IntervalInSeconds", c.IntervalInSeconds);
    return d;
}

// The same two fields as the alarm of the same name.
Serialization::Serializer& SaveTimeSinceLastPolicyBackupCondition(Serialization::Serializer& s,
                                                                  const TimeSinceLastPolicyBackupCondition& c)
{
    // Changing SavePolicyInterval changes the stored form of the alarm too.
    return SavePolicyInterval(s, c.PolicyID, c.IntervalInSeconds);
}

Serialization::Deserializer& LoadTimeSinceLastPolicyBackupCondition(Serialization::Deserializer& d,
                                                                    TimeSinceLastPolicyBackupCondition& c)
{
    return LoadPolicyInterval(d, c.PolicyID, c.IntervalInSeconds);
}

Serialization::Serializer& SaveCondition(Serialization::Serializer& s, const ConditionPtr& condition)
{
    Detail::SaveTrigger(s, "Condition", condition, kConditions);
    return s;
}

Serialization::Deserializer& LoadCondition(Serialization::Deserializer& d, ConditionPtr& condition)
{
    Detail::LoadTrigger(d, "Condition", condition, kConditions);
    return d;
}

}  // namespace ScheduleManagement
