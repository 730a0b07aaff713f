// The event queue pump: handing batches to the handler through its failures, stopping it
// before it started, while a fetch waits and while the handler works, over a scripted
// queue source; and over the real event manager's queue.
#include "logs/queue_tube.h"

#include "common/testing/latch.h"
#include "events/testing/manager_support.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using LogViewManagement::QueueTube;
using EventManagement::Event;
using EventManagement::EventList;

constexpr uint32_t kQueue = 7;
constexpr uint32_t kCancelled = 0x84000a;

Event Numbered(uint32_t n)
{
    Event e;
    e.Type = 4;
    e.SubType = n;
    return e;
}

// A queue source that hands out the batches it was given, in order, and then lets a fetch
// wait until a release. A release ends the fetch waiting at that moment and no later one,
// so a pump that goes on fetching after its release waits until Shutdown.
class ScriptedQueue : public EventManagement::EventAccumulator {
public:
    Common::Error AbsorbQueue(uint32_t id, EventList& events) override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        ids.push_back(id);
        if (!batches.empty()) {
            events = batches.front();
            batches.pop_front();
            return Common::Error();
        }
        if (fetchFailure.IsFailure())
            return fetchFailure;
        const uint64_t releasesBefore = m_releases;
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_releases != releasesBefore || m_shutdown; });
        --m_waiting;
        return Common::Error(1, kCancelled);
    }
    Common::Error CancelQueueAbsorbing(uint32_t id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        released.push_back(id);
        if (m_waiting > 0)
            ++m_releases;
        m_changed.notify_all();
        return releaseResult;
    }
    Common::Error CreateQueue(uint32_t, uint32_t&) override { return Common::Error(); }
    Common::Error DestroyQueue(uint32_t) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }

    // True once a fetch waits, within the limit.
    bool WaitForWaitingFetch(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_waiting > 0; });
    }
    bool WaitForRelease(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return !released.empty(); });
    }
    // Ends every wait, now and later, so that a pump that did not stop cannot outlive a test.
    void Shutdown()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_shutdown = true;
        m_changed.notify_all();
    }

    std::deque<EventList> batches;
    Common::Error fetchFailure;
    Common::Error releaseResult;
    std::vector<uint32_t> ids, released;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    uint64_t m_releases = 0;
    bool m_shutdown = false;
};

// Records every event; fails the events of chosen SubTypes by result or by throwing, and
// can hold the first event until it is let go.
class Handler : public EventsTesting::RecordingHandler {
public:
    Common::Error Handle(const EventManagement::EventPtr& event) override
    {
        Common::Error result = EventsTesting::RecordingHandler::Handle(event);
        if (holdFirst && !entered.IsSet()) {
            entered.Set();
            letGo.Wait();
        }
        if (event->SubType == throwFor)
            throw Common::Error(1, 0xB30099);
        if (event->SubType == failFor)
            return Common::Error(1, 0xB30098);
        return result;
    }
    std::vector<uint32_t> SubTypes()
    {
        std::vector<uint32_t> seen;
        for (const EventManagement::EventPtr& e : Events())
            seen.push_back(e->SubType);
        return seen;
    }

    uint32_t failFor = 0, throwFor = 0;
    bool holdFirst = false;
    CommonTesting::Latch entered, letGo;
};

class QueueTubeTest : public ::testing::Test {
protected:
    void SetUp() override { tube.reset(new QueueTube(&source, kQueue, &handler)); }
    void TearDown() override
    {
        // Whatever a failed case left waiting ends here, before the pump goes.
        source.Shutdown();
        handler.letGo.Set();
        if (stopping.valid())
            stopping.wait();
        tube.reset();
    }
    // Runs the step on another thread; true when it returned success within the limit.
    bool EndsWithin(std::function<Common::Error()> step)
    {
        stopping = std::async(std::launch::async, step);
        return stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready && stopping.get().IsSuccess();
    }
    bool StopsWithin()
    {
        return EndsWithin([this] { return tube->Stop(); });
    }

    ScriptedQueue source;
    Handler handler;
    std::unique_ptr<QueueTube> tube;
    std::future<Common::Error> stopping;
};

TEST_F(QueueTubeTest, StopBeforeStartSucceedsAndChangesNothing)
{
    EXPECT_TRUE(tube->Stop().IsSuccess());
    EXPECT_FALSE(tube->IsRunning());
    EXPECT_TRUE(source.released.empty()) << "nothing to release";
    EXPECT_TRUE(source.ids.empty());
}

