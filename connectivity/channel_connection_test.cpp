// Packets and connections over a session's channel: the session hands the channel's bytes to
// the packet processor, which delivers each packet on the thread that read it from the
// session's stream, with no reader thread of its own. The same packets, checks, ends and
// errors as over a stream of its own; the peer writes its bytes by hand, in pieces.
#include "connectivity/connection.h"
#include "connectivity/packet_processor.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/session.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace ConnectivityTest;
using Connectivity::PacketProcessor;

// Takes the channels the peer opens.
class Taker : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        rec.Change([&] { channels.push_back(std::move(channel)); });
    }
    std::unique_ptr<Network::StreamSocket> Take()
    {
        std::unique_ptr<Network::StreamSocket> taken;
        rec.WaitUntil([&] { return !channels.empty(); });
        rec.Change([&] {
            if (!channels.empty()) {
                taken = std::move(channels.front());
                channels.erase(channels.begin());
            }
        });
        return taken;
    }
    Recorder rec;
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
};

// Two sessions over a socket pair: channels the peer opens, taken on the agent's side.
struct Sessions {
    Sessions()
    {
        std::unique_ptr<Network::StreamSocket> a, b;
        SocketPair(a, b);
        agent = Network::CreateSession(std::move(a), taker, 0, nullptr);
        peer = Network::CreateSession(std::move(b), nullptr, 0, nullptr);
    }
    // A channel opened by the peer: the peer's end, and the agent's.
    void Open(std::unique_ptr<Network::StreamSocket>& peerEnd, std::unique_ptr<Network::StreamSocket>& agentEnd)
    {
        peerEnd = peer->OpenChannel(nullptr, 0, 1);
        agentEnd = taker->Take();
    }
    boost::shared_ptr<Taker> taker = boost::make_shared<Taker>();
    boost::shared_ptr<Network::Session> agent, peer;
};

// A processor on the agent's end of a channel, and the peer's end to write to.
struct OnChannel {
    explicit OnChannel(bool start = true)
    {
        std::unique_ptr<Network::StreamSocket> agentEnd;
        sessions.Open(peer, agentEnd);
        processor.reset(new PacketProcessor(std::move(agentEnd)));
        processor->SetHandler(handler);
        if (start)
            processor->Start();
    }
    // Writes `wire` in pieces of `piece` bytes (each its own frame).
    bool WriteInPieces(const Bytes& wire, size_t piece)
    {
        for (size_t at = 0; at < wire.size(); at += piece)
            if (!peer->Write(wire.data() + at, std::min(piece, wire.size() - at)))
                return false;
        return true;
    }
    Sessions sessions;
    std::unique_ptr<Network::StreamSocket> peer;
    boost::shared_ptr<RecordingPacketHandler> handler = boost::make_shared<RecordingPacketHandler>();
    std::unique_ptr<PacketProcessor> processor;
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PacketsOverAChannel, ArriveInOrderOnTheSessionsReaderHoweverTheyAreCut)
{
    const Bytes wire = Cat({PacketBytes(1, 5, ToBytes("first")), PacketBytes(2, 6, Bytes()),
                            PacketBytes(3, 7, Bytes(100000, 0x5A))});
    for (size_t piece : {size_t(1), size_t(23), size_t(5000), wire.size()}) {
        SCOPED_TRACE(piece);
        OnChannel c;
        EXPECT_FALSE(c.processor->HasReaderThread()) << "no thread of its own";
        ASSERT_TRUE(c.WriteInPieces(wire, piece));
        ASSERT_TRUE(c.handler->rec.WaitUntil([&] { return c.handler->packets.size() == 3; }));
        std::lock_guard<std::mutex> g(c.handler->rec.lock);
        const auto& p = c.handler->packets;
        EXPECT_EQ(p[0].type, 1);
        EXPECT_EQ(p[0].field, 5u);
        EXPECT_EQ(p[0].body, ToBytes("first"));
        EXPECT_EQ(p[1].type, 2);
        EXPECT_TRUE(p[1].body.empty());
        EXPECT_EQ(p[2].body, Bytes(100000, 0x5A));
        EXPECT_NE(p[0].thread, Platform::CurrentThreadId());
        EXPECT_TRUE(c.handler->errors.empty());
    }
}

