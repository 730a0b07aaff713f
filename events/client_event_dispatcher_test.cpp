// The client event dispatcher over a fake event manager that records its subscriptions:
// one subscription per Type, delivery by the exact (Type, SubType), the failures of
// handlers folded into one error, and the errors of a detached or refused dispatcher.
#include "events/client_event_dispatcher.h"

#include "common/testing/recording_sink.h"
#include "events/typed_event.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace EventManagement;

class RecordingManager : public EventManager {
public:
    struct Call {
        bool subscribe;
        uint32_t type;
        EventHandler* handler;
    };
    Common::Error Subscribe(uint32_t type, EventHandler& handler) override
    {
        calls.push_back({true, type, &handler});
        return subscribeResult;
    }
    Common::Error Unsubscribe(uint32_t type, EventHandler& handler) override
    {
        calls.push_back({false, type, &handler});
        return type == failingUnsubscribeType ? Common::Error(1, 77, "cannot unsubscribe") : Common::Error();
    }
    Common::Error Dispatch(const EventPtr&) override { return Common::Error(); }
    Common::Error CreateQueue(uint32_t, uint32_t&) override { return Common::Error(); }
    Common::Error DestroyQueue(uint32_t) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventHandler&) override { return Common::Error(); }
    Common::Error AbsorbQueue(uint32_t, EventList&) override { return Common::Error(); }
    Common::Error CancelQueueAbsorbing(uint32_t) override { return Common::Error(); }

    std::vector<Call> calls;
    Common::Error subscribeResult;
    uint32_t failingUnsubscribeType = ~0u;
};

