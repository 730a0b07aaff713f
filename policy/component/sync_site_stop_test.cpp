// The policy manager beside the agent's own sync site and task manager, as a stop finds them:
// a sync start (which resets every card handler under the site's handler lock and closes the
// outgoing gate for the dump), a policy's apply (whose tasks send their cards through the
// site under the policy logic's lock) and the task manager's deinitialisation (which takes
// its card handler off the site) run at once, round after round, and each round ends
// within a bound.
#include "policy/component/testing/component_fixture.h"

#include "core/zul/testing/scoped_caller.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace PolicyComponentTesting;

constexpr int kRounds = 12;
// Far above what a round takes on a loaded machine under ThreadSanitizer (well under a
// second): a round that is not over by then is not going to be.
constexpr std::chrono::seconds kRoundBound{90};

const Common::GUID kMaster = PolicyStoreTesting::Id("6B29FC40-CA47-1067-B31D-00DD010662DA");

class SyncStartApplyAndTaskStop : public ComponentFixture {
protected:
    SyncStartApplyAndTaskStop() { agentSyncSite = true; }

    // Runs the body on a thread of its own until `stop` is set; counts its turns.
    std::thread Loop(const std::function<void()>& body, std::atomic<bool>& stop, std::atomic<int>& turns)
    {
        return std::thread([&stop, &turns, body] {
            while (!stop) {
                body();
                ++turns;
            }
        });
    }
};

TEST_F(SyncStartApplyAndTaskStop, EveryRoundEndsWithinABound)
{
    // An administrator who owns the policy: the sync start is for administrators only.
    ZULTesting::ScopedCaller caller(kOwner, true);
    ASSERT_TRUE(component->Deploy(FilePolicy(kPolicyP, u"P")).IsSuccess());
    DataSynchronization::AttachmentOptions options;
    options.Master.MasterMachineID = kMaster;
    options.Master.MasterMachineName = u"master";
    options.AttachOnlyWhenDetached = false;

    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            Stop();
            Start();
        }
        DataSynchronization::SyncSiteImpl* const sync = syncSite;
        PolicyManagement::PolicyManagerImpl* const policies = component;
        TaskManagement::TaskManagerImpl* const taskManager = tasks;
        const Common::GUID policy = kPolicyP;
        const Common::GUID instance = kInstanceA;

        std::atomic<bool> stop{false};
        std::atomic<int> starts{0};
        std::atomic<int> applies{0};
        std::promise<void> ended;
        std::future<void> roundEnded = ended.get_future();
        // The round runs on a thread of its own, so that a round that never ends is seen as
        // such here rather than as the test's time running out.
        std::thread round_([&] {
            std::vector<std::thread> loops;
            loops.push_back(Loop(
                [&] {
                    DataSynchronization::AttachmentResult result;
                    (void)sync->StartSync(options, result);
                },
                stop, starts));
            loops.push_back(Loop(
                [&] {
                    // Refused once the task manager has stopped; the card it sends before
                    // is what matters.
                    (void)policies->Apply(policy, instance);
                    (void)policies->Revoke(policy, instance);
                },
                stop, applies));
            EndToEnd::WaitFor([&] { return starts > 0 && applies > 0; }, kRoundBound);
            taskManager->Deinitialize();
            const int startsThen = starts;
            const int appliesThen = applies;
            EndToEnd::WaitFor([&] { return starts > startsThen && applies > appliesThen; }, kRoundBound);
            stop = true;
            for (std::thread& loop : loops)
                loop.join();
            ended.set_value();
        });
        if (roundEnded.wait_for(kRoundBound) != std::future_status::ready) {
            // The threads of the round wait for one another and cannot be joined.
            std::fprintf(stderr, "round %d of the sync start, the apply and the task manager's stop did not end "
                                 "within %lld s (%d starts, %d applies)\n",
                         round, static_cast<long long>(kRoundBound.count()), starts.load(), applies.load());
            std::abort();
        }
        round_.join();
        EXPECT_GT(starts.load(), 0) << round;
        EXPECT_GT(applies.load(), 0) << round;
    }
}

}  // namespace
