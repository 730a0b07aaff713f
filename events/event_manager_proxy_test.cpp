// The event manager proxy against a peer in the test process: an access point whose
// connections are real socket pairs served by the event manager's stub over a fake manager
// with blocking queues (and the stubs that an access point's connect needs). The remote
// calls, one remote queue per subscribed Type, the order of Cancel and Destroy, a peer that
// never answers them, and a peer that is gone.
#include "events/event_manager_proxy.h"

#include "binding/testing/served_connector.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "platform/state_dir.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace EventManagement;
using namespace std::chrono_literals;

// Used both in the fake's answers and in the expectations, so a match shows that the remote text
// came back unaltered.
const char kAbsorbNotFound[] = "Absorb queue failed: queue not found.";
const char kCancelNotFound[] = "Failed to cancel queue absorbing: queue not found.";
constexpr uint32_t kAbsorbCancelled = 0x84000a;
constexpr uint32_t kPeerGone = 0xAD0099;

// The far end's event manager: queues that AbsorbQueue waits on, every call noted in order
// ("Create 5", "Absorb 1", "Cancel 1", "Destroy 1", "Dispatch"). It can fail the next
// CreateQueue, leave Cancel and Destroy unanswered, or fail everything as a manager that is
// going away. Every wait of its own is bounded.
class RemoteManager : public EventManager {
public:
    // The binding's five methods do not include Subscribe, Unsubscribe and ConsumeQueue, so these
    // only satisfy the interface.
    Common::Error Subscribe(uint32_t, EventHandler&) override { return Common::Error(); }
    Common::Error Unsubscribe(uint32_t, EventHandler&) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventHandler&) override { return Common::Error(); }

    Common::Error Dispatch(const EventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Note("Dispatch");
        dispatched.push_back(*event);
        return Common::Error();
    }
    Common::Error CreateQueue(uint32_t type, uint32_t& id) override
    {
        // The call is noted before it may fail, so a refused creation still shows in Calls. A
        // refusal uses up no id: after one failure, the next queue is still number 1.
        std::lock_guard<std::mutex> hold(m_lock);
        Note("Create " + std::to_string(type));
        if (m_failCreates > 0) {
            --m_failCreates;
            return Common::Error(1, 0x840099, "no queue today");
        }
        id = ++m_lastId;
        m_queues[id];
        return Common::Error();
    }
    // Noted before the hold, so a test can see that the request arrived even while it stays
    // unanswered. Erasing the queue wakes an absorb waiting on it, which then reports that the
    // queue is not found.
    Common::Error DestroyQueue(uint32_t id) override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        Note("Destroy " + std::to_string(id));
        HoldIfAsked(hold);
        if (m_queues.erase(id) == 0)
            return Common::Error(1, 1, "Destroy queue failed: queue not found.");
        m_changed.notify_all();
        return Common::Error();
    }
    Common::Error AbsorbQueue(uint32_t id, EventList& events) override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        Note("Absorb " + std::to_string(id));
        // The queue is looked up afresh at each wake-up: the wait gives up the lock, so
        // DestroyQueue may erase the entry meanwhile and an iterator kept from before would
        // dangle.
        m_changed.wait_for(hold, 20s, [&] {
            auto q = m_queues.find(id);
            return m_gone || m_released || q == m_queues.end() || q->second.cancelled || !q->second.events.empty();
        });
        // Tested before the queue, so events already pushed stay there and can be absorbed once
        // SetGone(false) is called.
        if (m_gone)
            return Common::Error(1, kPeerGone, "the manager is going away");
        auto q = m_queues.find(id);
        if (q == m_queues.end())
            return Common::Error(1, 1, kAbsorbNotFound);
        // Events win over a cancel: a queue with both hands over its events and keeps the flag,
        // and the next absorb that finds it empty ends at once and clears it. An absorb ended by
        // Release or by the 20 s limit comes through here too.
        if (q->second.events.empty()) {
            q->second.cancelled = false;
            return Common::Error(1, kAbsorbCancelled, "absorbing cancelled");
        }
        events.assign(q->second.events.begin(), q->second.events.end());
        q->second.events.clear();
        return Common::Error();
    }
    Common::Error CancelQueueAbsorbing(uint32_t id) override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        Note("Cancel " + std::to_string(id));
        HoldIfAsked(hold);
        auto q = m_queues.find(id);
        if (q == m_queues.end())
            return Common::Error(1, 1, kCancelNotFound);
        // The flag stays set when no absorb is waiting, so a pull that arrives after its cancel
        // still ends instead of blocking.
        q->second.cancelled = true;
        m_changed.notify_all();
        return Common::Error();
    }

    // Adds an event directly, without the binding and without a noted call. An id that does not
    // exist yet gets a queue here, so tests push only to ids that CreateQueue has handed out.
    void Push(uint32_t id, const Event& event)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queues[id].events.push_back(event);
        m_changed.notify_all();
    }
    void FailNextCreate()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_failCreates;
    }
    // Cancel and Destroy wait (until Release) without answering.
    void HoldStops()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_holdStops = true;
    }
    // Wakes a waiting absorb at once, which then fails with kPeerGone; later absorbs fail without
    // waiting until this is set back to false.
    void SetGone(bool gone)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_gone = gone;
        m_changed.notify_all();
    }
    // Ends every wait, for the end of a test.
    void Release()
    {
        // m_released is not reset, so from here on an absorb of an empty queue returns immediately
        // instead of waiting.
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_holdStops = false;
        m_changed.notify_all();
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // Takes the lock through Calls, so it must not be called with m_lock held: the mutex is not
    // recursive.
    size_t Count(const std::string& call)
    {
        size_t n = 0;
        for (const std::string& c : Calls())
            n += c == call;
        return n;
    }
    // Waits (bounded) until the call has been noted `times` times.
    bool WaitFor(const std::string& call, size_t times = 1)
    {
        // Counts in m_calls directly because the predicate runs with the lock held, where Count
        // would deadlock. Calls noted before the wait began count as well.
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, 10s, [&] {
            size_t n = 0;
            for (const std::string& c : m_calls)
                n += c == call;
            return n >= times;
        });
    }

    // Tests read this without the lock, so only after the synchronous Dispatch has returned.
    std::vector<Event> dispatched;

