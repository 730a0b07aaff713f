/*
 * Most tests here drive one conversation over a socket pair while the test itself plays the peer,
 * writing raw frames and checking the packets that come back. Talking builds that setup, and the
 * recording handlers collect what the conversation delivers on its reader thread, so a test waits
 * on a recorder before it looks at the results. Where a test must show that something was not
 * delivered, it sends a marker request behind it with Sync and checks once the marker has arrived.
 * The last test replaces the hand-written peer with a second conversation, over a channel of a
 * real session.
 */
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/conversation_frame.h"
#include "connectivity/communication/conversation_impl.h"

#include "connectivity/communication/conversation_test_helpers.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/session.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ConnectivityTest;
using namespace ConversationTest;
using namespace Communication;
using Connectivity::kPacketClientInformation;
using Connectivity::kPacketNotification;
using Connectivity::kPacketReply;
using Connectivity::kPacketRequest;

// Copies what it is given before recording it, so tests can look at a request after the delivery
// has ended. The optional onRequest hook lets a test act from inside the delivery.
class RecordingConversationHandler : public ConversationHandler {
public:
    struct Request {
        uint64_t number;
        uint32_t component, method;
        uint64_t interfaceVersion;
        Bytes body;
        uint64_t value;
    };

    void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                   const uint64_t* value) override
    {
        const Connectivity::Packet& body = request.GetBody();
        Request r{*number, request.GetComponentId(), request.GetMethodId(), request.GetInterfaceVersion(),
                  Bytes(body.Data(), body.Data() + body.Size()), *value};
        rec.Change([&] { requests.push_back(r); });
        // The hook runs after the change to the record is complete, so it may drop the
        // conversation and the test still finds the request recorded.
        if (onRequest)
            onRequest(conversation, *number);
    }
    void OnCancel(const Common::GUID* id) override
    {
        // Keeps the pointer itself, not a copy of the GUID, so a test can check that it is the
        // conversation's own id. It must not be followed once the conversation is gone.
        rec.Change([&] { cancels.push_back(id); });
    }
    void OnCancelRequest(const Common::GUID*, const uint64_t* number, const uint64_t* cancelled) override
    {
        rec.Change([&] { cancelRequests.push_back({*number, *cancelled}); });
    }
    void OnError(const Common::Error& error) override
    {
        rec.Change([&] { errors.push_back(error); });
    }

    bool WaitRequests(size_t n) { return rec.WaitUntil([this, n] { return requests.size() >= n; }); }
    bool WaitErrors() { return rec.WaitUntil([this] { return !errors.empty(); }); }

    Recorder rec;
    std::vector<Request> requests;
    std::vector<const Common::GUID*> cancels;
    std::vector<std::pair<uint64_t, uint64_t>> cancelRequests;
    std::vector<Common::Error> errors;
    std::function<void(Conversation*, uint64_t)> onRequest;
};

class RecordingRequestHandler : public RequestHandler {
public:
    struct Reply {
        uint64_t number;
        Bytes body;
        Common::Error error;
    };
    void OnReply(Conversation*, const uint64_t* number, ReplyMessage& reply) override
    {
        Reply r;
        r.number = *number;
        const Connectivity::Packet& body = reply.GetBody();
        r.body.assign(body.Data(), body.Data() + body.Size());
        reply.GetError(r.error);
        rec.Change([&] { replies.push_back(r); });
        // Runs after the reply is recorded, so a hook that destroys the conversation does not lose
        // the reply.
        if (onReply)
            onReply();
    }
    // For checks that a reply did not arrive: no wait on this recorder comes before them, so the
    // count is read under the lock.
    size_t Replies()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return replies.size();
    }
    bool WaitReplies(size_t n) { return rec.WaitUntil([this, n] { return replies.size() >= n; }); }

    Recorder rec;
    std::vector<Reply> replies;
    std::function<void()> onReply;
};

class RecordingListener : public ConnectionInfoListener {
public:
    void OnConnectionInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo* info) override
    {
        rec.Change([&] { seen.push_back({connection, info->messageVersion}); });
    }
    Recorder rec;
    std::vector<std::pair<Connectivity::Connection*, uint8_t>> seen;
};

