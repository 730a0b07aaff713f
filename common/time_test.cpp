#include "common/time.h"

#include "common/testing/time_zone.h"
#include "platform/testing/settable_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using Common::Time;

// Sets a POSIX time zone for one test and puts the old one back.
class ZoneFixture : public CommonTesting::TimeZoneTest {};

Time Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return Time::FromFields(Time::kUtc, y, mo, d, h, mi, s, ms);
}

TEST(Time, DefaultIsInvalid)
{
    Time t;
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.ToSeconds(), 0);
    EXPECT_EQ(t.ToFileTime(), 0u);
    uint64_t ft = 42;
    EXPECT_FALSE(t.ToFileTime(ft));
    EXPECT_EQ(ft, 42u);
}

TEST(Time, FromFieldsValidates)
{
    struct Case {
        uint32_t kind;
        int y, mo, d, h, mi, s, ms;
        bool valid;
    } cases[] = {
        {2, 2024, 2, 29, 12, 30, 15, 500, true},
        {1, 2024, 2, 29, 0, 0, 0, 0, true},
        {2, 2023, 2, 29, 0, 0, 0, 0, false},  // not a leap year
        {2, 1900, 2, 29, 0, 0, 0, 0, false},  // century rule
        {2, 2000, 2, 29, 0, 0, 0, 0, true},   // 400-year rule
        {2, 2024, 4, 31, 0, 0, 0, 0, false},
        {2, 2024, 12, 31, 23, 59, 59, 999, true},
        {2, 2024, 0, 1, 0, 0, 0, 0, false},
        {2, 2024, 13, 1, 0, 0, 0, 0, false},
        {2, 2024, 1, 0, 0, 0, 0, 0, false},
        {2, 2024, 1, 32, 0, 0, 0, 0, false},
        {2, 2024, 1, 1, 24, 0, 0, 0, false},
        {2, 2024, 1, 1, 0, 60, 0, 0, false},
        {2, 2024, 1, 1, 0, 0, 60, 0, false},
        {2, 2024, 1, 1, 0, 0, 0, 1000, false},
        {2, 2024, 1, 1, -1, 0, 0, 0, false},
        {2, 1601, 1, 1, 0, 0, 0, 0, true},
        {2, 1600, 12, 31, 23, 59, 59, 999, false},
        {2, 30827, 12, 31, 23, 59, 59, 999, true},
        {2, 30828, 1, 1, 0, 0, 0, 0, false},
        {2, 65536 + 2024, 1, 1, 0, 0, 0, 0, false},  // does not wrap into 16 bits
        {0, 2024, 1, 1, 0, 0, 0, 0, false},
        {3, 2024, 1, 1, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Time t = Time::FromFields(c.kind, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(t.IsValid(), c.valid) << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":"
                                        << c.s << "." << c.ms << " kind " << c.kind;
        if (c.valid) {
            EXPECT_EQ(t.GetKind(), c.kind);
            EXPECT_EQ(t.Year(), c.y);
            EXPECT_EQ(t.Month(), c.mo);
            EXPECT_EQ(t.Day(), c.d);
            EXPECT_EQ(t.Hour(), c.h);
            EXPECT_EQ(t.Minute(), c.mi);
            EXPECT_EQ(t.Second(), c.s);
            EXPECT_EQ(t.Milliseconds(), c.ms);
        }
    }
}

TEST(Time, SecondsAndFileTimesOfKnownDates)
{
    struct Case {
        Time t;
        int64_t seconds;
        uint64_t fileTime;
    } cases[] = {
        {Utc(1970, 1, 1), 0, 116444736000000000ULL},
        {Utc(1601, 1, 1), -11644473600LL, 0},
        {Utc(2000, 1, 1, 0, 0, 0, 123), 946684800, 125911584001230000ULL},
        {Utc(2038, 1, 19, 3, 14, 8), 2147483648LL, 137919572480000000ULL},
        {Utc(1969, 12, 31, 23, 59, 59, 999), -1, 116444735999990000ULL},
        {Utc(2024, 2, 29, 12, 0, 0), 1709208000, 133536816000000000ULL},
        {Utc(30827, 12, 31, 23, 59, 59, 999), 910670515199LL, 9223149887999990000ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.t.ToSeconds(), c.seconds) << c.t.Year();
        EXPECT_EQ(c.t.ToFileTime(), c.fileTime) << c.t.Year();
        EXPECT_EQ(Time::FromFileTime(c.fileTime), c.t) << c.t.Year();
        Time fromSeconds = Time::FromSeconds(c.seconds);
        EXPECT_EQ(fromSeconds.ToSeconds(), c.seconds);
        EXPECT_EQ(fromSeconds.Milliseconds(), 0);
    }
    EXPECT_FALSE(Time::FromFileTime(9223149887999990000ULL + 10000).IsValid());
    EXPECT_FALSE(Time::FromFileTime(UINT64_MAX).IsValid());
    EXPECT_FALSE(Time::FromSeconds(-11644473601LL).IsValid());
}

TEST(Time, AddSeconds)
{
    struct Case {
        Time start;
        int64_t seconds;
        Time expected;
    } cases[] = {
        {Utc(2024, 2, 28, 12), 86400, Utc(2024, 2, 29, 12)},
        {Utc(2023, 2, 28, 12), 86400, Utc(2023, 3, 1, 12)},
        {Utc(2023, 12, 31, 23, 59, 59, 250), 1, Utc(2024, 1, 1, 0, 0, 0, 250)},
        {Utc(2024, 1, 1), -1, Utc(2023, 12, 31, 23, 59, 59)},
        {Utc(2024, 1, 1), 0, Utc(2024, 1, 1)},
        {Utc(1601, 1, 1, 0, 0, 1), -1, Utc(1601, 1, 1)},
        {Utc(1601, 1, 1), -1, Time()},
        {Utc(30827, 12, 31, 23, 59, 59), 1, Time()},
        {Utc(2024, 1, 1), std::numeric_limits<int64_t>::max(), Time()},
        {Utc(2024, 1, 1), std::numeric_limits<int64_t>::min(), Time()},
        {Utc(2024, 1, 1), 922337203685LL, Time()},  // fits n x 10^7 but not the range
        {Time(), 5, Time()},
    };
    for (const Case& c : cases) {
        Time t = c.start;
        t.AddSeconds(c.seconds);
        EXPECT_EQ(t, c.expected) << c.start.Year() << " + " << c.seconds;
    }
    // A local value keeps its kind, also when the result is invalid, and moves its
    // wall-clock fields as they stand.
    Time local = Time::FromFields(Time::kLocal, 2024, 3, 31, 1, 30, 0, 0);
    local.AddSeconds(3600);
    EXPECT_EQ(local, Time::FromFields(Time::kLocal, 2024, 3, 31, 2, 30, 0, 0));
    local.AddSeconds(std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(local.IsValid());
    EXPECT_EQ(local.GetKind(), Time::kLocal);
}

TEST_F(ZoneFixture, LocalConversionFollowsTheZone)
{
    SetZone("MSK-3");
    Time local = Time::FromFields(Time::kLocal, 2024, 1, 15, 12, 0, 0, 500);
    EXPECT_EQ(local.ToSeconds(), Utc(2024, 1, 15, 9).ToSeconds());
    EXPECT_EQ(local.ToFileTime(), Utc(2024, 1, 15, 9, 0, 0, 500).ToFileTime());
    EXPECT_EQ(local.ToUtc(), Utc(2024, 1, 15, 9, 0, 0, 500));
    EXPECT_EQ(Utc(2024, 1, 15, 22, 0, 0, 7).ToLocal(), Time::FromFields(Time::kLocal, 2024, 1, 16, 1, 0, 0, 7));
    EXPECT_EQ(Time::FromSeconds(0, Time::kLocal), Time::FromFields(Time::kLocal, 1970, 1, 1, 3, 0, 0, 0));

    // A zone with summer time: the offset depends on the date.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(Time::FromFields(Time::kLocal, 2024, 1, 1, 12, 0, 0, 0).ToSeconds(),
              Utc(2024, 1, 1, 11).ToSeconds());
    EXPECT_EQ(Time::FromFields(Time::kLocal, 2024, 7, 1, 12, 0, 0, 0).ToSeconds(),
              Utc(2024, 7, 1, 10).ToSeconds());
    EXPECT_EQ(Utc(2024, 7, 1, 10).ToLocal(), Time::FromFields(Time::kLocal, 2024, 7, 1, 12, 0, 0, 0));

    // East of Greenwich, local 1601-01-01 00:00 lies before the range and does not convert.
    SetZone("MSK-3");
    Time early = Time::FromFields(Time::kLocal, 1601, 1, 1, 0, 0, 0, 0);
    ASSERT_TRUE(early.IsValid());
    EXPECT_EQ(early.ToFileTime(), 0u);
    EXPECT_EQ(early.ToSeconds(), 0);
    EXPECT_FALSE(early.ToUtc().IsValid());
}

TEST_F(ZoneFixture, NowAndNowLocal)
{
    SetZone("MSK-3");
    int64_t before = Time::CurrentSeconds();
    Time utc = Time::Now();
    Time local = Time::NowLocal();
    int64_t ms = Time::CurrentMilliseconds();
    int64_t after = Time::CurrentSeconds();
    ASSERT_TRUE(utc.IsValid());
    ASSERT_TRUE(local.IsValid());
    EXPECT_EQ(utc.GetKind(), Time::kUtc);
    EXPECT_EQ(local.GetKind(), Time::kLocal);
    EXPECT_GE(utc.ToSeconds(), before);
    EXPECT_LE(utc.ToSeconds(), after);
    EXPECT_GE(local.ToSeconds(), before);
    EXPECT_LE(local.ToSeconds(), after);
    EXPECT_GE(ms / 1000, before);
    EXPECT_LE(ms / 1000, after);
    // Three hours ahead, give or take a change of hour between the two readings.
    int diff = (local.Hour() - utc.Hour() + 24) % 24;
    EXPECT_TRUE(diff == 3 || (diff == 4 && local.Minute() == 0)) << diff;
    EXPECT_GT(before, 1700000000);  // the clock is a real one
}

TEST_F(ZoneFixture, NowFollowsTheInstalledClock)
{
    SetZone("MSK-3");
    PlatformTesting::SettableClock clock(1767225600250);  // 2026-01-01 00:00:00.250 UTC
    EXPECT_EQ(Time::Now(), Utc(2026, 1, 1, 0, 0, 0, 250));
    EXPECT_EQ(Time::NowLocal(), Time::FromFields(Time::kLocal, 2026, 1, 1, 3, 0, 0, 250));
    EXPECT_EQ(Time::CurrentSeconds(), 1767225600);
    EXPECT_EQ(Time::CurrentMilliseconds(), 1767225600250);
    clock.Advance(86400 * 1000);
    EXPECT_EQ(Time::Now(), Utc(2026, 1, 2, 0, 0, 0, 250));
    // Before 1970 whole seconds round toward the earlier second.
    clock.Set(-1500);
    EXPECT_EQ(Time::CurrentSeconds(), -2);
    EXPECT_EQ(Time::Now(), Utc(1969, 12, 31, 23, 59, 58, 500));
}

// A local time that the zone repeats is its later instant, whatever was converted before.
TEST_F(ZoneFixture, RepeatedLocalTimeIsTheLaterInstant)
{
    SetZone("Europe/Berlin");
    Time summer = Time::FromFields(Time::kLocal, 2026, 7, 1, 12, 0, 0, 0);
    Time repeated = Time::FromFields(Time::kLocal, 2026, 10, 25, 2, 30, 0, 0);
    EXPECT_EQ(summer.ToSeconds(), Utc(2026, 7, 1, 10).ToSeconds());
    EXPECT_EQ(repeated.ToSeconds(), Utc(2026, 10, 25, 1, 30).ToSeconds());
    EXPECT_EQ(repeated.ToUtc(), Utc(2026, 10, 25, 1, 30));
}

}  // namespace
