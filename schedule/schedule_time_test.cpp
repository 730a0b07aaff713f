// The schedule time value in UTC, Berlin, New York and Sydney: normalization of
// out-of-range and pre-1970 fields, dates set with the time of day, whole-day steps across
// the changes of summer time, the UTC offset, and the utc flag surviving every reset.
#include "schedule/schedule_time.h"

#include "common/testing/time_zone.h"
#include "platform/testing/settable_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using ScheduleManagement::Date;
using ScheduleManagement::ScheduleTime;
using ScheduleManagement::TimeOfDay;

class ScheduleTimeZone : public CommonTesting::TimeZoneTest {};

const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"};

TimeOfDay Tod(int h, int m, int s = 0)
{
    return TimeOfDay{static_cast<uint8_t>(s), static_cast<uint8_t>(m), static_cast<uint8_t>(h)};
}

Date Day(int y, int m, int d) { return Date{static_cast<uint8_t>(d), static_cast<uint8_t>(m), static_cast<uint16_t>(y)}; }

ScheduleTime At(bool utc, int y, int mo, int d, int h, int mi, int s = 0)
{
    ScheduleTime t(utc);
    t.SetTimeOfDay(Tod(h, mi, s), true, Day(y, mo, d));
    return t;
}

std::string Text(const ScheduleTime& t)
{
    TimeOfDay tod;
    Date date;
    t.ToDate(tod, date);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", date.Year, date.Month, date.Day, tod.Hour,
                  tod.Minute, tod.Second);
    return text;
}

void ExpectInvalid(const ScheduleTime& t, bool utc)
{
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.IsUtc(), utc);
    EXPECT_EQ(t.Time(), 0);
    const Platform::TimeFields& f = t.Fields();
    EXPECT_EQ(f.second | f.minute | f.hour | f.day | f.month | f.year | f.weekDay | f.yearDay | f.isDst, 0);
}

TEST_F(ScheduleTimeZone, NormalizeCountsFieldsOnAndRefusesTimesBefore1970)
{
    for (const char* zone : kZones) {
        SetZone(zone);
        for (bool utc : {false, true}) {
            SCOPED_TRACE(std::string(zone) + (utc ? " utc" : " local"));
            ScheduleTime april = At(utc, 2026, 4, 31, 10, 0);
            ASSERT_TRUE(april.IsValid());
            EXPECT_EQ(Text(april), "2026-05-01 10:00:00");
            EXPECT_EQ(april.Fields().weekDay, 5);
            EXPECT_EQ(april.Fields().yearDay, 120);

            ScheduleTime late = At(utc, 2026, 12, 31, 23, 59, 75);  // second 75
            EXPECT_EQ(Text(late), "2027-01-01 00:00:15");

            ExpectInvalid(At(utc, 1969, 12, 31, 0, 0), utc);
            ExpectInvalid(At(utc, 1900, 1, 1, 12, 0), utc);
            ScheduleTime epoch = At(utc, 1970, 1, 2, 0, 0);
            EXPECT_TRUE(epoch.IsValid());
        }
    }
}

TEST_F(ScheduleTimeZone, SetTimeOfDayRefusesDatesOutOfRangeAndKeepsTheHeldDateWithoutOne)
{
    SetZone("Europe/Berlin");
    const Date bad[] = {Day(2026, 5, 0), Day(2026, 5, 32), Day(2026, 0, 10), Day(2026, 13, 10)};
    for (const Date& d : bad) {
        for (bool utc : {false, true}) {
            ScheduleTime t = At(utc, 2026, 5, 10, 8, 0);
            ASSERT_TRUE(t.IsValid());
            t.SetTimeOfDay(Tod(9, 0), true, d);
            ExpectInvalid(t, utc);
        }
    }
    ScheduleTime t = At(false, 2026, 5, 10, 8, 0);
    t.SetTimeOfDay(Tod(21, 15, 30), false, Date());
    EXPECT_EQ(Text(t), "2026-05-10 21:15:30");
    // Out-of-range hours count on into the next day.
    t.SetTimeOfDay(Tod(25, 0), false, Date());
    EXPECT_EQ(Text(t), "2026-05-11 01:00:00");
    // Without a held date there is nothing to normalize.
    ScheduleTime empty(true);
    empty.SetTimeOfDay(Tod(8, 0), false, Date());
    ExpectInvalid(empty, true);
}