TEST_F(QueueTubeTest, AHandlerFailureDoesNotStopTheBatch)
{
    source.batches = {EventList{Numbered(1), Numbered(2), Numbered(3)}, EventList{Numbered(4)}};
    handler.failFor = 1;
    handler.throwFor = 2;
    ASSERT_TRUE(tube->Start().IsSuccess());
    EXPECT_TRUE(tube->IsRunning());
    ASSERT_TRUE(handler.WaitFor(4));
    ASSERT_TRUE(source.WaitForWaitingFetch());
    EXPECT_EQ(handler.SubTypes(), (std::vector<uint32_t>{1, 2, 3, 4}));

    ASSERT_TRUE(StopsWithin());
    EXPECT_FALSE(tube->IsRunning());
    EXPECT_EQ(source.ids, (std::vector<uint32_t>{kQueue, kQueue, kQueue}));
    EXPECT_EQ(source.released, std::vector<uint32_t>{kQueue});
}

TEST_F(QueueTubeTest, StopWhileAFetchWaitsReturnsOnceTheReleaseEndsIt)
{
    ASSERT_TRUE(tube->Start().IsSuccess());
    ASSERT_TRUE(source.WaitForWaitingFetch());
    ASSERT_TRUE(StopsWithin());
    EXPECT_FALSE(tube->IsRunning());
    EXPECT_TRUE(handler.Events().empty());
    EXPECT_TRUE(tube->Stop().IsSuccess()) << "a second stop does nothing";
    EXPECT_EQ(source.released.size(), 1u);
}

TEST_F(QueueTubeTest, StopWhileTheHandlerWorksEndsThePumpBeforeItsNextFetch)
{
    // The release finds no fetch to end: the pump must see the stop by itself.
    source.batches = {EventList{Numbered(1), Numbered(2)}};
    handler.holdFirst = true;
    ASSERT_TRUE(tube->Start().IsSuccess());
    ASSERT_TRUE(handler.entered.Wait());
    stopping = std::async(std::launch::async, [this] { return tube->Stop(); });
    ASSERT_TRUE(source.WaitForRelease());
    handler.letGo.Set();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop hangs";
    EXPECT_TRUE(stopping.get().IsSuccess());
    EXPECT_EQ(handler.SubTypes(), (std::vector<uint32_t>{1, 2})) << "the batch in hand is finished";
    EXPECT_EQ(source.ids.size(), 1u) << "fetched after the stop";
}

TEST_F(QueueTubeTest, AFailedFetchOrReleaseEndsThePumpAndTheStopStillSucceeds)
{
    source.batches = {EventList{Numbered(1)}};
    source.fetchFailure = Common::Error(1, 0x840009);
    source.releaseResult = Common::Error(1, 0x840009);
    ASSERT_TRUE(tube->Start().IsSuccess());
    ASSERT_TRUE(handler.WaitFor(1));
    ASSERT_TRUE(StopsWithin());
    EXPECT_EQ(source.ids.size(), 2u);
    EXPECT_FALSE(tube->IsRunning());
}

TEST_F(QueueTubeTest, DestroyingARunningPumpStopsIt)
{
    ASSERT_TRUE(tube->Start().IsSuccess());
    ASSERT_TRUE(tube->Start().IsSuccess()) << "a second start keeps the one thread";
    ASSERT_TRUE(source.WaitForWaitingFetch());
    ASSERT_TRUE(EndsWithin([this] {
        tube.reset();
        return Common::Error();
    }));
    EXPECT_EQ(source.released, std::vector<uint32_t>{kQueue});
    EXPECT_EQ(source.ids.size(), 1u);
}

TEST(QueueTubeOverTheEventManager, DrainsTheComponentsQueueInOrderAndStops)
{
    Handler handler;
    EventsTesting::ListedEventManager events;
    EventManagement::EventManagerImpl* manager = events.manager;
    uint32_t queue = 0;
    ASSERT_TRUE(manager->CreateQueue(0, queue).IsSuccess());
    QueueTube tube(manager, queue, &handler);
    std::future<Common::Error> stopping;
    // Goes first: the manager's end (its queues destroyed) wakes a pump or a stop that a
    // failed case left waiting, while the manager is still there for the pump's own stop.
    struct EndFirst {
        EventsTesting::ListedEventManager& events;
        ~EndFirst() { events.End(); }
    } endFirst{events};

    ASSERT_TRUE(tube.Start().IsSuccess());
    for (uint32_t n = 1; n <= 5; ++n)
        ASSERT_TRUE(manager->Dispatch(boost::make_shared<Event>(Numbered(n))).IsSuccess());
    ASSERT_TRUE(handler.WaitFor(5));
    EXPECT_EQ(handler.SubTypes(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(EventsTesting::Eventually([&] { return manager->WaitingAbsorbers() == 1; }));
    stopping = std::async(std::launch::async, [&tube] { return tube.Stop(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stopping.get().IsSuccess());
    EXPECT_EQ(manager->QueueCount(), 1u) << "the queue stays";
}

}  // namespace
