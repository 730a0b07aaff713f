#include "platform/clock.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace Platform {

namespace {

std::mutex g_sourceLock;
ClockSource g_source;

int64_t RealClockMilliseconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void FromTm(const struct tm& tm, TimeFields& fields)
{
    fields.second = tm.tm_sec;
    fields.minute = tm.tm_min;
    fields.hour = tm.tm_hour;
    fields.day = tm.tm_mday;
    fields.month = tm.tm_mon;
    fields.year = tm.tm_year;
    fields.weekDay = tm.tm_wday;
    fields.yearDay = tm.tm_yday;
    fields.isDst = tm.tm_isdst > 0 ? 1 : 0;
}

// The fields read as a UTC time, each out-of-range field counting on into the next unit.
// Fields are 32-bit, so no step here can overflow 64 bits.
int64_t WallSeconds(const TimeFields& f)
{
    int64_t months = static_cast<int64_t>(f.month);
    int64_t year = static_cast<int64_t>(f.year) + 1900 + FloorDiv(months, 12);
    int64_t month = months - FloorDiv(months, 12) * 12 + 1;
    int64_t days = DaysFromCivil(year, month, 1) + f.day - 1;
    return days * 86400 + static_cast<int64_t>(f.hour) * 3600 + static_cast<int64_t>(f.minute) * 60 + f.second;
}

bool LocalTm(int64_t time, struct tm& tm)
{
    time_t t = static_cast<time_t>(time);
    return static_cast<int64_t>(t) == time && localtime_r(&t, &tm) != nullptr;
}

// Seconds east of UTC in force at an instant.
bool OffsetAt(int64_t time, int64_t& offset)
{
    struct tm tm {};
    if (!LocalTm(time, tm))
        return false;
    offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

void SetClockSource(ClockSource source)
{
    std::lock_guard<std::mutex> hold(g_sourceLock);
    g_source = std::move(source);
}

int64_t NowUtcMilliseconds()
{
    ClockSource source;
    {
        std::lock_guard<std::mutex> hold(g_sourceLock);
        source = g_source;
    }
    return source ? source() : RealClockMilliseconds();
}

bool BreakDownUtc(int64_t time, TimeFields& fields)
{
    time_t t = static_cast<time_t>(time);
    struct tm tm {};
    if (static_cast<int64_t>(t) != time || !gmtime_r(&t, &tm))
        return false;
    FromTm(tm, fields);
    return true;
}

bool BreakDownLocal(int64_t time, TimeFields& fields)
{
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    tzset();
    struct tm tm {};
    if (!LocalTm(time, tm))
        return false;
    FromTm(tm, fields);
    return true;
}

bool MakeUtcTime(TimeFields& fields, int64_t& time)
{
    int64_t t = WallSeconds(fields);
    TimeFields out;
    if (!BreakDownUtc(t, out))
        return false;
    fields = out;
    time = t;
    return true;
}

bool MakeLocalTime(TimeFields& fields, int64_t& time)
{
    tzset();
    const int64_t wall = WallSeconds(fields);
    // Zones change their offset at most once within two days, and no offset is a day or
    // more: the offsets a day before and a day after the wall time are the only candidates.
    int64_t before, after;
    if (!OffsetAt(wall - 86400, before) || !OffsetAt(wall + 86400, after))
        return false;
    const int64_t early = wall - before;
    const int64_t late = wall - after;
    int64_t offset;
    const bool earlyFits = OffsetAt(early, offset) && offset == before;
    const bool lateFits = OffsetAt(late, offset) && offset == after;
    int64_t t;
    if (earlyFits && lateFits)
        t = early > late ? early : late;  // repeated: the later instant
    else if (lateFits)
        t = late;
    else
        t = early;  // in force, or skipped: read with the offset before the change
    struct tm tm {};
    if (!LocalTm(t, tm))
        return false;
    FromTm(tm, fields);
    time = t;
    return true;
}

bool UtcToLocal(int64_t utcSeconds, CalendarFields& local)
{
    TimeFields f;
    if (!BreakDownLocal(utcSeconds, f))
        return false;
    local.year = f.year + 1900;
    local.month = f.month + 1;
    local.day = f.day;
    local.hour = f.hour;
    local.minute = f.minute;
    local.second = f.second;
    return true;
}

bool LocalToUtc(const CalendarFields& local, int64_t& utcSeconds)
{
    TimeFields f;
    f.year = local.year - 1900;
    f.month = local.month - 1;
    f.day = local.day;
    f.hour = local.hour;
    f.minute = local.minute;
    f.second = local.second;
    return MakeLocalTime(f, utcSeconds);
}

}  // namespace Platform