TEST_F(ScheduleTimeZone, UtcFlagSurvivesResetAndFailure)
{
    SetZone("America/New_York");
    ScheduleTime t(true);
    ExpectInvalid(t, true);
    t.AddSeconds(10);
    ExpectInvalid(t, true);
    EXPECT_EQ(t.AddDays(1), 0u);
    ExpectInvalid(t, true);
    t = At(true, 2026, 1, 1, 0, 0);
    t.Reset();
    ExpectInvalid(t, true);
    t.Normalize();  // zero fields: 1899-12-31
    ExpectInvalid(t, true);
    t = At(true, 1970, 1, 1, 0, 0, 5);
    t.AddSeconds(-6);
    ExpectInvalid(t, true);
    t = At(true, 2026, 1, 1, 0, 0);
    t.AddSeconds(INT64_MAX);
    ExpectInvalid(t, true);
}

// Whole days keep the wall-clock time of a local value across each change: 02:30 where it
// exists, and where the day has no 02:30 the hour before it.
TEST_F(ScheduleTimeZone, AddDaysKeepsTheLocalTimeOfDayAcrossTheChanges)
{
    struct Case {
        const char* zone;
        Date before;
        const char* after;
        int64_t offsetBefore, offsetAfter;
    } cases[] = {
        {"Europe/Berlin", Day(2026, 3, 28), "2026-03-29 01:30:00", -3600, -3600},
        {"Europe/Berlin", Day(2026, 3, 29), "2026-03-30 03:30:00", -7200, -7200},
        {"Europe/Berlin", Day(2026, 10, 24), "2026-10-25 02:30:00", -7200, -7200},
        {"Europe/Berlin", Day(2026, 10, 25), "2026-10-26 02:30:00", -3600, -3600},
        {"America/New_York", Day(2026, 3, 7), "2026-03-08 01:30:00", 18000, 18000},
        {"America/New_York", Day(2026, 10, 31), "2026-11-01 02:30:00", 14400, 18000},
        {"Australia/Sydney", Day(2026, 4, 4), "2026-04-05 02:30:00", -39600, -39600},
        {"Australia/Sydney", Day(2026, 10, 3), "2026-10-04 01:30:00", -36000, -36000},
        {"UTC", Day(2026, 3, 28), "2026-03-29 02:30:00", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.after);
        SetZone(c.zone);
        ScheduleTime t(false);
        t.SetTimeOfDay(Tod(2, 30), true, c.before);
        ASSERT_TRUE(t.IsValid());
        EXPECT_EQ(t.UtcOffset(), c.offsetBefore);
        const int64_t start = t.Time();
        EXPECT_EQ(t.AddDays(1), static_cast<uint32_t>(std::stoi(std::string(c.after).substr(8, 2))));
        EXPECT_EQ(Text(t), c.after);
        EXPECT_EQ(t.UtcOffset(), c.offsetAfter);
        // A UTC value moves by exactly a day.
        ScheduleTime u(true);
        u.SetTime(start, true);
        u.AddDays(1);
        EXPECT_EQ(u.Time(), start + 86400);
    }
}

TEST_F(ScheduleTimeZone, UtcOffsetIsNegativeEastOfGreenwich)
{
    struct Case {
        const char* zone;
        int64_t winter, summer;
    } cases[] = {
        {"UTC", 0, 0},
        {"Europe/Berlin", -3600, -7200},
        {"America/New_York", 18000, 14400},
        {"Australia/Sydney", -36000, -39600},  // its winter is in July
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        SetZone(c.zone);
        ScheduleTime january(true), july(false);
        january.SetTime(1768478400, true);  // 2026-01-15 12:00 UTC
        july.SetTime(1784116800, false);    // 2026-07-15 12:00 UTC
        EXPECT_EQ(january.UtcOffset(), std::string(c.zone) == "Australia/Sydney" ? c.summer : c.winter);
        EXPECT_EQ(july.UtcOffset(), std::string(c.zone) == "Australia/Sydney" ? c.winter : c.summer);
    }
}

