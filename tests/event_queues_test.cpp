// The event manager (132) served by the real host with the events test module, on a fresh
// state directory: remote queues over the local socket receive the events that a component
// raises through its event sender, stamped with the machine id of the registry store; a
// waiting AbsorbQueue ends when its queue is destroyed; a connection's end destroys its
// queues; another user finds no queue.
#include "common/registry.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "core/zul/time_helpers.h"
#include "events/event_manager.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/event_raiser_component.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using EndToEnd::CallClient;
using namespace EventManagement;

const char kTextAbsorbNotFound[] = "Absorb queue failed: queue not found.";
const char kTextConsumeNotFound[] = "Consume queue failed: queue not found";
const char kTextCancelNotFound[] = "Failed to cancel queue absorbing: queue not found.";

std::string TextOf(const Common::Error& e) { return Common::WideToUtf8(e.Text()); }

class EventQueues : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::EventsModule(); }

    static uint32_t CreateQueue(CallClient& client, uint32_t type)
    {
        uint32_t id = 0;
        std::unique_ptr<Binding::Request> request = MakeCreateQueueRequest(type, id);
        Common::Error e = client.Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
        return id;
    }
    static Common::Error Absorb(CallClient& client, uint32_t id, EventList& events,
                                std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_ptr<Binding::Request> request = MakeAbsorbQueueRequest(id, events);
        return client.Call(*request, limit);
    }
    static Common::Error Destroy(CallClient& client, uint32_t id)
    {
        std::unique_ptr<Binding::Request> request = MakeDestroyQueueRequest(id);
        return client.Call(*request);
    }
    static Common::Error Cancel(CallClient& client, uint32_t id)
    {
        std::unique_ptr<Binding::Request> request = MakeCancelQueueAbsorbingRequest(id);
        return client.Call(*request);
    }
    static Common::Error Raise(CallClient& client, uint32_t type, uint32_t subType)
    {
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<uint32_t, uint32_t>(
            EndToEnd::RaiseDescriptor(), {type, "type", 1}, {subType, "subType", 1});
        return client.Call(*request);
    }

    // The machine id the agent keeps in its registry store.
    static Common::GUID StoredMachineId()
    {
        std::u16string text;
        Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\PlateMarshal\\Settings\\MachineManager",
                              0, u"CurrentMachineID", text);
        Common::GUID id;
        EXPECT_TRUE(Common::Guid::Parse(text, id)) << Common::WideToUtf8(text);
        return id;
    }
};

TEST_F(EventQueues, AnEventRaisedByAComponentReachesTheQueuesOfItsType)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const uint32_t fives = CreateQueue(*client, 5);
    const uint32_t all = CreateQueue(*client, 0);
    EXPECT_EQ(fives, 1u);
    EXPECT_EQ(all, 2u);

    ASSERT_TRUE(Raise(*client, 5, 2).IsSuccess());
    const int64_t raisedAt = ZUL::GetCurrentTimeSeconds();
    ASSERT_TRUE(Raise(*client, 4, 3).IsSuccess());

    EventList events;
    Common::Error e = Absorb(*client, fives, events);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_EQ(events.size(), 1u);
    const Event& event = events.front();
    EXPECT_EQ(event.Type, 5u);
    EXPECT_EQ(event.SubType, 2u);
    EXPECT_EQ(event.MachineID, StoredMachineId());
    EXPECT_LE(std::llabs(event.Time - raisedAt), 1);
    EXPECT_EQ(event.Context.at("RaisedBy"), u"991");

    EventList every;
    ASSERT_TRUE(Absorb(*client, all, every).IsSuccess());
    ASSERT_EQ(every.size(), 2u);
    EXPECT_EQ(every.front().ID, event.ID);
    EXPECT_EQ(every.back().Type, 4u);
    EXPECT_EQ(every.back().SubType, 3u);

    // A peer's own Dispatch (method 1) reaches the queues as well, its machine id kept.
    EventPtr remote(new Event);
    remote->Type = 5;
    remote->SubType = 9;
    remote->MachineID.Data1 = 0x5EED;
    std::unique_ptr<Binding::Request> dispatch = MakeDispatchRequest(remote);
    ASSERT_TRUE(client->Call(*dispatch).IsSuccess());
    events.clear();
    ASSERT_TRUE(Absorb(*client, fives, events).IsSuccess());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().ID, remote->ID);
    EXPECT_EQ(events.front().MachineID, remote->MachineID);
    EXPECT_NE(events.front().Time, 0);
}

TEST_F(EventQueues, TheHostStopsWhileAnAbsorbWaits)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const uint32_t id = CreateQueue(*client, 5);
    std::future<Common::Error> absorbing = std::async(std::launch::async, [&] {
        EventList events;
        return Absorb(*client, id, events, std::chrono::seconds(3));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_started = false;
    EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
    // The host does not wait for the absorb; the call gets no reply here and ends at its own
    // limit.
    ASSERT_EQ(absorbing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(absorbing.get().IsFailure());
}

TEST_F(EventQueues, DestroyingAQueueEndsTheAbsorbThatWaitsOnIt)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    // The destroy must come after the absorb has begun to wait: a later one is tried when
    // it came first.
    std::string text;
    for (int delayMs = 100; delayMs <= 1600; delayMs *= 2) {
        const uint32_t id = CreateQueue(*client, 5);
        std::future<Common::Error> absorbing = std::async(std::launch::async, [&] {
            EventList events;
            return Absorb(*client, id, events);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::unique_ptr<CallClient> other = Client();
        ASSERT_TRUE(other);
        EXPECT_TRUE(Destroy(*other, id).IsSuccess());
        ASSERT_EQ(absorbing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        text = TextOf(absorbing.get());
        if (text != kTextAbsorbNotFound)
            break;
    }
    EXPECT_EQ(text, kTextConsumeNotFound);
}

TEST_F(EventQueues, TheEndOfAConnectionDestroysItsQueues)
{
    std::unique_ptr<CallClient> first = Client();
    ASSERT_TRUE(first);
    const uint32_t id = CreateQueue(*first, 5);
    std::unique_ptr<CallClient> second = Client();
    ASSERT_TRUE(second);
    const uint32_t kept = CreateQueue(*second, 5);
    first.reset();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = TextOf(Cancel(*second, id));
        if (text == kTextCancelNotFound)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(text, kTextCancelNotFound);
    EventList events;
    EXPECT_EQ(TextOf(Absorb(*second, id, events)), kTextAbsorbNotFound);
    EXPECT_TRUE(Cancel(*second, kept).IsSuccess()) << "the other connection's queue went too";
}

TEST_F(EventQueues, AnotherUserFindsNoQueue)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the other user is a test account";
    std::unique_ptr<CallClient> owner = Client();
    ASSERT_TRUE(owner);
    const uint32_t id = CreateQueue(*owner, 5);
    ASSERT_TRUE(Raise(*owner, 5, 1).IsSuccess());

    TestSupport::TestAccount account("events");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    std::unique_ptr<CallClient> stranger =
        Client(Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
    ASSERT_TRUE(stranger);
    EventList events;
    Common::Error e = Absorb(*stranger, id, events);
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(TextOf(e), kTextAbsorbNotFound);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(TextOf(Cancel(*stranger, id)), kTextCancelNotFound);
    EXPECT_TRUE(Destroy(*stranger, id).IsSuccess());
    // A queue of the stranger's own works; the owner's queue is still there, with its event.
    const uint32_t own = CreateQueue(*stranger, 5);
    EXPECT_GT(own, id);
    ASSERT_TRUE(Absorb(*owner, id, events).IsSuccess());
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
