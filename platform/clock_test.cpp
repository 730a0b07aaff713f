// The clock source and the broken-down times: a settable clock drives the clock, the UTC
// and local breakdowns carry weekday, day of year and the daylight flag, and the two
// make-times count fields on and resolve skipped and repeated local times the same way
// whatever was converted before.
#include "platform/clock.h"

#include "common/testing/time_zone.h"
#include "platform/testing/settable_clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Platform::TimeFields;

// Fixture of the tests that call SetZone; the plain TEST cases give the same result in every zone.
class ClockZone : public CommonTesting::TimeZoneTest {};

// Takes a calendar year and a month counted from 1 and stores them as TimeFields does, so
// Fields(2026, 13, ...) holds year 126 and month 12. Nothing is range-checked, which lets the
// cases pass a day 0 or an hour -1 straight through. weekDay, yearDay and isDst stay 0.
TimeFields Fields(int year, int month, int day, int hour, int minute, int second)
{
    TimeFields f;
    f.year = year - 1900;
    f.month = month - 1;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    return f;
}

// Hands the same fields to the C library for comparison. No weekday or day of the year is copied,
// since mktime and timegm ignore both on input.
struct tm TmOf(const TimeFields& f)
{
    struct tm tm {};
    tm.tm_year = f.year;
    tm.tm_mon = f.month;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative flag makes mktime decide itself whether daylight saving time is in force; 0 or 1
    // would push it towards one reading.
    tm.tm_isdst = -1;
    return tm;
}

// Reads the system clock without going through Platform, so it can bracket what NowUtcMilliseconds
// returns.
int64_t RealNow()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The inner block ends the life of the settable clock; the readings after it must come from the
// real clock again.
TEST(ClockSource, SettableClockDrivesTheClockAndLeavesTheRealOneBehind)
{
    {
        PlatformTesting::SettableClock clock(1767225600000);  // 2026-01-01 00:00 UTC
        EXPECT_EQ(Platform::NowUtcMilliseconds(), 1767225600000);
        clock.Advance(1500);
        EXPECT_EQ(Platform::NowUtcMilliseconds(), 1767225601500);
        // An instant before 1970 is an ordinary reading, so -1 must come through unchanged and not
        // be taken for a failure.
        clock.Set(-1);
        EXPECT_EQ(Platform::NowUtcMilliseconds(), -1);
    }
    // The middle reading must lie between two direct ones. A settable clock left installed would
    // still answer -1 and fall below the first.
    int64_t before = RealNow();
    int64_t now = Platform::NowUtcMilliseconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, RealNow());
}

TEST(ClockSource, InstallingWhileOthersReadIsSafe)
{
    std::atomic<bool> stop{false};
    // Counts impossible readings in the reader thread; the assertion waits until that thread has
    // been joined.
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!stop.load()) {
            int64_t ms = Platform::NowUtcMilliseconds();
            // Either clock: the settable one shows 5 or 7, the real one the present.
            if (ms != 5 && ms != 7 && ms < 1700000000000)
                odd.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Each round installs a source that captures its own i, so the stored function really
        // changes while the reader copies and calls it.
        Platform::SetClockSource([i] { return static_cast<int64_t>(i % 2 ? 5 : 7); });
        // An empty function brings the real clock back. As the last step of each round, it also
        // leaves no source installed for later tests.
        Platform::SetClockSource(Platform::ClockSource());
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(odd.load(), 0);
}

