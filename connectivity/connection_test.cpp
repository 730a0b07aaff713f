#include "connectivity/connection.h"
#include "connectivity/stream_socket_connection.h"

#include "common/testing/recording_sink.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace ConnectivityTest;
using Connectivity::Connection;
using Connectivity::ConnectionInfo;

class RecordingConnectionHandler : public Connectivity::ConnectionStatusHandler,
                                   public Connectivity::ConnectionRequestHandler {
public:
    struct Request {
        Connection* connection;
        uint64_t id;
        Bytes body;
    };

    void OnClosed(Connection*) override
    {
        rec.Change([&] { ++closed; });
    }
    void OnError(Connection*, const Common::Error& e) override
    {
        rec.Change([&] { errors.push_back(e); });
    }
    void OnClientInfo(Connection* connection, const ConnectionInfo* info) override
    {
        rec.Change([&] {
            infos.push_back(*info);
            infoConnections.push_back(connection);
            order.push_back("info");
        });
        if (onClientInfo)
            onClientInfo();
    }
    void OnRequest(Connection* connection, const uint64_t* id, const Connectivity::Packet& request) override
    {
        Bytes body(request.Data(), request.Data() + request.Size());
        rec.Change([&] {
            requests.push_back({connection, *id, body});
            order.push_back("request");
        });
        if (onRequest)
            onRequest(connection, *id, body);
    }
    void OnNotification(Connection* connection, const uint64_t* id, const Connectivity::Packet& request) override
    {
        Bytes body(request.Data(), request.Data() + request.Size());
        rec.Change([&] { notifications.push_back({connection, *id, body}); });
    }
    void OnAbandon(Connection*, const uint64_t* id) override
    {
        rec.Change([&] { abandons.push_back(*id); });
    }

    bool WaitRequests(size_t n) { return rec.WaitUntil([this, n] { return requests.size() >= n; }); }
    bool WaitClosed() { return rec.WaitUntil([this] { return closed > 0; }); }
    bool WaitErrors() { return rec.WaitUntil([this] { return !errors.empty(); }); }
    bool WaitInfos(size_t n) { return rec.WaitUntil([this, n] { return infos.size() >= n; }); }

    Recorder rec;
    int closed = 0;
    std::vector<Common::Error> errors;
    std::vector<ConnectionInfo> infos;
    std::vector<Connection*> infoConnections;
    std::vector<std::string> order;
    std::vector<Request> requests, notifications;
    std::vector<uint64_t> abandons;
    std::function<void(Connection*, uint64_t, const Bytes&)> onRequest;
    std::function<void()> onClientInfo;
};

class RecordingReplyHandler : public Connectivity::ReplyHandler {
public:
    void OnReply(Connection*, const uint64_t* id, const Connectivity::Packet& reply) override
    {
        Bytes body(reply.Data(), reply.Data() + reply.Size());
        rec.Change([&] { replies.push_back({*id, body}); });
        if (onReply)
            onReply();
    }
    void OnSent(Connection*, const uint64_t* id, uint64_t context) override
    {
        rec.Change([&] { sent.push_back({*id, context}); });
    }
    size_t Replies()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return replies.size();
    }
    bool WaitReplies(size_t n) { return rec.WaitUntil([this, n] { return replies.size() >= n; }); }

    Recorder rec;
    std::vector<std::pair<uint64_t, Bytes>> replies;
    std::vector<std::pair<uint64_t, uint64_t>> sent;
    std::function<void()> onReply;
};

// A connection under test over a socket pair, the other end raw.
struct Connected {
    Pair pair;
    RecordingConnectionHandler handler;
    std::unique_ptr<Connection> connection;

