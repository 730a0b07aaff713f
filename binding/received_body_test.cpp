// Received call bodies are parsed where the connection's reader put them, in place of a
// copy: the routine's arguments at the serving end and the out-arguments at the calling end.
// Over a session channel, as the local pipe carries calls, a large body comes in many
// frames and buffer blocks before it is one packet; what is read must be what was sent, and
// a broken body must be refused with the error a copy gives, position included.
#include "binding/call_packet.h"
#include "binding/testing/calculator.h"
#include "binding/testing/forwarding_request.h"
#include "binding/testing/loopback.h"
#include "binding/testing/served_conversation.h"
#include "common/text.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connectivity_test_helpers.h"
#include "connectivity/packet.h"
#include "network/session.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace BindingTesting;

// Serves each request through the calculator's stub as the dispatcher does: the formatter
// header and the properties read from the delivered body, then the routine made over the
// parameters where they lie.
class DeliveredBodyServer : public Communication::ConversationHandler {
public:
    explicit DeliveredBodyServer(Calculator& calculator) : m_stub(calculator) {}

    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        auto factory = Communication::CreateMessageFactory();
        const Connectivity::Packet& body = request.GetBody();
        Binding::Detail::FormatterHeader header;
        Core::ParametersMap properties;
        const uint8_t* position = nullptr;
        uint64_t remaining = 0;
        std::unique_ptr<Communication::ReplyMessage> reply;
        if (!FindParameters(body.Data(), body.Size(), header, properties, position, remaining)) {
            reply = factory->CreateReply(Common::Error(1, 0xAE0002, "no call body"), nullptr, 0);
        } else {
            if (Connectivity::WritableDeliveredBytes(position, remaining))
                ++parametersWritable;
            auto handler = boost::make_shared<RecordingHandler>();
            try {
                std::unique_ptr<Core::Routine> routine;
                m_stub.CreateRoutine(routine, request.GetMethodId(), position, remaining,
                                     request.GetInterfaceVersion(), handler);
                Common::Error ran;
                routine->Run(ran);
                reply = factory->CreateReply(handler->result, handler->body.data(), handler->body.size());
            } catch (const Common::Error& e) {
                reply = factory->CreateReply(e, nullptr, 0);
            }
        }
        conversation->SendReply(*reply, number);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

    std::atomic<int> parametersWritable{0};

private:
    CalculatorStub m_stub;
};

// A request that notes whether the reply body it reads lies in the connection's buffer.
class ProbingRequest : public Binding::Testing::ForwardingRequest {
public:
    ProbingRequest(std::unique_ptr<Binding::Request> inner, std::atomic<int>& writable)
        : ForwardingRequest(std::move(inner)), m_writable(writable)
    {
    }

protected:
    void OnReply(Communication::ReplyMessage& reply) override
    {
        const Connectivity::Packet& body = reply.GetBody();
        if (Connectivity::WritableDeliveredBytes(body.Data(), body.Size()))
            ++m_writable;
    }

private:
    std::atomic<int>& m_writable;
};

// Takes the channel the calling end opens.
class Accepting : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_channel = std::move(channel);
        m_changed.notify_all();
    }
    std::unique_ptr<Network::StreamSocket> Take()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_channel != nullptr; });
        return std::move(m_channel);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::unique_ptr<Network::StreamSocket> m_channel;
};

// Two conversations over one channel of a session on a socket pair, the serving one through
// the calculator.
struct OverASessionChannel {
    Calculator calculator;
    DeliveredBodyServer server{calculator};
    boost::shared_ptr<Accepting> listener = boost::make_shared<Accepting>();
    boost::shared_ptr<Network::Session> servingSession, callingSession;
    // Goes first, joining both readers, before the sessions close.
    std::unique_ptr<ServedConversation> conversations;

    OverASessionChannel()
    {
        std::unique_ptr<Network::StreamSocket> a, b;
        ConnectivityTest::SocketPair(a, b);
        servingSession = Network::CreateSession(std::move(a), listener, 0, nullptr);
        callingSession = Network::CreateSession(std::move(b), nullptr, 0, nullptr);
        std::unique_ptr<Network::StreamSocket> callingChannel = callingSession->OpenChannel(nullptr, 0, 0);
        std::unique_ptr<Network::StreamSocket> servingChannel = listener->Take();
        EXPECT_TRUE(callingChannel && servingChannel);
        conversations.reset(new ServedConversation(std::move(servingChannel), std::move(callingChannel), &server));
    }
    ~OverASessionChannel()
    {
        conversations.reset();
        callingSession->Close();
        servingSession->Close();
    }
    ConversationSender& Sender() { return *conversations->sender; }
    Communication::Conversation& Calling() { return *conversations->calling; }
};