// A conversation under test over a socket pair; the peer speaks frames by hand.
struct Talking {
    Pair pair{true};
    RecordingConversationHandler handler;
    std::unique_ptr<Conversation> conversation;
    // Borrowed: the conversation owns the connection. It serves to compare identities.
    Connectivity::Connection* connection = nullptr;
    uint64_t marks = 0;

    // Version 0 together with clientSide false gives an accepted conversation, which has to learn
    // the message layout from the peer. With closeFirst the connection is already closed when the
    // conversation receives it.
    explicit Talking(uint8_t version = 2, bool clientSide = true, ConnectionInfoListener* listener = nullptr,
                     bool closeFirst = false)
    {
        Common::Error result;
        std::unique_ptr<Connectivity::Connection> c;
        uint64_t session = 12;
        if (clientSide)
            Connectivity::CreateClientStreamSocketConnection(result, std::move(pair.socket), ClientPresentation(), c);
        else
            Connectivity::CreateServerStreamSocketConnection(result, std::move(pair.socket),
                                                             Connectivity::ConnectionInfo(), &session, c);
        EXPECT_TRUE(result.IsSuccess());
        if (closeFirst)
            c->Close();
        // Taken before the move below, which leaves c empty.
        connection = c.get();
        conversation = CreateConversation(std::move(c), &handler, listener, version);
        // Reads away the client information that either side's connection sends first, so the next
        // packet a test reads is one the test itself caused.
        EXPECT_EQ(pair.peer->ReadPacket().type, kPacketClientInformation);
    }
    ~Talking() { Drop(); }
    // Detaches the handler first, so the teardown is not reported to it. A second call finds no
    // conversation and does nothing, which lets tests drop early and leave the destructor to run
    // as usual.
    void Drop()
    {
        if (conversation) {
            conversation->SetHandler(nullptr);
            conversation.reset();
        }
    }
    // The tests need state that the public interface does not show. The cast to a reference throws
    // if the factory ever returns something other than the proxy.
    ConversationImpl& Impl() { return dynamic_cast<ConversationProxy&>(*conversation).Impl(); }
    uint32_t State() { return Impl().GetState(); }
    std::string Id() { return Common::GuidToString(*conversation->GetId()); }

    // Sends a request frame and waits for its delivery, so that everything the peer sent
    // before has been handled. `v1` when the conversation reads version-1 requests.
    void Sync(bool v1 = false)
    {
        // Markers count up from 0x7001, well clear of the small numbers the tests use. The marker
        // stays in the handler's list, so requests.back() after a Sync is the marker itself. A
        // handler must be attached, or the marker is never seen.
        const uint64_t number = 0x7000 + ++marks;
        const Bytes payload = v1 ? RequestV1(0xFEED, 1, "mark") : RequestV2(0xFEED, 1, 1, "mark");
        ASSERT_TRUE(pair.peer->Send(kPacketRequest, number, Frame(number, 0, kFrameRequest, payload)));
        ASSERT_TRUE(handler.rec.WaitUntil([&] {
            for (auto& r : handler.requests)
                if (r.number == number)
                    return true;
            return false;
        }));
    }
    // The next packet the conversation sent, with its frame.
    std::pair<RawPeer::Packet, ReadFrame> Next()
    {
        RawPeer::Packet p = pair.peer->ReadPacket();
        return {p, Parse(p.body)};
    }
};

// The ids have four different bytes each, so a wrong byte order shows in the wire checks. The
// factory is a temporary that is gone on return, while the message lives on.
std::unique_ptr<RequestMessage> Request(const std::string& body, uint64_t version = 3)
{
    RequestHeader h;
    h.componentId = 0x11223344;
    h.methodId = 0x55667788;
    h.interfaceVersion = version;
    return CreateMessageFactory()->CreateRequest(h, body.data(), body.size());
}