    explicit Connected(bool clientSide = false, const ConnectionInfo& info = ConnectionInfo(), bool start = true)
        : pair(true)
    {
        Common::Error result;
        uint64_t session = 77;
        if (clientSide)
            Connectivity::CreateClientStreamSocketConnection(result, std::move(pair.socket), info, connection);
        else
            Connectivity::CreateServerStreamSocketConnection(result, std::move(pair.socket), info, &session,
                                                             connection);
        EXPECT_TRUE(result.IsSuccess());
        connection->SetStatusHandler(&handler);
        connection->SetRequestHandler(&handler);
        if (start)
            connection->Start();
    }
    ~Connected() { Drop(); }
    // Releases the connection; its transport goes once its reader thread is joined.
    void Drop()
    {
        if (connection) {
            connection->SetStatusHandler(nullptr);
            connection->SetRequestHandler(nullptr);
            connection.reset();
        }
    }
    bool WaitGone() { return pair.ended->Wait(); }
    // Sends a request packet and waits until it was delivered: everything the peer sent
    // before it has been handled.
    void Sync(uint64_t id = 0x5151)
    {
        ASSERT_TRUE(pair.peer->Send(Connectivity::kPacketRequest, id, ToBytes("sync")));
        ASSERT_TRUE(handler.rec.WaitUntil([&] {
            for (auto& r : handler.requests)
                if (r.id == id && r.body == ToBytes("sync"))
                    return true;
            return false;
        }));
    }
};

TEST(ConnectionClientInfo, IsTheFirstPacketEachSideSends)
{
    {
        // Laid out by hand: an accepting side never claims to be a client.
        Connected c(false, ClientPresentation(), false);
        const Bytes expected = {0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02};
        EXPECT_EQ(c.pair.peer->Read(expected.size() + 1, 200), expected);
    }
    struct Case {
        bool clientSide;
        uint8_t clientFlag;
        uint8_t flags;
    } cases[] = {{true, 1, 0x03}, {true, 0, 0x02}, {false, 1, 0x02}, {false, 0, 0x02}};
    for (const Case& k : cases) {
        ConnectionInfo info;
        info.clientFlag = k.clientFlag;
        Connected c(k.clientSide, info, false);
        RawPeer::Packet p = c.pair.peer->ReadPacket();
        ASSERT_TRUE(p.complete);
        EXPECT_EQ(p.raw, PacketBytes(5, 1, {0x08, 0x00, 0x00, 0x00, k.flags, 0x00, 0x01, 0x02}));
    }
}

TEST(ConnectionClientInfo, TakesThePeersFirstRecordOnly)
{
    struct Case {
        const char* name;
        Bytes record;
        uint8_t clientFlag, clientVersion, messageVersion;
        bool wrong;
    } cases[] = {
        {"client, versions valid", {0x08, 0, 0, 0, 0x03, 0, 0x01, 0x02}, 1, 1, 2, false},
        {"versions not valid", {0x08, 0, 0, 0, 0x01, 0, 0x05, 0x06}, 1, 1, 1, false},
        {"not a client", {0x08, 0, 0, 0, 0x02, 0, 0x03, 0x01}, 0, 3, 1, false},
        {"seven bytes", {0x08, 0, 0, 0, 0x03, 0, 0x01}, 0, 9, 9, true},
        {"length field 9", {0x09, 0, 0, 0, 0x03, 0, 0x01, 0x02, 0}, 0, 9, 9, true},
        {"length field 9, eight bytes", {0x09, 0, 0, 0, 0x03, 0, 0x01, 0x02}, 0, 9, 9, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        ConnectionInfo presented;
        presented.clientVersion = 9;
        presented.messageVersion = 9;
        Connected c(false, presented);
        ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketClientInformation, 1, k.record));
        ASSERT_TRUE(c.handler.WaitInfos(1));
        // A second record in the middle of the connection changes nothing.
        ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketClientInformation, 2, {0x08, 0, 0, 0, 0x02, 0, 7, 7}));
        c.Sync();
        ConnectionInfo info = c.connection->GetConnectionInfo();
        EXPECT_EQ(info.clientFlag, k.clientFlag);
        EXPECT_EQ(info.clientVersion, k.clientVersion);
        EXPECT_EQ(info.messageVersion, k.messageVersion);
        ASSERT_EQ(c.handler.infos.size(), 1u);
        EXPECT_EQ(c.handler.infos[0].messageVersion, k.messageVersion);
        EXPECT_EQ(c.handler.infoConnections[0], c.connection.get()) << "status handlers get the owner's proxy";
        EXPECT_EQ(sink->LoggedText("Wrong ClientInfo version!"), k.wrong);
        EXPECT_TRUE(sink->LoggedText("Repeated ClientInfo ignored"));
    }
}