private:
    struct Queue {
        std::vector<Event> events;
        bool cancelled = false;
    };
    // The caller must hold m_lock. The notification is what lets WaitFor see the new call.
    void Note(const std::string& call)
    {
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    // The wait gives up the lock, so absorbs and the test's own queries go on while a stop is
    // held. It ends on m_released, not on m_holdStops, and after 20 s the held call carries on as
    // usual.
    void HoldIfAsked(std::unique_lock<std::mutex>& hold)
    {
        if (m_holdStops)
            m_changed.wait_for(hold, 20s, [&] { return m_released; });
    }

    std::mutex m_lock;
    // Shared by waiting absorbs, held stops and WaitFor, each with its own condition; hence
    // notify_all, since notify_one could wake a waiter that has nothing to do.
    std::condition_variable m_changed;
    std::map<uint32_t, Queue> m_queues;
    std::vector<std::string> m_calls;
    // Incremented before use: the first queue is 1, and numbers of destroyed queues are not given
    // out again.
    uint32_t m_lastId = 0;
    int m_failCreates = 0;
    bool m_holdStops = false;
    bool m_gone = false;
    bool m_released = false;
};

// What the handlers received, in order: the handler's name and the event object.
class Deliveries {
public:
    // Keeps the pointer rather than a copy, so a test can tell whether two handlers were given the
    // same object. Called on binding threads while the test thread reads, hence the lock.
    void Add(const std::string& name, const EventPtr& event)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back({name, event});
        m_changed.notify_all();
    }
    // True once at least n deliveries have arrived; it does not show that no more will follow.
    bool WaitForCount(size_t n)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, 10s, [&] { return m_seen.size() >= n; });
    }
    std::vector<std::pair<std::string, EventPtr>> Seen()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, EventPtr>> m_seen;
};