TEST(ConversationWire, RequestAndCancelFramesAsLaidOut)
{
    Talking t;
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("hi");
    const uint64_t context = 9;
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, &context), 1u);

    RawPeer::Packet p = t.pair.peer->ReadPacket();
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.type, kPacketRequest);
    // Packets and conversation messages are numbered separately: request number 1 travels in
    // packet 2, and the cancel, number 2, in packet 3.
    EXPECT_EQ(p.field, 2u);
    const std::string id = t.Id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(p.body, Frame(1, 9, kFrameRequest, RequestV2(0x11223344, 0x55667788, 3, "hi"), id));
    // Laid out by hand: number 1, reference 9, the text, kind 0, the version-2 message.
    Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), id.begin(), id.end());
    // This zero ends the 36-character text. The list below opens with four more for the kind,
    // which brings the frame header to 8 + 8 + 36 + 1 + 4 = 57 bytes.
    expected.push_back(0);
    // Integers are little-endian, so 0x11223344 appears as 44 33 22 11. After the two ids come
    // eight bytes of interface version 3 and then the body, "hi".
    for (int b : {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 3, 0, 0, 0, 0, 0, 0, 0, 0x68, 0x69})
        expected.push_back(static_cast<uint8_t>(b));
    // The check against the helper alone would miss a layout mistake in the helper; the bytes
    // written out by hand do not depend on it.
    EXPECT_EQ(p.body, expected);

    const uint64_t first = 1;
    EXPECT_TRUE(t.conversation->Cancel(&first, handler));
    auto cancel = t.Next();
    EXPECT_EQ(cancel.first.field, 3u);
    // A cancel takes a number of its own, 2, names the cancelled request in the reference, 1, and
    // has no payload.
    EXPECT_EQ(cancel.first.body, Frame(2, 1, kFrameCancel, Bytes(), id));
}

TEST(ConversationReplies, EachReplyIsDeliveredOnce)
{
    Talking t;
    auto first = boost::make_shared<RecordingRequestHandler>();
    auto second = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> r1 = Request("one"), r2 = Request("two");
    ASSERT_EQ(t.conversation->SendRequest(*r1, first, nullptr), 1u);
    ASSERT_EQ(t.conversation->SendRequest(*r2, second, nullptr), 2u);
    auto p1 = t.Next();
    auto p2 = t.Next();
    // The first answer names the other request in its frame: the packet it answers decides,
    // and the other request still gets its own reply.
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, p1.first.field,
                                  Frame(0, 2, kFrameReply, Reply("for one", Common::Error(3, 0x00AD0001, "x")))));
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, p2.first.field, Frame(0, 2, kFrameReply, Reply("for two"))));
    ASSERT_TRUE(first->WaitReplies(1));
    ASSERT_TRUE(second->WaitReplies(1));
    EXPECT_EQ(first->replies[0].body, ToBytes("for one"));
    // The handler is given the number from the reply's own frame, which is 0 here, not the number
    // of the request it answers. A caller that shares one handler between requests cannot tell
    // them apart by it.
    EXPECT_EQ(first->replies[0].number, 0u);
    EXPECT_EQ(first->replies[0].error.Code(), 0x00AD0001u);
    EXPECT_EQ(second->replies[0].body, ToBytes("for two"));
    EXPECT_TRUE(second->replies[0].error.IsSuccess());
    // A second reply to the same request is dropped.
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, p1.first.field, Frame(0, 1, kFrameReply, Reply("again"))));
    // The marker follows the repeated reply on the same connection, so once it is delivered the
    // repeat has been dealt with and the count below is final.
    t.Sync();
    EXPECT_EQ(first->Replies(), 1u);
    // A reply nobody waits for is not an error and leaves the connection open.
    EXPECT_TRUE(t.handler.errors.empty());
}

