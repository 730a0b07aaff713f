#pragma once
// The system clock and the system's time zone. Broken-down times here are plain calendar
// fields; the zone is the one the C library takes from TZ or /etc/localtime.
#include <cstdint>

namespace Platform {

struct CalendarFields {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The real-time clock in milliseconds since 1970-01-01 00:00 UTC.
int64_t NowUtcMilliseconds();

// The local calendar fields of a UTC instant (seconds since 1970); false when the system
// cannot break it down.
bool UtcToLocal(int64_t utcSeconds, CalendarFields& local);

// The UTC instant of local calendar fields. A local time that the zone skips (the hour lost
// when summer time starts) or repeats is resolved the way the C library's mktime does it.
// False when the fields cannot be converted.
bool LocalToUtc(const CalendarFields& local, int64_t& utcSeconds);

}  // namespace Platform
