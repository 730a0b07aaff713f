/*
 * Converts between calendar fields, file-time ticks and seconds since 1970, checking the range on
 * the way in. Fields become valid only through FromFields, where the conversions from ticks and
 * from the platform's local time both end. UTC values need arithmetic alone, while crossing
 * between UTC and local time asks the platform for the zone rules and can fail.
 */
#include "common/time.h"

#include "platform/clock.h"

namespace Common {

namespace {

constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
constexpr int64_t kTicksPerMillisecond = 10000LL;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12. FromFields tests it first and relies on ||
// stopping there.
int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

using Platform::CivilFromDays;
using Platform::DaysFromCivil;

// Rounds down where plain division rounds toward zero. For one second before 1970, -1 / 86400
// gives day -1, leaving 86399 seconds of that day, instead of day 0 and a negative time.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The largest file time that still falls in year 30827.
constexpr int64_t kMaxFileTime =
    ((DaysFromCivil(kMaxYear + 1, 1, 1) * 86400 + kEpochDifference) * kTicksPerSecond) - 1;

}  // namespace

Time Time::FromFields(uint32_t kind, int year, int month, int day, int hour, int minute, int second,
                      int milliseconds)
{
    Time t;
    t.m_kind = kind == kLocal ? kLocal : kUtc;
    if (kind != kLocal && kind != kUtc)
        return t;
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59 || milliseconds < 0 || milliseconds > 999)
        return t;
    // The checks above bound the fields, the largest being year 30827, so the casts to 16 bits
    // lose nothing.
    t.m_year = static_cast<uint16_t>(year);
    t.m_month = static_cast<uint16_t>(month);
    t.m_day = static_cast<uint16_t>(day);
    t.m_hour = static_cast<uint16_t>(hour);
    t.m_minute = static_cast<uint16_t>(minute);
    t.m_second = static_cast<uint16_t>(second);
    t.m_milliseconds = static_cast<uint16_t>(milliseconds);
    t.m_valid = true;
    return t;
}

// Needs valid fields, which ToFileTime and AddSeconds check beforehand. 1970-01-01 00:00 gives
// 11644473600 x 10000000 = 116444736000000000.
uint64_t Time::FieldsAsFileTime() const
{
    int64_t seconds = DaysFromCivil(m_year, m_month, m_day) * 86400 + m_hour * 3600 + m_minute * 60 + m_second;
    return static_cast<uint64_t>((seconds + kEpochDifference) * kTicksPerSecond +
                                 m_milliseconds * kTicksPerMillisecond);
}

void Time::SetFromFieldsFileTime(uint64_t fileTime)
{
    // The reset below also clears the kind, so it is saved first and put back even when the ticks
    // are out of range.
    uint32_t kind = m_kind;
    *this = Time();
    m_kind = kind;
    if (fileTime > static_cast<uint64_t>(kMaxFileTime))
        return;
    int64_t ticks = static_cast<int64_t>(fileTime);
    // File time 0 gives -11644473600 seconds, which is day -134774 with no rest: 1601-01-01 00:00.
    // Ticks below a millisecond are dropped.
    int64_t seconds = ticks / kTicksPerSecond - kEpochDifference;
    int ms = static_cast<int>((ticks % kTicksPerSecond) / kTicksPerMillisecond);
    int64_t days = FloorDiv(seconds, 86400);
    int64_t rest = seconds - days * 86400;
    int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    *this = FromFields(kind, static_cast<int>(y), m, d, static_cast<int>(rest / 3600),
                       static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), ms);
}

Time Time::FromFileTime(uint64_t fileTime, uint32_t kind)
{
    Time t;
    if (fileTime > static_cast<uint64_t>(kMaxFileTime))
        return t;
    // A new Time is UTC, so the ticks are read as UTC fields before any zone conversion.
    t.SetFromFieldsFileTime(fileTime);
    if (kind == kLocal)
        return t.ToLocal();
    return t;
}

Time Time::FromSeconds(int64_t utcSeconds, uint32_t kind)
{
    // Testing the range in seconds keeps the multiplication below within 64 bits.
    if (utcSeconds < -kEpochDifference || utcSeconds > kMaxFileTime / kTicksPerSecond - kEpochDifference) {
        Time t;
        t.m_kind = kind == kLocal ? kLocal : kUtc;
        return t;
    }
    return FromFileTime(static_cast<uint64_t>((utcSeconds + kEpochDifference) * kTicksPerSecond), kind);
}

