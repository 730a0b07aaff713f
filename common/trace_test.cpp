/*
 * Stores values of several types under the trace settings key, inside a state directory made for
 * the test, and checks which threshold ThresholdSetting derives from each.
 */
#include "common/trace.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TraceThreshold, TheOperatorsSettingWithinTheLevels)
{
    CommonTesting::StateDir state("trace-level-");
    ASSERT_TRUE(state.Made());
    // Has to come before the loop, while nothing is stored yet.
    EXPECT_EQ(Common::Trace::ThresholdSetting(), 2u) << "unset";

    struct Case {
        Common::RegVariant value;
        uint32_t threshold;
    } cases[] = {
        {uint32_t(0), 1},          {uint32_t(1), 1}, {uint32_t(2), 2},
        {uint32_t(3), 3},          {uint32_t(4), 4}, {uint32_t(5), 4},
        {uint32_t(0xFFFFFFFF), 4}, {uint64_t(1), 2},  // another type than a DWORD
        {std::u16string(u"1"), 2},
    };
    // Each pass overwrites the value of the pass before, so the cases need no cleanup; 0 rises to
    // 1 and 5 falls to 4.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Common::Trace::kTraceSettingsKey, 0,
                                          u"TraceLevel", c.value)
                        .IsSuccess());
        EXPECT_EQ(Common::Trace::ThresholdSetting(), c.threshold) << "case " << i;
    }
}

}  // namespace