// A handler that notes its calls (by name) in a shared log and answers as told; its end is
// noted too.
class NotingHandler : public EventHandler {
public:
    NotingHandler(std::string name, std::vector<std::string>& log, Common::Error result = Common::Error())
        : m_name(std::move(name)), m_log(log), m_result(result)
    {
    }
    ~NotingHandler() override { m_log.push_back("~" + m_name); }
    Common::Error Handle(const EventPtr& event) override
    {
        m_log.push_back(m_name + ":" + std::to_string(event->Type) + "," + std::to_string(event->SubType));
        return m_result;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    Common::Error m_result;
};

EventPtr MakeEvent(uint32_t type, uint32_t subType)
{
    EventPtr e = boost::make_shared<Event>();
    e->Type = type;
    e->SubType = subType;
    return e;
}

uint32_t CatalogueNumber(const Common::Error& e)
{
    uint32_t number = 0;
    e.CatalogueNumber(number);
    return number;
}

// The error that `f` throws (success when none).
template <class F>
Common::Error Thrown(F f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

class ClientDispatcher : public ::testing::Test {
protected:
    std::unique_ptr<EventHandler> Handler(const std::string& name, Common::Error result = Common::Error())
    {
        return std::unique_ptr<EventHandler>(new NotingHandler(name, log, result));
    }

    std::vector<std::string> log;
    RecordingManager manager;
};

TEST_F(ClientDispatcher, KeysOfOneTypeShareOneSubscriptionAndOnlyTheExactKeyIsCalled)
{
    ClientEventDispatcher dispatcher;
    dispatcher.Attach(&manager);
    dispatcher.Subscribe(EventKey(4, 3), Handler("status"));
    dispatcher.Subscribe(EventKey(4, 4), Handler("set"));
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_TRUE(manager.calls[0].subscribe);
    EXPECT_EQ(manager.calls[0].type, 4u);
    EXPECT_EQ(manager.calls[0].handler, &dispatcher);

    EXPECT_TRUE(dispatcher.Handle(MakeEvent(4, 3)).IsSuccess());
    EXPECT_TRUE(dispatcher.Handle(MakeEvent(4, 5)).IsSuccess());
    EXPECT_EQ(log, std::vector<std::string>({"status:4,3"}));

    // One Unsubscribe for the one Type; the handlers go with the registrations.
    dispatcher.UnsubscribeAll();
    ASSERT_EQ(manager.calls.size(), 2u);
    EXPECT_FALSE(manager.calls[1].subscribe);
    EXPECT_EQ(manager.calls[1].type, 4u);
    EXPECT_EQ(manager.calls[1].handler, &dispatcher);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_TRUE(dispatcher.Handle(MakeEvent(4, 3)).IsSuccess());
    EXPECT_EQ(log.size(), 3u);
    // Still attached: the next registration subscribes anew.
    dispatcher.Subscribe(EventKey(4, 3), Handler("again"));
    EXPECT_EQ(manager.calls.size(), 3u);
}

TEST_F(ClientDispatcher, FailingHandlersGiveOneErrorWithTheLastFailureAsReason)
{
    ClientEventDispatcher dispatcher;
    dispatcher.Attach(&manager);
    dispatcher.Subscribe(EventKey(5, 2), Handler("a", Common::Error(1, 101, "a failed")));
    dispatcher.Subscribe(EventKey(5, 2), Handler("b"));
    dispatcher.Subscribe(EventKey(5, 2), Handler("c", Common::Error(1, 103, "c failed")));
    const Common::Error result = dispatcher.Handle(MakeEvent(5, 2));

    // All three were called (in the set's order, which is the order of their addresses).
    ASSERT_EQ(log.size(), 3u);
    std::string lastFailing;
    for (const std::string& call : log)
        if (call[0] != 'b')
            lastFailing = call.substr(0, 1);
    EXPECT_EQ(result.Code(), ErrorCode::kProcessingFailed);
    EXPECT_EQ(CatalogueNumber(result), CatalogueText::kProcessingFailed);
    EXPECT_EQ(result.Reason().Code(), lastFailing == "a" ? 101u : 103u);

    // One handler object stands once under a key.
    log.clear();
    EXPECT_TRUE(dispatcher.Handle(MakeEvent(5, 1)).IsSuccess());
    EXPECT_TRUE(log.empty());
}

TEST_F(ClientDispatcher, TypedHandlersReceiveTheirRecord)
{
    struct Target {
        Common::Error OnNumber(const TypedEvent<7, 1, uint32_t>& event)
        {
            seen = event.Data;
            return Common::Error();
        }
        uint32_t seen = 0;
    } target;
    ClientEventDispatcher dispatcher;
    dispatcher.Attach(&manager);
    dispatcher.Subscribe(EventKey(7, 1), std::unique_ptr<EventHandler>(new TypedEventHandler<TypedEvent<7, 1, uint32_t>, Target>(
                                             &target, &Target::OnNumber)));
    const TypedEvent<7, 1, uint32_t> sent(4242u);
    EXPECT_TRUE(dispatcher.Handle(boost::make_shared<Event>(sent)).IsSuccess());
    EXPECT_EQ(target.seen, 4242u);
}

TEST_F(ClientDispatcher, ADetachedOrRefusedDispatcherSaysSoAndKeepsNothing)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    ClientEventDispatcher dispatcher;

    // Detached: Subscribe throws 0x840001 (logged at level 4) and deletes the handler.
    Common::Error e = Thrown([&] { dispatcher.Subscribe(EventKey(4, 3), Handler("lost")); });
    EXPECT_EQ(e.Code(), ErrorCode::kDispatcherNotSet);
    EXPECT_EQ(CatalogueNumber(e), CatalogueText::kDispatcherNotSet);
    EXPECT_EQ(sink->Count(Common::Trace::kError, ErrorCode::kDispatcherNotSet), 1u);
    EXPECT_EQ(log, std::vector<std::string>({"~lost"}));
    // UnsubscribeAll logs 0x840002 at level 3 and returns.
    dispatcher.UnsubscribeAll();
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kUnsubscribeNotSet), 1u);

    // Attached twice: 0x840005, the first manager kept; null detaches.
    dispatcher.Attach(&manager);
    RecordingManager other;
    e = Thrown([&] { dispatcher.Attach(&other); });
    EXPECT_EQ(e.Code(), ErrorCode::kDispatcherResetFailed);
    EXPECT_EQ(CatalogueNumber(e), CatalogueText::kDispatcherResetFailed);
    dispatcher.Subscribe(EventKey(4, 3), Handler("kept"));
    EXPECT_EQ(manager.calls.size(), 1u);
    EXPECT_TRUE(other.calls.empty());

    // The manager refuses a new Type: its error is thrown and logged at level 4, the
    // handler deleted, nothing recorded, so the next registration of the Type asks again.
    manager.subscribeResult = Common::Error(1, 88, "refused");
    e = Thrown([&] { dispatcher.Subscribe(EventKey(6, 1), Handler("refused")); });
    EXPECT_EQ(e.Code(), 88u);
    EXPECT_EQ(sink->Count(Common::Trace::kError, 88), 1u);
    EXPECT_EQ(log.back(), "~refused");
    manager.subscribeResult = Common::Error();
    dispatcher.Subscribe(EventKey(6, 1), Handler("accepted"));
    EXPECT_EQ(manager.calls.size(), 3u);

    // A failing Unsubscribe is logged at level 3 and the next Type is still unsubscribed.
    manager.failingUnsubscribeType = 4;
    dispatcher.UnsubscribeAll();
    ASSERT_EQ(manager.calls.size(), 5u);
    EXPECT_EQ(manager.calls[3].type, 4u);
    EXPECT_EQ(manager.calls[4].type, 6u);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 77), 1u);

    // Unsubscribed and detached before its end, as owners do at their stop: nothing left.
    dispatcher.Attach(nullptr);
}

TEST_F(ClientDispatcher, ItsEndUnsubscribesWhatIsLeftAndComplainsOnlyWhenItCannot)
{
    struct Case {
        const char* what;
        bool attach, subscribe, unsubscribe, detach;
        size_t unsubscribeCalls, complaints;
    } cases[] = {
        {"never attached", false, false, false, false, 0, 0},
        {"attached, nothing registered", true, false, false, false, 0, 0},
        {"unsubscribed and detached at the owner's stop", true, true, true, true, 1, 0},
        {"still registered", true, true, false, false, 1, 0},
        // The manager still holds the dispatcher that goes: worth a line.
        {"detached while registered", true, true, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        RecordingManager recorded;
        {
            ClientEventDispatcher dispatcher;
            if (c.attach)
                dispatcher.Attach(&recorded);
            if (c.subscribe)
                dispatcher.Subscribe(EventKey(4, 3), Handler("h"));
            if (c.unsubscribe)
                dispatcher.UnsubscribeAll();
            if (c.detach)
                dispatcher.Attach(nullptr);
        }
        size_t unsubscribes = 0;
        for (const RecordingManager::Call& call : recorded.calls)
            unsubscribes += call.subscribe ? 0 : 1;
        EXPECT_EQ(unsubscribes, c.unsubscribeCalls) << c.what;
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kUnsubscribeNotSet), c.complaints) << c.what;
    }
}

}  // namespace
