#include "common/time_format.h"

#include "common/testing/time_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Common::Time;
using Common::TimeFormatWin;

class TimeFormatZone : public CommonTesting::TimeZoneTest {
protected:
    void SetUp() override
    {
        TimeZoneTest::SetUp();
        SetZone("MSK-3");
    }
};

TEST_F(TimeFormatZone, KindsAndModes)
{
    Time t = Time::FromFields(Time::kLocal, 2024, 3, 5, 9, 5, 7, 250);
    struct Case {
        uint32_t kind, mode;
        const char16_t* text;
    } cases[] = {
        {0, 0, u"05.03.2024"},
        {0, 1, u"9:05:07"},
        {0, 2, u"05.03.2024 9:05:07"},
        {1, 0, u"5 марта 2024 г."},
        {1, 1, u"9:05:07"},
        {1, 2, u"5 марта 2024 г. 9:05:07"},
        {2, 0, u"5 марта 2024 г."},
        {3, 2, u"5 марта 2024 г. 9:05:07"},
        // No date pattern for other kinds: that part stays empty, the blank stays.
        {4, 0, u""},
        {4, 2, u" 9:05:07"},
        {0, 3, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeFormatWin(c.kind, c.mode).Format(t), c.text) << "kind " << c.kind << " mode " << c.mode;

    // The fields are shown as they stand, whatever the kind.
    Time utc = Time::FromFields(Time::kUtc, 2024, 12, 31, 23, 59, 0, 0);
    EXPECT_EQ(TimeFormatWin(0, 2).Format(utc), u"31.12.2024 23:59:00");
    Time midnight = Time::FromFields(Time::kLocal, 1999, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(TimeFormatWin(1, 2).Format(midnight), u"1 января 1999 г. 0:00:00");
    EXPECT_EQ(TimeFormatWin(0, 2).Format(Time()), u"");
}

TEST_F(TimeFormatZone, MonthNamesInTheGenitive)
{
    const char16_t* names[12] = {u"января",  u"февраля", u"марта",    u"апреля",
                                 u"мая",     u"июня",    u"июля",     u"августа",
                                 u"сентября", u"октября", u"ноября",   u"декабря"};
    for (int m = 1; m <= 12; ++m) {
        Time t = Time::FromFields(Time::kLocal, 2001, m, 28, 0, 0, 0, 0);
        EXPECT_EQ(TimeFormatWin(1, 0).Format(t), u"28 " + std::u16string(names[m - 1]) + u" 2001 г.");
    }
}

TEST_F(TimeFormatZone, FileTimesAreShownInTheLocalZone)
{
    uint64_t ft = Time::FromFields(Time::kUtc, 2024, 3, 5, 22, 5, 7, 0).ToFileTime();
    EXPECT_EQ(TimeFormatWin(0, 2).FormatFileTime(ft), u"06.03.2024 1:05:07");
    // The same through a local value, as a caller that converts a time to a file time does.
    Time local = Time::FromFields(Time::kLocal, 2024, 3, 6, 1, 5, 7, 0);
    EXPECT_EQ(TimeFormatWin(0, 2).FormatFileTime(local.ToFileTime()), u"06.03.2024 1:05:07");
}

}  // namespace
