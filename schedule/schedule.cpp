/*
 * Writes a schedule's two lists and its scalars as named fields into the field that the caller has
 * open, and reads them back in the same order.
 */
#include "schedule/schedule.h"

#include "serialization/generic_forms.h"

namespace ScheduleManagement {

Serialization::Serializer& SaveSchedule(Serialization::Serializer& s, const Schedule& schedule)
{
    Serialization::SaveField(s, "Alarms", schedule.Alarms);
    Serialization::SaveField(s, "Conditions", schedule.Conditions);
    // The record's order is not the class's: WaitActionType follows MaxRetries here but stands
    // before RetryPeriod in the class.
    s.Write("MaxDelayPeriod", schedule.MaxDelayPeriod);
    s.Write("RetryPeriod", schedule.RetryPeriod);
    s.Write("MaxRetries", schedule.MaxRetries);
    s.Write("WaitActionType", schedule.WaitActionType);
    s.Write("Unique", schedule.Unique);
    return s;
}

Serialization::Deserializer& LoadSchedule(Serialization::Deserializer& d, Schedule& schedule)
{
    // Wrapping the read in a callback puts the whole list under one guard.
    ReadMember(d, [&] { Serialization::LoadField(d, "Alarms", schedule.Alarms); });
    ReadMember(d, [&] { Serialization::LoadField(d, "Conditions", schedule.Conditions); });
    LoadMember(d, "MaxDelayPeriod", schedule.MaxDelayPeriod);
    LoadMember(d, "RetryPeriod", schedule.RetryPeriod);
    LoadMember(d, "MaxRetries", schedule.MaxRetries);
    LoadMember(d, "WaitActionType", schedule.WaitActionType);
    LoadMember(d, "Unique", schedule.Unique);
    return d;
}

}  // namespace ScheduleManagement
