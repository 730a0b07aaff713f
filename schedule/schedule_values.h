#pragma once
// The value records that schedules are built from: a time of day, a date, the repetition
// window of a day and the start distribution. Each is written and read as its members only,
// inside a field that its holder opens; holders write that field under record version 1
// (Serialization::SerializerRecordScope), so the version mark stands only where the record
// version changes.
//
// Nothing is checked: writers write what the members hold and readers store what they read.
// Readers take each member under its own guard: a member that is missing or does not parse
// keeps its value when the version in force is 0, and fails the load otherwise.
#include "common/guid.h"
#include "serialization/field_scope.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace ScheduleManagement {

// The record version of every schedule record.
constexpr uint64_t kScheduleRecordVersion = 1;

// "Second", "Minute", "Hour".
struct TimeOfDay {
    uint8_t Second = 0;
    uint8_t Minute = 0;
    uint8_t Hour = 0;
};

// "Day", "Month", "Year" (the full year). All zero stands for no date.
struct Date {
    uint8_t Day = 0;
    uint8_t Month = 0;
    uint16_t Year = 0;
};

// "TimeInterval", then "EndTime" (a nested time of day).
struct RepeatAtDay {
    uint32_t TimeInterval = 0;
    TimeOfDay EndTime;
};

// "Enabled", "Interval", "Method".
struct Distribution {
    bool Enabled = false;
    uint32_t Interval = 0;
    uint32_t Method = 0;
};

bool operator==(const TimeOfDay& a, const TimeOfDay& b);
bool operator==(const Date& a, const Date& b);
bool operator==(const RepeatAtDay& a, const RepeatAtDay& b);
bool operator==(const Distribution& a, const Distribution& b);
inline bool operator!=(const TimeOfDay& a, const TimeOfDay& b) { return !(a == b); }
inline bool operator!=(const Date& a, const Date& b) { return !(a == b); }
inline bool operator!=(const RepeatAtDay& a, const RepeatAtDay& b) { return !(a == b); }
inline bool operator!=(const Distribution& a, const Distribution& b) { return !(a == b); }

Serialization::Serializer& SaveTimeOfDay(Serialization::Serializer& s, const TimeOfDay& value);
Serialization::Deserializer& LoadTimeOfDay(Serialization::Deserializer& d, TimeOfDay& value);
Serialization::Serializer& SaveDate(Serialization::Serializer& s, const Date& value);
Serialization::Deserializer& LoadDate(Serialization::Deserializer& d, Date& value);
Serialization::Serializer& SaveRepeatAtDay(Serialization::Serializer& s, const RepeatAtDay& value);
Serialization::Deserializer& LoadRepeatAtDay(Serialization::Deserializer& d, RepeatAtDay& value);
// The distribution record, known to its holders as the repeat record.
Serialization::Serializer& SaveRepeat(Serialization::Serializer& s, const Distribution& value);
Serialization::Deserializer& LoadRepeat(Serialization::Deserializer& d, Distribution& value);

// The members that the alarm and the condition watching a policy's last backup share:
// "PolicyID" (GUID, without braces), then "IntervalInSeconds" (u32).
Serialization::Serializer& SavePolicyInterval(Serialization::Serializer& s, const Common::GUID& policy, uint32_t seconds);
Serialization::Deserializer& LoadPolicyInterval(Serialization::Deserializer& d, Common::GUID& policy, uint32_t& seconds);

// The guard of one member of a schedule record: `read` runs, and a Common::Error from it
// is dropped (the member keeps its value) when the version in force is 0.
template <class F>
void ReadMember(Serialization::Deserializer& d, F read)
{
    Serialization::TolerantRead(d, kScheduleRecordVersion, read);
}

// One plain member: the typed read of the field `name`, under its guard.
template <class T>
void LoadMember(Serialization::Deserializer& d, const char* name, T& value)
{
    ReadMember(d, [&] { d.Read(name, value); });
}

// A member that is a value record: the field `name` written under the record version,
// the record's members inside it.
template <class T>
void SaveNestedRecord(Serialization::Serializer& s, const char* name, const T& value,
                      Serialization::Serializer& (*save)(Serialization::Serializer&, const T&))
{
    Serialization::SerializerRecordScope scope(s, name, kScheduleRecordVersion);
    save(s, value);
    scope.Close();
}

// Its reader, under the member's guard. The record is read into a copy that is stored
// only when the whole field was read, so a member whose field fails keeps its value.
template <class T>
void LoadNestedRecord(Serialization::Deserializer& d, const char* name, T& value,
                      Serialization::Deserializer& (*load)(Serialization::Deserializer&, T&))
{
    ReadMember(d, [&] {
        T read = value;
        Serialization::DeserializerFieldScope scope(d, name);
        load(d, read);
        scope.Close();
        value = read;
    });
}

}  // namespace ScheduleManagement