TEST(ConnectionRequests, EveryReplyReachesItsOwnRequest)
{
    Connected c(true, ClientPresentation());
    EXPECT_EQ(c.connection->GetSessionId(), Connectivity::kNoSessionId);
    boost::shared_ptr<RecordingReplyHandler> handlers[3];
    for (int i = 0; i < 3; ++i) {
        handlers[i] = boost::make_shared<RecordingReplyHandler>();
        Connectivity::PacketData body(("r" + std::to_string(i)).data(), 2);
        ASSERT_TRUE(c.connection->SendRequest(body, handlers[i], 10 + i));
    }
    RawPeer::Packet info = c.pair.peer->ReadPacket();
    EXPECT_EQ(info.type, Connectivity::kPacketClientInformation);
    uint64_t ids[3];
    for (int i = 0; i < 3; ++i) {
        RawPeer::Packet p = c.pair.peer->ReadPacket();
        ASSERT_TRUE(p.complete);
        EXPECT_EQ(p.raw, PacketBytes(1, 2 + i, ToBytes("r" + std::to_string(i))));
        ids[i] = p.field;
        ASSERT_EQ(handlers[i]->sent.size(), 1u);
        EXPECT_EQ(handlers[i]->sent[0], std::make_pair(ids[i], uint64_t(10 + i)));
    }
    for (int i = 2; i >= 0; --i)
        ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketReply, ids[i], ToBytes("a" + std::to_string(i))));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(handlers[i]->WaitReplies(1));
        EXPECT_EQ(handlers[i]->replies[0], std::make_pair(ids[i], ToBytes("a" + std::to_string(i))));
    }
    // A second reply to one request, and a reply nobody asked for, are dropped.
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketReply, ids[0], ToBytes("again")));
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketReply, 99, ToBytes("stray")));
    c.Sync();
    for (auto& h : handlers)
        EXPECT_EQ(h->Replies(), 1u);
    EXPECT_TRUE(c.handler.errors.empty());
    EXPECT_EQ(c.handler.closed, 0);
}

TEST(ConnectionRequests, ForgottenAndHandlerlessRequestsGetNoReplyAndNoAbandon)
{
    Connected c(true, ClientPresentation());
    auto kept = boost::make_shared<RecordingReplyHandler>();
    boost::weak_ptr<Connectivity::ReplyHandler> gone;
    {
        auto h = boost::make_shared<RecordingReplyHandler>();
        gone = h;
    }
    Connectivity::PacketData body("q", 1);
    ASSERT_TRUE(c.connection->SendRequest(body, kept, 0));
    ASSERT_TRUE(c.connection->SendRequest(body, gone, 0)) << "still written";
    c.pair.peer->ReadPacket();
    RawPeer::Packet first = c.pair.peer->ReadPacket();
    RawPeer::Packet second = c.pair.peer->ReadPacket();
    ASSERT_TRUE(first.complete && second.complete);
    EXPECT_TRUE(c.connection->ForgetRequest(&first.field));
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketReply, first.field, ToBytes("late")));
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketReply, second.field, ToBytes("late")));
    c.Sync();
    EXPECT_EQ(kept->Replies(), 0u);
    c.Drop();
    EXPECT_TRUE(c.pair.peer->SeesEnd()) << "no Abandon for a forgotten request";
}

TEST(ConnectionRequests, IncomingRequestsNotificationsAndAbandons)
{
    Connected c;
    c.handler.onRequest = [&](Connection* connection, uint64_t id, const Bytes& body) {
        // A reply from inside the delivery.
        if (body == ToBytes("ping")) {
            EXPECT_TRUE(connection->SendReply(&id, Connectivity::PacketData("pong", 4)));
        }
    };
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketRequest, 7, ToBytes("ping")));
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketNotification, 8, ToBytes("note")));
    ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketAbandon, 9, Bytes()));
    ASSERT_TRUE(c.pair.peer->Send(42, 10, ToBytes("unknown type")));
    c.Sync();
    EXPECT_EQ(c.pair.peer->ReadPacketAfterClientInfo().raw, PacketBytes(3, 7, ToBytes("pong")));
    ASSERT_EQ(c.handler.requests.size(), 2u);
    EXPECT_EQ(c.handler.requests[0].id, 7u);
    ASSERT_EQ(c.handler.notifications.size(), 1u);
    EXPECT_EQ(c.handler.notifications[0].id, 8u);
    EXPECT_EQ(c.handler.notifications[0].body, ToBytes("note"));
    EXPECT_EQ(c.handler.abandons, std::vector<uint64_t>{9});
}

