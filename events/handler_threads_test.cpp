// The handler threads of the event manager: at most 10 run at once and the 11th delivery
// waits for a free slot, also under a stream of short deliveries; Stop while every slot is
// taken returns once the running handlers end and starts no other; a dispatcher that is not
// running drops its calls.
#include "events/handler_threads.h"

#include "common/testing/latch.h"
#include "events/testing/manager_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using EventManagement::EventPtr;
using EventManagement::ThreadedDispatcher;

using EventsTesting::BlockingHandler;
using EventsTesting::Eventually;

EventPtr AnEvent() { return EventPtr(new EventManagement::Event); }

TEST(HandlerThreads, AtMostTenRunAndTheEleventhWaitsForAFreeSlot)
{
    ThreadedDispatcher dispatcher(10);
    dispatcher.Start();
    CommonTesting::Latch release;
    BlockingHandler handler(release);
    std::atomic<int> handedOut{0};
    std::thread feeder([&] {
        for (int i = 0; i < 11; ++i) {
            dispatcher.Dispatch(handler, AnEvent());
            ++handedOut;
        }
    });
    ASSERT_TRUE(Eventually([&] { return handler.calls == 10; }));
    // The eleventh call stays in its wait for a slot while the ten run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handedOut, 10);
    EXPECT_EQ(handler.calls, 10);
    EXPECT_EQ(dispatcher.Model().Running(), 10u);

    release.Set();
    feeder.join();
    ASSERT_TRUE(Eventually([&] { return handler.ended == 11; }));
    EXPECT_EQ(handler.highWater, 10);
    dispatcher.Stop();
    EXPECT_EQ(dispatcher.Model().Running(), 0u);
}

// A thread whose handler ended holds its slot until it has left the model's books: were it
// given back first, the next thread would start while the last still waited for the books,
// and under a stream of events the threads that had ended piled up without bound. Each
// handler sees at most the bound of threads on the books, its own among them.
TEST(HandlerThreads, AStreamOfShortDeliveriesStaysWithinTheBound)
{
    const uint32_t kBound = 2;
    const int kDeliveries = 3000;
    ThreadedDispatcher dispatcher(kBound);
    dispatcher.Start();
    struct Sampling : EventManagement::EventHandler {
        explicit Sampling(ThreadedDispatcher& d) : dispatcher(d) {}
        Common::Error Handle(const EventPtr&) override
        {
            const size_t now = dispatcher.Model().Running();
            std::lock_guard<std::mutex> hold(lock);
            highWater = std::max(highWater, now);
            ++calls;
            return Common::Error();
        }
        ThreadedDispatcher& dispatcher;
        std::mutex lock;
        size_t highWater = 0;
        int calls = 0;
    } handler(dispatcher);
    for (int i = 0; i < kDeliveries; ++i)
        dispatcher.Dispatch(handler, AnEvent());
    dispatcher.Stop();
    std::lock_guard<std::mutex> hold(handler.lock);
    EXPECT_EQ(handler.calls, kDeliveries);
    EXPECT_LE(handler.highWater, kBound);
}

TEST(HandlerThreads, StopWhileSaturatedWaitsForTheRunningAndStartsNoOther)
{
    ThreadedDispatcher dispatcher(10);
    dispatcher.Start();
    CommonTesting::Latch release;
    BlockingHandler handler(release);
    std::atomic<bool> eleventhReturned{false};
    std::thread feeder([&] {
        for (int i = 0; i < 11; ++i)
            dispatcher.Dispatch(handler, AnEvent());
        eleventhReturned = true;
    });
    ASSERT_TRUE(Eventually([&] { return handler.calls == 10; }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        dispatcher.Stop();
        stopped = true;
    });
    // The waiting call is let go at once, with nothing started for it.
    EXPECT_TRUE(Eventually([&] { return eleventhReturned.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped) << "Stop returned while handlers ran";

    release.Set();
    stopper.join();
    feeder.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(handler.ended, 10);
    EXPECT_EQ(handler.calls, 10) << "a handler started after Stop";

    // Stopped for good: Start again runs nothing.
    dispatcher.Start();
    dispatcher.Dispatch(handler, AnEvent());
    EXPECT_EQ(handler.calls, 10);
}

TEST(HandlerThreads, ADispatcherThatIsNotRunningDropsItsCalls)
{
    CommonTesting::Latch release;
    BlockingHandler handler(release);
    release.Set();
    ThreadedDispatcher dispatcher(10);
    dispatcher.Dispatch(handler, AnEvent());
    EXPECT_EQ(handler.calls, 0) << "before Start";

    dispatcher.Start();
    dispatcher.Dispatch(handler, AnEvent());
    EXPECT_TRUE(Eventually([&] { return handler.ended == 1; }));
    dispatcher.Stop();
    dispatcher.Dispatch(handler, AnEvent());
    EXPECT_EQ(handler.calls, 1) << "after Stop";
}

// A handler's failure, returned or thrown, stays on its thread.
TEST(HandlerThreads, AFailingHandlerLeavesTheOthersRunning)
{
    struct Failing : EventManagement::EventHandler {
        Common::Error Handle(const EventPtr&) override
        {
            ++calls;
            if (calls % 2)
                throw Common::Error(1, 0x00EE0042);
            return Common::Error(1, 0x00EE0043);
        }
        std::atomic<int> calls{0};
    } failing;
    ThreadedDispatcher dispatcher(10);
    dispatcher.Start();
    for (int i = 0; i < 4; ++i)
        dispatcher.Dispatch(failing, AnEvent());
    dispatcher.Stop();
    EXPECT_EQ(failing.calls, 4);
}

}  // namespace
