// The event manager (132) of the agent's module served by the real host, on a fresh state
// directory, with a component plugin beside the module whose component raises (5, 2)
// through its event sender every 50 ms (tests/event_plugin/raising_plugin.cpp): remote
// queues over the local socket receive the events of their type, stamped with the machine
// id of the registry store, and those a peer dispatches; a waiting AbsorbQueue ends when its
// queue is destroyed and does not hold up the host's stop; a connection's end destroys its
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

// The plugin raises events of type 5 only: a queue of this type stays empty.
constexpr uint32_t kQuietType = 7;

std::string TextOf(const Common::Error& e) { return Common::WideToUtf8(e.Text()); }

class EventQueues : public EndToEnd::ServedHostTest {
protected:
    void Install() override { m_host.UseModuleWithPlugin(EndToEnd::AgentModule(), EndToEnd::EventPlugin()); }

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
    static Common::Error Dispatch(CallClient& client, const EventPtr& event)
    {
        std::unique_ptr<Binding::Request> request = MakeDispatchRequest(event);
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

TEST_F(EventQueues, ThePluginComponentsEventsReachTheQueuesOfTheirTypeStamped)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const uint32_t fives = CreateQueue(*client, 5);
    const uint32_t all = CreateQueue(*client, 0);
    const uint32_t quiet = CreateQueue(*client, kQuietType);
    // Numbered in order, after the log view's own queue.
    EXPECT_EQ(fives, 2u);
    EXPECT_EQ(all, 3u);
    EXPECT_EQ(quiet, 4u);

    EventList events;
    Common::Error e = Absorb(*client, fives, events);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_FALSE(events.empty());
    const int64_t now = ZUL::GetCurrentTimeSeconds();
    const Common::GUID machine = StoredMachineId();
    for (const Event& event : events) {
        EXPECT_EQ(event.Type, 5u);
        EXPECT_EQ(event.SubType, 2u);
        EXPECT_EQ(event.Context.at("RaisedBy"), u"plugin");
        EXPECT_EQ(event.MachineID, machine);
        EXPECT_LE(std::llabs(event.Time - now), 1);
    }

    // A peer's own Dispatch (method 1) reaches the queues of its type and of type 0, its
    // machine id kept.
    EventPtr remote(new Event);
    remote->Type = kQuietType;
    remote->SubType = 9;
    remote->MachineID.Data1 = 0x5EED;
    ASSERT_TRUE(Dispatch(*client, remote).IsSuccess());
    events.clear();
    ASSERT_TRUE(Absorb(*client, quiet, events).IsSuccess());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().ID, remote->ID);
    EXPECT_EQ(events.front().MachineID, remote->MachineID);
    EXPECT_NE(events.front().Time, 0);

    // The type-0 queue was made after the type-5 one, so the plugin's events seen so far
    // may predate it: absorb until one of the plugin's (raised every 50 ms) has come too.
    EventList every;
    size_t plugins = 0, remotes = 0;
    for (int absorbed = 0; absorbed < 20 && (plugins == 0 || remotes == 0); ++absorbed) {
        EventList more;
        ASSERT_TRUE(Absorb(*client, all, more).IsSuccess());
        for (const Event& event : more) {
            plugins += event.Type == 5;
            remotes += event.ID == remote->ID;
            every.push_back(event);
        }
    }
    EXPECT_GE(plugins, 1u);
    EXPECT_EQ(remotes, 1u);
    EXPECT_EQ(plugins + remotes, every.size());
}

TEST_F(EventQueues, TheHostStopsWhileAnAbsorbWaits)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const uint32_t id = CreateQueue(*client, kQuietType);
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
        const uint32_t id = CreateQueue(*client, kQuietType);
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
    EXPECT_FALSE(events.empty());
}

}  // namespace