class NamedHandler : public EventHandler {
public:
    NamedHandler(std::string name, Deliveries& deliveries) : m_name(std::move(name)), m_deliveries(deliveries) {}
    Common::Error Handle(const EventPtr& event) override
    {
        m_deliveries.Add(m_name, event);
        return Common::Error();
    }

private:
    std::string m_name;
    Deliveries& m_deliveries;
};

Event MakeEvent(uint32_t type, uint32_t subType, const std::u16string& message = u"")
{
    Event e;
    e.Type = type;
    e.SubType = subType;
    e.Message = message;
    return e;
}

class Proxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("event-proxy-"));
        Platform::SetStateDirectory(m_dir.Path());
        // The access point takes ownership through the unique_ptr below; the raw pointer is kept
        // to steer the connector and is valid only while the access point lives.
        connector = new BindingTesting::ServedConnector;
        connector->Serve(kEventManagerId, 1, &m_stub);
        auto point = boost::make_shared<Binding::AccessPointImpl>(35, std::unique_ptr<Binding::Connector>(connector),
                                                                  nullptr);
        ASSERT_NO_THROW(point->Connect());
        access = point;
        proxy.reset(new EventManager_ProxyImpl(access));
    }
    void TearDown() override
    {
        // Releasing first lets held or waiting remote calls answer, so stopping the queues does
        // not run into their time limits. The proxy goes next, since it still sends Cancel and
        // Destroy through the access point.
        remote.Release();
        proxy.reset();
        access.reset();
    }

    RemoteManager remote;
    Deliveries deliveries;
    BindingTesting::ServedConnector* connector = nullptr;
    boost::shared_ptr<Binding::AccessPoint> access;
    std::unique_ptr<EventManager_ProxyImpl> proxy;

private:
    CommonTesting::TempDir m_dir;
    // Points to remote, which is declared earlier and therefore destroyed later.
    EventManagerComponentStubImpl m_stub{&remote};
};

TEST_F(Proxy, RemoteOperationsCarryTheirArgumentsAndTheRemoteResult)
{
    uint32_t id = 0;
    ASSERT_TRUE(proxy->CreateQueue(5, id).IsSuccess());
    EXPECT_EQ(id, 1u);

    // The text has a character outside ASCII, so the comparison by value also covers its encoding
    // on the way.
    EventPtr sent = boost::make_shared<Event>(MakeEvent(5, 2, u"über"));
    ASSERT_TRUE(proxy->Dispatch(sent).IsSuccess());
    ASSERT_EQ(remote.dispatched.size(), 1u);
    EXPECT_EQ(remote.dispatched[0], *sent);

    // Both events are queued before the absorb, so it returns without waiting and must give them
    // in the order they were pushed.
    remote.Push(id, MakeEvent(5, 1));
    remote.Push(id, MakeEvent(5, 3));
    EventList absorbed;
    ASSERT_TRUE(proxy->AbsorbQueue(id, absorbed).IsSuccess());
    ASSERT_EQ(absorbed.size(), 2u);
    EXPECT_EQ(absorbed.front().SubType, 1u);
    EXPECT_EQ(absorbed.back().SubType, 3u);

    // The remote errors come back as they are.
    const struct {
        const char* name;
        std::function<Common::Error()> call;
        const char* text;
    } unknown[] = {
        {"AbsorbQueue", [&] { EventList l; return proxy->AbsorbQueue(99, l); }, kAbsorbNotFound},
        {"CancelQueueAbsorbing", [&] { return proxy->CancelQueueAbsorbing(99); }, kCancelNotFound},
        {"DestroyQueue", [&] { return proxy->DestroyQueue(99); }, "Destroy queue failed: queue not found."},
    };
    for (const auto& c : unknown) {
        const Common::Error e = c.call();
        EXPECT_EQ(e.Code(), 1u) << c.name;
        EXPECT_EQ(Common::WideToUtf8(e.Text()), c.text) << c.name;
    }
    ASSERT_TRUE(proxy->DestroyQueue(id).IsSuccess());
    // The full list can be compared because nothing is subscribed: no background pull adds an
    // Absorb at an unpredictable place.
    EXPECT_EQ(remote.Calls(), std::vector<std::string>({"Create 5", "Dispatch", "Absorb 1", "Absorb 99", "Cancel 99",
                                                        "Destroy 99", "Destroy 1"}));
}