TEST(ConversationVersions, ThePeersFirstClientInfoSetsTheLayoutForGood)
{
    Talking t;
    ASSERT_TRUE(t.pair.peer->Send(kPacketClientInformation, 1, ClientInfoRecord(1)));
    // The conversation was created with version 2, but the peer announced 1, so the marker itself
    // must now be written in the version-1 layout to be readable.
    t.Sync(true);
    // The version-1 helper is given no interface version, and the request is delivered with 1.
    EXPECT_EQ(t.handler.requests.back().interfaceVersion, 1u);
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("old peer");
    ASSERT_NE(t.conversation->SendRequest(*request, handler, nullptr), 0u);
    // The request was built with interface version 3. The layout is chosen when it is sent, so the
    // same kind of message goes out in the version-1 form, without that field.
    EXPECT_EQ(Parse(t.pair.peer->ReadPacket().body).payload, RequestV1(0x11223344, 0x55667788, "old peer"));

    // Client information again, in the middle of the conversation: nothing changes.
    ASSERT_TRUE(t.pair.peer->Send(kPacketClientInformation, 2, ClientInfoRecord(2)));
    // Sent in the version-1 layout again: had the second client information switched the
    // conversation to 2, the marker would be read with the wrong header and its component would
    // not match.
    t.Sync(true);
    EXPECT_EQ(t.handler.requests.back().component, 0xFEEDu);
    std::unique_ptr<RequestMessage> again = Request("still old");
    ASSERT_NE(t.conversation->SendRequest(*again, handler, nullptr), 0u);
    EXPECT_EQ(Parse(t.pair.peer->ReadPacket().body).payload, RequestV1(0x11223344, 0x55667788, "still old"));
    EXPECT_EQ(t.Impl().MessageVersion(), 1);
}

TEST(ConversationVersions, AnAcceptedConversationLearnsTheLayoutFromTheClient)
{
    RecordingListener listener;
    // An accepted conversation starts with version 0, meaning no layout is known yet; the client
    // information that follows sets it to 2 and is passed to the listener once.
    Talking t(0, false, &listener);
    ASSERT_TRUE(t.pair.peer->Send(kPacketClientInformation, 1, ClientInfoRecord(2)));
    t.Sync();
    const RecordingConversationHandler::Request& r = t.handler.requests.back();
    EXPECT_EQ(r.component, 0xFEEDu);
    EXPECT_EQ(r.value, 0u);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].first, t.connection);
    EXPECT_EQ(listener.seen[0].second, 2);
    EXPECT_EQ(t.conversation->GetSessionId(), 12u);
}

TEST(ConversationVersions, ARequestBeforeTheClientInfoCannotBeRead)
{
    Talking t(0, false);
    // A well-formed version-2 request, so what stops it is the missing client information: the
    // conversation has no layout to read it with, reports the error and ends the connection.
    ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 5, Frame(1, 0, kFrameRequest, RequestV2(1, 2, 3, "x"))));
    ASSERT_TRUE(t.handler.WaitErrors());
    EXPECT_EQ(t.handler.errors[0].Code(), 0xAE0006u);
    EXPECT_TRUE(t.pair.peer->SeesEnd());
    EXPECT_TRUE(t.handler.requests.empty());
}

TEST(ConversationIncoming, RequestsAreAnsweredOnceAndNotificationsNever)
{
    Talking t;
    ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 60, Frame(5, 0, kFrameRequest, RequestV2(7, 8, 2, "ask"))));
    // The frame is of the same kind as the request above; the packet type alone makes it a
    // notification, which is delivered in the same way but leaves nothing to answer.
    ASSERT_TRUE(t.pair.peer->Send(kPacketNotification, 61, Frame(6, 0, kFrameRequest, RequestV2(7, 9, 2, "tell"))));
    ASSERT_TRUE(t.handler.WaitRequests(2));
    EXPECT_EQ(t.handler.requests[0].number, 5u);
    EXPECT_EQ(t.handler.requests[0].body, ToBytes("ask"));
    EXPECT_EQ(t.handler.requests[0].interfaceVersion, 2u);
    EXPECT_EQ(t.handler.requests[1].number, 6u);

    std::unique_ptr<ReplyMessage> reply = CreateMessageFactory()->CreateReply(Common::Error::NoError(), "ans", 3);
    const uint64_t five = 5, six = 6, seven = 7;
    // The caller names conversation number 5 and the reply goes to packet 60, the one that brought
    // it. The first successful reply uses that entry up, so the second call returns false.
    EXPECT_TRUE(t.conversation->SendReply(*reply, &five));
    EXPECT_FALSE(t.conversation->SendReply(*reply, &five)) << "answered already";
    EXPECT_FALSE(t.conversation->SendReply(*reply, &six)) << "a notification";
    EXPECT_FALSE(t.conversation->SendReply(*reply, &seven)) << "never received";
    auto p = t.Next();
    EXPECT_EQ(p.first.type, kPacketReply);
    EXPECT_EQ(p.first.field, 60u);
    EXPECT_EQ(p.first.body, Frame(0, 5, kFrameReply, Reply("ans"), t.Id()));
    // Packets arrive in order, so if one of the three refused replies had been written, the peer
    // would read it before the end of the stream.
    t.Drop();
    EXPECT_TRUE(t.pair.peer->SeesEnd()) << "nothing else was sent";
}

