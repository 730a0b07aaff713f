// Component 132's binding: requests built by the request builders travel as the wire
// carries them, reach a fake event manager through the stub's routines, and their replies
// are read back; a few requests are laid out by hand where a builder cannot make them.
#include "events/event_manager.h"

#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "events/testing/packets.h"
#include "serialization/testing/state_fixture.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace EventManagement;
using namespace EventsTesting;
using BindingTesting::RecordingHandler;
using BindingTesting::Served;
using BindingTesting::XPath;

// Records the arguments of each call and answers with a preset result, so a test can see what the
// stub passed on and what it did with the answer.
class FakeEventManager : public EventManager {
public:
    Common::Error Subscribe(uint32_t, EventHandler&) override { return Call(); }
    Common::Error Unsubscribe(uint32_t, EventHandler&) override { return Call(); }
    Common::Error Dispatch(const EventPtr& event) override
    {
        // Keeps the pointer itself, so a test can check that the event is a different object from
        // the one sent.
        dispatched = event;
        return Call();
    }
    Common::Error CreateQueue(uint32_t type, uint32_t& id) override
    {
        seenType = type;
        // The incoming id is saved before it is overwritten. The new one is written even when
        // result is a failure, so a test can check that the stub does not pass it on: Type 5 gives
        // 905.
        seenId = id;
        id = 900 + type;
        return Call();
    }
    Common::Error DestroyQueue(uint32_t id) override
    {
        seenId = id;
        return Call();
    }
    Common::Error ConsumeQueue(uint32_t, EventHandler&) override { return Call(); }
    Common::Error AbsorbQueue(uint32_t id, EventList& events) override
    {
        seenId = id;
        // Saved before the list is replaced, to show what the stub handed in.
        seenEvents = events;
        events = queued;
        return Call();
    }
    Common::Error CancelQueueAbsorbing(uint32_t id) override
    {
        seenId = id;
        return Call();
    }

    Common::Error result;
    int calls = 0;
    EventPtr dispatched;
    uint32_t seenType = 0, seenId = 0;
    EventList seenEvents, queued;

private:
    // Every method ends here, so calls staying at 0 proves that a request was stopped before the
    // manager.
    Common::Error Call()
    {
        ++calls;
        return result;
    }
};

Event Numbered(uint32_t n)
{
    Event e;
    e.ID = Guid(n);
    e.Type = 4;
    e.SubType = n;
    // Adds a single character, so n must be 0 to 9 for a digit: Numbered(3) has SubType 3 and the
    // message "event 3".
    e.Message = u"event " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    return e;
}

class EventManagerStub : public SerializationTesting::StateFixture {
protected:
    // Serves the request and reads its reply into the request's out arguments.
    Common::Error Run(Binding::Request& request, Served* served = nullptr)
    {
        Served s = BindingTesting::Serve(stub, request.GetMessage());
        Common::Error result;
        // Read before s is moved out below, since the reply belongs to it.
        request.ReadReply(result, *s.reply);
        if (served)
            *served = std::move(s);
        return result;
    }

    // Serves a parameters packet laid out by hand; the reply lands in `handler`.
    Common::Error RunBody(uint32_t method, const std::string& inner)
    {
        const std::vector<uint8_t> body = Packet(inner);
        std::unique_ptr<Core::Routine> routine;
        stub.CreateRoutine(routine, method, body.data(), body.size(), 1, handler);
        // The returned value is what the routine leaves in its argument; what was sent as the
        // reply is in handler, so a test can compare the two.
        Common::Error result;
        routine->Run(result);
        return result;
    }

    // Declared before the stub that points to it, so it is destroyed after it.
    FakeEventManager manager;
    EventManagerComponentStubImpl stub{&manager};
    boost::shared_ptr<RecordingHandler> handler = boost::make_shared<RecordingHandler>();
};

TEST_F(EventManagerStub, ItsComponent)
{
    EXPECT_EQ(stub.ComponentId(), 132u);
    EXPECT_EQ(stub.ComponentName(), "EventManager");
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    // Compares addresses: the stub, the component's own instance and the lookup by number must all
    // give one and the same object.
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<132>::Instance());
    EXPECT_EQ(&info, Core::FindComponentInfo(132));
    EXPECT_TRUE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 1u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    // The two numbers just outside the valid range of 1 to 5.
    for (uint32_t method : {0u, 6u})
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0xB9000Cu) << method;
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 5), 0u);
}

