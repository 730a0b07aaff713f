#pragma once
// Test support: proxies calling real component stubs over a real socket. Two conversations
// over a socket pair: the serving one runs each request through the stub of its component
// as a dispatcher would and answers with the routine's outcome; the calling one is a
// Binding::RequestSender. Tests only.
#include "binding/request_sender.h"
#include "binding/routine.h"
#include "binding/testing/loopback.h"
#include "common/testing/latch.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connectivity_test_helpers.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BindingTesting {

// What the serving side saw of one request.
struct SeenRequest {
    uint32_t componentId = 0;
    uint32_t methodId = 0;
    uint64_t interfaceVersion = 0;
    Core::ParametersMap properties;
    // The parameters packet as text.
    std::string parameters;
};

// The serving end: requests go through the stubs by component number (not owned); a
// component without a stub, or a refusal set by the test, is answered with the error alone,
// as a dispatcher refuses a request.
class StubServer : public Communication::ConversationHandler {
public:
    void Add(uint32_t componentId, Core::ComponentStub* stub) { m_stubs[componentId] = stub; }
    // Every later request is refused with this error (a success clears it).
    void Refuse(const Common::Error& error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_refusal = error;
    }

    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        auto factory = Communication::CreateMessageFactory();
        Common::Error refusal;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            refusal = m_refusal;
        }
        auto stub = m_stubs.find(request.GetComponentId());
        if (refusal.IsSuccess() && stub == m_stubs.end())
            refusal = Common::Error(1, 0xB90003, "no such component");
        SeenRequest seen;
        seen.componentId = request.GetComponentId();
        seen.methodId = request.GetMethodId();
        std::unique_ptr<Communication::ReplyMessage> reply;
        if (refusal.IsFailure()) {
            reply = factory->CreateReply(refusal, nullptr, 0);
        } else {
            try {
                Served s = Serve(*stub->second, request);
                seen.interfaceVersion = s.interfaceVersion;
                seen.properties = s.properties;
                seen.parameters.assign(s.parameters.begin(), s.parameters.end());
                reply = factory->CreateReply(s.handler->result, s.handler->body.data(), s.handler->body.size());
            } catch (const Common::Error& e) {
                reply = factory->CreateReply(e, nullptr, 0);
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_seen.push_back(seen);
        }
        conversation->SendReply(*reply, number);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

    std::vector<SeenRequest> Seen()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }

private:
    std::map<uint32_t, Core::ComponentStub*> m_stubs;
    std::mutex m_lock;
    Common::Error m_refusal;
    std::vector<SeenRequest> m_seen;
};

// Reads the reply of one request as a call job does: a refusal (the error alone) is the
// result, else the request reads its result and out-arguments.
class ReplyReader : public Communication::RequestHandler {
public:
    explicit ReplyReader(Binding::Request& request) : m_request(request) {}
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Common::Error result;
        reply.GetError(result);
        if (result.IsSuccess())
            m_request.ReadReply(result, reply);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_result = result;
            m_done = true;
        }
        m_changed.notify_all();
    }
    // False when no reply came within 10 s.
    bool Wait(Common::Error& result)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_done; }))
            return false;
        result = m_result;
        return true;
    }

private:
    Binding::Request& m_request;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    Common::Error m_result;
};

// Sends each request on the calling conversation and waits, bounded, for its reply. A
// request without a selected version gets its highest, as a call job chooses it against a
// peer that serves every version the request knows.
class ConversationSender : public Binding::RequestSender {
public:
    explicit ConversationSender(Communication::Conversation& conversation) : m_conversation(conversation) {}
    void Submit(Common::Error& result, std::unique_ptr<Binding::Request> request) override
    {
        ++submitted;
        if (!request) {
            result = Common::Error(1, 0xAD000E, "no request");
            return;
        }
        if (request->GetSelectedVersion() == Binding::Detail::kVersionNotSelected)
            request->SetSelectedVersion(request->GetHighestVersion());
        auto reader = boost::make_shared<ReplyReader>(*request);
        if (m_conversation.SendRequest(request->GetMessage(), reader, nullptr) == 0) {
            result = Common::Error(1, 0xAD0003, "the request could not be sent");
            return;
        }
        if (!reader->Wait(result))
            result = Common::Error(1, 0xAD0003, "no reply within 10 s");
    }

    int submitted = 0;

private:
    Communication::Conversation& m_conversation;
};

// The two conversations over a socket pair, and the sender over the calling one.
struct ServedConversation {
    StubServer server;
    std::unique_ptr<Communication::Conversation> serving, calling;
    boost::shared_ptr<ConversationSender> sender;
    // Set when each side's socket is destroyed, which is once its reader has been joined.
    std::shared_ptr<CommonTesting::Latch> servingGone = std::make_shared<CommonTesting::Latch>();
    std::shared_ptr<CommonTesting::Latch> callingGone = std::make_shared<CommonTesting::Latch>();

    ServedConversation()
    {
        std::unique_ptr<Network::StreamSocket> a, b;
        ConnectivityTest::SocketPair(a, b);
        Connect(std::move(a), std::move(b), &server);
    }
    // Over the two ends of another stream (channels of a session), the serving end answered
    // by `handler` in place of the stub server.
    ServedConversation(std::unique_ptr<Network::StreamSocket> a, std::unique_ptr<Network::StreamSocket> b,
                       Communication::ConversationHandler* handler)
    {
        Connect(std::move(a), std::move(b), handler);
    }
    // Both readers are joined before the test ends, so that no thread of ours outlives it.
    ~ServedConversation()
    {
        calling->Close();
        calling.reset();
        serving->SetHandler(nullptr);
        serving.reset();
        EXPECT_TRUE(callingGone->Wait()) << "the calling reader was not joined within 10 s";
        EXPECT_TRUE(servingGone->Wait()) << "the serving reader was not joined within 10 s";
    }

private:
    void Connect(std::unique_ptr<Network::StreamSocket> a, std::unique_ptr<Network::StreamSocket> b,
                 Communication::ConversationHandler* handler)
    {
        a.reset(new ConnectivityTest::SignallingSocket(std::move(a), servingGone));
        b.reset(new ConnectivityTest::SignallingSocket(std::move(b), callingGone));
        Common::Error result;
        std::unique_ptr<Connectivity::Connection> servingEnd, callingEnd;
        uint64_t session = 1;
        Connectivity::CreateServerStreamSocketConnection(result, std::move(a), Connectivity::ConnectionInfo(),
                                                         &session, servingEnd);
        EXPECT_TRUE(result.IsSuccess());
        Connectivity::CreateClientStreamSocketConnection(result, std::move(b), ConnectivityTest::ClientPresentation(),
                                                         callingEnd);
        EXPECT_TRUE(result.IsSuccess());
        serving = Communication::CreateConversation(std::move(servingEnd), handler, nullptr, 0);
        calling = Communication::CreateConversation(std::move(callingEnd), nullptr, nullptr, 2);
        sender = boost::make_shared<ConversationSender>(*calling);
    }
};

}  // namespace BindingTesting
