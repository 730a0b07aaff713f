#include "common/timeout_monitor.h"

#include "common/error.h"
#include "common/testing/child_memory.h"
#include "common/testing/latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Common::TimeoutMonitor;
using CommonTesting::Latch;

struct Counter {
    std::atomic<int> calls{0};
    Latch called;
    void* seenArgument = nullptr;
};

uint32_t Count(void* arg)
{
    auto* c = static_cast<Counter*>(arg);
    c->seenArgument = arg;
    ++c->calls;
    c->called.Set();
    return 0;
}

TEST(TimeoutMonitor, FiresOnceWithItsArgument)
{
    Counter c;
    TimeoutMonitor m;
    EXPECT_TRUE(m.IsIdle());
    m.Start(&Count, &c, 5, 1);
    ASSERT_TRUE(c.called.Wait());
    m.Cancel();  // waits for the call to end
    EXPECT_TRUE(m.IsIdle());
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(c.seenArgument, &c);
}

TEST(TimeoutMonitor, CancelBeforeFiring)
{
    Counter c;
    TimeoutMonitor m;
    m.Start(&Count, &c, 60000, 1);
    EXPECT_FALSE(m.IsIdle());
    auto begin = std::chrono::steady_clock::now();
    m.Cancel();  // wakes the waiting thread instead of sitting out the period
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_TRUE(m.IsIdle());
    m.Cancel();  // a second cancel is harmless
    EXPECT_EQ(c.calls.load(), 0);

    // Destroying an armed monitor cancels it.
    {
        TimeoutMonitor armed;
        armed.Start(&Count, &c, 60000, 0);
    }
    EXPECT_EQ(c.calls.load(), 0);
}

TEST(TimeoutMonitor, StartAgainReplacesThePendingTimeout)
{
    Counter first, second;
    TimeoutMonitor m;
    m.Start(&Count, &first, 60000, 1);
    m.Start(&Count, &second, 0, 1);
    ASSERT_TRUE(second.called.Wait());
    m.Cancel();
    EXPECT_EQ(first.calls.load(), 0);
    EXPECT_EQ(second.calls.load(), 1);
}

// The callback is held inside its call until the test lets it go, so that Cancel meets a
// running call every time.
struct Blocking {
    Latch entered;
    Latch release;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
};

uint32_t Block(void* arg)
{
    auto* b = static_cast<Blocking*>(arg);
    ++b->calls;
    b->entered.Set();
    b->release.Wait();
    b->finished = true;
    return 0;
}

TEST(TimeoutMonitor, CancelRacingWithTheCallbackWaitsForItAndCallsOnce)
{
    Blocking b;
    TimeoutMonitor m;
    m.Start(&Block, &b, 0, 1);
    ASSERT_TRUE(b.entered.Wait());
    EXPECT_FALSE(m.IsIdle());  // a running call is still pending

    std::atomic<bool> finishedWhenCancelReturned{false};
    Latch cancelled;
    std::thread canceller([&] {
        m.Cancel();
        finishedWhenCancelReturned = b.finished.load();
        cancelled.Set();
    });
    b.release.Set();
    ASSERT_TRUE(cancelled.Wait());
    canceller.join();
    EXPECT_TRUE(finishedWhenCancelReturned.load());
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_TRUE(m.IsIdle());
}

TEST(TimeoutMonitor, CancelAtTheMomentOfExpiryCallsAtMostOnce)
{
    // Period 0 and an immediate Cancel: each round the call either happens once, before
    // Cancel returns, or not at all.
    for (int round = 0; round < 300; ++round) {
        Counter c;
        int afterCancel;
        {
            TimeoutMonitor m;
            m.Start(&Count, &c, 0, 1);
            if (round % 2)
                std::this_thread::yield();
            m.Cancel();
            afterCancel = c.calls.load();
            EXPECT_LE(afterCancel, 1);
        }
        EXPECT_EQ(c.calls.load(), afterCancel) << "round " << round;
    }
}

struct SelfCancel {
    TimeoutMonitor* monitor = nullptr;
    std::unique_ptr<TimeoutMonitor> owned;
    std::atomic<int> calls{0};
    bool idleInside = false;
    Latch done;
};

uint32_t CancelInside(void* arg)
{
    auto* s = static_cast<SelfCancel*>(arg);
    ++s->calls;
    s->monitor->Cancel();
    s->idleInside = s->monitor->IsIdle();
    s->done.Set();
    return 0;
}