TEST(ConversationIncoming, ACancelIsDeliveredAndCanBeAnswered)
{
    Talking t;
    // Cancel number 8 refers to request 3, which this conversation never received; it is passed to
    // the handler all the same.
    ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 70, Frame(8, 3, kFrameCancel, Bytes())));
    // A cancel does not show up among the requests, so the marker behind it is what tells the test
    // that it was handled.
    t.Sync();
    ASSERT_EQ(t.handler.cancelRequests.size(), 1u);
    EXPECT_EQ(t.handler.cancelRequests[0], std::make_pair(uint64_t(8), uint64_t(3)));
    std::unique_ptr<ReplyMessage> reply = CreateMessageFactory()->CreateReply(Common::Error::NoError(), nullptr, 0);
    const uint64_t eight = 8;
    EXPECT_TRUE(t.conversation->SendReply(*reply, &eight));
    auto p = t.Next();
    EXPECT_EQ(p.first.field, 70u);
    // The answer refers to the cancel's own number, 8, not to the cancelled request, 3.
    EXPECT_EQ(p.second.reference, 8u);
}

TEST(ConversationClose, WithoutOutstandingRequestsNothingIsSent)
{
    Talking t;
    t.conversation->Close();
    // With nothing outstanding no close is sent to the peer, so no answer can come and the state
    // stays at Closing until the conversation is dropped.
    EXPECT_EQ(t.State(), kConversationClosing);
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("late");
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 0u) << "only an open conversation sends";
    t.Drop();
    EXPECT_TRUE(t.pair.peer->SeesEnd());
}

TEST(ConversationClose, WithAnOutstandingRequestThePeerIsAskedAndItsAnswerCloses)
{
    Talking t;
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("pending");
    ASSERT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 1u);
    auto sent = t.Next();
    t.conversation->Close();
    EXPECT_EQ(t.State(), kConversationClosing);
    auto close = t.Next();
    EXPECT_EQ(close.first.type, kPacketRequest);
    // The outstanding request took number 1, so the close is number 2. It travels as a request
    // packet because the conversation waits for the peer's answer to it.
    EXPECT_EQ(close.first.body, Frame(2, 0, kFrameClose, Bytes(), t.Id()));
    // The reply to the outstanding request comes too late to be delivered.
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, sent.first.field, Frame(0, 1, kFrameReply, Reply("late"))));
    // Sent after the late reply, so the late reply is handled while the conversation is still
    // Closing. This answer then moves it to Closed.
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, close.first.field, Frame(0, 2, kFrameClose, Reply(""))));
    // The marker is delivered even after the close, so a closed conversation still hands incoming
    // requests to its handler although it sends no requests of its own.
    t.Sync();
    EXPECT_EQ(t.State(), kConversationClosed);
    EXPECT_EQ(handler->Replies(), 0u);
}

