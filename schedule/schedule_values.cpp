#include "schedule/schedule_values.h"

namespace ScheduleManagement {

bool operator==(const TimeOfDay& a, const TimeOfDay& b)
{
    return a.Second == b.Second && a.Minute == b.Minute && a.Hour == b.Hour;
}

bool operator==(const Date& a, const Date& b) { return a.Day == b.Day && a.Month == b.Month && a.Year == b.Year; }

bool operator==(const RepeatAtDay& a, const RepeatAtDay& b)
{
    return a.TimeInterval == b.TimeInterval && a.EndTime == b.EndTime;
}

bool operator==(const Distribution& a, const Distribution& b)
{
    return a.Enabled == b.Enabled && a.Interval == b.Interval && a.Method == b.Method;
}

Serialization::Serializer& SaveTimeOfDay(Serialization::Serializer& s, const TimeOfDay& value)
{
    s.Write("Second", value.Second);
    s.Write("Minute", value.Minute);
    s.Write("Hour", value.Hour);
    return s;
}

Serialization::Deserializer& LoadTimeOfDay(Serialization::Deserializer& d, TimeOfDay& value)
{
    LoadMember(d, "Second", value.Second);
    LoadMember(d, "Minute", value.Minute);
    LoadMember(d, "Hour", value.Hour);
    return d;
}

Serialization::Serializer& SaveDate(Serialization::Serializer& s, const Date& value)
{
    s.Write("Day", value.Day);
    s.Write("Month", value.Month);
    s.Write("Year", value.Year);
    return s;
}

Serialization::Deserializer& LoadDate(Serialization::Deserializer& d, Date& value)
{
    LoadMember(d, "Day", value.Day);
    LoadMember(d, "Month", value.Month);
    LoadMember(d, "Year", value.Year);
    return d;
}

Serialization::Serializer& SaveRepeatAtDay(Serialization::Serializer& s, const RepeatAtDay& value)
{
    s.Write("TimeInterval", value.TimeInterval);
    SaveNestedRecord(s, "EndTime", value.EndTime, SaveTimeOfDay);
    return s;
}

Serialization::Deserializer& LoadRepeatAtDay(Serialization::Deserializer& d, RepeatAtDay& value)
{
    LoadMember(d, "TimeInterval", value.TimeInterval);
    LoadNestedRecord(d, "EndTime", value.EndTime, LoadTimeOfDay);
    return d;
}

Serialization::Serializer& SaveRepeat(Serialization::Serializer& s, const Distribution& value)
{
    s.Write("Enabled", value.Enabled);
    s.Write("Interval", value.Interval);
    s.Write("Method", value.Method);
    return s;
}

Serialization::Deserializer& LoadRepeat(Serialization::Deserializer& d, Distribution& value)
{
    LoadMember(d, "Enabled", value.Enabled);
    LoadMember(d, "Interval", value.Interval);
    LoadMember(d, "Method", value.Method);
    return d;
}

Serialization::Serializer& SavePolicyInterval(Serialization::Serializer& s, const Common::GUID& policy, uint32_t seconds)
{
    s.Write("PolicyID", policy);
    s.Write("IntervalInSeconds", seconds);
    return s;
}

Serialization::Deserializer& LoadPolicyInterval(Serialization::Deserializer& d, Common::GUID& policy, uint32_t& seconds)
{
    LoadMember(d, "PolicyID", policy);
    LoadMember(d, "IntervalInSeconds", seconds);
    return d;
}

}  // namespace ScheduleManagement
