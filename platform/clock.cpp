#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace Platform {

int64_t NowUtcMilliseconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool UtcToLocal(int64_t utcSeconds, CalendarFields& local)
{
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    tzset();
    time_t t = static_cast<time_t>(utcSeconds);
    if (static_cast<int64_t>(t) != utcSeconds)
        return false;
    struct tm tm {};
    if (!localtime_r(&t, &tm))
        return false;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    return true;
}

bool LocalToUtc(const CalendarFields& local, int64_t& utcSeconds)
{
    struct tm tm {};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;  // let the zone's rules decide
    errno = 0;
    time_t t = mktime(&tm);
    // -1 is also one second before 1970; only errno tells a failure apart.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    utcSeconds = static_cast<int64_t>(t);
    return true;
}

}  // namespace Platform