TEST(ConversationClose, APeersCloseIsAnsweredOnlyByAnOpenConversationWithAHandler)
{
    struct Case {
        const char* name;
        bool handler;
        bool closedFirst;
        bool answered;
    } cases[] = {
        {"open, with a handler", true, false, true},
        {"no handler", false, false, false},
        {"closing already", true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Talking t;
        auto handler = boost::make_shared<RecordingRequestHandler>();
        std::unique_ptr<RequestMessage> request = Request("pending");
        // Each case starts with a request outstanding, so there is something for a close to stop,
        // and so that Close in the third case sends a close request.
        ASSERT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 1u);
        auto sent = t.Next();
        if (!k.handler)
            t.conversation->SetHandler(nullptr);
        if (k.closedFirst) {
            t.conversation->Close();
            t.Next();  // our own close request
        }
        ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 50, Frame(7, 0, kFrameClose, Bytes())));
        if (k.answered) {
            auto answer = t.Next();
            EXPECT_EQ(answer.first.type, kPacketReply);
            EXPECT_EQ(answer.first.field, 50u);
            // The answer has number 0, refers to the peer's close, 7, and is of the close kind
            // with an empty successful reply inside.
            EXPECT_EQ(answer.first.body, Frame(0, 7, kFrameClose, Reply(""), t.Id()));
            // Outstanding requests were stopped by the close.
            ASSERT_TRUE(t.pair.peer->Send(kPacketReply, sent.first.field, Frame(0, 1, kFrameReply, Reply("x"))));
            t.Sync();
            EXPECT_EQ(handler->Replies(), 0u);
            ASSERT_EQ(t.handler.cancels.size(), 1u);
            // Compares pointers: the handler is given the address of the conversation's own id.
            EXPECT_EQ(t.handler.cancels[0], t.conversation->GetId());
            EXPECT_EQ(t.State(), kConversationClosed);
        }
        t.Drop();
        // Other packets may still come before the end, such as the abandon of the pending request,
        // so this checks for the absence of a reply. In the answered case the one reply was read
        // above, and a second would fail here.
        EXPECT_TRUE(t.pair.peer->EndsWithout(kPacketReply)) << "no answer on the wire";
    }
}

TEST(ConversationEnd, APeerDisconnectIsReportedAndStopsTheConversation)
{
    Talking t;
    t.pair.peer->Close();
    ASSERT_TRUE(t.handler.WaitErrors());
    EXPECT_EQ(t.handler.errors[0].Code(), 0xAE0003u);
    uint32_t number = 0;
    EXPECT_TRUE(t.handler.errors[0].CatalogueNumber(number) && number == 605);
    // Polled, because the error can reach the handler before the conversation has finished
    // stopping.
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return t.State() == kConversationStopped; }));
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("x");
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 0u);
}

TEST(ConversationEnd, AConversationOnAClosedConnectionStaysStopped)
{
    Talking t(2, true, nullptr, true);
    // Checked without waiting: the conversation must already be stopped when its creation returns.
    EXPECT_EQ(t.State(), kConversationStopped);
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("x");
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 0u);
}

TEST(ConversationEnd, MalformedFramesAndMessagesCloseTheConnection)
{
    // Both bodies are one byte too short: 56 against the 57-byte frame header, and 15 against the
    // 16 bytes of the version-2 request header (two ids of four bytes and an eight-byte version).
    struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"frame shorter than its header", Bytes(56, 0)},
        {"request shorter than its header", Frame(1, 0, kFrameRequest, Bytes(15, 0))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Talking t;
        ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 5, k.body));
        ASSERT_TRUE(t.handler.WaitErrors());
        EXPECT_EQ(t.handler.errors[0].Code(), 0xAE0002u);
        EXPECT_TRUE(t.pair.peer->SeesEnd());
    }
    // A reply whose lengths pass its end.
    Talking t;
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("x");
    ASSERT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 1u);
    auto sent = t.Next();
    Bytes bad = Reply("abc");
    bad[0] = 200;
    ASSERT_TRUE(t.pair.peer->Send(kPacketReply, sent.first.field, Frame(0, 1, kFrameReply, bad)));
    ASSERT_TRUE(t.handler.WaitErrors());
    EXPECT_EQ(t.handler.errors[0].Code(), 0xAE0002u);
    // The broken reply is rejected before the request's handler is called, although it answers the
    // right packet.
    EXPECT_EQ(handler->Replies(), 0u);
}

