// The folds of a plan's tasks into its DeploymentState and Status.
#include "policy/events/plan_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace PolicyManagement;

// Makes as many tasks as the longer list has entries and fills the shorter one with 1, which has
// priority 0, so that a case can vary states or results alone.
TaskManagement::DeployedTaskList Tasks(const std::vector<uint32_t>& states, const std::vector<uint32_t>& results)
{
    TaskManagement::DeployedTaskList tasks;
    for (size_t i = 0; i < states.size() || i < results.size(); ++i) {
        TaskManagement::DeployedTask t;
        t.Statistics.State = i < states.size() ? states[i] : 1;
        t.Statistics.LastResult = i < results.size() ? results[i] : 1;
        tasks.push_back(t);
    }
    return tasks;
}

TEST(PlanState, DeploymentStateIsTheMostPressingTaskState)
{
    // In {16, 1, 1} the priorities are 1, 0, 0, so 16 stays and becomes 19; in {1, 4, 16, 2} the 4
    // wins with priority 3.
    struct Case {
        std::vector<uint32_t> states;
        uint32_t expected;
    } cases[] = {
        {{}, 16},       {{1}, 16},       {{1, 16}, 19},  {{16, 2}, 17},     {{2, 8}, 20},  {{8, 2}, 20},
        {{4, 2}, 18},   {{32}, 16},      {{32, 2}, 17},  {{2, 32}, 17},     {{16, 1, 1}, 19}, {{1, 4, 16, 2}, 18},
        {{0}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        EXPECT_EQ(ComputePlanDeploymentState(Tasks(c.states, {})), c.expected);
    }
}

TEST(PlanState, StatusIsTheWorstLastResult)
{
    // A lone 16 only ties with the starting 1 and gives 3 like an empty plan; in {16, 4, 1} the 4
    // has priority 1 and gives 2.
    struct Case {
        std::vector<uint32_t> results;
        uint32_t expected;
    } cases[] = {
        {{}, 3}, {{1, 2}, 3}, {{2, 4}, 2}, {{4, 8}, 1}, {{8, 4}, 1}, {{16}, 3}, {{16, 4, 1}, 2}, {{64}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.results));
        EXPECT_EQ(ComputePlanStatus(Tasks({}, c.results)), c.expected);
    }
}

TEST(PlanState, TiesKeepTheFirst)
{
    // 1 and an unknown state both have priority 0; results 1, 2 and 16 too.
    EXPECT_EQ(MorePressingTaskState(1, 32), 1u);
    // Swapped arguments give the other number, so the folds must pass the running value first for
    // their starting 1 to survive a tie.
    EXPECT_EQ(MorePressingTaskState(32, 1), 32u);
    EXPECT_EQ(MorePressingTaskState(16, 2), 2u);
    EXPECT_EQ(MorePressingTaskResult(2, 16), 2u);
    EXPECT_EQ(MorePressingTaskResult(16, 2), 16u);
    EXPECT_EQ(MorePressingTaskResult(4, 8), 8u);
}

}  // namespace