TEST_F(Proxy, HandlersOfOneTypeShareOneRemoteQueueAndTheLastOneCancelsThenDestroysIt)
{
    NamedHandler first("first", deliveries), second("second", deliveries);
    ASSERT_TRUE(proxy->Subscribe(5, first).IsSuccess());
    ASSERT_TRUE(proxy->Subscribe(5, second).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));
    EXPECT_EQ(remote.Count("Create 5"), 1u);

    remote.Push(1, MakeEvent(5, 2, u"one"));
    ASSERT_TRUE(deliveries.WaitForCount(2));
    auto seen = deliveries.Seen();
    EXPECT_EQ(seen[0].first, "first");
    EXPECT_EQ(seen[1].first, "second");
    // Compares pointers: both handlers get the same event object, not a copy each.
    EXPECT_EQ(seen[0].second, seen[1].second);
    EXPECT_EQ(seen[0].second->Message, u"one");

    // One handler left: the pull goes on.
    ASSERT_TRUE(proxy->Unsubscribe(5, first).IsSuccess());
    EXPECT_EQ(remote.Count("Cancel 1"), 0u);
    remote.Push(1, MakeEvent(5, 2, u"two"));
    ASSERT_TRUE(deliveries.WaitForCount(3));
    EXPECT_EQ(deliveries.Seen()[2].first, "second");

    ASSERT_TRUE(proxy->Unsubscribe(5, second).IsSuccess());
    // The pull under way was sent before the cancel, but on a call of its own: the remote
    // manager may take it before or after the cancel.
    std::vector<std::string> calls = remote.Calls();
    // With the pulls taken out, the order is fixed: Create 5, Absorb 1, Cancel 1, Absorb 1,
    // Destroy 1 becomes Create 5, Cancel 1, Destroy 1.
    calls.erase(std::remove(calls.begin(), calls.end(), "Absorb 1"), calls.end());
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Cancel 1");
    EXPECT_EQ(calls.back(), "Destroy 1");

    // The Type starts afresh with a new queue.
    ASSERT_TRUE(proxy->Subscribe(5, first).IsSuccess());
    EXPECT_EQ(remote.Count("Create 5"), 2u);
    EXPECT_TRUE(remote.WaitFor("Absorb 2"));
}

TEST_F(Proxy, AHandlerSubscribedTwiceGetsEachEventTwiceAndUnknownUnsubscribesChangeNothing)
{
    NamedHandler twice("twice", deliveries), stranger("stranger", deliveries);
    ASSERT_TRUE(proxy->Subscribe(0, twice).IsSuccess());
    ASSERT_TRUE(proxy->Subscribe(0, twice).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));
    // Taken once the pull is waiting at the far end. The loop sends nothing more until an event
    // arrives, so any increase would come from the two unsubscribes.
    const size_t callsBefore = remote.Calls().size();
    EXPECT_TRUE(proxy->Unsubscribe(4, twice).IsSuccess());
    EXPECT_TRUE(proxy->Unsubscribe(0, stranger).IsSuccess());
    EXPECT_EQ(remote.Calls().size(), callsBefore);

    // An event of Type 9 in the queue of Type 0 is still delivered: the handlers get whatever the
    // queue gives, with no check of the event's own Type.
    remote.Push(1, MakeEvent(9, 9));
    ASSERT_TRUE(deliveries.WaitForCount(2));
    // Removes one of the two subscriptions, so the queue lives on and the next event is delivered
    // once: two deliveries become three, not four.
    ASSERT_TRUE(proxy->Unsubscribe(0, twice).IsSuccess());
    EXPECT_EQ(remote.Count("Cancel 1"), 0u);
    remote.Push(1, MakeEvent(9, 10));
    ASSERT_TRUE(deliveries.WaitForCount(3));
    EXPECT_EQ(deliveries.Seen()[2].second->SubType, 10u);
}