TEST(ConversationEnd, DroppingTheConversationInsideADeliveryFinishes)
{
    for (bool inReply : {false, true}) {
        SCOPED_TRACE(inReply ? "in a reply" : "in a request");
        Talking t;
        // Runs on the thread that delivers the packet, inside a call the conversation itself made.
        // Releasing the last outside hold there must not make that thread wait for itself, or the
        // test would hang at the wait below.
        auto drop = [&t] {
            t.conversation->SetHandler(nullptr);
            t.conversation.reset();
        };
        auto handler = boost::make_shared<RecordingRequestHandler>();
        std::unique_ptr<RequestMessage> request = Request("x");
        // Sent in both runs. In the reply run it is the request being answered; in the request run
        // it is still open when the conversation is dropped.
        ASSERT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 1u);
        auto sent = t.Next();
        if (inReply) {
            handler->onReply = drop;
            ASSERT_TRUE(t.pair.peer->Send(kPacketReply, sent.first.field, Frame(0, 1, kFrameReply, Reply("r"))));
        } else {
            t.handler.onRequest = [&](Conversation*, uint64_t) { drop(); };
            ASSERT_TRUE(t.pair.peer->Send(kPacketRequest, 9, Frame(1, 0, kFrameRequest, RequestV2(1, 1, 1, "q"))));
        }
        // Waiting for the reader to end also orders the threads: the reader reset t.conversation,
        // and the test reads it just below.
        EXPECT_TRUE(t.pair.ended->Wait()) << "the connection's reader was joined";
        EXPECT_FALSE(t.conversation);
        if (!inReply) {
            // The unanswered request of ours is abandoned.
            EXPECT_EQ(t.pair.peer->ReadPacket().type, Connectivity::kPacketAbandon);
        }
    }
}

TEST(ConversationNumbers, RequestsCancelsAndClosesShareOneCounterFromOne)
{
    Talking t;
    auto handler = boost::make_shared<RecordingRequestHandler>();
    std::unique_ptr<RequestMessage> request = Request("x");
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 1u);
    const uint64_t one = 1;
    EXPECT_TRUE(t.conversation->Cancel(&one, handler));
    // The same message object is sent a second time and gets a fresh number, 3, because the cancel
    // used 2.
    EXPECT_EQ(t.conversation->SendRequest(*request, handler, nullptr), 3u);
    EXPECT_EQ(t.Next().second.number, 1u);
    auto cancel = t.Next().second;
    EXPECT_EQ(cancel.number, 2u);
    EXPECT_EQ(cancel.reference, 1u);
    EXPECT_EQ(cancel.kind, static_cast<uint32_t>(kFrameCancel));
    EXPECT_TRUE(cancel.terminated);
    EXPECT_EQ(t.Next().second.number, 3u);
}

// Takes the channels the peer opens.
class ChannelTaker : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        rec.Change([&] { channels.push_back(std::move(channel)); });
    }
    // Hands over the oldest channel along with its ownership, or null when none arrives before the
    // wait runs out.
    std::unique_ptr<Network::StreamSocket> Take()
    {
        if (!rec.WaitUntil([this] { return !channels.empty(); }))
            return nullptr;
        std::lock_guard<std::mutex> g(rec.lock);
        std::unique_ptr<Network::StreamSocket> c = std::move(channels.front());
        channels.erase(channels.begin());
        return c;
    }
    Recorder rec;
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
};

// Answers every request on the reader thread with its body reversed, in a reply that
// refers to the answer where it lies.
class ReversingServer : public ConversationHandler {
public:
    void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                   const uint64_t*) override
    {
        const Connectivity::Packet& body = request.GetBody();
        Bytes answer(body.Data(), body.Data() + body.Size());
        std::reverse(answer.begin(), answer.end());
        // The reply points into answer instead of copying it, so answer has to stay alive and
        // unchanged until SendReply has returned.
        std::unique_ptr<ReplyMessage> reply = CreateMessageFactory()->CreateReplyOver(
            Common::Error::NoError(), answer.empty() ? nullptr : answer.data(), answer.size());
        conversation->SendReply(*reply, number);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}
};