TEST_F(ClockZone, BreakDownsCarryWeekdayDayOfYearAndDaylightFlag)
{
    struct Case {
        const char* zone;
        int64_t time;
        bool local;
        // Expected values use the calendar year and a month from 1, so the checks add 1900 and 1
        // to the fields. weekDay counts from Sunday as 0 and yearDay from 1 January as 0: 1 July
        // 2026 is 31+28+31+30+31+30 = 181.
        int year, month, day, hour, minute, second, weekDay, yearDay, isDst;
    } cases[] = {
        {"UTC", 0, false, 1970, 1, 1, 0, 0, 0, 4, 0, 0},
        {"Europe/Berlin", 0, true, 1970, 1, 1, 1, 0, 0, 4, 0, 0},
        {"America/New_York", 0, true, 1969, 12, 31, 19, 0, 0, 3, 364, 0},
        {"Europe/Berlin", 1782900000, false, 2026, 7, 1, 10, 0, 0, 3, 181, 0},
        {"Europe/Berlin", 1782900000, true, 2026, 7, 1, 12, 0, 0, 3, 181, 1},
        {"Australia/Sydney", 1782900000, true, 2026, 7, 1, 20, 0, 0, 3, 181, 0},
        {"Australia/Sydney", 1767225600, true, 2026, 1, 1, 11, 0, 0, 4, 0, 1},
        {"UTC", 1835481599, false, 2028, 2, 29, 23, 59, 59, 2, 59, 0},
        {"UTC", -86400, false, 1969, 12, 31, 0, 0, 0, 3, 364, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        // The zone is set for UTC rows too: 1782900000 must read 10:00 with the flag 0 under
        // Europe/Berlin when broken down as UTC, but 12:00 with the flag 1 as local time.
        SetZone(c.zone);
        TimeFields f;
        ASSERT_TRUE(c.local ? Platform::BreakDownLocal(c.time, f) : Platform::BreakDownUtc(c.time, f));
        EXPECT_EQ(f.year + 1900, c.year);
        EXPECT_EQ(f.month + 1, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
        EXPECT_EQ(f.weekDay, c.weekDay);
        EXPECT_EQ(f.yearDay, c.yearDay);
        EXPECT_EQ(f.isDst, c.isDst);
    }
}

TEST(Clock, BreakDownOfATimeWithoutAYearFails)
{
    TimeFields f;
    // These instants lie some 292 billion years from 1970, far beyond a 32-bit year, so the C
    // library's breakdown fails in every zone.
    EXPECT_FALSE(Platform::BreakDownUtc(INT64_MAX, f));
    EXPECT_FALSE(Platform::BreakDownLocal(INT64_MIN, f));
}

TEST(Clock, MakeUtcTimeCountsFieldsOnAndInvertsTheBreakdown)
{
    // Month 0 is stored as -1 and needs floor division: FloorDiv(-1, 12) is -1, which gives
    // December 2025, while truncation would give 0 and stay in 2026. Month 13 is stored as 12 and
    // becomes January 2027.
    struct Case {
        TimeFields in;
        int64_t time;
        int year, month, day, hour;
    } cases[] = {
        {Fields(2026, 4, 31, 0, 0, 0), 1777593600, 2026, 5, 1, 0},  // 31 April
        {Fields(2026, 13, 1, 0, 0, 0), 1798761600, 2027, 1, 1, 0},  // month 13
        {Fields(2026, 1, 0, 12, 0, 0), 1767182400, 2025, 12, 31, 12},
        {Fields(2026, 3, 1, -1, 0, 0), 1772319600, 2026, 2, 28, 23},
        {Fields(2028, 2, 29, 23, 59, 59), 1835481599, 2028, 2, 29, 23},
        {Fields(1969, 12, 31, 23, 59, 59), -1, 1969, 12, 31, 23},
        {Fields(2026, 0, 1, 0, 0, 0), 1764547200, 2025, 12, 1, 0},  // month 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // MakeUtcTime overwrites its fields with the normalised ones, so it works on a copy and
        // c.in stays raw for timegm below.
        TimeFields f = c.in;
        int64_t t = 0;
        ASSERT_TRUE(Platform::MakeUtcTime(f, t));
        EXPECT_EQ(t, c.time);
        struct tm tm = TmOf(c.in);
        EXPECT_EQ(static_cast<int64_t>(timegm(&tm)), c.time);  // the C library agrees
        EXPECT_EQ(f.year + 1900, c.year);
        EXPECT_EQ(f.month + 1, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
    }
}

// Skipped times move forward by the gap, repeated ones take the later instant; the answer
// is the same after a conversion in summer and after one in winter (glibc's mktime carries
// a guess from the previous call into the choice between the two instants).
TEST_F(ClockZone, MakeLocalTimeResolvesSkippedAndRepeatedTimesWhateverCameBefore)
{
    // For the skipped 02:30 in Berlin the wall time read as UTC is 1774751400. The offset before
    // the change, 3600, gives 1774747800, which shows as 03:30. For the repeated 02:30 the offsets
    // 7200 and 3600 give 1792888200 and 1792891800, and the later one is expected.
    struct Case {
        const char* zone;
        TimeFields in;
        int64_t time;
        int hour, minute, isDst;
    } cases[] = {
        {"Europe/Berlin", Fields(2026, 3, 29, 2, 30, 0), 1774747800, 3, 30, 1},      // skipped
        {"Europe/Berlin", Fields(2026, 10, 25, 2, 30, 0), 1792891800, 2, 30, 0},     // repeated
        {"Europe/Berlin", Fields(2026, 3, 29, 1, 59, 59), 1774745999, 1, 59, 0},
        {"Europe/Berlin", Fields(2026, 3, 29, 3, 0, 0), 1774746000, 3, 0, 1},
        {"America/New_York", Fields(2026, 3, 8, 2, 30, 0), 1772955000, 3, 30, 1},   // skipped
        {"America/New_York", Fields(2026, 11, 1, 1, 30, 0), 1793514600, 1, 30, 0},  // repeated
        {"Australia/Sydney", Fields(2026, 4, 5, 2, 30, 0), 1775320200, 2, 30, 0},   // repeated
        {"Australia/Sydney", Fields(2026, 10, 4, 2, 30, 0), 1791045000, 3, 30, 1},  // skipped
        {"Europe/Berlin", Fields(2026, 4, 31, 12, 0, 0), 1777629600, 12, 0, 1},      // 1 May
        {"Europe/Berlin", Fields(1969, 12, 31, 23, 0, 0), -7200, 23, 0, 0},
    };
    TimeFields summer = Fields(2026, 7, 1, 12, 0, 0);
    TimeFields winter = Fields(2026, 12, 1, 12, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        SetZone(c.zone);
        // Every case runs once after a July conversion and once after a December one; an answer
        // that leaned on the earlier call would differ between the two.
        for (const TimeFields& before : {summer, winter}) {
            TimeFields warm = before;
            int64_t ignored;
            ASSERT_TRUE(Platform::MakeLocalTime(warm, ignored));
            // Make the C library's guess point either way too.
            struct tm tm = TmOf(before);
            mktime(&tm);

            TimeFields f = c.in;
            // Set to 1 even where the expected flag is 0, so a conversion that used it would show
            // up.
            f.isDst = 1;  // not read
            int64_t t = 0;
            ASSERT_TRUE(Platform::MakeLocalTime(f, t));
            EXPECT_EQ(t, c.time);
            EXPECT_EQ(f.hour, c.hour);
            EXPECT_EQ(f.minute, c.minute);
            EXPECT_EQ(f.isDst, c.isDst);
        }
    }
}

// Away from the changes every local time has one instant, and it is mktime's.
TEST_F(ClockZone, MakeLocalTimeAgreesWithMktimeWhereTheTimeIsUnique)
{
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(zone);
        SetZone(zone);
        int mismatches = 0;
        // Steps of 12637 seconds, about three and a half hours, cover 2026; the extra 37 seconds
        // keep the samples from falling on the same minutes and seconds.
        for (int64_t wall = 1767225600; wall < 1798761600; wall += 1800 * 7 + 37) {
            TimeFields f;
            ASSERT_TRUE(Platform::BreakDownUtc(wall, f));  // a wall time of 2026
            TimeFields dayBefore = f, dayAfter = f;
            // May give day 0 or a day past the month's end; MakeLocalTime counts it on into the
            // neighbouring month.
            dayBefore.day -= 1;
            dayAfter.day += 1;
            int64_t a, b, t;
            TimeFields probe = f;
            ASSERT_TRUE(Platform::MakeLocalTime(dayBefore, a));
            ASSERT_TRUE(Platform::MakeLocalTime(dayAfter, b));
            // Equal wall times two days apart are 172800 seconds apart only when the offset is the
            // same at both ends. A one-hour change makes it 169200 in spring or 176400 in autumn.
            if (b - a != 2 * 86400)
                continue;  // a change within a day: covered above
            ASSERT_TRUE(Platform::MakeLocalTime(probe, t));
            struct tm tm = TmOf(f);
            mismatches += static_cast<int64_t>(mktime(&tm)) != t;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The same instant is 01:00 in Berlin and 19:00 of the day before in New York, so a zone kept from
// the first call would give 1 again.
TEST_F(ClockZone, ZoneChangesCountFromTheNextCall)
{
    TimeFields f;
    SetZone("Europe/Berlin");
    ASSERT_TRUE(Platform::BreakDownLocal(0, f));
    EXPECT_EQ(f.hour, 1);
    SetZone("America/New_York");
    ASSERT_TRUE(Platform::BreakDownLocal(0, f));
    EXPECT_EQ(f.hour, 19);
}

TEST_F(ClockZone, LocalToUtcResolvesAsMakeLocalTime)
{
    SetZone("Europe/Berlin");
    Platform::CalendarFields repeated{2026, 10, 25, 2, 30, 0};
    int64_t t = 0;
    ASSERT_TRUE(Platform::LocalToUtc(repeated, t));
    EXPECT_EQ(t, 1792891800);
    Platform::CalendarFields old{1601, 1, 1, 0, 0, 0};
    ASSERT_TRUE(Platform::LocalToUtc(old, t));
    // 1601-01-01 00:00 UTC is -11644473600. Only an upper bound is checked, so the test does not
    // rest on the exact offset the zone data gives for that year.
    EXPECT_LT(t, -11644473600LL + 86400);
}

TEST(Clock, DayNumbersOfDates)
{
    // Both directions are checked on each row. The dates take in day 0, a negative number, a leap
    // day and 2000-03-01, where a 400-year era begins: 5 * 146097 - 719468 = 11017.
    struct Case {
        int64_t year;
        int month, day;
        int64_t days;
    } cases[] = {
        {1970, 1, 1, 0}, {1969, 12, 31, -1}, {2000, 3, 1, 11017}, {2028, 2, 29, 21243}, {1601, 1, 1, -134774},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::DaysFromCivil(c.year, c.month, c.day), c.days);
        int64_t y;
        int m, d;
        Platform::CivilFromDays(c.days, y, m, d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

}  // namespace