// Many GUIDs make a request body of many frames; a long user name makes a reply as long.
TEST(ReceivedBodies, LargeArgumentsAndOutArgumentsReadAsSentFromTheConnectionsBuffer)
{
    OverASessionChannel c;
    std::atomic<int> replyWritable{0};
    const struct {
        size_t ids;
        size_t nameLength;
    } cases[] = {{1, 1}, {3000, 40000}, {10, 200000}};
    for (const auto& size : cases) {
        std::list<Common::GUID> ids;
        for (size_t i = 0; i < size.ids; ++i) {
            Common::GUID g{};
            g.Data1 = static_cast<uint32_t>(i * 7 + 1);
            g.Data4[7] = static_cast<uint8_t>(i);
            ids.push_back(g);
        }
        uint32_t count = 0;
        std::vector<uint8_t> digest;
        Common::Error result;
        c.Sender().Submit(result, std::unique_ptr<Binding::Request>(
                                     new ProbingRequest(MakeCountRequest(ids, count, digest), replyWritable)));
        ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(result.Text());
        EXPECT_EQ(count, size.ids);
        ASSERT_EQ(digest.size(), size.ids);
        size_t i = 0;
        for (const Common::GUID& g : ids)
            EXPECT_EQ(digest[i++], static_cast<uint8_t>(g.Data1));

        std::u16string user;
        for (size_t k = 0; k < size.nameLength; ++k)
            user.push_back(static_cast<char16_t>(k % 3 == 0 ? u'\u0416' : u'a' + k % 26));
        Common::GUID session{};
        std::u16string token;
        c.Sender().Submit(result, std::unique_ptr<Binding::Request>(new ProbingRequest(
                                     MakeLogonRequest(user, u"secret\r\nline", session, token), replyWritable)));
        ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(result.Text());
        EXPECT_EQ(c.calculator.seenUser, user);
        EXPECT_EQ(c.calculator.seenPassword, u"secret\r\nline");
        EXPECT_EQ(token, u"token of " + user);
    }
    // Every body was parsed in the connection's buffer, at both ends.
    EXPECT_EQ(c.server.parametersWritable.load(), 6);
    EXPECT_EQ(replyWritable.load(), 6);
}

// Notes the error a reply carries.
class RefusalReader : public Communication::RequestHandler {
public:
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Common::Error error;
        reply.GetError(error);
        done.Change([&] {
            result = error;
            answered = true;
        });
    }
    ConnectivityTest::Recorder done;
    Common::Error result;
    bool answered = false;
};

// A broken parameters packet in a large body is refused as a copy of it would be: the same
// code, text, line, column and cause, although the parse wrote into the bytes.
TEST(ReceivedBodies, ABrokenBodyIsRefusedWithTheErrorOfACopy)
{
    OverASessionChannel c;
    const std::string filler(70000, 'x');
    const std::string packets[] = {
        "<XML_SERIALIZER>\r\n  <request_Calculator_Add>\r\n    <a>" + filler + "</a>\r\n  </request_Calculator_Adx>\r\n",
        "<XML_SERIALIZER>\n<request_Calculator_Add a=\"\n\" a=\"\n\">\n" + filler + "\n</request_Calculator_Add>",
        "<XML_SERIALIZER>\n" + filler + "\n<request_Calculator_Add>&nope;</request_Calculator_Add></XML_SERIALIZER>",
    };
    for (const std::string& packet : packets) {
        // What the stub makes of a copy of the parameters.
        Calculator calculator;
        CalculatorStub stub(calculator);
        const std::vector<uint8_t> parameters(packet.begin(), packet.end());
        Common::Error copied;
        try {
            std::unique_ptr<Core::Routine> routine;
            stub.CreateRoutine(routine, kAdd, parameters.data(), parameters.size(), 1,
                               boost::make_shared<RecordingHandler>());
        } catch (const Common::Error& e) {
            copied = e;
        }
        ASSERT_EQ(copied.Code(), 0x9c0007u);

        std::unique_ptr<Communication::RequestMessage> message;
        Binding::Detail::BuildRequestMessage(message, CalculatorMethod(kAdd, "Add"), Core::ParametersMap(),
                                             Binding::Detail::StubPacket(parameters.data(), parameters.size()));
        auto reader = boost::make_shared<RefusalReader>();
        ASSERT_NE(c.Calling().SendRequest(*message, reader, nullptr), 0u);
        ASSERT_TRUE(reader->done.WaitUntil([&] { return reader->answered; }));
        const Common::Error& refused = reader->result;
        EXPECT_EQ(refused.Code(), copied.Code());
        EXPECT_EQ(refused.NarrowText(), copied.NarrowText());
        for (const char* name : {"line", "column"}) {
            int64_t a = -1, b = -1;
            EXPECT_TRUE(copied.GetIntParameter(name, b)) << name;
            EXPECT_TRUE(refused.GetIntParameter(name, a)) << name;
            EXPECT_EQ(a, b) << name;
        }
        EXPECT_EQ(refused.Reason().Code(), copied.Reason().Code());
    }
    EXPECT_EQ(c.server.parametersWritable.load(), 3);
}

}  // namespace
