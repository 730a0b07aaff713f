// The tables that give a backup plan its numbers, and the length of a period in seconds.
#include "policy/records/backup_plan.h"

#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "policy/records/policy_error.h"

#include <gtest/gtest.h>

namespace {

using namespace PolicyManagement;
using TaskManagement::Period;

TEST(BackupPlanTables, TaskNumbersGiveStateAndStatus)
{
    struct Row {
        uint32_t task, state, status;
    } rows[] = {
        {1, 16, 3}, {2, 17, 3}, {4, 18, 2}, {8, 20, 1}, {16, 19, 3},
        // No entry: the numbers a plan starts with.
        {0, 16, 3}, {3, 16, 3}, {32, 16, 3}, {0xFFFFFFFF, 16, 3},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PlanStateFromTask(r.task), r.state) << r.task;
        EXPECT_EQ(PlanStatusFromTask(r.task), r.status) << r.task;
    }
}

TEST(BackupPlanTables, PeriodsInSeconds)
{
    struct Row {
        uint32_t type, value;
        int64_t seconds;
    } rows[] = {
        {1, 0, 0},
        {1, 45, 45},
        {2, 3, 180},
        {3, 2, 7200},
        {4, 3, 259200},
        // The largest value does not wrap: the result has 64 bits.
        {4, 0xFFFFFFFF, 4294967295ll * 86400},
        {1, 0xFFFFFFFF, 4294967295ll},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PeriodToSeconds(Period(r.type, r.value)), r.seconds) << r.type << " " << r.value;
}

TEST(BackupPlanTables, APeriodOfNoUnitFailsAndIsLogged)
{
    for (uint32_t type : {0u, 5u, 0xFFFFFFFFu}) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Common::Error error;
        try {
            PeriodToSeconds(Period(type, 3));
        } catch (const Common::Error& e) {
            error = e;
        }
        EXPECT_EQ(error.Code(), ErrorCode::kPeriodNotConvertible) << type;
        uint32_t number = 0;
        EXPECT_TRUE(error.CatalogueNumber(number));
        EXPECT_EQ(number, 1799u);
        EXPECT_EQ(sink->Count(Common::Trace::kDebug, ErrorCode::kPeriodNotConvertible), 1u) << type;
    }
    // Below the threshold nothing is logged, and the error still passes.
    CommonTesting::ScopedSink quiet(Common::Trace::kInformation);
    EXPECT_EQ(CommonTesting::CodeOf([] { PeriodToSeconds(Period(5, 0)); }), ErrorCode::kPeriodNotConvertible);
    EXPECT_EQ(quiet->Errors().size(), 0u);
}

TEST(ApplierConversions, HundredYearsLaterIsNewYearsDayOfTheYearPlusHundred)
{
    struct Row {
        int year, month, day, hour;
        int expectedYear;
    } rows[] = {
        {2010, 7, 15, 13, 2110},
        {2010, 1, 1, 0, 2110},
        {1601, 12, 31, 23, 1701},
        {2000, 2, 29, 12, 2100},  // 2100 is no leap year: the result is 1 January all the same
    };
    for (const Row& r : rows) {
        const Common::Time later =
            HundredYearsLater(Common::Time::FromFields(Common::Time::kUtc, r.year, r.month, r.day, r.hour, 5, 6, 7));
        EXPECT_TRUE(later.IsValid()) << r.year;
        EXPECT_EQ(later.Year(), r.expectedYear);
        EXPECT_EQ(later.Month(), 1);
        EXPECT_EQ(later.Day(), 1);
        EXPECT_EQ(later.Hour() + later.Minute() + later.Second() + later.Milliseconds(), 0);
        EXPECT_EQ(later.GetKind(), static_cast<uint32_t>(Common::Time::kLocal));
    }
    // Past the last year of the range.
    const Common::Time last = Common::Time::FromFields(Common::Time::kUtc, 30800, 1, 1, 0, 0, 0, 0);
    ASSERT_TRUE(last.IsValid());
    Common::Error error;
    try {
        HundredYearsLater(last);
    } catch (const Common::Error& e) {
        error = e;
    }
    EXPECT_EQ(error.Code(), ErrorCode::kInvalidDate);
    uint32_t number = 0;
    EXPECT_TRUE(error.CatalogueNumber(number));
    EXPECT_EQ(number, 1793u);
}

TEST(ApplierConversions, FlagToTwoOrOne)
{
    struct Row {
        uint32_t in, out;
    } rows[] = {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {0xFFFFFFFFu, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(FlagToTwoOrOne(r.in), r.out) << r.in;
}

}  // namespace
