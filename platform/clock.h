#pragma once
// The system clock and the system's time zone. Broken-down times here are plain calendar
// fields; the zone is the one the C library takes from TZ or /etc/localtime, looked at again
// on every call, so a changed zone counts from the next call on.
//
// Every reading of the current time in the agent goes through NowUtcMilliseconds, which
// asks the installed clock source; tests install a settable one. The source is process
// state set at start-up or by tests, never from anything a peer sends.
#include <cstdint>
#include <functional>

namespace Platform {

struct CalendarFields {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The nine fields of a broken-down time in the C library's order and meaning.
struct TimeFields {
    int32_t second = 0;   // 0..60
    int32_t minute = 0;   // 0..59
    int32_t hour = 0;     // 0..23
    int32_t day = 0;      // day of the month, 1..31
    int32_t month = 0;    // 0..11
    int32_t year = 0;     // years since 1900
    int32_t weekDay = 0;  // 0 = Sunday
    int32_t yearDay = 0;  // 0..365
    int32_t isDst = 0;    // 1 while daylight saving time is in force, else 0
};

// A source of the current time in milliseconds since 1970-01-01 00:00 UTC.
typedef std::function<int64_t()> ClockSource;

// Installs the clock that NowUtcMilliseconds reads (and so Common::Time::Now and every
// timer of the agent); an empty function puts the real clock back. Safe to call while
// other threads read the clock.
void SetClockSource(ClockSource source);

// The installed clock (the real-time clock unless a source is installed), in milliseconds
// since 1970-01-01 00:00 UTC.
int64_t NowUtcMilliseconds();

// The local calendar fields of a UTC instant (seconds since 1970); false when the system
// cannot break it down.
bool UtcToLocal(int64_t utcSeconds, CalendarFields& local);

// The UTC instant of local calendar fields, resolved as MakeLocalTime does. False when the
// fields cannot be converted.
bool LocalToUtc(const CalendarFields& local, int64_t& utcSeconds);

// The UTC and the local breakdown of an instant (seconds since 1970, negative before);
// false, with `fields` unspecified, when the year does not fit the fields.
bool BreakDownUtc(int64_t time, TimeFields& fields);
bool BreakDownLocal(int64_t time, TimeFields& fields);

// The instant whose UTC breakdown the fields are: the exact inverse of BreakDownUtc.
// Fields out of their ranges count on into the next unit (a day of the month of 32 is a day
// of the next month, a negative hour one of the day before); weekDay, yearDay and isDst are
// not read. On success `fields` become the breakdown of `time`; false when the result has
// no breakdown.
bool MakeUtcTime(TimeFields& fields, int64_t& time);

// The instant whose local breakdown the fields are, fields out of their ranges counting on
// as above and the zone's rules deciding daylight saving time (isDst is not read). A local
// time that the zone skips is read with the offset in force before the change, so it moves
// forward by the gap (02:30 on the day summer time starts at 02:00 becomes 03:30); one that
// the zone repeats is the later of its two instants. The answer depends on nothing but the
// fields and the zone. On success `fields` become the local breakdown of `time`; false when
// there is none.
bool MakeLocalTime(TimeFields& fields, int64_t& time);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1..12), and
// the date of such a day number (H. Hinnant's algorithms).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace Platform
