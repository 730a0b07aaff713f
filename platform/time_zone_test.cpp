#include "platform/time_zone.h"

#include "platform/testing/default_zone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::TimeZoneInformation;
using Platform::ZoneTransition;

class DefaultZone : public PlatformTesting::DefaultZoneTest {};

std::string Describe(const ZoneTransition& t)
{
    return std::to_string(t.Month) + "." + std::to_string(t.Day) + "." + std::to_string(t.DayOfWeek) + "/" +
           std::to_string(t.Hour) + ":" + std::to_string(t.Minute);
}

// The rules of these zones have stood for years; the records are what the Windows zone
// database holds for them.
TEST_F(DefaultZone, RecordOfTheZoneRulesInWindowsTerms)
{
    struct Case {
        const char* zone;
        int32_t bias;
        int32_t daylightBias;
        const char* daylightDate;  // month.week.weekday/hour:minute
        const char* standardDate;
    };
    const std::vector<Case> cases = {
        {"America/New_York", 300, -60, "3.2.0/2:0", "11.1.0/2:0"},
        {"America/St_Johns", 210, -60, "3.2.0/2:0", "11.1.0/2:0"},
        {"Europe/Berlin", -60, -60, "3.5.0/2:0", "10.5.0/3:0"},
        // Southern hemisphere: daylight time starts in the spring of October.
        {"Australia/Sydney", -600, -60, "10.1.0/2:0", "4.1.0/3:0"},
        // Half an hour of daylight saving time.
        {"Australia/Lord_Howe", -630, -30, "10.1.0/2:0", "4.1.0/2:0"},
        {"Asia/Kolkata", -330, 0, "0.0.0/0:0", "0.0.0/0:0"},
        {"Etc/UTC", 0, 0, "0.0.0/0:0", "0.0.0/0:0"},
        {"America/Sao_Paulo", 180, 0, "0.0.0/0:0", "0.0.0/0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        UseZone(c.zone);
        TimeZoneInformation info;
        info.Bias = 12345;
        ASSERT_TRUE(Platform::GetTimeZoneInformation(info));
        EXPECT_EQ(info.Bias, c.bias);
        EXPECT_EQ(info.StandardBias, 0);
        EXPECT_EQ(info.DaylightBias, c.daylightBias);
        EXPECT_EQ(Describe(info.DaylightDate), c.daylightDate);
        EXPECT_EQ(Describe(info.StandardDate), c.standardDate);
    }
}

TEST_F(DefaultZone, IdentifierOfTheDefaultZone)
{
    UseZone("Europe/Berlin");
    EXPECT_EQ(Platform::DefaultTimeZoneId(), u"Europe/Berlin");
    UseZone("America/Argentina/Buenos_Aires");
    EXPECT_EQ(Platform::DefaultTimeZoneId(), u"America/Argentina/Buenos_Aires");
    // A name ICU does not know gives its unknown zone: no identifier to link to.
    UseZone("No/Such_Zone");
    EXPECT_EQ(Platform::DefaultTimeZoneId(), u"");
    TimeZoneInformation info;
    ASSERT_TRUE(Platform::GetTimeZoneInformation(info));
    EXPECT_EQ(info.Bias, 0);
    EXPECT_EQ(info.DaylightDate.Month, 0);
}

}  // namespace