int64_t Time::CurrentMilliseconds() { return Platform::NowUtcMilliseconds(); }

int64_t Time::CurrentSeconds() { return FloorDiv(Platform::NowUtcMilliseconds(), 1000); }

Time Time::NowAs(uint32_t kind)
{
    int64_t ms = Platform::NowUtcMilliseconds();
    // FromSeconds carries whole seconds only, so the milliseconds are put back afterwards, and
    // only into a valid value.
    Time t = FromSeconds(FloorDiv(ms, 1000), kind);
    if (t.m_valid)
        t.m_milliseconds = static_cast<uint16_t>(ms - FloorDiv(ms, 1000) * 1000);
    return t;
}

Time Time::Now() { return NowAs(kUtc); }

Time Time::NowLocal() { return NowAs(kLocal); }

Time Time::ToUtc() const
{
    if (!m_valid || m_kind == kUtc) {
        Time t = *this;
        if (!m_valid)
            t.m_kind = kUtc;
        return t;
    }
    uint64_t ft;
    if (!ToFileTime(ft)) {
        Time t;
        return t;
    }
    return FromFileTime(ft, kUtc);
}

Time Time::ToLocal() const
{
    Time invalid;
    invalid.m_kind = kLocal;
    if (!m_valid)
        return invalid;
    if (m_kind == kLocal)
        return *this;
    Platform::CalendarFields local;
    // A valid UTC value always converts, so a 0 here means 1970 itself and not a failure.
    int64_t seconds = ToSeconds();
    if (!Platform::UtcToLocal(seconds, local))
        return invalid;
    return FromFields(kLocal, local.year, local.month, local.day, local.hour, local.minute, local.second,
                      m_milliseconds);
}

bool Time::ToFileTime(uint64_t& fileTime) const
{
    if (!m_valid)
        return false;
    if (m_kind == kUtc) {
        fileTime = FieldsAsFileTime();
        return true;
    }
    Platform::CalendarFields local;
    local.year = m_year;
    local.month = m_month;
    local.day = m_day;
    local.hour = m_hour;
    local.minute = m_minute;
    local.second = m_second;
    int64_t seconds;
    if (!Platform::LocalToUtc(local, seconds))
        return false;
    // A local time near the ends of the range can leave it in UTC: the first midnight of 1601 in a
    // zone ahead of UTC still falls in 1600.
    if (seconds < -kEpochDifference || seconds > kMaxFileTime / kTicksPerSecond - kEpochDifference)
        return false;
    fileTime = static_cast<uint64_t>((seconds + kEpochDifference) * kTicksPerSecond +
                                     m_milliseconds * kTicksPerMillisecond);
    return true;
}

uint64_t Time::ToFileTime() const
{
    uint64_t ft = 0;
    return ToFileTime(ft) ? ft : 0;
}

int64_t Time::ToSeconds() const
{
    uint64_t ft;
    if (!ToFileTime(ft))
        return 0;
    // The file time is never negative here, so plain division rounds down even before 1970:
    // 1969-12-31 23:59:59.500 gives -1.
    return static_cast<int64_t>(ft) / kTicksPerSecond - kEpochDifference;
}

Time& Time::AddSeconds(int64_t seconds)
{
    if (!m_valid)
        return *this;
    int64_t delta;
    int64_t sum;
    // The order matters: the product and the sum are each checked for overflow before sum is
    // compared with the range.
    if (__builtin_mul_overflow(seconds, kTicksPerSecond, &delta) ||
        __builtin_add_overflow(static_cast<int64_t>(FieldsAsFileTime()), delta, &sum) || sum < 0 ||
        sum > kMaxFileTime) {
        uint32_t kind = m_kind;
        *this = Time();
        m_kind = kind;
        return *this;
    }
    SetFromFieldsFileTime(static_cast<uint64_t>(sum));
    return *this;
}

// The same instant held once as UTC and once as local compares unequal; convert both to one kind
// first to compare instants.
bool operator==(const Time& a, const Time& b)
{
    return a.m_valid == b.m_valid && a.m_kind == b.m_kind && a.m_year == b.m_year && a.m_month == b.m_month &&
           a.m_day == b.m_day && a.m_hour == b.m_hour && a.m_minute == b.m_minute && a.m_second == b.m_second &&
           a.m_milliseconds == b.m_milliseconds;
}

}  // namespace Common