uint32_t DestroyInside(void* arg)
{
    auto* s = static_cast<SelfCancel*>(arg);
    ++s->calls;
    s->owned->Cancel();
    s->owned.reset();
    s->done.Set();
    return 0;
}

uint32_t RestartInside(void* arg)
{
    auto* s = static_cast<SelfCancel*>(arg);
    if (++s->calls < 3)
        s->monitor->Start(&RestartInside, s, 0, 1);
    else
        s->done.Set();
    return 0;
}

TEST(TimeoutMonitor, CallsFromInsideTheCallback)
{
    {
        SelfCancel s;
        TimeoutMonitor m;
        s.monitor = &m;
        m.Start(&CancelInside, &s, 0, 1);
        ASSERT_TRUE(s.done.Wait());
        EXPECT_TRUE(s.idleInside);
        m.Cancel();
        EXPECT_EQ(s.calls.load(), 1);
    }
    {
        // The owner's own pattern: the callback cancels and destroys its monitor.
        SelfCancel s;
        s.owned.reset(new TimeoutMonitor);
        s.owned->Start(&DestroyInside, &s, 0, 1);
        ASSERT_TRUE(s.done.Wait());
        EXPECT_EQ(s.calls.load(), 1);
        EXPECT_FALSE(s.owned);
    }
    {
        SelfCancel s;
        TimeoutMonitor m;
        s.monitor = &m;
        m.Start(&RestartInside, &s, 0, 1);
        ASSERT_TRUE(s.done.Wait());
        m.Cancel();
        EXPECT_EQ(s.calls.load(), 3);
    }
}

TEST(TimeoutMonitor, StartFromTwoThreadsLeavesOneTimeout)
{
    Counter c;
    TimeoutMonitor m;
    auto starter = [&] {
        for (int i = 0; i < 100; ++i)
            m.Start(&Count, &c, 60000, 1);
    };
    std::thread a(starter), b(starter);
    a.join();
    b.join();
    EXPECT_FALSE(m.IsIdle());
    m.Cancel();
    EXPECT_TRUE(m.IsIdle());
    EXPECT_EQ(c.calls.load(), 0);
}

// The one timer thread sleeps toward the first deadline it knows of. A time-out armed
// later for an earlier time must wake it; one armed for a later time than a deadline that was
// cancelled meanwhile must still be found when the thread wakes for the cancelled one.
TEST(TimeoutMonitor, EachDeadlineFiresWhateverTheTimerSleepsToward)
{
    struct Case {
        uint32_t firstMs;
        bool keepFirst;
        uint32_t secondMs;
    } cases[] = {
        {60000, true, 20},  // earlier than the one it sleeps toward
        {30, false, 120},   // later than a cancelled one
        {120, false, 30},   // earlier than a cancelled one
    };
    for (const Case& c : cases) {
        Counter first, second;
        TimeoutMonitor a, b;
        a.Start(&Count, &first, c.firstMs);
        if (!c.keepFirst)
            a.Cancel();
        const auto begin = std::chrono::steady_clock::now();
        b.Start(&Count, &second, c.secondMs);
        ASSERT_TRUE(second.called.Wait()) << c.firstMs << " then " << c.secondMs;
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(c.secondMs));
        a.Cancel();
        EXPECT_EQ(first.calls.load(), 0);
    }
}

uint32_t Throw(void* arg)
{
    static_cast<Latch*>(arg)->Set();
    if (arg)
        throw Common::Error(1, 0x10001, "from a callback");
    return 0;
}

TEST(TimeoutMonitor, AnExceptionFromTheCallbackIsContained)
{
    Latch l;
    TimeoutMonitor m;
    m.Start(&Throw, &l, 0, 1);
    ASSERT_TRUE(l.Wait());
    m.Cancel();
    EXPECT_TRUE(m.IsIdle());
}

// Every monitor of a process is watched by one timer thread, which a forked child does not
// have: a monitor armed in the child after one was armed here still fires there.
TEST(TimeoutMonitor, FiresInAForkedChild)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a process with threads";
#endif
    Counter here;
    TimeoutMonitor m;
    m.Start(&Count, &here, 1);
    ASSERT_TRUE(here.called.Wait());
    m.Cancel();
    CommonTesting::ChildMemory child = CommonTesting::MemoryChild::Run(
        [] {
            Counter there;
            TimeoutMonitor inChild;
            inChild.Start(&Count, &there, 1);
            return there.called.Wait() ? there.calls.load() : -1;
        },
        20000);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.result, 1);
}

}  // namespace