TEST_F(Proxy, AFailedCreateQueueIsReturnedAndTheNextSubscribeTriesAgain)
{
    NamedHandler handler("h", deliveries);
    remote.FailNextCreate();
    const Common::Error e = proxy->Subscribe(5, handler);
    EXPECT_EQ(e.Code(), 0x840099u);
    // No Absorb follows the failed creation, so no pull was started for a queue that does not
    // exist.
    EXPECT_EQ(remote.Calls(), std::vector<std::string>({"Create 5"}));
    ASSERT_TRUE(proxy->Subscribe(5, handler).IsSuccess());
    EXPECT_EQ(remote.Count("Create 5"), 2u);
    EXPECT_TRUE(remote.WaitFor("Absorb 1"));
}

TEST_F(Proxy, ConsumeQueueHandsOverWhatOneAbsorbGives)
{
    NamedHandler handler("h", deliveries);
    uint32_t id = 0;
    ASSERT_TRUE(proxy->CreateQueue(3, id).IsSuccess());
    remote.Push(id, MakeEvent(3, 1));
    remote.Push(id, MakeEvent(3, 2));
    ASSERT_TRUE(proxy->ConsumeQueue(id, handler).IsSuccess());
    // Read without waiting, because ConsumeQueue calls the handler on this thread before it
    // returns.
    auto seen = deliveries.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second->SubType, 1u);
    EXPECT_EQ(seen[1].second->SubType, 2u);

    const Common::Error e = proxy->ConsumeQueue(77, handler);
    EXPECT_EQ(Common::WideToUtf8(e.Text()), kAbsorbNotFound);
    EXPECT_EQ(deliveries.Seen().size(), 2u);
}

TEST_F(Proxy, DestroyingTheProxyStopsEveryTypeInAscendingOrder)
{
    NamedHandler handler("h", deliveries);
    // Subscribed in descending order on purpose: Type 7 gets queue 1 and Type 3 queue 2, so
    // stopping by Type differs from stopping by age or queue number.
    ASSERT_TRUE(proxy->Subscribe(7, handler).IsSuccess());
    ASSERT_TRUE(proxy->Subscribe(3, handler).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));
    ASSERT_TRUE(remote.WaitFor("Absorb 2"));
    proxy.reset();
    std::vector<std::string> stops;
    // Only the stops are compared; how many absorbs were noted, and where, depends on timing.
    for (const std::string& c : remote.Calls())
        if (c.rfind("Cancel", 0) == 0 || c.rfind("Destroy", 0) == 0)
            stops.push_back(c);
    // Queue 2 is Type 3's.
    EXPECT_EQ(stops, std::vector<std::string>({"Cancel 2", "Destroy 2", "Cancel 1", "Destroy 1"}));
}

TEST_F(Proxy, APeerThatNeverAnswersCancelOrDestroyDoesNotHoldTheUnsubscribe)
{
    NamedHandler handler("h", deliveries);
    ASSERT_TRUE(proxy->Subscribe(5, handler).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));
    remote.HoldStops();
    CommonTesting::Latch done;
    // Runs on its own thread so that an Unsubscribe that hangs shows as a failed expectation after
    // 5 s.
    std::thread unsubscriber([&] {
        proxy->Unsubscribe(5, handler);
        done.Set();
    });
    // Each of the two steps is given 500 ms; without the bound the call would wait for the
    // peer's 20 s.
    const bool returned = done.Wait(5s);
    // Released before the join, so that the thread ends even if the Unsubscribe is still waiting.
    // The outcome was already taken in returned.
    remote.Release();
    unsubscriber.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(remote.Count("Cancel 1"), 1u);
    // Waits instead of counting, since the caller may have given up on the request before the far
    // end noted it.
    EXPECT_TRUE(remote.WaitFor("Destroy 1"));
}

