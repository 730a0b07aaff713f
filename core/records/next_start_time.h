#pragma once
// TaskManagement::NextStartTime: when a task (or the backup of an instance) starts next, as
// a kind and, for kind 3, a time in seconds since 1970-01-01 00:00 UTC. A plain value. It
// sits here, below the task subsystem, because the instance record holds one too.
//
// Written form (inside the field that is open; the holder opens its field under record
// version 3): "Trigger" (u32), then "Time" holding the optional form ("optional_type" with
// "is_null" and, when not null, "value" as i64). Both fields must be there from version 3
// on; below it a missing one keeps its value and the element in its place stays for the
// fields after it.
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace TaskManagement {

// The record version under which the next start is written.
constexpr uint64_t kNextStartTimeVersion = 3;

namespace NextStartTrigger {
enum : uint32_t {
    kUnknown = 0,
    kNotScheduled = 1,
    kWaitsForEvent = 2,
    kAtTime = 3,
};
}  // namespace NextStartTrigger

struct NextStartTime {
    uint32_t Trigger = NextStartTrigger::kUnknown;
    // Set only for kAtTime.
    Core::Optional<int64_t> Time;

    // The order of starts: at a time (the earlier first), then waiting for an event, then
    // not scheduled.
    static bool Less(const NextStartTime& a, const NextStartTime& b);
    // The same kind and, for kAtTime, the same time (or both without one).
    static bool Equal(const NextStartTime& a, const NextStartTime& b);
};

inline bool operator==(const NextStartTime& a, const NextStartTime& b)
{
    return a.Trigger == b.Trigger && a.Time == b.Time;
}
inline bool operator!=(const NextStartTime& a, const NextStartTime& b) { return !(a == b); }

Serialization::Serializer& SaveNextStartTime(Serialization::Serializer& s, const NextStartTime& next);
Serialization::Deserializer& LoadNextStartTime(Serialization::Deserializer& d, NextStartTime& next);

}  // namespace TaskManagement