// Two conversations over one channel of a real session, as calls run: bodies larger than a
// session frame and than the reader's first buffer arrive split across frames and whole;
// a small body after a large one, read into the same reused buffer, shows its own bytes
// only; what a handler copied out of an earlier reply stays as it was.
TEST(ConversationOverSession, BodiesSplitAcrossFramesAndReadIntoAReusedBufferArriveWhole)
{
    std::unique_ptr<Network::StreamSocket> a, b;
    SocketPair(a, b);
    // Only the server session gets a listener, since the client side is the one that opens the
    // channel.
    auto taker = boost::make_shared<ChannelTaker>();
    boost::shared_ptr<Network::Session> serverSession = Network::CreateSession(std::move(a), taker, 0, nullptr);
    boost::shared_ptr<Network::Session> clientSession = Network::CreateSession(std::move(b), nullptr, 0, nullptr);
    std::unique_ptr<Network::StreamSocket> clientChannel = clientSession->OpenChannel(nullptr, 0, 0);
    std::unique_ptr<Network::StreamSocket> serverChannel = taker->Take();
    ASSERT_TRUE(clientChannel && serverChannel);

    Common::Error result;
    std::unique_ptr<Connectivity::Connection> serverConnection, clientConnection;
    const uint64_t sessionId = 1;
    Connectivity::CreateServerStreamSocketConnection(result, std::move(serverChannel), Connectivity::ConnectionInfo(),
                                                     &sessionId, serverConnection);
    ASSERT_TRUE(result.IsSuccess());
    Connectivity::CreateClientStreamSocketConnection(result, std::move(clientChannel), ClientPresentation(),
                                                     clientConnection);
    ASSERT_TRUE(result.IsSuccess());
    ReversingServer server;
    // The serving side starts without a layout and takes it from the client information that the
    // calling side's connection sends. The server object is declared before this conversation and
    // so outlives it.
    std::unique_ptr<Conversation> served = CreateConversation(std::move(serverConnection), &server, nullptr, 0);
    std::unique_ptr<Conversation> calling = CreateConversation(std::move(clientConnection), nullptr, nullptr, 2);

    auto replies = boost::make_shared<RecordingRequestHandler>();
    // Large and small sizes alternate so that a small body follows a large one in the same buffer,
    // and 0 leaves just the five bytes of "front". The last is 32694: with the 57-byte frame
    // header and the 16-byte request header it makes 32767, and "front" takes the packet body to
    // 32772, just across 32768.
    const size_t sizes[] = {70000, 100, 40000, 0, 200000, 5, 32768 - 57 - 16 - 1};
    std::vector<Bytes> expected;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes parameters(size);
        // Mixing in i >> 8 keeps the pattern from repeating every 256 bytes: for size 70000, byte
        // 0 is 112 and byte 256 is 113. A block put in the wrong place therefore shows.
        for (size_t i = 0; i < size; ++i)
            parameters[i] = static_cast<uint8_t>((i * 7 + size) ^ (i >> 8));
        // The expected reply has to be built now, because the parameters are moved into the
        // request further down. The server sees the front and the parameters as one body and
        // reverses the whole, so the reply ends in "tnorf".
        Bytes body = ToBytes("front");
        body.insert(body.end(), parameters.begin(), parameters.end());
        std::reverse(body.begin(), body.end());
        expected.push_back(body);
        RequestHeader h;
        h.componentId = 7;
        h.methodId = 8;
        std::unique_ptr<RequestMessage> request =
            CreateMessageFactory()->CreateGatheredRequest(h, ToBytes("front"), std::move(parameters));
        ASSERT_NE(calling->SendRequest(*request, replies, nullptr), 0u);
        // One call at a time: the replies come in the order of the sizes, and each is read after
        // the one before it was delivered.
        ASSERT_TRUE(replies->WaitReplies(expected.size()));
    }
    std::vector<RecordingRequestHandler::Reply> got;
    {
        std::lock_guard<std::mutex> g(replies->rec.lock);
        got = replies->replies;
    }
    ASSERT_EQ(got.size(), expected.size());
    // Compared after the last call, not after each one: a recorded body that still pointed into
    // the reader's buffer would have been overwritten by the later replies.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(got[i].body == expected[i]) << "reply " << i << " of " << sizes[i] << " bytes";
        EXPECT_TRUE(got[i].error.IsSuccess());
    }
    // The conversations go before the sessions that carry their channel. The serving side may see
    // the caller's end as an error, which its handler ignores.
    calling.reset();
    served.reset();
    clientSession->Close();
    serverSession->Close();
}

}  // namespace