TEST_F(ScheduleTimeZone, AddDaysAnswersZeroExactlyWhenInvalid)
{
    SetZone("Europe/Berlin");
    ScheduleTime t = At(false, 2026, 1, 31, 12, 0);
    EXPECT_EQ(t.AddDays(0), 31u);
    EXPECT_EQ(t.AddDays(29), 1u);  // 1 March
    EXPECT_EQ(Text(t), "2026-03-01 12:00:00");
    // Eleven million years on is still a time, though not one a date record can hold.
    EXPECT_NE(t.AddDays(0xFFFFFFFFu), 0u);
    ASSERT_TRUE(t.IsValid());
    TimeOfDay tod;
    Date date;
    t.ToDate(tod, date);
    EXPECT_EQ(date, Date());

    // Past the last year a breakdown can hold.
    t.SetTime(67768000000000000LL, false);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(t.AddDays(0xFFFFFFFFu), 0u);
    ExpectInvalid(t, false);

    ScheduleTime back = At(false, 1970, 1, 3, 12, 0);
    EXPECT_EQ(back.SubtractDays(1), 2u);
    EXPECT_EQ(back.SubtractDays(5), 0u);
    ExpectInvalid(back, false);
}

TEST_F(ScheduleTimeZone, SubtractDaysMakesTheValueLocal)
{
    SetZone("America/New_York");
    ScheduleTime t = At(true, 2026, 11, 2, 3, 0);  // 2026-11-01 22:00 local (EST)
    EXPECT_EQ(t.SubtractDays(1), 31u);
    EXPECT_FALSE(t.IsUtc());
    EXPECT_EQ(Text(t), "2026-10-31 22:00:00");  // EDT, wall clock kept
    EXPECT_EQ(t.Fields().isDst, 1);
}

// UTC fields are made without the local zone: in the hour Berlin repeats, 00:30 UTC stays
// 00:30 and is not read as a local time first.
TEST_F(ScheduleTimeZone, UtcNormalizeIgnoresTheLocalZone)
{
    SetZone("Europe/Berlin");
    ScheduleTime t = At(true, 2026, 10, 25, 0, 30);
    EXPECT_EQ(Text(t), "2026-10-25 00:30:00");
    EXPECT_EQ(t.Time(), 1792888200);
    ScheduleTime gap = At(true, 2026, 3, 29, 2, 30);
    EXPECT_EQ(Text(gap), "2026-03-29 02:30:00");
}

TEST_F(ScheduleTimeZone, SetNowReadsTheClock)
{
    SetZone("Australia/Sydney");
    PlatformTesting::SettableClock clock(1767225600999);  // 2026-01-01 00:00:00.999 UTC
    ScheduleTime utc(true), local(false);
    utc.SetNow();
    local.SetNow();
    EXPECT_EQ(utc.Time(), 1767225600);
    EXPECT_EQ(Text(utc), "2026-01-01 00:00:00");
    EXPECT_EQ(Text(local), "2026-01-01 11:00:00");
    EXPECT_EQ(local.Fields().isDst, 1);
    clock.Set(-1);
    utc.SetNow();
    ExpectInvalid(utc, true);
}

TEST_F(ScheduleTimeZone, SetTimeBreaksDownByTheFlag)
{
    SetZone("Europe/Berlin");
    ScheduleTime t(false);
    t.SetTime(1792891800, true);  // 2026-10-25 01:30 UTC
    EXPECT_TRUE(t.IsUtc());
    EXPECT_EQ(Text(t), "2026-10-25 01:30:00");
    t.SetTime(1792891800, false);
    EXPECT_EQ(Text(t), "2026-10-25 02:30:00");
    EXPECT_EQ(t.Fields().isDst, 0);
    t.SetTime(-5, true);
    ExpectInvalid(t, true);
}

TEST(ScheduleTime, ToDateOfAnInvalidValueIsAllZero)
{
    ScheduleTime t(true);
    TimeOfDay tod = Tod(1, 2, 3);
    Date date = Day(2026, 1, 1);
    t.ToDate(tod, date);
    EXPECT_EQ(tod, TimeOfDay());
    EXPECT_EQ(date, Date());
}

}  // namespace
