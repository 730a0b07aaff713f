// The conversation server: callers of the local pipe reach a dispatcher's handler, in
// another process and in this one; conversations are held until the client information
// arrives, and failed when it does not come, comes late or is skipped.
#include "connectivity/communication/server_impl.h"

#include "common/guid.h"
#include "connectivity/communication/conversation_frame.h"
#include "connectivity/communication/conversation_test_helpers.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace AgentServerTesting;
using namespace Communication;
using ConnectivityTest::Recorder;

const std::string kLocal = kLocalPipe;
const char kGreeting[] = "hello from the client";

// Serves one conversation: answers each request with its body.
class EchoHandler : public ConversationHandler {
public:
    void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                   const uint64_t*) override
    {
        const Connectivity::Packet& body = request.GetBody();
        std::unique_ptr<ReplyMessage> reply =
            CreateMessageFactory()->CreateReply(Common::Error::NoError(), body.Data(), body.Size());
        const bool sent = conversation->SendReply(*reply, number);
        rec.Change([&] { answered += sent ? 1 : 0; });
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error& error) override
    {
        rec.Change([&] { errors.push_back(error); });
    }
    bool WaitError()
    {
        return rec.WaitUntil([&] { return !errors.empty(); });
    }
    Recorder rec;
    int answered = 0;
    std::vector<Common::Error> errors;
};

// What the dispatcher does, recorded: each conversation gets an echo handler.
class Dispatcher : public Communication::ServerHandler {
public:
    ConversationHandler* CreateConversationHandler(const Common::GUID*) override
    {
        ConversationHandler* made = nullptr;
        rec.Change([&] {
            handlers.push_back(std::unique_ptr<EchoHandler>(new EchoHandler()));
            events.push_back("handler");
            made = handlers.back().get();
        });
        return made;
    }
    void OnConversation(std::unique_ptr<Conversation> conversation, const Connectivity::ConnectionInfo& info) override
    {
        rec.Change([&] {
            conversations.push_back(std::move(conversation));
            infos.push_back(info);
            events.push_back("conversation");
        });
    }
    void OnSessionOpened(uint64_t id) override
    {
        rec.Change([&] {
            opened.push_back(id);
            events.push_back("opened");
        });
    }
    void OnSessionClosed(uint64_t id) override
    {
        rec.Change([&] {
            closed.push_back(id);
            events.push_back("closed");
        });
    }
    EchoHandler& Handler(size_t i)
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return *handlers.at(i);
    }
    size_t HandlerCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return handlers.size();
    }
    size_t ConversationCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return conversations.size();
    }
    // Lets go of the conversations (as the dispatcher does when they end).
    void Drop()
    {
        std::vector<std::unique_ptr<Conversation>> gone;
        {
            std::lock_guard<std::mutex> g(rec.lock);
            gone.swap(conversations);
        }
    }

    Recorder rec;
    std::vector<std::unique_ptr<EchoHandler>> handlers;
    std::vector<std::unique_ptr<Conversation>> conversations;
    std::vector<Connectivity::ConnectionInfo> infos;
    std::vector<uint64_t> opened, closed;
    std::vector<std::string> events;
};

// One call over a conversation of its own on `channel`: the reply's body, empty when the
// call could not be made or no reply came within 20 s.
std::string CallOver(std::unique_ptr<Network::StreamSocket> channel, const std::string& body)
{
    Common::Error result;
    std::unique_ptr<Connectivity::Connection> connection;
    Connectivity::CreateClientStreamSocketConnection(result, std::move(channel),
                                                     ConnectivityTest::ClientPresentation(), connection);
    if (result.IsFailure())
        return std::string();
    std::unique_ptr<Conversation> conversation = CreateConversation(std::move(connection), nullptr, nullptr, 2);
    struct Waiter : RequestHandler {
        void OnReply(Conversation*, const uint64_t*, ReplyMessage& reply) override
        {
            const Connectivity::Packet& got = reply.GetBody();
            rec.Change([&] { this->got.assign(reinterpret_cast<const char*>(got.Data()), got.Size()); });
        }
        Recorder rec;
        std::string got;
    };
    auto waiter = boost::make_shared<Waiter>();
    RequestHeader header;
    header.componentId = 7;
    header.methodId = 1;
    header.interfaceVersion = 2;
    std::unique_ptr<RequestMessage> request = CreateMessageFactory()->CreateRequest(header, body.data(), body.size());
    if (conversation->SendRequest(*request, waiter, nullptr) == 0)
        return std::string();
    waiter->rec.WaitUntil([&] { return !waiter->got.empty(); }, 20000);
    std::lock_guard<std::mutex> g(waiter->rec.lock);
    return waiter->got;
}

