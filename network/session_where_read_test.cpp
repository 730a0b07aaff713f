// Work that a channel's receiver leaves to run where its bytes were read
// (Network::RunWhereRead): it runs on the session's reader once the delivery has returned,
// before the next frame is read, under the identity the receiver ran under; while it waits
// (on a wait of the foundation, or asleep past the watch's tick) the reading passes on, so
// that the session's other channels are delivered meanwhile; a task that says its thread must
// read no more leaves the reading to another thread. Anywhere else it is refused.
#include "network/session.h"

#include "common/event.h"
#include "common/testing/latch.h"
#include "common/testing/named_identity.h"
#include "common/thread_identity.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using CommonTesting::Latch;
using Network::Session;
using Network::StreamSocket;

std::unique_ptr<StreamSocket> Wrap(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

using CommonTesting::NamedIdentity;
using CommonTesting::t_identity;

// What a channel's receiver does with each delivery, and what it saw.
class Receiver : public Network::ChannelReceiver {
public:
    // Runs inside each delivery, on the thread that delivers.
    std::function<void()> inside;

    bool OnData(const uint8_t*, size_t) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            threads.push_back(Platform::CurrentThreadId());
            identities.push_back(t_identity);
        }
        if (inside)
            inside();
        delivered.Set();
        return true;
    }
    void OnEnd() override {}

    std::vector<uint32_t> Threads()
    {
        std::lock_guard<std::mutex> g(lock);
        return threads;
    }

    std::mutex lock;
    std::vector<uint32_t> threads;
    std::vector<std::string> identities;
    Latch delivered;
};

// Sets the receivers it is given, in order, on the peer's channels.
class Receiving : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t*,
                   size_t) override
    {
        std::lock_guard<std::mutex> g(lock);
        boost::shared_ptr<Receiver> r = receivers.at(channels.size());
        t_identity = setters.at(channels.size());
        EXPECT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*channel).SetReceiver(r));
        t_identity = "maker";
        channels.push_back(std::move(channel));
    }
    std::mutex lock;
    std::vector<boost::shared_ptr<Receiver>> receivers;
    std::vector<std::string> setters;
    std::vector<std::unique_ptr<StreamSocket>> channels;
};

// A session pair over a socket pair: the server's channels go to the given receivers, each
// set under the identity named beside it.
struct Pair {
    Pair(std::vector<boost::shared_ptr<Receiver>> receivers, std::vector<std::string> setters = {})
        : listening(boost::make_shared<Receiving>())
    {
        setters.resize(receivers.size());
        listening->receivers = std::move(receivers);
        listening->setters = std::move(setters);
        Platform::Descriptor a, b;
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0u);
        client = Network::CreateSession(Wrap(std::move(a)), nullptr, 0, nullptr);
        t_identity = "maker";
        server = Network::CreateSession(Wrap(std::move(b)), listening, 0, nullptr);
        t_identity.clear();
        for (size_t i = 0; i < listening->receivers.size(); ++i)
            channels.push_back(client->OpenChannel(nullptr, 0, 1));
    }
    ~Pair()
    {
        channels.clear();
        client->Close();
        server->Close();
    }
    boost::shared_ptr<Receiving> listening;
    boost::shared_ptr<Session> client, server;
    std::vector<std::unique_ptr<StreamSocket>> channels;
};

class HookScope {
public:
    explicit HookScope(Common::ThreadIdentityHook* hook) : m_previous(Common::SetThreadIdentityHook(hook)) {}
    ~HookScope() { Common::SetThreadIdentityHook(m_previous); }

private:
    Common::ThreadIdentityHook* m_previous;
};

