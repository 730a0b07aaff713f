/*
 * Writes alarms as named fields and reads them back. SaveAlarm and LoadAlarm pass the holder and
 * the table kAlarms to the shared trigger routines, and the table ties each alarm class to the
 * pair of functions for its members, or to none when it has no members. The two functions of a
 * pair use the same field names in the same order, so a change to one needs the same change in the
 * other.
 */
#include "schedule/alarm.h"

#include "schedule/trigger_form.h"

namespace ScheduleManagement {

namespace {

// An enumeration member: a field of its own (version 0, the flags left alone) holding the
// enumeration's one field.
template <class E>
void SaveEnumField(Serialization::Serializer& s, const char* name, E value,
                   Serialization::Serializer& (*save)(Serialization::Serializer&, E))
{
    // The scope opens the named field and Close ends it. If save throws, Close is not reached and
    // only the scope's destructor runs.
    Serialization::SerializerFieldScope scope(s, name);
    save(s, value);
    scope.Close();
}

// Reads what SaveEnumField wrote. The reader comes in as a function pointer whose type must agree
// with the member's, so a reader for another enumeration doesn't compile.
template <class E>
void LoadEnumField(Serialization::Deserializer& d, const char* name, E& value,
                   Serialization::Deserializer& (*load)(Serialization::Deserializer&, E&))
{
    // Opening the field, reading the value and closing it form one guarded step, so a field that
    // can't be opened is handled by ReadMember just like a value that can't be read.
    ReadMember(d, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        load(d, value);
        scope.Close();
    });
}

// Fits SaveSessionAlarm to the table, which needs a function taking the alarm itself. The logon
// and logoff classes have only the root in common, so a template reaches their like-named members.
template <class A>
Serialization::Serializer& SaveSessionAlarmOf(Serialization::Serializer& s, const A& a)
{
    return SaveSessionAlarm(s, a.Sid, a.SessType);
}

// Passes references to the alarm's own members, so the values read land directly in it.
template <class A>
Serialization::Deserializer& LoadSessionAlarmOf(Serialization::Deserializer& d, A& a)
{
    return LoadSessionAlarm(d, a.Sid, a.SessType);
}

// One row for each of the thirteen classes, in the order of their type numbers, which double from
// 1 to 4096. Saving and loading share the table, so a new class needs a row here to be stored at
// all. The functions named are defined further down and known here through their declarations in
// the header.
constexpr Detail::TriggerKind<Alarm> kAlarms[] = {
    Detail::KindWithRecord<Alarm, TimeAlarm, SaveTimeAlarmSettings, LoadTimeAlarmSettings>(),
    Detail::KindWithRecord<Alarm, LogonAlarm, SaveSessionAlarmOf<LogonAlarm>, LoadSessionAlarmOf<LogonAlarm>>(),
    Detail::KindWithRecord<Alarm, LogoffAlarm, SaveSessionAlarmOf<LogoffAlarm>, LoadSessionAlarmOf<LogoffAlarm>>(),
    Detail::KindWithoutRecord<Alarm, StartupAlarm>(),
    Detail::KindWithoutRecord<Alarm, ShutdownAlarm>(),
    Detail::KindWithoutRecord<Alarm, RebootAlarm>(),
    Detail::KindWithoutRecord<Alarm, PowerOffAlarm>(),
    Detail::KindWithRecord<Alarm, SpaceChangeAlarm, SaveSpaceChangeAlarm, LoadSpaceChangeAlarm>(),
    Detail::KindWithRecord<Alarm, TimeSinceTaskFinishedAlarm, SaveTimeSinceTaskFinishedAlarm,
                           LoadTimeSinceTaskFinishedAlarm>(),
    Detail::KindWithRecord<Alarm, TimeSinceLastPolicyBackupAlarm, SaveTimeSinceLastPolicyBackupAlarm,
                           LoadTimeSinceLastPolicyBackupAlarm>(),
    Detail::KindWithRecord<Alarm, OnceAlarm, SaveOnceAlarm, LoadOnceAlarm>(),
    Detail::KindWithRecord<Alarm, ApplicationInstallAlarm, SaveApplicationInstallAlarm, LoadApplicationInstallAlarm>(),
    Detail::KindWithRecord<Alarm, EventLogMessageAlarm, SaveEventLogMessageAlarm, LoadEventLogMessageAlarm>(),
};

}  // namespace