// The client process: the opening with its own identity, a session, one conversation and
// one call.
int ConversationClientRole()
{
    ClientSession client = OpenLocal(Connectivity::GetCurrentToken());
    if (!client.channel)
        return 2;
    return CallOver(std::move(client.channel), kGreeting) == kGreeting ? 0 : 3;
}

// The same on a new channel of `session`.
std::string CallOnNewChannel(Network::Session& session, const std::string& body)
{
    return CallOver(session.OpenChannel(nullptr, 0, 1), body);
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"conversation-client", &ConversationClientRole}}));

class ConversationServerTest : public ServerFixture {
protected:
    void StartServer()
    {
        CreateServerFactory()->CreateServer(server, &dispatcher, kTransferPipe, &kLocal);
        server->Start();
    }
    void TearDown() override
    {
        dispatcher.Drop();
        server.reset();
        ServerFixture::TearDown();
    }

    Dispatcher dispatcher;
    std::unique_ptr<Server> server;
};

TEST_F(ConversationServerTest, AClientInAnotherProcessIsServed)
{
    StartServer();
    NetworkTest::Child child = NetworkTest::StartRole("conversation-client");
    EXPECT_EQ(child.Wait(30000), 0) << "the client got its reply";
    ASSERT_TRUE(dispatcher.rec.WaitUntil([&] { return !dispatcher.infos.empty(); }));
    {
        std::lock_guard<std::mutex> g(dispatcher.rec.lock);
        const Connectivity::ConnectionInfo& info = dispatcher.infos[0];
        ASSERT_TRUE(info.token);
        EXPECT_EQ(info.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
        EXPECT_EQ(info.peerHost, u"localhost");
        EXPECT_EQ(info.accessFlags, 0u);
        EXPECT_EQ(info.messageVersion, 2) << "from the client's information";
        EXPECT_EQ(info.clientFlag, 1);
    }
    // Counted once the reply is written, which the client may have read before.
    EchoHandler& handler = dispatcher.Handler(0);
    EXPECT_TRUE(handler.rec.WaitUntil([&] { return handler.answered == 1; }));
    // The client has gone: its session closes once the linger has passed.
    ASSERT_TRUE(dispatcher.rec.WaitUntil([&] { return !dispatcher.closed.empty(); }, 15000));
    std::lock_guard<std::mutex> g(dispatcher.rec.lock);
    EXPECT_EQ(dispatcher.closed, dispatcher.opened);
    const std::vector<std::string> order = {"opened", "handler", "conversation", "closed"};
    EXPECT_EQ(dispatcher.events, order);
}

TEST_F(ConversationServerTest, APeerThatLeavesBeforeItsClientInformationFailsItsConversation)
{
    StartServer();
    {
        ClientSession client = OpenLocal();
        ASSERT_TRUE(dispatcher.rec.WaitUntil([&] { return !dispatcher.handlers.empty(); }));
    }
    ASSERT_TRUE(dispatcher.Handler(0).WaitError());
    EXPECT_EQ(dispatcher.Handler(0).errors[0].Code(), 0xAE0003u);
    EXPECT_EQ(dispatcher.ConversationCount(), 0u);
    // The record on hold goes once the error has been reported, on the same thread.
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return static_cast<ServerImpl&>(*server).OnHoldCount() == 0; }));
}

