// The multi-event with real threads. A thread that is to be blocked in Wait is checked by
// its state in /proc (asleep), never by a sleep of the test; every wait is bounded.
#include "core/zul/multi_event.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

const milliseconds kLimit(10000);
// An id no case uses, signalled to release a thread a failed case left waiting.
const uint32_t kRelease = 0xFFFFu;

// A thread that calls Wait once.
class WaitingThread {
public:
    explicit WaitingThread(ZUL::MultiEvent& event) : m_event(event)
    {
        m_result = m_promise.get_future().share();
        m_thread = std::thread([this] {
            m_tid = ::gettid();
            m_promise.set_value(m_event.Wait());
        });
    }
    // A thread still waiting is released, so that it can be joined.
    ~WaitingThread()
    {
        while (m_result.wait_for(milliseconds(10)) != std::future_status::ready)
            m_event.Signal(kRelease);
        m_thread.join();
    }

    // True once the thread sleeps: it is in Wait, past the pending ids, on its own event.
    bool Blocked()
    {
        auto until = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (m_result.wait_for(milliseconds(0)) == std::future_status::ready)
                return false;
            if (m_tid != 0 && State() == 'S')
                return true;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }
    // The id Wait returned, when it returns within `limit`.
    std::optional<uint32_t> Result(milliseconds limit = kLimit)
    {
        if (m_result.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return m_result.get();
    }
    bool Returned() { return m_result.wait_for(milliseconds(0)) == std::future_status::ready; }

private:
    // The scheduler state letter of the thread: /proc/self/task/TID/stat, after "(name) ".
    char State()
    {
        std::ifstream in("/proc/self/task/" + std::to_string(m_tid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    }

    ZUL::MultiEvent& m_event;
    std::promise<uint32_t> m_promise;
    std::shared_future<uint32_t> m_result;
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
};

TEST(MultiEvent, SignalWithoutWaiterIsTakenByOneWait)
{
    ZUL::MultiEvent event;
    event.Signal(5);
    EXPECT_TRUE(event.IsSignaled(5));
    EXPECT_EQ(event.Wait(), 5u);
    EXPECT_FALSE(event.IsSignaled(5));

    WaitingThread second(event);
    ASSERT_TRUE(second.Blocked());
    EXPECT_FALSE(second.Returned());
    event.Signal(9);
    EXPECT_EQ(second.Result(), 9u);
    // Handed to the waiter, the id was never pending.
    EXPECT_FALSE(event.IsSignaled(9));
}

TEST(MultiEvent, SmallestPendingIdComesFirst)
{
    ZUL::MultiEvent event;
    event.Signal(7);
    event.Signal(3);
    event.Signal(7);  // once pending is pending
    EXPECT_EQ(event.Wait(), 3u);
    EXPECT_EQ(event.Wait(), 7u);
    EXPECT_FALSE(event.IsSignaled(7));
}

TEST(MultiEvent, ManualIdStaysPendingUntilReset)
{
    ZUL::MultiEvent event;
    event.AddEvent(1);
    event.Signal(4);
    event.Signal(1);
    // Every Wait returns the manual id; the smaller one wins over the ordinary id.
    EXPECT_EQ(event.Wait(), 1u);
    EXPECT_EQ(event.Wait(), 1u);
    EXPECT_TRUE(event.IsSignaled(1));
    event.ResetEvent(1);
    EXPECT_FALSE(event.IsSignaled(1));
    EXPECT_EQ(event.Wait(), 4u);

    WaitingThread waiter(event);
    ASSERT_TRUE(waiter.Blocked());
    event.ResetEvent(1);  // resetting what is not pending changes nothing
    EXPECT_FALSE(waiter.Returned());
}

TEST(MultiEvent, OneSignalWakesOnlyTheLongestWaiter)
{
    ZUL::MultiEvent event;
    WaitingThread first(event);
    ASSERT_TRUE(first.Blocked());
    WaitingThread second(event);
    ASSERT_TRUE(second.Blocked());

    event.Signal(4);
    EXPECT_EQ(first.Result(), 4u);
    ASSERT_TRUE(second.Blocked());
    EXPECT_FALSE(event.IsSignaled(4));
    event.Signal(6);
    EXPECT_EQ(second.Result(), 6u);
}

TEST(MultiEvent, ManualSignalWakesEveryWaiter)
{
    ZUL::MultiEvent event;
    event.AddEvent(0);
    WaitingThread first(event);
    ASSERT_TRUE(first.Blocked());
    WaitingThread second(event);
    ASSERT_TRUE(second.Blocked());

    event.Signal(0);
    EXPECT_EQ(first.Result(), 0u);
    EXPECT_EQ(second.Result(), 0u);
    EXPECT_TRUE(event.IsSignaled(0));
    EXPECT_EQ(event.Wait(), 0u);
}

// Producers and consumers at once: every ordinary id signalled is returned exactly once.
TEST(MultiEvent, EveryIdReachesExactlyOneWaiterUnderContention)
{
    const uint32_t kProducers = 4, kConsumers = 4, kPerProducer = 500;
    ZUL::MultiEvent event;
    std::vector<std::vector<uint32_t>> taken(kConsumers);
    std::atomic<uint32_t> done{0};
    std::vector<std::thread> threads;
    for (uint32_t c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            for (uint32_t i = 0; i < kProducers * kPerProducer / kConsumers; ++i)
                taken[c].push_back(event.Wait());
            ++done;
        });
    for (uint32_t p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i)
                event.Signal(1000 + p * kPerProducer + i);
        });

    auto until = std::chrono::steady_clock::now() + kLimit;
    while (done < kConsumers && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(done.load(), kConsumers);
    // A consumer left waiting by a lost id is released so the threads can be joined.
    for (uint32_t c = done; c < kConsumers; ++c)
        for (uint32_t i = 0; i < kProducers * kPerProducer; ++i)
            event.Signal(kRelease + 1 + i);
    for (std::thread& t : threads)
        t.join();

    std::multiset<uint32_t> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    std::multiset<uint32_t> expected;
    for (uint32_t id = 1000; id < 1000 + kProducers * kPerProducer; ++id)
        expected.insert(id);
    EXPECT_TRUE(all == expected);
}

}  // namespace