TEST(ConnectionEnd, UnansweredRequestsAreAbandonedInOrderBeforeTheEnd)
{
    Connected c(true, ClientPresentation());
    auto h = boost::make_shared<RecordingReplyHandler>();
    Connectivity::PacketData body("q", 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c.connection->SendRequest(body, h, 0));
    c.Drop();
    EXPECT_EQ(c.pair.peer->ReadPacket().type, Connectivity::kPacketClientInformation);
    for (uint64_t id = 2; id <= 4; ++id)
        EXPECT_EQ(c.pair.peer->ReadPacket().raw, PacketBytes(1, id, ToBytes("q")));
    for (uint64_t id = 2; id <= 4; ++id) {
        const Bytes abandon = {0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x04, static_cast<uint8_t>(id), 0, 0, 0, 0,
                               0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
        EXPECT_EQ(c.pair.peer->Read(23), abandon);
    }
    EXPECT_TRUE(c.pair.peer->SeesEnd());
    EXPECT_TRUE(c.WaitGone());
    EXPECT_EQ(h->Replies(), 0u);
}

TEST(ConnectionEnd, OnePeerDisconnectNotifiesOnceAndCloseNotifiesNobody)
{
    {
        Connected c;
        c.pair.peer->Close();
        ASSERT_TRUE(c.handler.WaitClosed());
        EXPECT_FALSE(c.connection->IsOpen());
        auto h = boost::make_shared<RecordingReplyHandler>();
        EXPECT_FALSE(c.connection->SendRequest(Connectivity::PacketData("q", 1), h, 0));
        EXPECT_TRUE(h->sent.empty());
        c.Drop();
        ASSERT_TRUE(c.WaitGone());
        EXPECT_EQ(c.handler.closed, 1);
    }
    {
        Connected c;
        c.connection->Close();
        EXPECT_FALSE(c.connection->IsOpen());
        EXPECT_EQ(c.pair.peer->ReadPacket().type, Connectivity::kPacketClientInformation);
        EXPECT_TRUE(c.pair.peer->SeesEnd());
        c.pair.peer->Close();
        auto h = boost::make_shared<RecordingReplyHandler>();
        EXPECT_FALSE(c.connection->SendRequest(Connectivity::PacketData("q", 1), h, 0));
        c.Drop();
        ASSERT_TRUE(c.WaitGone());
        EXPECT_EQ(c.handler.closed, 0);
        EXPECT_TRUE(c.handler.errors.empty());
    }
}

TEST(ConnectionEnd, DroppingTheLastReferenceInsideADeliveryFinishes)
{
    struct Case {
        const char* name;
        uint8_t type;
    } cases[] = {{"request", Connectivity::kPacketRequest},
                 {"reply", Connectivity::kPacketReply},
                 {"client information", Connectivity::kPacketClientInformation}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c(true, ClientPresentation());
        auto replies = boost::make_shared<RecordingReplyHandler>();
        auto drop = [&c] {
            c.connection->SetStatusHandler(nullptr);
            c.connection->SetRequestHandler(nullptr);
            c.connection.reset();
        };
        c.handler.onRequest = [&](Connection*, uint64_t, const Bytes&) { drop(); };
        c.handler.onClientInfo = drop;
        replies->onReply = drop;
        ASSERT_TRUE(c.connection->SendRequest(Connectivity::PacketData("q", 1), replies, 0));
        const bool info = k.type == Connectivity::kPacketClientInformation;
        ASSERT_TRUE(c.pair.peer->Send(k.type, info ? 1 : 2, info ? Bytes{8, 0, 0, 0, 3, 0, 1, 2} : ToBytes("x")));
        // The processor goes on the release thread once its reader has ended.
        EXPECT_TRUE(c.WaitGone());
        EXPECT_FALSE(c.connection);
    }
}

TEST(ConnectionEnd, WhatAHandlerThrowsIsReportedAndClosesTheConnection)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        uint32_t code;
        std::u16string text;
    } cases[] = {
        {"standard exception", [] { throw std::out_of_range("index 3"); }, 0xAF0002, u"index 3"},
        {"error of ours", [] { throw Common::Error(0x99, 0x00AE0004, "gone"); }, 0x00AE0004, u"gone"},
        {"out of memory", [] { throw std::bad_alloc(); }, 2, u""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c;
        c.handler.onRequest = [&](Connection*, uint64_t, const Bytes&) { k.thrower(); };
        ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketRequest, 1, ToBytes("a")));
        ASSERT_TRUE(c.pair.peer->Send(Connectivity::kPacketRequest, 2, ToBytes("b")));
        ASSERT_TRUE(c.handler.WaitErrors());
        EXPECT_TRUE(c.pair.peer->ReadPacket().type == Connectivity::kPacketClientInformation);
        EXPECT_TRUE(c.pair.peer->SeesEnd());
        EXPECT_FALSE(c.connection->IsOpen());
        c.Drop();
        ASSERT_TRUE(c.WaitGone());
        ASSERT_EQ(c.handler.errors.size(), 1u);
        EXPECT_EQ(c.handler.errors[0].Code(), k.code);
        if (!k.text.empty()) {
            EXPECT_EQ(c.handler.errors[0].Text(), k.text);
        }
        EXPECT_EQ(c.handler.requests.size(), 1u);
        EXPECT_EQ(c.handler.closed, 0) << "the connection closed itself";
    }
}

