// The current time under a settable clock, time texts under a fixed time zone, and the
// computer's name.
#include "core/zul/time_helpers.h"

#include "common/testing/time_zone.h"
#include "common/time.h"
#include "platform/testing/settable_clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

TEST(CurrentTimeSeconds, FollowsTheInstalledClock)
{
    struct Case {
        int64_t milliseconds;
        int64_t seconds;
    } cases[] = {
        {1709618707250, 1709618707},      // 2024-03-05 06:05:07.250 UTC
        {1709618707999, 1709618707},      // milliseconds are dropped, never rounded up
        {0, 0},
        {-1, -1},                         // just before 1970: the earlier second
        {253402300799000, 253402300799},  // 9999-12-31 23:59:59 UTC
    };
    PlatformTesting::SettableClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        clock.Set(c.milliseconds);
        EXPECT_EQ(ZUL::GetCurrentTimeSeconds(), c.seconds);
        EXPECT_EQ(Common::Time::Now().ToSeconds(), c.seconds);
    }
    clock.Set(1709618707250);
    const Common::Time now = Common::Time::Now();
    EXPECT_TRUE(now == Common::Time::FromFields(Common::Time::kUtc, 2024, 3, 5, 6, 5, 7, 250));
    clock.Advance(86400 * 1000);
    EXPECT_EQ(ZUL::GetCurrentTimeSeconds(), 1709618707 + 86400);
}

class FormatTimeZone : public CommonTesting::TimeZoneTest {
protected:
    void SetUp() override
    {
        TimeZoneTest::SetUp();
        SetZone("MSK-3");
    }
};

TEST_F(FormatTimeZone, DateAndTimeInTheSystemZone)
{
    // 06:05:07 UTC is 9:05:07 in UTC+3.
    const Common::Time t = Common::Time::FromFields(Common::Time::kUtc, 2024, 3, 5, 6, 5, 7, 250);
    struct Case {
        uint32_t style;
        const char16_t* text;
    } cases[] = {
        {0, u"05.03.2024 9:05:07"},
        {1, u"5 марта 2024 г. 9:05:07"},
        {3, u"5 марта 2024 г. 9:05:07"},
        // No date pattern: the blank before the time stays.
        {7, u" 9:05:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        std::u16string text = u"left over";
        ZUL::FormatTime(text, t, c.style);
        EXPECT_TRUE(text == c.text);
    }
    // A local value is the same instant.
    std::u16string local;
    ZUL::FormatTime(local, Common::Time::FromFields(Common::Time::kLocal, 2024, 3, 5, 9, 5, 7, 0), 0);
    EXPECT_TRUE(local == u"05.03.2024 9:05:07");
}

TEST_F(FormatTimeZone, InvalidTimeHasNoText)
{
    std::u16string text = u"left over";
    ZUL::FormatTime(text, Common::Time(), 0);
    EXPECT_TRUE(text.empty());
}

TEST(LocalMachineName, IsTheHostName)
{
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string narrow(name);
    EXPECT_TRUE(ZUL::GetLocalMachineName() == std::u16string(narrow.begin(), narrow.end()));
}

}  // namespace
