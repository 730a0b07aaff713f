#pragma once
// The conversation server behind Communication::CreateServerFactory, with the records of
// the conversations that wait for their peer's client information.
#include "common/sync.h"
#include "common/timeout_monitor.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/server.h"
#include "connectivity/server.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace Communication {

class ServerImpl : public Server, public ConnectionInfoListener, public Connectivity::ServerHandler {
public:
    // `agent` is the agent connection server to start (taken over).
    ServerImpl(Communication::ServerHandler* handler, std::unique_ptr<Connectivity::AgentServerInterface> agent);
    ~ServerImpl() override;

    // Server
    void Start() override;
    void Stop() override;

    // ConnectionInfoListener, on the thread that delivers the connection's packets
    void OnConnectionInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo* info) override;

    // Connectivity::ServerHandler
    void OnConnection(std::unique_ptr<Connectivity::Connection> connection) override;
    void OnError(const Common::Error& error) override;
    void OnSessionOpened(uint64_t sessionId) override;
    void OnSessionClosed(uint64_t sessionId) override;

    // The conversations waiting for their client information.
    size_t OnHoldCount();

private:
    // A conversation on hold: its handler until the client information arrives, passing
    // everything to the dispatcher's handler.
    class ConversationInfo : public ConversationHandler, public boost::enable_shared_from_this<ConversationInfo> {
    public:
        ConversationInfo(ServerImpl& server, uint64_t key) : key(key), m_server(server) {}
        // Deletes the conversation it still holds.
        ~ConversationInfo() override;

        void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                       const uint64_t* value) override;
        void OnCancel(const Common::GUID* id) override;
        void OnCancelRequest(const Common::GUID* id, const uint64_t* number, const uint64_t* cancelled) override;
        void OnCancelComplete(const Common::GUID* id) override;
        void OnError(const Common::Error& error) override;

        // The dispatcher's handler, once it is known.
        ConversationHandler* Handler();

        const uint64_t key;
        ConversationHandler* conversationHandler = nullptr;  // under the server's lock
        std::unique_ptr<Conversation> conversation;
        Common::TimeoutMonitor deadline;

    private:
        ServerImpl& m_server;
    };

    // The client information of the record did not come in time.
    uint32_t Expire(const boost::weak_ptr<ConversationInfo>& record);
    // The record on hold under `key`; with `only`, just when it is that record (the key, a
    // connection's address, may name a later connection once the first has gone).
    boost::shared_ptr<ConversationInfo> TakeOnHold(uint64_t key, const ConversationInfo* only = nullptr);

    Common::CriticalSection m_lock;
    std::unique_ptr<Connectivity::AgentServerInterface> m_agent;
    Communication::ServerHandler* m_handler;
    std::atomic<bool> m_stopped{true};
    // "ConnectionExchangeTimeout" as it was at the start, in milliseconds.
    std::atomic<uint32_t> m_exchangeTimeoutMs{10000};
    std::map<uint64_t, boost::shared_ptr<ConversationInfo>> m_onHold;
    // Calls of connections' threads and of the deadlines that run now: the destructor
    // waits for them.
    class CallInProgress;
    std::mutex m_callsLock;
    std::condition_variable m_callsDone;
    int m_calls = 0;
};

}  // namespace Communication
