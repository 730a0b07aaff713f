#pragma once
// ScheduleManagement::ScheduleTime: the date and time in which schedules are computed. It
// holds a point in time twice, as broken-down calendar fields and as seconds since
// 1970-01-01 00:00 UTC, and knows whether its fields are UTC or local time (the machine's
// current zone, looked at again on every conversion).
//
// When valid, the fields are the UTC (utc set) or local breakdown of the time. An invalid
// value has every member zero except the utc flag, which survives every reset. Times before
// 1970 and times without a breakdown make a value invalid; nothing here throws. A plain
// value without a lock.
#include "platform/clock.h"
#include "schedule/schedule_values.h"

#include <cstdint>

namespace ScheduleManagement {

class ScheduleTime {
public:
    // An invalid value with the given utc flag.
    explicit ScheduleTime(bool utc = false) : m_utc(utc) {}

    const Platform::TimeFields& Fields() const { return m_fields; }
    int64_t Time() const { return m_time; }
    bool IsValid() const { return m_valid; }
    bool IsUtc() const { return m_utc; }

    // Every member zero, the utc flag kept.
    void Reset();

    // The clock's current time (Platform::NowUtcMilliseconds, whole seconds).
    void SetNow();

    // Stores the time and the flag and breaks the time down by the flag.
    void SetTime(int64_t time, bool utc);

    // Makes the time of the fields, read as UTC or local time by the flag; fields out of
    // their ranges count on into the next unit (31 April is 1 May). A result before 1970
    // or without a breakdown resets the value.
    void Normalize();

    // Sets the time of day and normalizes. With `withDate` the date is set too, when its
    // day is 1..31 and its month 1..12 (otherwise the value is reset); without it the date
    // already held stays.
    void SetTimeOfDay(const TimeOfDay& timeOfDay, bool withDate, const Date& date);

    // Moves by whole days and answers the new day of the month, 0 exactly when the value is
    // (or becomes) invalid. A local value keeps its wall-clock time of day across a change
    // of the zone's offset. SubtractDays makes the value local first.
    uint32_t AddDays(uint32_t days);
    uint32_t SubtractDays(uint32_t days);

    // Moves a valid value by seconds; a result before 1970 or without a breakdown resets it.
    void AddSeconds(int64_t seconds);

    // Seconds from local time to UTC at the held time: negative east of Greenwich
    // (-3600 in Berlin in winter).
    int64_t UtcOffset() const;

    // The fields as the schedule's records: all zero when the value is invalid (or its year
    // does not fit 16 bits).
    void ToDate(TimeOfDay& timeOfDay, Date& date) const;

private:
    bool Refresh(int64_t time);
    uint32_t StepDays(int64_t seconds);

    Platform::TimeFields m_fields;
    int64_t m_time = 0;
    bool m_valid = false;
    bool m_utc;
};

}  // namespace ScheduleManagement
