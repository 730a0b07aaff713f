#pragma once
// Test support for the dispatcher: a conversation that keeps the replies and requests sent
// on it (in a log that outlives the conversation), and a network server that only records
// its start and stop. Tests only.
#include "binding/call_packet.h"
#include "connectivity/communication/conversation.h"
#include "core/dispatch/server_dispatcher.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace DispatchTesting {

struct SentReply {
    uint64_t number = 0;
    Common::Error error;
    std::vector<uint8_t> body;
};

// A request as the conversation was asked to send it: its numbers, its start-up
// parameters and its parameters packet, and the handler of its reply.
struct SentRequest {
    uint64_t number = 0;
    uint32_t component = 0;
    uint32_t method = 0;
    Core::ParametersMap properties;
    std::vector<uint8_t> parameters;
    boost::weak_ptr<Communication::RequestHandler> handler;
    // The conversation it went on (for tests with several).
    const void* conversation = nullptr;
};

class ReplyLog {
public:
    void Add(const SentReply& reply)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_replies.push_back(reply);
        m_changed.notify_all();
    }
    // True once `count` replies have been sent; false when the limit passed first.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_replies.size() >= count; });
    }
    std::vector<SentReply> Replies()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_replies;
    }
    // The reply of a request number; an empty reply when none was sent.
    SentReply Of(uint64_t number)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const SentReply& r : m_replies)
            if (r.number == number)
                return r;
        return SentReply();
    }

    void AddRequest(const SentRequest& request)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.push_back(request);
        m_changed.notify_all();
    }
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_requests.size() >= count; });
    }
    std::vector<SentRequest> Requests()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }

    std::atomic<int> closes{0};
    std::atomic<bool> destroyed{false};
    // What SendRequest answers: the request's number (from 1), or 0 ("not sent") when clear.
    std::atomic<bool> acceptRequests{true};
    // Runs at the start of every SendRequest (a test may block there).
    std::function<void()> onSend;
    // Runs at the start of every SendReply, as a reply that waits for the peer's window
    // would (a test may block there).
    std::function<void()> onReply;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SentReply> m_replies;
    std::vector<SentRequest> m_requests;
};

class FakeConversation : public Communication::Conversation {
public:
    FakeConversation(const Common::GUID& id, uint64_t session, const boost::shared_ptr<ReplyLog>& log)
        : m_id(id), m_session(session), m_log(log)
    {
    }
    ~FakeConversation() override { m_log->destroyed = true; }

    void Close() override { ++m_log->closes; }
    const Common::GUID* GetId() override { return &m_id; }
    uint64_t GetSessionId() override { return m_session; }
    void SetHandler(Communication::ConversationHandler*) override {}
    uint64_t SendRequest(Communication::RequestMessage& request,
                         const boost::weak_ptr<Communication::RequestHandler>& handler, const uint64_t*) override
    {
        if (m_log->onSend)
            m_log->onSend();
        if (!m_log->acceptRequests)
            return 0;
        SentRequest r;
        r.number = ++m_sent;
        r.component = request.GetComponentId();
        r.method = request.GetMethodId();
        r.handler = handler;
        r.conversation = this;
        std::unique_ptr<Binding::Detail::ParametersPacket> parameters;
        Binding::Detail::SplitRequestMessage(request, r.properties, parameters);
        if (parameters)
            r.parameters.assign(parameters->Data(), parameters->Data() + parameters->Size());
        m_log->AddRequest(r);
        return r.number;
    }
    bool SendReply(Communication::ReplyMessage& reply, const uint64_t* number) override
    {
        if (m_log->onReply)
            m_log->onReply();
        SentReply r;
        r.number = number ? *number : 0;
        reply.GetError(r.error);
        const Connectivity::Packet& body = reply.GetBody();
        r.body.assign(body.Data(), body.Data() + body.Size());
        m_log->Add(r);
        return true;
    }
    bool Cancel(const uint64_t*, const boost::weak_ptr<Communication::RequestHandler>&) override { return false; }

private:
    Common::GUID m_id;
    uint64_t m_session;
    boost::shared_ptr<ReplyLog> m_log;
    uint64_t m_sent = 0;
};

class RecordingServer : public Core::NetworkServer {
public:
    explicit RecordingServer(std::vector<std::string>* events) : m_events(events) {}
    void Start() override { m_events->push_back("start"); }
    void Stop() override { m_events->push_back("stop"); }

private:
    std::vector<std::string>* m_events;
};

}  // namespace DispatchTesting
