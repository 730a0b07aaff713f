#include "schedule/schedule_time.h"

namespace ScheduleManagement {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorSeconds(int64_t milliseconds)
{
    int64_t q = milliseconds / 1000;
    return milliseconds % 1000 < 0 ? q - 1 : q;
}

}  // namespace

void ScheduleTime::Reset()
{
    m_fields = Platform::TimeFields();
    m_time = 0;
    m_valid = false;
}

bool ScheduleTime::Refresh(int64_t time)
{
    Platform::TimeFields fields;
    if (time < 0 || !(m_utc ? Platform::BreakDownUtc(time, fields) : Platform::BreakDownLocal(time, fields))) {
        Reset();
        return false;
    }
    m_fields = fields;
    m_time = time;
    m_valid = true;
    return true;
}

void ScheduleTime::SetNow() { Refresh(FloorSeconds(Platform::NowUtcMilliseconds())); }

void ScheduleTime::SetTime(int64_t time, bool utc)
{
    m_utc = utc;
    Refresh(time);
}

void ScheduleTime::Normalize()
{
    m_fields.isDst = -1;
    Platform::TimeFields fields = m_fields;
    int64_t time = 0;
    // UTC fields are made with the inverse of the UTC breakdown, not read as local time and
    // shifted by an offset, which is wrong in the hour that the local zone repeats.
    bool made = m_utc ? Platform::MakeUtcTime(fields, time) : Platform::MakeLocalTime(fields, time);
    // The platform answers times before 1970 too; here they are no time.
    if (!made || time < 0) {
        Reset();
        return;
    }
    m_fields = fields;
    m_time = time;
    m_valid = true;
}

void ScheduleTime::SetTimeOfDay(const TimeOfDay& timeOfDay, bool withDate, const Date& date)
{
    m_fields.second = timeOfDay.Second;
    m_fields.minute = timeOfDay.Minute;
    m_fields.hour = timeOfDay.Hour;
    if (withDate) {
        if (date.Day < 1 || date.Day > 31 || date.Month < 1 || date.Month > 12) {
            Reset();
            return;
        }
        m_fields.day = date.Day;
        m_fields.month = date.Month - 1;
        m_fields.year = static_cast<int32_t>(date.Year) - 1900;
    }
    Normalize();
}

uint32_t ScheduleTime::StepDays(int64_t seconds)
{
    if (!m_valid)
        return 0;
    const int64_t before = UtcOffset();
    if (!Refresh(m_time + seconds))
        return 0;
    if (!m_utc) {
        // Whole days keep the wall-clock time of day across a change of the offset.
        const int64_t after = UtcOffset();
        if (after != before && !Refresh(m_time + after - before))
            return 0;
    }
    return static_cast<uint32_t>(m_fields.day);
}

uint32_t ScheduleTime::AddDays(uint32_t days) { return StepDays(static_cast<int64_t>(days) * kSecondsPerDay); }

uint32_t ScheduleTime::SubtractDays(uint32_t days)
{
    if (!m_valid)
        return 0;
    if (m_utc) {
        m_utc = false;
        if (!Refresh(m_time))
            return 0;
    }
    return StepDays(-static_cast<int64_t>(days) * kSecondsPerDay);
}

void ScheduleTime::AddSeconds(int64_t seconds)
{
    if (!m_valid)
        return;
    int64_t time;
    if (__builtin_add_overflow(m_time, seconds, &time)) {
        Reset();
        return;
    }
    Refresh(time);
}

int64_t ScheduleTime::UtcOffset() const
{
    // Both breakdowns read back the same way: the difference is UTC minus local.
    Platform::TimeFields local;
    int64_t wall = 0;
    if (!Platform::BreakDownLocal(m_time, local) || !Platform::MakeUtcTime(local, wall))
        return 0;
    return m_time - wall;
}

void ScheduleTime::ToDate(TimeOfDay& timeOfDay, Date& date) const
{
    timeOfDay = TimeOfDay();
    date = Date();
    const int64_t year = static_cast<int64_t>(m_fields.year) + 1900;
    if (!m_valid || year < 0 || year > 0xFFFF)
        return;
    timeOfDay.Second = static_cast<uint8_t>(m_fields.second);
    timeOfDay.Minute = static_cast<uint8_t>(m_fields.minute);
    timeOfDay.Hour = static_cast<uint8_t>(m_fields.hour);
    date.Day = static_cast<uint8_t>(m_fields.day);
    date.Month = static_cast<uint8_t>(m_fields.month + 1);
    date.Year = static_cast<uint16_t>(year);
}

}  // namespace ScheduleManagement
