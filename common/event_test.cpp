#include "common/event.h"

#include "common/error.h"
#include "common/wait_notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Common::Event;
using Common::Semaphore;

constexpr uint32_t kBound = 10000;  // ms; only reached when something is broken

TEST(Event, StatesWithoutWaiters)
{
    struct Case {
        bool manual, initial;
        bool first, second;  // results of two polls in a row
    } cases[] = {
        {true, true, true, true},
        {true, false, false, false},
        {false, true, true, false},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        Event e(c.manual, c.initial);
        EXPECT_EQ(e.IsManualReset(), c.manual);
        EXPECT_EQ(e.TimedWait(0), c.first);
        EXPECT_EQ(e.TimedWait(0), c.second);
        e.Set();
        EXPECT_TRUE(e.TimedWait(0));
        e.Set();
        e.Reset();
        EXPECT_FALSE(e.TimedWait(0));
    }
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    constexpr int kWaiters = 6;
    Event e(true, false);
    Semaphore passed(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            if (e.TimedWait(kBound))
                passed.Release();
        });
    e.Set();
    for (int i = 0; i < kWaiters; ++i)
        EXPECT_TRUE(passed.TimedWait(kBound));
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(e.TimedWait(0));
}

// Each Set of an auto-reset event lets exactly one waiter through: after every Set one more
// waiter passes, and after the last one nothing is left over.
TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet)
{
    constexpr int kWaiters = 6;
    Event e(false, false);
    Semaphore passed(0);
    std::atomic<int> timedOut{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            if (e.TimedWait(kBound))
                passed.Release();
            else
                ++timedOut;
        });
    for (int i = 0; i < kWaiters; ++i) {
        e.Set();
        ASSERT_TRUE(passed.TimedWait(kBound)) << "set " << i;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(timedOut, 0);
    EXPECT_FALSE(passed.TimedWait(0));
    EXPECT_FALSE(e.TimedWait(0));
}

TEST(Event, TimedWaitTimesOut)
{
    Event e(false, false);
    EXPECT_FALSE(e.TimedWait(20));
}

TEST(WaitForAny, PicksTheSignalledEvent)
{
    Event a(false, false), b(true, false), c(false, false);
    Event* events[] = {&a, &b, &c};

    EXPECT_EQ(Common::WaitForAny(events, 3, 0), -1);
    c.Set();
    EXPECT_EQ(Common::WaitForAny(events, 3, 0), 2);
    EXPECT_FALSE(c.TimedWait(0));  // consumed by the wait that returned it

    // Several set: the lowest index, and only that one is consumed.
    a.Set();
    c.Set();
    EXPECT_EQ(Common::WaitForAny(events, 3, 0), 0);
    EXPECT_TRUE(c.TimedWait(0));

    // A manual-reset event stays set.
    b.Set();
    EXPECT_EQ(Common::WaitForAny(events, 3, 0), 1);
    EXPECT_EQ(Common::WaitForAny(events, 3), 1);
}

TEST(WaitForAny, WakesWhenAnEventIsSetLater)
{
    Event a(false, false), b(false, false), c(false, false);
    Event* events[] = {&a, &b, &c};
    std::atomic<int> result{-2};
    Event done(true, false);
    std::thread waiter([&] {
        result = Common::WaitForAny(events, 3, kBound);
        done.Set();
    });
    b.Set();
    ASSERT_TRUE(done.TimedWait(kBound));
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(b.TimedWait(0));
}

TEST(WaitForAny, BadArguments)
{
    Event a(true, true);
    Event* withNull[] = {&a, nullptr};
    EXPECT_EQ(Common::WaitForAny(withNull, 2, 0), -1);
    EXPECT_EQ(Common::WaitForAny(nullptr, 1, 0), -1);
    Event* one[] = {&a};
    EXPECT_EQ(Common::WaitForAny(one, 0, 0), -1);
    EXPECT_EQ(Common::WaitForAny(one, 1, 0), 0);
}

// A plain waiter and a multiple waiter on the same auto-reset event: one Set wakes exactly
// one of them, the next Set the other.
TEST(WaitForAny, SharesAnAutoResetEventWithPlainWaiters)
{
    Event shared(false, false), other(false, false);
    Event* events[] = {&other, &shared};
    Semaphore passed(0);
    std::atomic<int> anyResult{-2};
    std::atomic<bool> plainPassed{false};
    std::thread plain([&] {
        if (shared.TimedWait(kBound)) {
            plainPassed = true;
            passed.Release();
        }
    });
    std::thread any([&] {
        anyResult = Common::WaitForAny(events, 2, kBound);
        passed.Release();
    });
    shared.Set();
    ASSERT_TRUE(passed.TimedWait(kBound));
    shared.Set();
    ASSERT_TRUE(passed.TimedWait(kBound));
    plain.join();
    any.join();
    EXPECT_TRUE(plainPassed);
    EXPECT_EQ(anyResult, 1);
    EXPECT_FALSE(shared.TimedWait(0));
    EXPECT_FALSE(other.TimedWait(0));
}

