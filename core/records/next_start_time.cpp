#include "core/records/next_start_time.h"

#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"

namespace TaskManagement {

namespace {

// A field that older data lack is passed over without taking the element in its place.
template <class T>
void ReadSince3(Serialization::Deserializer& d, const char* name, T& value)
{
    if (d.GetCurrentVersion() < kNextStartTimeVersion && d.GetNextFieldName() != name)
        return;
    Serialization::TolerantRead(d, kNextStartTimeVersion, [&] {
        T read = value;
        Serialization::LoadField(d, name, read);
        value = std::move(read);
    });
}

}  // namespace

Serialization::Serializer& SaveNextStartTime(Serialization::Serializer& s, const NextStartTime& next)
{
    s.Write("Trigger", next.Trigger);
    Serialization::SaveField(s, "Time", next.Time);
    return s;
}

Serialization::Deserializer& LoadNextStartTime(Serialization::Deserializer& d, NextStartTime& next)
{
    ReadSince3(d, "Trigger", next.Trigger);
    ReadSince3(d, "Time", next.Time);
    return d;
}

bool NextStartTime::Less(const NextStartTime& a, const NextStartTime& b)
{
    if (a.Trigger != b.Trigger)
        return a.Trigger > b.Trigger;
    if (a.Trigger != NextStartTrigger::kAtTime || a.Time.IsNull() || b.Time.IsNull())
        return false;
    return a.Time.Value() < b.Time.Value();
}

bool NextStartTime::Equal(const NextStartTime& a, const NextStartTime& b)
{
    if (a.Trigger != b.Trigger)
        return false;
    if (a.Trigger != NextStartTrigger::kAtTime)
        return true;
    if (a.Time.IsNull() || b.Time.IsNull())
        return a.Time.IsNull() == b.Time.IsNull();
    return a.Time.Value() == b.Time.Value();
}

}  // namespace TaskManagement
