#include "common/setting_seconds.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(SettingSeconds, NoValueWrapsItsDeadline)
{
    struct Case {
        uint32_t seconds, least, most;
        uint32_t ms;
    } cases[] = {
        {0, 1, 86400, 1000},
        {1, 1, 86400, 1000},
        {86400, 1, 86400, 86400000},
        {4294967, 1, 86400, 86400000},   // the last that fits 32 bits once multiplied
        {4294968, 1, 86400, 86400000},   // the first that wrapped, to 704 ms
        {1u << 29, 1, 86400, 86400000},  // wrapped to 0 ms
        {0xFFFFFFFFu, 1, 86400, 86400000},
        {0, 0, 3600, 0},  // a bound that allows none
        {3601, 0, 3600, 3600000},
        {4294967, 1, 0xFFFFFFFFu, 4294967000u},
        {4294968, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},  // saturated, not wrapped
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Common::SettingSecondsToMs(c.seconds, c.least, c.most), c.ms)
            << c.seconds << " s within " << c.least << ".." << c.most;
    EXPECT_EQ(Common::ClampSettingSeconds(0xFFFFFFFFu), Common::kLongestSettingSeconds);
    EXPECT_EQ(Common::ClampSettingSeconds(0), 1u);
}

}  // namespace