// Plain members are written directly, dates and times as nested records with their own writer, and
// the calendar through its generic form. The order is that of the declarations in TimeAlarm.
Serialization::Serializer& SaveTimeAlarmSettings(Serialization::Serializer& s, const TimeAlarm& a)
{
    s.Write("MachineWake", a.MachineWake);
    s.Write("RunLater", a.RunLater);
    s.Write("UtcBasedSettings", a.UtcBasedSettings);
    SaveNestedRecord(s, "BeginDate", a.BeginDate, SaveDate);
    SaveNestedRecord(s, "EndDate", a.EndDate, SaveDate);
    // Calendar is a pointer to one of several classes, not a record of fixed shape, so it can't be
    // written like its neighbours.
    Serialization::SaveField(s, "Calendar", a.Calendar);
    SaveNestedRecord(s, "StartTime", a.StartTime, SaveTimeOfDay);
    SaveNestedRecord(s, "RepeatAtDay", a.RepeatAtDay, SaveRepeatAtDay);
    s.Write("StartTimeDelay", a.StartTimeDelay);
    s.Write("SkipOccurrences", a.SkipOccurrences);
    // The writer for this member is SaveRepeat, despite the different name; the loader has to stay
    // with LoadRepeat to match.
    SaveNestedRecord(s, "Distribution", a.Distribution, SaveRepeat);
    return s;
}

Serialization::Deserializer& LoadTimeAlarmSettings(Serialization::Deserializer& d, TimeAlarm& a)
{
    LoadMember(d, "MachineWake", a.MachineWake);
    LoadMember(d, "RunLater", a.RunLater);
    LoadMember(d, "UtcBasedSettings", a.UtcBasedSettings);
    LoadNestedRecord(d, "BeginDate", a.BeginDate, LoadDate);
    LoadNestedRecord(d, "EndDate", a.EndDate, LoadDate);
    // The generic LoadField is wrapped in ReadMember here, to give the calendar the same guard as
    // the other members.
    ReadMember(d, [&] { Serialization::LoadField(d, "Calendar", a.Calendar); });
    LoadNestedRecord(d, "StartTime", a.StartTime, LoadTimeOfDay);
    LoadNestedRecord(d, "RepeatAtDay", a.RepeatAtDay, LoadRepeatAtDay);
    LoadMember(d, "StartTimeDelay", a.StartTimeDelay);
    LoadMember(d, "SkipOccurrences", a.SkipOccurrences);
    LoadNestedRecord(d, "Distribution", a.Distribution, LoadRepeat);
    return d;
}

// Takes the two members and not an alarm, so that both session alarms can share it. The type is
// passed on unchecked, even the initial 0.
Serialization::Serializer& SaveSessionAlarm(Serialization::Serializer& s, const std::u16string& sid, SessionType type)
{
    s.Write("Sid", sid);
    SaveEnumField(s, "SessType", type, SaveSessionType);
    return s;
}

// Both parameters are results, and each is read on its own: first the text, then the enumeration
// in its own field.
Serialization::Deserializer& LoadSessionAlarm(Serialization::Deserializer& d, std::u16string& sid, SessionType& type)
{
    LoadMember(d, "Sid", sid);
    LoadEnumField(d, "SessType", type, LoadSessionType);
    return d;
}

// The map's own reader is not guarded: a broken item fails "volMap" as a whole, and the
// entries read before it stay.
Serialization::Serializer& SaveSpaceChangeAlarm(Serialization::Serializer& s, const SpaceChangeAlarm& a)
{
    Serialization::SerializerFieldScope scope(s, "volMap");
    SaveVolumeMap(s, a.volMap);
    scope.Close();
    return s;
}

Serialization::Deserializer& LoadSpaceChangeAlarm(Serialization::Deserializer& d, SpaceChangeAlarm& a)
{
    // The whole field is one guarded step, as in LoadEnumField; the map is filled in place, not
    // through a temporary.
    ReadMember(d, [&] {
        Serialization::DeserializerFieldScope scope(d, "volMap");
        LoadVolumeMap(d, a.volMap);
        scope.Close();
    });
    return d;
}