TEST(RunWhereRead, TheTaskRunsOnTheReaderOnceTheDeliveryHasReturnedAndUnderItsIdentity)
{
    // Never destroyed: a session thread that ends as the process exits still leaves it.
    static NamedIdentity& hook = *new NamedIdentity;
    HookScope scope(&hook);
    auto receiver = boost::make_shared<Receiver>();
    std::atomic<bool> deliveryOver{false}, secondRefused{false}, overWhenRun{false};
    std::atomic<uint32_t> taskThread{0};
    std::string taskIdentity;
    Latch ran;
    receiver->inside = [&] {
        deliveryOver = false;
        const bool left = Network::RunWhereRead([&] {
            overWhenRun = deliveryOver.load();
            taskThread = Platform::CurrentThreadId();
            taskIdentity = t_identity;
            ran.Set();
            return true;
        });
        EXPECT_TRUE(left);
        // One task a delivery: a second one goes elsewhere.
        secondRefused = !Network::RunWhereRead([] { return true; });
        deliveryOver = true;
    };
    EXPECT_FALSE(Network::RunWhereRead([] { return true; })) << "a thread that reads no session";
    Pair pair({receiver}, {"alice"});
    ASSERT_TRUE(pair.channels[0]->Write("call", 4));
    ASSERT_TRUE(ran.Wait());
    EXPECT_TRUE(overWhenRun.load()) << "the task ran inside the delivery";
    EXPECT_TRUE(secondRefused.load());
    ASSERT_EQ(receiver->Threads().size(), 1u);
    EXPECT_EQ(taskThread.load(), receiver->Threads()[0]);
    EXPECT_EQ(taskIdentity, "alice");
    // The reader is its own again: the next channel is reported under the maker's identity.
    receiver->inside = nullptr;
    ASSERT_TRUE(pair.channels[0]->Write("more", 4));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return receiver->Threads().size() == 2; }));
    std::lock_guard<std::mutex> g(receiver->lock);
    EXPECT_EQ(receiver->identities, (std::vector<std::string>{"alice", "alice"}));
}

// The task waits until the other channel's bytes have been delivered: that can only happen
// on another thread, once the reading has passed on.
TEST(RunWhereRead, ATaskThatWaitsLetsTheSessionsOtherChannelsBeDeliveredMeanwhile)
{
    struct Case {
        const char* what;
        bool notice;  // a wait of the foundation, which tells the reader; else asleep
    } cases[] = {{"on an event", true}, {"asleep past the watch's tick", false}};
    for (const Case& c : cases) {
        auto waiting = boost::make_shared<Receiver>();
        auto other = boost::make_shared<Receiver>();
        std::atomic<bool> sawOther{false};
        std::atomic<uint32_t> taskThread{0};
        Latch ran;
        waiting->inside = [&] {
            EXPECT_TRUE(Network::RunWhereRead([&] {
                taskThread = Platform::CurrentThreadId();
                Common::Event never(true, false);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!other->delivered.IsSet() && std::chrono::steady_clock::now() < end) {
                    if (c.notice)
                        never.TimedWait(5);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                sawOther = other->delivered.IsSet();
                ran.Set();
                return true;
            }));
        };
        Pair pair({waiting, other});
        ASSERT_TRUE(pair.channels[0]->Write("wait", 4));
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return taskThread.load() != 0; })) << c.what;
        ASSERT_TRUE(pair.channels[1]->Write("ping", 4));
        ASSERT_TRUE(ran.Wait(std::chrono::seconds(20))) << c.what;
        EXPECT_TRUE(sawOther.load()) << c.what << ": the other channel waited for the task";
        ASSERT_EQ(other->Threads().size(), 1u) << c.what;
        EXPECT_NE(other->Threads()[0], taskThread.load()) << c.what;
        // The session reads on as before.
        ASSERT_TRUE(pair.channels[1]->Write("pong", 4)) << c.what;
        EXPECT_TRUE(NetworkTest::WaitFor([&] { return other->Threads().size() == 2; })) << c.what;
    }
}

TEST(RunWhereRead, ATaskWhoseThreadMustReadNoMoreLeavesTheReadingToAnother)
{
    auto receiver = boost::make_shared<Receiver>();
    std::atomic<uint32_t> taskThread{0};
    std::atomic<bool> first{true};
    receiver->inside = [&] {
        if (!first.exchange(false))
            return;
        EXPECT_TRUE(Network::RunWhereRead([&] {
            taskThread = Platform::CurrentThreadId();
            return false;
        }));
    };
    Pair pair({receiver});
    ASSERT_TRUE(pair.channels[0]->Write("call", 4));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return taskThread.load() != 0; }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pair.channels[0]->Write("more", 4));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return receiver->Threads().size() == 4; }));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NE(receiver->Threads()[i], taskThread.load()) << "delivery " << i;
    EXPECT_TRUE(pair.server->IsOpen());
}

}  // namespace