TEST_F(ConversationServerTest, ARequestBeforeTheClientInformationFailsTheConversation)
{
    StartServer();
    ClientSession client = OpenLocal();
    ASSERT_TRUE(dispatcher.rec.WaitUntil([&] { return !dispatcher.handlers.empty(); }));
    const Bytes packet = ConnectivityTest::PacketBytes(
        Connectivity::kPacketRequest, 5,
        ConversationTest::Frame(1, 0, kFrameRequest, ConversationTest::RequestV2(7, 1, 2, "too early")));
    ASSERT_TRUE(client.channel->Write(packet.data(), packet.size()));
    ASSERT_TRUE(dispatcher.Handler(0).WaitError());
    EXPECT_EQ(dispatcher.Handler(0).errors[0].Code(), 0xAE0006u);
    // The connection closes: after the server's own client information nothing comes.
    uint8_t buffer[256];
    size_t total = 0;
    for (size_t n; (n = client.channel->ReadAll(buffer, sizeof buffer, nullptr, 0, true)) > 0;)
        total += n;
    EXPECT_EQ(total, 23u + Connectivity::ClientInfo::kSize);
    EXPECT_EQ(dispatcher.ConversationCount(), 0u);
}

TEST_F(ConversationServerTest, AConversationStillOnHoldAtTheDeadlineIsFailedAndClosed)
{
    SetSetting(u"ConnectionExchangeTimeout", Common::RegVariant(uint32_t(1)));
    StartServer();
    ClientSession client = OpenLocal();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return static_cast<ServerImpl&>(*server).OnHoldCount() == 1; }));
    ASSERT_TRUE(dispatcher.Handler(0).WaitError());
    EXPECT_EQ(dispatcher.Handler(0).errors[0].Code(), 0xAF0002u);
    EXPECT_EQ(static_cast<ServerImpl&>(*server).OnHoldCount(), 0u);
    uint8_t buffer[256];
    while (client.channel->ReadAll(buffer, sizeof buffer, nullptr, 0, true) > 0) {
    }
    EXPECT_EQ(dispatcher.ConversationCount(), 0u);
    EXPECT_EQ(dispatcher.Handler(0).errors.size(), 1u);
}

// Channels of one session opened at once from several threads, each with its call, and
// closed again well within the client-information deadline: every call is answered, and
// once the deadline of each has passed nothing is on hold and no conversation was failed.
TEST_F(ConversationServerTest, ChannelsOpenedAndClosedUnderTheDeadlineAreServedAndFailNothing)
{
    SetSetting(u"ConnectionExchangeTimeout", Common::RegVariant(uint32_t(1)));
    StartServer();
    ClientSession client = OpenLocal();
    ASSERT_TRUE(client.channel);
    const int kThreads = 6, kCallsEach = 15;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                const std::string body = "call " + std::to_string(t) + "/" + std::to_string(i);
                answered += CallOnNewChannel(*client.session, body) == body ? 1 : 0;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kThreads * kCallsEach);
    // Past every deadline: the conversations that got their information are not failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(static_cast<ServerImpl&>(*server).OnHoldCount(), 0u);
    // Each closed channel is a lost connection to its handler; only the session's first
    // channel, which never sent its client information, is failed by its deadline.
    size_t expired = 0;
    EXPECT_EQ(dispatcher.HandlerCount(), size_t(kThreads * kCallsEach + 1));
    for (size_t i = 0; i < dispatcher.HandlerCount(); ++i) {
        EchoHandler& h = dispatcher.Handler(i);
        std::lock_guard<std::mutex> g(h.rec.lock);
        for (const Common::Error& e : h.errors)
            expired += e.Code() == 0xAF0002u ? 1 : 0;
    }
    EXPECT_EQ(expired, 1u);
}

TEST_F(ConversationServerTest, StartTwiceStartsOnceAndDestructionDeletesWhatIsOnHold)
{
    StartServer();
    server->Start();
    ClientSession client = OpenLocal();
    ASSERT_TRUE(dispatcher.rec.WaitUntil([&] { return !dispatcher.handlers.empty(); }));
    server.reset();
    uint8_t buffer[256];
    while (client.channel->ReadAll(buffer, sizeof buffer, nullptr, 0, true) > 0) {
    }
    EXPECT_TRUE(client.session->WaitClosed(10000));
    EXPECT_EQ(dispatcher.ConversationCount(), 0u);
}

}  // namespace