Serialization::Serializer& SaveTimeSinceTaskFinishedAlarm(Serialization::Serializer& s, const TimeSinceTaskFinishedAlarm& a)
{
    SaveEnumField(s, "Criteria", a.Criteria, SaveTaskResultCriteria);
    s.Write("IntervalInSeconds", a.IntervalInSeconds);
    s.Write("TID", a.TID);
    return s;
}

Serialization::Deserializer& LoadTimeSinceTaskFinishedAlarm(Serialization::Deserializer& d, TimeSinceTaskFinishedAlarm& a)
{
    // Criteria is stored as a field within a field, so it needs LoadEnumField; the two members
    // after it are read as plain values.
    LoadEnumField(d, "Criteria", a.Criteria, LoadTaskResultCriteria);
    LoadMember(d, "IntervalInSeconds", a.IntervalInSeconds);
    LoadMember(d, "TID", a.TID);
    return d;
}

// The field names and their order are set by SavePolicyInterval, so the loader must go through
// LoadPolicyInterval.
Serialization::Serializer& SaveTimeSinceLastPolicyBackupAlarm(Serialization::Serializer& s,
                                                              const TimeSinceLastPolicyBackupAlarm& a)
{
    return SavePolicyInterval(s, a.PolicyID, a.IntervalInSeconds);
}

Serialization::Deserializer& LoadTimeSinceLastPolicyBackupAlarm(Serialization::Deserializer& d,
                                                                TimeSinceLastPolicyBackupAlarm& a)
{
    return LoadPolicyInterval(d, a.PolicyID, a.IntervalInSeconds);
}

// Uses the same date and time writers as the time alarm, so both kinds store these values in one
// form.
Serialization::Serializer& SaveOnceAlarm(Serialization::Serializer& s, const OnceAlarm& a)
{
    SaveNestedRecord(s, "StartDate", a.StartDate, SaveDate);
    SaveNestedRecord(s, "StartTime", a.StartTime, SaveTimeOfDay);
    return s;
}

Serialization::Deserializer& LoadOnceAlarm(Serialization::Deserializer& d, OnceAlarm& a)
{
    LoadNestedRecord(d, "StartDate", a.StartDate, LoadDate);
    LoadNestedRecord(d, "StartTime", a.StartTime, LoadTimeOfDay);
    return d;
}

Serialization::Serializer& SaveApplicationInstallAlarm(Serialization::Serializer& s, const ApplicationInstallAlarm& a)
{
    s.Write("WhenInstall", a.WhenInstall);
    return s;
}

Serialization::Deserializer& LoadApplicationInstallAlarm(Serialization::Deserializer& d, ApplicationInstallAlarm& a)
{
    LoadMember(d, "WhenInstall", a.WhenInstall);
    return d;
}

Serialization::Serializer& SaveEventLogMessageAlarm(Serialization::Serializer& s, const EventLogMessageAlarm& a)
{
    s.Write("EventLogName", a.EventLogName);
    s.Write("EventSource", a.EventSource);
    s.Write("EventId", a.EventId);
    // The event type is the only member here with a field of its own around the value.
    SaveEnumField(s, "EventType", a.EventType, SaveEventLogMessageType);
    return s;
}

Serialization::Deserializer& LoadEventLogMessageAlarm(Serialization::Deserializer& d, EventLogMessageAlarm& a)
{
    LoadMember(d, "EventLogName", a.EventLogName);
    LoadMember(d, "EventSource", a.EventSource);
    LoadMember(d, "EventId", a.EventId);
    LoadEnumField(d, "EventType", a.EventType, LoadEventLogMessageType);
    return d;
}

// The holder is passed on as it is, empty or not; finding the row for its class is left to
// SaveTrigger.
Serialization::Serializer& SaveAlarm(Serialization::Serializer& s, const AlarmPtr& alarm)
{
    Detail::SaveTrigger(s, "Alarm", alarm, kAlarms);
    return s;
}

// The holder is passed by reference because reading may put another object into it. The field name
// and table must be those used by SaveAlarm.
Serialization::Deserializer& LoadAlarm(Serialization::Deserializer& d, AlarmPtr& alarm)
{
    Detail::LoadTrigger(d, "Alarm", alarm, kAlarms);
    return d;
}

}  // namespace ScheduleManagement