TEST_F(EventManagerStub, UnknownMethodNumbers)
{
    // A well-formed Dispatch packet, so only the method number can be the cause of the refusal.
    const std::vector<uint8_t> body = Packet("<request_EventManager_Dispatch/>");
    for (uint32_t method : {0u, 6u, 0xFFFFFFFFu}) {
        const BindingTesting::RoutineAttempt attempt = BindingTesting::TryCreateRoutine(stub, method, body, 1);
        EXPECT_EQ(attempt.code, 0xAD000Bu) << method;
        EXPECT_EQ(attempt.text, "ERROR_UNKNOWN_COMPONENT_METHOD") << method;
        EXPECT_FALSE(attempt.made) << method;
    }
    EXPECT_EQ(manager.calls, 0);
}

TEST_F(EventManagerStub, TheBuildersDescribeTheirMethods)
{
    // The requests write their replies into these two variables, so they are declared first and
    // outlive the requests.
    uint32_t id = 0;
    EventList events;
    const struct {
        const char* field;
        std::unique_ptr<Binding::Request> request;
    } cases[] = {
        {"request_EventManager_Dispatch", MakeDispatchRequest(boost::make_shared<Event>())},
        {"request_EventManager_CreateQueue", MakeCreateQueueRequest(0, id)},
        {"request_EventManager_DestroyQueue", MakeDestroyQueueRequest(1)},
        {"request_EventManager_AbsorbQueue", MakeAbsorbQueueRequest(1, events)},
        {"request_EventManager_CancelQueueAbsorbing", MakeCancelQueueAbsorbingRequest(1)},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.request, nullptr) << c.field;
        EXPECT_EQ(c.request->GetComponentId(), 132u) << c.field;
        EXPECT_EQ(c.request->GetHighestVersion(), 1u) << c.field;
        EXPECT_EQ(c.request->GetLowestVersion(), 1u) << c.field;
        // Interface versions 1 to 1: no other can be selected.
        EXPECT_THROW(c.request->SetSelectedVersion(2), Common::Error) << c.field;
        c.request->SetSelectedVersion(1);
        Served s;
        EXPECT_TRUE(Run(*c.request, &s).IsSuccess()) << c.field;
        EXPECT_EQ(s.interfaceVersion, 1u) << c.field;
        // The name of the only element under the root shows which method's parameters the builder
        // wrote.
        EXPECT_EQ(XPath(s.parameters, "name(/XML_SERIALIZER/*)").value, c.field);
    }
    // One call for each of the five requests; setting a version that is refused reaches no
    // manager.
    EXPECT_EQ(manager.calls, 5);
}