TEST(ConnectionPair, BothEndsHearEachOthersClientInfoFirstAndTalk)
{
    std::unique_ptr<Network::StreamSocket> a, b;
    SocketPair(a, b);
    ConnectionInfo serverInfo;
    serverInfo.peerHost = u"localhost";
    uint64_t session = 5;
    Common::Error r1, r2;
    std::unique_ptr<Connection> server, client;
    Connectivity::CreateServerStreamSocketConnection(r1, std::move(a), serverInfo, &session, server);
    Connectivity::CreateClientStreamSocketConnection(r2, std::move(b), ClientPresentation(), client);
    ASSERT_TRUE(r1.IsSuccess() && r2.IsSuccess());
    RecordingConnectionHandler sh, ch;
    sh.onRequest = [](Connection* connection, uint64_t id, const Bytes& body) {
        Bytes answer(body.rbegin(), body.rend());
        connection->SendReply(&id, Connectivity::PacketData(answer.data(), answer.size()));
    };
    server->SetStatusHandler(&sh);
    server->SetRequestHandler(&sh);
    client->SetStatusHandler(&ch);
    client->SetRequestHandler(&ch);
    server->Start();
    client->Start();
    auto replies = boost::make_shared<RecordingReplyHandler>();
    ASSERT_TRUE(client->SendRequest(Connectivity::PacketData("abc", 3), replies, 0));
    ASSERT_TRUE(replies->WaitReplies(1));
    EXPECT_EQ(replies->replies[0].second, ToBytes("cba"));
    ASSERT_TRUE(sh.WaitInfos(1) && ch.WaitInfos(1));
    EXPECT_EQ(sh.order.front(), "info");
    EXPECT_EQ(sh.infoConnections[0], server.get());
    EXPECT_EQ(ch.infoConnections[0], client.get());
    EXPECT_EQ(sh.infos[0].clientFlag, 1);
    EXPECT_EQ(sh.infos[0].messageVersion, 2);
    EXPECT_EQ(ch.infos[0].clientFlag, 0);
    EXPECT_EQ(server->GetConnectionInfo().peerHost, u"localhost");
    EXPECT_EQ(server->GetSessionId(), 5u);
    client->SetStatusHandler(nullptr);
    client->SetRequestHandler(nullptr);
    client.reset();
    ASSERT_TRUE(sh.WaitClosed());
    server->SetStatusHandler(nullptr);
    server->SetRequestHandler(nullptr);
}

TEST(ConnectionStart, NeedsOwnershipByASharedPointer)
{
    Pair pair;
    Connectivity::StreamSocketConnection c(std::move(pair.socket), 0, ConnectionInfo(), 1);
    EXPECT_THROW(c.Start(), boost::bad_weak_ptr);
}

}  // namespace