TEST_F(Proxy, APeerThatIsGoneIsAskedLessAndLessOftenAndTheFailuresAreLoggedOnce)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    NamedHandler handler("h", deliveries);
    ASSERT_TRUE(proxy->Subscribe(5, handler).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));

    // The outstanding absorb fails, and no connection can be made any more.
    connector->Refuse(true);
    const int connectsBefore = connector->Connects();
    remote.SetGone(true);
    std::this_thread::sleep_for(2s);
    const int attempts = connector->Connects() - connectsBefore;
    // 100, 200, 400 and 800 ms apart: four within the 2 s (fewer on a slow machine);
    // without the back-off it would be thousands.
    EXPECT_GE(attempts, 2);
    // Counted from the failed absorb, the retries fall at about 100, 300, 700 and 1500 ms, and the
    // next would come at 3100 ms. The upper limit leaves some slack.
    EXPECT_LE(attempts, 6);
    // Two kinds of failure (the failed absorb, the refused connects): one line each.
    size_t lines = 0;
    // The text filter keeps other warnings out of the count. The error changes twice, from none to
    // kPeerGone and then to the refused connection; the repeated refusals add no line.
    for (const auto& entry : sink->Errors())
        if (entry.level == Common::Trace::kWarning &&
            Common::WideToUtf8(entry.error.Text()).find("remote event queue") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 2u);
    EXPECT_TRUE(sink->LoggedCode(kPeerGone));
    EXPECT_TRUE(sink->LoggedCode(Binding::ErrorCode::kConnectorInterrupted));

    // Back again: the pull resumes within the longest delay.
    remote.SetGone(false);
    connector->Refuse(false);
    // The event waits in queue 1 until the next retry, about a second away by the delays above and
    // well within the 10 s of WaitForCount.
    remote.Push(1, MakeEvent(5, 4));
    ASSERT_TRUE(deliveries.WaitForCount(1));
    EXPECT_EQ(deliveries.Seen()[0].second->SubType, 4u);
}

// A handler that is inside Handle until told to go on.
class BlockingHandler : public EventHandler {
public:
    Common::Error Handle(const EventPtr&) override
    {
        // Signalled before blocking, so a test that has waited for entered knows the delivery is
        // under way.
        entered.Set();
        goOn.Wait();
        return Common::Error();
    }
    CommonTesting::Latch entered, goOn;
};

TEST_F(Proxy, UnsubscribingWhileAHandlerRunsWaitsForItAndEndsThePull)
{
    BlockingHandler handler;
    ASSERT_TRUE(proxy->Subscribe(5, handler).IsSuccess());
    ASSERT_TRUE(remote.WaitFor("Absorb 1"));
    remote.Push(1, MakeEvent(5, 1));
    ASSERT_TRUE(handler.entered.Wait());
    CommonTesting::Latch done;
    std::thread unsubscriber([&] {
        proxy->Unsubscribe(5, handler);
        done.Set();
    });
    // The completion in flight holds the queue: the unsubscribe waits for it.
    EXPECT_FALSE(done.Wait(100ms));
    handler.goOn.Set();
    EXPECT_TRUE(done.Wait(10s));
    unsubscriber.join();
    // Counted without waiting: here the stops are answered, so both were noted before Unsubscribe
    // returned.
    EXPECT_EQ(remote.Count("Cancel 1"), 1u);
    EXPECT_EQ(remote.Count("Destroy 1"), 1u);
    // Destroyed here, while the local handler still exists.
    proxy.reset();
}

}  // namespace