TEST_F(EventManagerStub, DispatchCarriesTheEventOneWay)
{
    auto event = boost::make_shared<Event>(Numbered(3));
    event->Context["TaskID"] = u"x";
    auto request = MakeDispatchRequest(event);
    Served s;
    EXPECT_TRUE(Run(*request, &s).IsSuccess());
    ASSERT_TRUE(manager.dispatched);
    // Another object with equal contents: the event was written out and read back, not passed
    // along as a pointer.
    EXPECT_NE(manager.dispatched, event);
    EXPECT_EQ(*manager.dispatched, *event);
    // The event in its pointer form, its value marked version 1; the reply holds the result
    // alone.
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_EventManager_Dispatch/event/shared_ptr/raw_ptr/"
                                  "ptr_value/@version)")
                  .value,
              "1");
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_EventManager_Dispatch/*)").value, "1");
    EXPECT_EQ(XPath(s.handler->body, "name(/XML_SERIALIZER/reply_EventManager_Dispatch/*)").value, "result");
}

TEST_F(EventManagerStub, ADispatchWithoutAnEventNeverReachesTheManager)
{
    // A mark of 0 stands for a null pointer and has no value after it; the unreadable case below
    // has mark 1 and a value with a bad ID.
    const std::string nullEvent = "<request_EventManager_Dispatch><event><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark>"
                                  "</raw_ptr></shared_ptr></event></request_EventManager_Dispatch>";
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"a null event", nullEvent},
        {"no event", "<request_EventManager_Dispatch/>"},
        {"an event that does not read",
         "<request_EventManager_Dispatch><event><shared_ptr><raw_ptr><ptr_mark>1</ptr_mark><ptr_value version=\"1\">"
         "<ID>x</ID></ptr_value></raw_ptr></shared_ptr></event></request_EventManager_Dispatch>"},
    };
    for (const auto& c : cases) {
        // All three bodies end in the same answer: an event that is null, absent or unreadable
        // reaches the stub's check as an empty pointer. The refusal is a normal reply, not an
        // exception.
        const Common::Error result = RunBody(kDispatch, c.body);
        EXPECT_EQ(result.Code(), 1u) << c.what;
        EXPECT_EQ(result.NarrowText(), "Dispatch of an empty event.") << c.what;
        EXPECT_EQ(handler->result.Code(), 1u) << c.what;
        EXPECT_EQ(XPath(handler->body, "count(/XML_SERIALIZER/reply_EventManager_Dispatch/result)").value, "1");
    }
    EXPECT_EQ(manager.calls, 0);

    // The builder's request of a null pointer is refused the same way.
    auto request = MakeDispatchRequest(EventPtr());
    // The builder accepts the null pointer; the refusal comes only when the request is served.
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(Run(*request).Code(), 1u);
    EXPECT_EQ(manager.calls, 0);
}

TEST_F(EventManagerStub, CreateQueueAnswersTheIdAfterTheResult)
{
    uint32_t id = 77;
    auto request = MakeCreateQueueRequest(5, id);
    Served s;
    EXPECT_TRUE(Run(*request, &s).IsSuccess());
    // The caller's value travels too (mode 0), and the reply's replaces it.
    EXPECT_EQ(manager.seenType, 5u);
    EXPECT_EQ(manager.seenId, 77u);
    EXPECT_EQ(id, 905u);
    // Both the call's result and the new id are elements named "result", so they are told apart by
    // position: the first is the error, the second the id.
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_EventManager_CreateQueue/result)").value, "2");
    EXPECT_EQ(XPath(s.handler->body, "string(/XML_SERIALIZER/reply_EventManager_CreateQueue/result[2])").value,
              "905");

    // A failed call answers its result alone, and the caller's value stays.
    manager.result = Common::Error(1, 0x840001);
    id = 77;
    auto failing = MakeCreateQueueRequest(5, id);
    EXPECT_EQ(Run(*failing, &s).Code(), 0x840001u);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_EventManager_CreateQueue/result)").value, "1");
}

TEST_F(EventManagerStub, AbsorbQueueReplacesTheCallersList)
{
    manager.queued = {Numbered(1), Numbered(2)};
    // Starts with an event in it to tell replacing from appending: the list must end as 1, 2 and
    // not as 9, 1, 2.
    EventList events = {Numbered(9)};
    auto request = MakeAbsorbQueueRequest(12, events);
    Served s;
    EXPECT_TRUE(Run(*request, &s).IsSuccess());
    EXPECT_EQ(manager.seenId, 12u);
    EXPECT_EQ(manager.seenEvents, (EventList{Numbered(9)}));
    EXPECT_EQ(events, manager.queued);
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_EventManager_AbsorbQueue/result)").value, "2");
    EXPECT_EQ(
        XPath(s.handler->body, "count(/XML_SERIALIZER/reply_EventManager_AbsorbQueue/result[2]/list/item[@version='1'])")
            .value,
        "2");

    // Served without "result" in the request: the manager starts from an empty list.
    manager.seenEvents = {Numbered(5)};
    EXPECT_TRUE(RunBody(kAbsorbQueue, "<request_EventManager_AbsorbQueue><id>3</id></request_EventManager_AbsorbQueue>")
                    .IsSuccess());
    EXPECT_EQ(manager.seenId, 3u);
    EXPECT_TRUE(manager.seenEvents.empty());
}

TEST_F(EventManagerStub, MissingIdsReadAsZero)
{
    const struct {
        uint32_t method;
        const char* body;
    } cases[] = {
        {kDestroyQueue, "<request_EventManager_DestroyQueue/>"},
        {kCancelQueueAbsorbing, "<request_EventManager_CancelQueueAbsorbing><id>x</id></request_EventManager_CancelQueueAbsorbing>"},
        {kCreateQueue, "<request_EventManager_CreateQueue/>"},
    };
    for (const auto& c : cases) {
        // Preset to a value that no body contains, so a 0 afterwards must come from this request
        // and not from the one before.
        manager.seenId = 55;
        manager.seenType = 55;
        EXPECT_TRUE(RunBody(c.method, c.body).IsSuccess()) << c.body;
        EXPECT_EQ(manager.seenId, 0u) << c.body;
    }
    // Holds for the last case, CreateQueue, the only one that sets seenType: its missing type
    // reads as 0 as well.
    EXPECT_EQ(manager.seenType, 0u);

    // The counterpart with real ids: 8 arrives as 8, so the zeros above come from the missing or
    // unreadable field.
    for (auto& request : {MakeDestroyQueueRequest(8), MakeCancelQueueAbsorbingRequest(8)}) {
        EXPECT_TRUE(Run(*request).IsSuccess());
        EXPECT_EQ(manager.seenId, 8u);
    }
}

}  // namespace