// What a stream of its own refuses, a channel refuses: logged as there, closed once, and
// nothing after it is delivered; the end of the channel inside a packet closes it once.
TEST(PacketsOverAChannel, RefusalsAndAnEndInsideAPacketCloseOnce)
{
    Bytes tooLarge = PacketBytes(1, 1, Bytes());
    Common::SetU64(tooLarge.data() + 15, Connectivity::kDefaultMaxPacketBodySize + 1);
    struct Case {
        const char* what;
        Bytes wire;
        bool endAfter;
        std::string logged;
    } cases[] = {
        {"wrong signature", Cat({PacketBytes(1, 1, ToBytes("x"), 2, 0x1234), PacketBytes(1, 2, ToBytes("y"))}), false,
         Connectivity::kWrongSignatureText},
        {"body beyond the limit", Cat({tooLarge, PacketBytes(1, 2, ToBytes("y"))}), false, "Packet body too large!"},
        {"end inside a body", PacketBytes(1, 1, ToBytes("cut short")), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        OnChannel on;
        Bytes wire = c.wire;
        if (c.endAfter)
            wire.resize(wire.size() - 3);
        ASSERT_TRUE(on.WriteInPieces(wire, 7));
        if (c.endAfter) {
            ASSERT_TRUE(on.peer->ShutdownSend());
        }
        ASSERT_TRUE(on.handler->rec.WaitUntil([&] { return on.handler->closed > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(on.handler->Closed(), 1);
        EXPECT_EQ(on.handler->PacketCount(), 0u);
        if (!c.logged.empty()) {
            bool found = false;
            for (const auto& e : sink->Errors())
                found = found || e.error.Text() == Common::Utf8ToWide(c.logged);
            EXPECT_TRUE(found) << "the refusal is logged";
        }
    }
}

TEST(PacketsOverAChannel, WhatAHandlerThrowsIsReportedAndNothingMoreIsDelivered)
{
    OnChannel c;
    c.handler->onPacket = [] { throw std::runtime_error("boom"); };
    ASSERT_TRUE(c.WriteInPieces(Cat({PacketBytes(1, 1, ToBytes("a")), PacketBytes(1, 2, ToBytes("b"))}), 100));
    ASSERT_TRUE(c.handler->rec.WaitUntil([&] { return c.handler->closed > 0; }));
    std::lock_guard<std::mutex> g(c.handler->rec.lock);
    EXPECT_EQ(c.handler->packets.size(), 1u);
    ASSERT_EQ(c.handler->errors.size(), 1u);
    EXPECT_EQ(c.handler->errors[0].Text(), u"boom");
    EXPECT_EQ(c.processor->ReaderError(), c.handler->errors[0]);
}

// Packets that came before Start are delivered after it, never on the thread that started
// (which may hold what the handler wants); Close afterwards ends the channel without telling.
TEST(PacketsOverAChannel, PacketsBeforeStartComeElsewhereAndCloseTellsNobody)
{
    OnChannel c(false);
    ASSERT_TRUE(c.WriteInPieces(PacketBytes(1, 3, ToBytes("early")), 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bytes wait in the channel
    std::mutex held;
    const uint32_t starter = Platform::CurrentThreadId();
    std::atomic<bool> inside{false};
    {
        std::lock_guard<std::mutex> g(held);
        c.handler->onPacket = [&] {
            if (Platform::CurrentThreadId() == starter) {
                inside = true;  // the starter holds the lock: no waiting for it here
                return;
            }
            std::lock_guard<std::mutex> wait(held);
        };
        c.processor->Start();
        EXPECT_FALSE(inside.load()) << "not delivered inside Start";
    }
    ASSERT_TRUE(c.handler->rec.WaitUntil([&] { return c.handler->packets.size() == 1; }));
    EXPECT_NE(c.handler->packets[0].thread, Platform::CurrentThreadId());
    EXPECT_EQ(c.handler->packets[0].body, ToBytes("early"));
    c.processor->Close();
    uint8_t b;
    EXPECT_EQ(c.peer->ReadAll(&b, 1, nullptr, 0, false), 0u) << "the peer sees the end";
    c.processor.reset();
    EXPECT_EQ(c.handler->Closed(), 0);
}

// Connections on both ends of channels of one session; the agent's end answers each request
// with its body once the test lets it.
struct Talking {
    struct Answering : Connectivity::ConnectionRequestHandler {
        void OnRequest(Connectivity::Connection* connection, const uint64_t* id,
                       const Connectivity::Packet& request) override
        {
            if (hold)
                release.Wait();
            connection->SendReply(id, request);
        }
        void OnNotification(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet&) override {}
        void OnAbandon(Connectivity::Connection*, const uint64_t*) override {}
        std::atomic<bool> hold{false};
        CommonTesting::Latch release;
    };
    struct Replies : Connectivity::ReplyHandler {
        // What the test does inside the delivery comes before the reply counts as got.
        void OnReply(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet& reply) override
        {
            Bytes body(reply.Data(), reply.Data() + reply.Size());
            if (onReply)
                onReply();
            rec.Change([&] { got.push_back(body); });
        }
        void OnSent(Connectivity::Connection*, const uint64_t*, uint64_t) override {}
        Recorder rec;
        std::vector<Bytes> got;
        std::function<void()> onReply;
    };

    // A new channel with a connection at each end.
    void Open()
    {
        std::unique_ptr<Network::StreamSocket> peerEnd, agentEnd;
        sessions.Open(peerEnd, agentEnd);
        Common::Error result;
        const uint64_t sessionId = 1;
        Connectivity::CreateServerStreamSocketConnection(result, std::move(agentEnd), Connectivity::ConnectionInfo(),
                                                         &sessionId, server);
        EXPECT_TRUE(result.IsSuccess());
        Connectivity::CreateClientStreamSocketConnection(result, std::move(peerEnd), ClientPresentation(), client);
        EXPECT_TRUE(result.IsSuccess());
        server->SetRequestHandler(&answering);
        server->Start();
        client->Start();
    }
    ~Talking()
    {
        answering.release.Set();
        if (server)
            server->SetRequestHandler(nullptr);
    }
    Sessions sessions;
    Answering answering;
    std::unique_ptr<Connectivity::Connection> server, client;
};

// A reply whose caller has left is dropped where it is read, and a caller that lets its
// connection go inside the delivery of its reply (the session's reader runs it) is gone at
// once: the session goes on serving its other channels.
TEST(ConnectionsOverAChannel, RepliesForCallersThatLeftAreDroppedAndTheSessionGoesOn)
{
    Talking t;
    t.answering.hold = true;
    t.Open();
    {
        auto left = boost::make_shared<Talking::Replies>();
        ASSERT_TRUE(t.client->SendRequest(Connectivity::PacketDataProxy("gone", 4), left, 0));
    }  // the caller leaves before its reply comes
    t.answering.release.Set();
    auto waiting = boost::make_shared<Talking::Replies>();
    t.answering.hold = false;
    ASSERT_TRUE(t.client->SendRequest(Connectivity::PacketDataProxy("here", 4), waiting, 0));
    ASSERT_TRUE(waiting->rec.WaitUntil([&] { return !waiting->got.empty(); }));
    EXPECT_EQ(waiting->got[0], ToBytes("here"));

    // Inside the delivery of its reply, the caller drops its connection: the last reference.
    auto dropping = boost::make_shared<Talking::Replies>();
    std::atomic<bool> dropped{false};
    std::unique_ptr<Connectivity::Connection> last = std::move(t.client);
    Connectivity::Connection* raw = last.get();
    dropping->onReply = [&] {
        last.reset();
        dropped = true;
    };
    ASSERT_TRUE(raw->SendRequest(Connectivity::PacketDataProxy("drop", 4), dropping, 0));
    ASSERT_TRUE(dropping->rec.WaitUntil([&] { return dropped.load(); }));

    t.server->SetRequestHandler(nullptr);
    t.server.reset();
    t.Open();
    auto again = boost::make_shared<Talking::Replies>();
    ASSERT_TRUE(t.client->SendRequest(Connectivity::PacketDataProxy("again", 5), again, 0));
    ASSERT_TRUE(again->rec.WaitUntil([&] { return !again->got.empty(); }));
    EXPECT_EQ(again->got[0], ToBytes("again"));
}

}  // namespace

namespace {

// The agent's end of every channel the peer opens: a connection that answers each request
// with its body, now at once, now after a wait of the foundation (which hands the session's
// reading on), now after a short sleep the session cannot see.
class Answerer : public Network::ChannelListener, public Connectivity::ConnectionRequestHandler {
public:
    ~Answerer() override { Drop(); }
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        Common::Error result;
        const uint64_t sessionId = 1;
        std::unique_ptr<Connectivity::Connection> connection;
        Connectivity::CreateServerStreamSocketConnection(result, std::move(channel), Connectivity::ConnectionInfo(),
                                                         &sessionId, connection);
        if (result.IsFailure())
            return;
        connection->SetRequestHandler(this);
        connection->Start();
        std::lock_guard<std::mutex> g(lock);
        connections.push_back(std::move(connection));
    }
    void OnRequest(Connectivity::Connection* connection, const uint64_t* id, const Connectivity::Packet& request) override
    {
        const int n = ++requests;
        if (n % 3 == 1) {
            Common::Event never(true, false);
            never.TimedWait(2);
        } else if (n % 7 == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        connection->SendReply(id, request);
    }
    void OnNotification(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet&) override {}
    void OnAbandon(Connectivity::Connection*, const uint64_t*) override {}
    void Drop()
    {
        std::vector<std::unique_ptr<Connectivity::Connection>> gone;
        {
            std::lock_guard<std::mutex> g(lock);
            gone.swap(connections);
        }
        for (auto& c : gone)
            c->SetRequestHandler(nullptr);
    }
    std::atomic<int> requests{0};
    std::mutex lock;
    std::vector<std::unique_ptr<Connectivity::Connection>> connections;
};

}  // namespace

// Channels of one session opened at once from several threads, each with a call whose answer
// may wait at the other end or whose reply waits at this one: every reply comes to its own
// caller, and no connection hears of an end before its caller has let it go.
TEST(ConnectionsOverAChannel, ManyChannelsOpenedAtOnceAreEachAnsweredAndEndOnlyWhenLetGo)
{
    auto answerer = boost::make_shared<Answerer>();
    std::unique_ptr<Network::StreamSocket> a, b;
    SocketPair(a, b);
    boost::shared_ptr<Network::Session> agent = Network::CreateSession(std::move(a), answerer, 0, nullptr);
    boost::shared_ptr<Network::Session> peer = Network::CreateSession(std::move(b), nullptr, 0, nullptr);
    struct Ends : Connectivity::ConnectionStatusHandler {
        void OnClosed(Connectivity::Connection*) override { ++closed; }
        void OnError(Connectivity::Connection*, const Common::Error&) override { ++errors; }
        void OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo*) override {}
        std::atomic<int> closed{0}, errors{0};
    } ends;
    // Within the bound of the peer's channels: the agent's end keeps every connection.
    const int kThreads = 8, kCallsEach = 25;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                Common::Error result;
                std::unique_ptr<Connectivity::Connection> client;
                Connectivity::CreateClientStreamSocketConnection(result, peer->OpenChannel(nullptr, 0, 1),
                                                                 ClientPresentation(), client);
                if (result.IsFailure())
                    continue;
                client->SetStatusHandler(&ends);
                client->Start();
                const std::string body = std::to_string(t) + "/" + std::to_string(i) + std::string(i * 997, 'x');
                auto replies = boost::make_shared<Talking::Replies>();
                // Every other reply waits in its delivery, as a caller's job waits for its
                // start to finish.
                CommonTesting::Latch started;
                if (i % 2)
                    replies->onReply = [&] { started.Wait(); };
                if (!client->SendRequest(Connectivity::PacketDataProxy(body.data(), body.size()), replies, 0))
                    continue;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                started.Set();
                if (replies->rec.WaitUntil([&] { return !replies->got.empty(); }, 20000) &&
                    replies->got[0] == ToBytes(body))
                    ++answered;
                client->SetStatusHandler(nullptr);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kThreads * kCallsEach);
    EXPECT_EQ(ends.closed.load(), 0) << "a connection heard an end before it was let go";
    EXPECT_EQ(ends.errors.load(), 0);
    answerer->Drop();
}

// What the peer's end of a channel reads within `ms`: false when it is still open then.
bool PeerSeesEnd(Network::StreamSocket& peer, int ms = 5000)
{
    std::atomic<bool> ended{false};
    CommonTesting::Latch done;
    std::thread reader([&] {
        uint8_t b[4096];
        while (peer.ReadAll(b, sizeof b, nullptr, 0, true) > 0) {
        }
        ended.store(true);
        done.Set();
    });
    const bool inTime = done.Wait(std::chrono::milliseconds(ms));
    if (!inTime)
        peer.Interrupt();
    reader.join();
    return inTime && ended.load();
}

// Processors on channels of one session that share one connection budget.
struct BudgetedChannels {
    explicit BudgetedChannels(uint64_t limit) : budget(TestBodyBudget(limit)) {}
    size_t Open()
    {
        std::unique_ptr<Network::StreamSocket> peerEnd, agentEnd;
        sessions.Open(peerEnd, agentEnd);
        peers.push_back(std::move(peerEnd));
        handlers.push_back(boost::make_shared<RecordingPacketHandler>());
        processors.emplace_back(new PacketProcessor(std::move(agentEnd)));
        processors.back()->SetHandler(handlers.back());
        processors.back()->SetBodyBudget(budget, PeerAt(u"192.0.2.7"));
        processors.back()->Start();
        return peers.size() - 1;
    }
    bool Write(size_t channel, const Bytes& wire)
    {
        for (size_t at = 0; at < wire.size(); at += 32768)
            if (!peers[channel]->Write(wire.data() + at, std::min<size_t>(32768, wire.size() - at)))
                return false;
        return true;
    }
    // Writes `wire` on a thread of its own, for a channel whose processor takes nothing
    // more: the write waits for the window until the processor is dropped.
    void WriteAside(size_t channel, Bytes wire)
    {
        writers.emplace_back([this, channel, wire] { Write(channel, wire); });
    }
    ~BudgetedChannels()
    {
        processors.clear();  // a write that waits for the window fails now
        for (std::thread& t : writers)
            t.join();
    }
    std::vector<std::thread> writers;
    // What the budget holds once it has not changed for 100 ms (at most 5 s).
    uint64_t SettledHeld()
    {
        uint64_t held = budget->Held();
        for (int same = 0, i = 0; same < 10 && i < 500; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const uint64_t now = budget->Held();
            same = now == held ? same + 1 : 0;
            held = now;
        }
        return held;
    }
    boost::shared_ptr<Connectivity::BodyBudget> budget;
    Sessions sessions;
    std::vector<std::unique_ptr<Network::StreamSocket>> peers;
    std::vector<boost::shared_ptr<RecordingPacketHandler>> handlers;
    std::vector<std::unique_ptr<PacketProcessor>> processors;
};

// The channel whose body finds no room in the connection's budget is closed as for a body
// above the limit, logged with the peer; the others go on, and every charge comes back,
// also that of a body whose channel the peer ends inside it. (The session may pass a
// channel's bytes in pieces of any size, so a buffer holds between what arrived and twice
// that.)
TEST(UnfinishedBodiesOverAChannel, ABodyBeyondTheConnectionsBudgetClosesItsChannelAlone)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    BudgetedChannels c(24 * kStep);
    const size_t a = c.Open(), b = c.Open();
    ASSERT_TRUE(c.Write(a, StartedPacket(1, 20 * kStep, 10 * kStep)));
    const uint64_t heldByA = c.SettledHeld();
    EXPECT_GE(heldByA, 10 * kStep);
    EXPECT_LE(heldByA, 20 * kStep + 1);

    c.WriteAside(b, StartedPacket(2, 64 * kStep, 16 * kStep));
    ASSERT_TRUE(c.handlers[b]->rec.WaitUntil([&] { return c.handlers[b]->closed > 0; }));
    EXPECT_TRUE(LoggedWithReason(*log, "Packet body too large!",
                                 {"192.0.2.7", "connection budget of " + std::to_string(24 * kStep) + " bytes"}));
    EXPECT_EQ(c.SettledHeld(), heldByA) << "the refused body's charge came back";

    // The channel that had room goes on, and is delivered what it completes.
    Bytes small = PacketBytes(3, 3, ToBytes("next"));
    ASSERT_TRUE(c.Write(a, Cat({Bytes(10 * kStep, 0x3C), small, StartedPacket(4, 4 * kStep, 3 * kStep)})));
    ASSERT_TRUE(c.handlers[a]->rec.WaitUntil([&] { return c.handlers[a]->packets.size() == 2; }));
    EXPECT_EQ(c.handlers[a]->packets[0].body.size(), 20 * kStep);
    EXPECT_EQ(c.handlers[a]->packets[1].body, ToBytes("next"));
    EXPECT_EQ(c.handlers[a]->Closed(), 0);
    const uint64_t heldNow = c.SettledHeld();
    EXPECT_GE(heldNow, 3 * kStep);
    EXPECT_LE(heldNow, 4 * kStep + 1) << "the buffer of the large body went with it";

    // The peer ends the channel inside the next body.
    c.peers[a].reset();
    ASSERT_TRUE(c.handlers[a]->rec.WaitUntil([&] { return c.handlers[a]->closed > 0; }));
    EXPECT_EQ(c.SettledHeld(), 0u);
    EXPECT_EQ(c.handlers[b]->Closed(), 1);
}

// A body without a byte for the deadline closes its channel, at once letting go of its
// memory, and the peer sees the end; so does a body that trickles below the rate. A body
// above the rate, and a channel idle between packets, stay.
TEST(UnfinishedBodiesOverAChannel, ABodyThatStopsOrTricklesClosesItsChannelAfterTheDeadline)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    StallDeadline deadline(400, 64);
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    BudgetedChannels c(1ull << 30);
    const size_t stalled = c.Open(), trickling = c.Open(), moving = c.Open(), idle = c.Open();
    ASSERT_TRUE(c.Write(idle, PacketBytes(1, 1, Bytes(3 * kStep, 1))));
    const int64_t tricklingBegan = Platform::MonotonicMs();
    ASSERT_TRUE(c.Write(trickling, StartedPacket(2, 1000, 1)));
    ASSERT_TRUE(c.Write(moving, StartedPacket(4, 100000, 1)));
    // A byte each 50 ms is 8 in a window, far below 64; 64 bytes each 50 ms is far above it,
    // also on a loaded machine.
    std::atomic<bool> trickle{true};
    std::thread trickler([&] {
        for (int i = 0; i < 60 && trickle.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.Write(trickling, Bytes(1, 0x3C));
            c.Write(moving, Bytes(64, 0x3D));
        }
    });
    ASSERT_TRUE(c.Write(stalled, StartedPacket(3, 8 * kStep, 3 * kStep)));
    const int64_t lastByte = Platform::MonotonicMs();
    for (size_t closing : {stalled, trickling}) {
        SCOPED_TRACE(closing == stalled ? "stalled" : "trickling");
        const bool closed = c.handlers[closing]->rec.WaitUntil([&] { return c.handlers[closing]->closed > 0; }, 5000);
        const int64_t now = Platform::MonotonicMs();
        EXPECT_TRUE(closed);
        // Not before a whole window since the body began (the trickling one began before the
        // stalled one's last byte, the more so on a loaded machine), and soon after.
        EXPECT_GE(now - (closing == stalled ? lastByte : tricklingBegan), 400);
        EXPECT_LT(now - lastByte, 2000);
        EXPECT_TRUE(PeerSeesEnd(*c.peers[closing]));
    }
    EXPECT_TRUE(LoggedWithReason(*log, "A packet body stopped arriving; its channel is closed.",
                                 {"192.0.2.7", "no byte of its packet body came for 400 ms"}));
    EXPECT_TRUE(LoggedWithReason(*log, "A packet body stopped arriving; its channel is closed.",
                                 {"192.0.2.7", "in 400 ms, fewer than the 64 it must bring in that time"}));
    EXPECT_EQ(c.SettledHeld(), kStep) << "only the moving body's first step, with the closed ones' processors still there";

    // Twice the deadline more: nothing else closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    trickle.store(false);
    trickler.join();
    EXPECT_EQ(c.handlers[moving]->Closed(), 0);
    EXPECT_EQ(c.handlers[moving]->PacketCount(), 0u);
    EXPECT_EQ(c.handlers[idle]->Closed(), 0);
    EXPECT_EQ(c.handlers[idle]->PacketCount(), 1u);
    EXPECT_EQ(c.handlers[stalled]->Closed(), 1);
    EXPECT_EQ(c.handlers[trickling]->Closed(), 1);
    EXPECT_EQ(c.handlers[trickling]->PacketCount(), 0u);
}

// What the watch tells is judged again when the holder hears it, for bytes may have come
// meanwhile: a body that has caught up, or a later body, stays; one still below the minimum
// is closed and lets go of its charge.
TEST(UnfinishedBodiesOverAChannel, AToldBodyIsJudgedAgainByItsHolder)
{
    struct Case {
        const char* what;
        Bytes meanwhile;
        bool closed;
    } cases[] = {
        {"nothing more came", {}, true},
        {"fewer than the minimum came", Bytes(9, 1), true},
        {"the minimum came", Bytes(10, 1), false},
        {"the body finished and the next began", Cat({Bytes(90, 1), StartedPacket(2, 100, 1)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        Pair pair;
        auto members = boost::make_shared<PacketProcessor::ThreadSafeMembers>(std::move(pair.socket));
        auto handler = boost::make_shared<RecordingPacketHandler>();
        members->SetHandler(handler);
        auto budget = TestBodyBudget(1u << 20);
        members->SetAssembly(std::unique_ptr<Connectivity::PacketAssembly>(new Connectivity::PacketAssembly(1u << 20, budget)));
        const Bytes started = StartedPacket(1, 100, 10);
        ASSERT_TRUE(members->OnData(started.data(), started.size()));
        Connectivity::BodyStallWatch::Progress since;
        ASSERT_TRUE(members->UnfinishedBody(since));
        EXPECT_EQ(since.received, 10u);
        if (!c.meanwhile.empty()) {
            ASSERT_TRUE(members->OnData(c.meanwhile.data(), c.meanwhile.size()));
        }

        members->OnBodyStalled(since, 10, 400);
        EXPECT_EQ(handler->Closed(), c.closed ? 1 : 0);
        EXPECT_EQ(members->IsClosed(), c.closed);
        Connectivity::BodyStallWatch::Progress now;
        EXPECT_EQ(members->UnfinishedBody(now), !c.closed);
        EXPECT_EQ(budget->Held() == 0, c.closed) << "a closed body's charge comes back at once";
        EXPECT_EQ(LoggedWithReason(*log, "A packet body stopped arriving; its channel is closed.", {"400 ms"}), c.closed);
    }
}