TEST(Semaphore, CountsAndLimits)
{
    Semaphore s(2);
    EXPECT_TRUE(s.TimedWait(0));
    EXPECT_TRUE(s.TimedWait(0));
    EXPECT_FALSE(s.TimedWait(0));
    s.Release(0);
    EXPECT_FALSE(s.TimedWait(0));
    s.Release(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(s.TimedWait(0));
    EXPECT_FALSE(s.TimedWait(0));
}

TEST(Semaphore, ErrorsAtTheMaximum)
{
    try {
        Semaphore tooBig(Semaphore::kMaximumCount + 1);
        FAIL() << "created";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kSemaphoreCreate);
        EXPECT_TRUE(e.HasReason());
    }

    Semaphore full(Semaphore::kMaximumCount - 1);
    full.Release();  // exactly at the maximum
    try {
        full.Release();
        FAIL() << "released past the maximum";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kSemaphoreRelease);
        int64_t code = 0;
        ASSERT_TRUE(e.Reason().GetIntParameter("code", code));
        EXPECT_EQ(code, int64_t(Common::HResultFromWin32(298)));
    }
    // The failed release left the count alone: one wait, then one release fits again.
    EXPECT_TRUE(full.TimedWait(0));
    full.Release();
    EXPECT_THROW(full.Release(2), Common::Error);
}

// K counts shared by N threads: never more than K inside at once, and all get through.
TEST(Semaphore, BoundsConcurrencyUnderContention)
{
    constexpr int kCounts = 3, kThreads = 8, kSteps = 2000;
    Semaphore s(kCounts);
    Event go(true, false);
    std::atomic<int> inside{0}, most{0}, steps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            go.Wait();
            for (int i = 0; i < kSteps; ++i) {
                if (!s.TimedWait(kBound))
                    return;
                int now = inside.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                ++steps;
                inside.fetch_sub(1);
                s.Release();
            }
        });
    go.Set();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(steps, kThreads * kSteps);
    EXPECT_LE(most, kCounts);
    for (int i = 0; i < kCounts; ++i)
        EXPECT_TRUE(s.TimedWait(0));
    EXPECT_FALSE(s.TimedWait(0));
}

}  // namespace

// A thread's wait notice hears of each wait that blocks, before it blocks and outside the
// wait's lock (the notice sets the very event waited for), and of no wait that need not.
TEST(WaitNotice, IsToldOfTheWaitsThatBlockOnly)
{
    struct SetsTheEvent : Common::WaitNotice {
        void BeforeWait() override
        {
            ++told;
            if (event)
                event->Set();
        }
        int told = 0;
        Common::Event* event = nullptr;
    } notice;
    Common::WaitNotice* previous = Common::SetThreadWaitNotice(&notice);
    Common::Event set(true, true), unset(false, false);
    Common::Semaphore one(1);
    EXPECT_TRUE(set.TimedWait(Common::kInfinite));
    EXPECT_FALSE(unset.TimedWait(0));
    EXPECT_TRUE(one.TimedWait(Common::kInfinite));
    Common::Event* both[] = {&unset, &set};
    EXPECT_EQ(Common::WaitForAny(both, 2), 1);
    EXPECT_EQ(notice.told, 0) << "none of these blocked";

    notice.event = &unset;
    EXPECT_TRUE(unset.TimedWait(Common::kInfinite)) << "released by what the notice did";
    EXPECT_EQ(notice.told, 1);
    Common::Event* one_[] = {&unset};
    EXPECT_EQ(Common::WaitForAny(one_, 1, 10000), 0);
    EXPECT_EQ(notice.told, 2);
    notice.event = nullptr;
    EXPECT_FALSE(unset.TimedWait(5));
    EXPECT_EQ(notice.told, 3);
    EXPECT_EQ(Common::SetThreadWaitNotice(previous), &notice);

    // Another thread has a notice of its own.
    std::thread([&] { EXPECT_FALSE(unset.TimedWait(5)); }).join();
    EXPECT_EQ(notice.told, 3);
}
