#pragma once
// TaskManagement::Period: a span of time as a unit and a number of units, embedded by the
// retention, re-attempt and task-failure settings ("ReattemptTimeFrame",
// "PeriodBetweenRetryAttempts", ...).
//
// SavePeriod and LoadPeriod write and read "PeriodType" then "Value" (both u32) inside the
// field that is open. They set no record version of their own: the record holding a period
// writes its field under version 1 (the field carries "version" "1" when the word in force
// is another). Each field is read tolerantly: a missing or unreadable one is skipped at
// version 0 and keeps its value, and fails with the archive's error from version 1 on.
#include "serialization/serializer.h"

#include <cstdint>

namespace TaskManagement {

// The units the system uses; the records store any number unchanged.
namespace PeriodUnit {
enum : uint32_t {
    kSeconds = 1,
    kMinutes = 2,
    kHours = 3,
    kDays = 4,
};
}  // namespace PeriodUnit

struct Period {
    uint32_t PeriodType = 0;
    uint32_t Value = 0;

    Period() = default;
    Period(uint32_t type, uint32_t value) : PeriodType(type), Value(value) {}
};

inline bool operator==(const Period& a, const Period& b) { return a.PeriodType == b.PeriodType && a.Value == b.Value; }

// The version of the period record: that of the field that holds it.
constexpr uint64_t kPeriodRecordVersion = 1;

Serialization::Serializer& SavePeriod(Serialization::Serializer& s, const Period& period);
Serialization::Deserializer& LoadPeriod(Serialization::Deserializer& d, Period& period);

}  // namespace TaskManagement
