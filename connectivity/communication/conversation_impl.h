#pragma once
// The conversation over one connection, the per-request reply handlers that wait for
// replies, and the proxy through which owners hold a conversation.
#include "common/sync.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "network/multithread_framework.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <map>
#include <memory>

namespace Communication {

class ConversationImpl;

// Waits for the reply of one outgoing request or cancel. Open from its creation until its
// reply is delivered or the conversation closes.
class RequestHandlerCrutch : public Connectivity::ReplyHandler,
                             public Network::MultithreadFramework,
                             public boost::enable_shared_from_this<RequestHandlerCrutch> {
public:
    RequestHandlerCrutch(const boost::weak_ptr<RequestHandler>& handler,
                         const boost::weak_ptr<ConversationImpl>& conversation, uint64_t number);
    ~RequestHandlerCrutch() override;

    void OnReply(Connectivity::Connection* connection, const uint64_t* id, const Connectivity::Packet& reply) override;
    void OnSent(Connectivity::Connection*, const uint64_t*, uint64_t) override {}

    // Stops delivery; waits for a delivery in progress on another thread.
    void Cancel();
    uint64_t Number() const { return m_number; }

private:
    boost::weak_ptr<RequestHandler> m_requestHandler;
    boost::weak_ptr<ConversationImpl> m_conversation;
    const uint64_t m_number;
    Common::CriticalSection m_lock;  // over the delivery and the stop
};

class ConversationImpl : public ConversationInner,
                         public Connectivity::ConnectionStatusHandler,
                         public Connectivity::ConnectionRequestHandler,
                         public Connectivity::ReplyHandler,
                         public Network::MultithreadFramework,
                         public boost::enable_shared_from_this<ConversationImpl> {
public:
    ConversationImpl(const Common::GUID& id, std::unique_ptr<Connectivity::Connection> connection,
                     ConversationHandler* handler, ConnectionInfoListener* listener, uint8_t messageVersion);
    ~ConversationImpl() override;

    // Conversation
    void Close() override;
    const Common::GUID* GetId() override { return &m_id; }
    uint64_t GetSessionId() override { return m_connection->GetSessionId(); }
    void SetHandler(ConversationHandler* handler) override;
    uint64_t SendRequest(RequestMessage& request, const boost::weak_ptr<RequestHandler>& handler,
                         const uint64_t* context) override;
    bool SendReply(ReplyMessage& reply, const uint64_t* number) override;
    bool Cancel(const uint64_t* number, const boost::weak_ptr<RequestHandler>& handler) override;
    void Start() override;

    // The message version used towards the peer now.
    uint8_t MessageVersion() const { return m_messageVersion.load(); }
    // Takes the crutch of a request out once its reply was delivered.
    void RemoveRequest(uint64_t number);

    // Connection events, on the thread that delivers the connection's packets
    void OnClosed(Connectivity::Connection* connection) override;
    void OnError(Connectivity::Connection* connection, const Common::Error& error) override;
    void OnClientInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo* info) override;
    void OnRequest(Connectivity::Connection* connection, const uint64_t* id, const Connectivity::Packet& request) override;
    void OnNotification(Connectivity::Connection* connection, const uint64_t* id,
                        const Connectivity::Packet& request) override;
    void OnAbandon(Connectivity::Connection*, const uint64_t*) override {}
    // The answer to our own close.
    void OnReply(Connectivity::Connection* connection, const uint64_t* id, const Connectivity::Packet& reply) override;
    void OnSent(Connectivity::Connection*, const uint64_t*, uint64_t) override {}

    // Network::MultithreadFramework: Stopped -> Open; Open -> Closing or Stopped;
    // Closing -> Closed or Stopped; Closed -> Open or Stopped.
    bool Transition(bool (*swap)(Network::MultithreadFramework&, uint32_t, uint32_t), uint32_t newState) override;
    bool OnStart(void* argument) override;
    bool OnStop(void* argument) override;

private:
    uint64_t NextNumber();
    void Incoming(bool notification, const uint64_t* id, const Connectivity::Packet& packet);
    void RecordIncoming(uint64_t number, uint64_t packetId);
    bool TakeIncoming(uint64_t number, uint64_t& packetId);
    // Stops every outstanding request; true when there were any.
    bool StopRequests();
    // Answers a close received from the peer.
    void AnswerClose(uint64_t number);
    bool Send(uint64_t number, uint64_t reference, uint32_t kind, const Connectivity::Packet* payload,
              const boost::weak_ptr<Connectivity::ReplyHandler>& handler);
    // Sends a frame whose answer goes to `handler`: its crutch is registered under `number`
    // first and taken out again when the frame cannot be sent.
    bool SendTracked(uint64_t number, uint64_t reference, uint32_t kind, const Connectivity::Packet* payload,
                     const boost::weak_ptr<RequestHandler>& handler);

    Common::CriticalSection m_requestsLock;
    std::map<uint64_t, boost::shared_ptr<RequestHandlerCrutch>> m_requests;
    std::unique_ptr<Connectivity::Connection> m_connection;
    std::unique_ptr<MessageFactory> m_factory;
    std::atomic<uint8_t> m_messageVersion;
    Common::CriticalSection m_counterLock;
    uint64_t m_lastNumber = 0;
    Common::CriticalSection m_handlerLock;
    ConversationHandler* m_handler;
    ConnectionInfoListener* m_infoListener;
    const Common::GUID m_id;
    Common::CriticalSection m_incomingLock;
    std::map<uint64_t, uint64_t> m_incoming;
};

// What owners hold; deleting it releases the conversation.
class ConversationProxy : public ConversationInner {
public:
    explicit ConversationProxy(const boost::shared_ptr<ConversationImpl>& conversation) : m_conversation(conversation)
    {
    }
    void Close() override { m_conversation->Close(); }
    const Common::GUID* GetId() override { return m_conversation->GetId(); }
    uint64_t GetSessionId() override { return m_conversation->GetSessionId(); }
    void SetHandler(ConversationHandler* handler) override { m_conversation->SetHandler(handler); }
    uint64_t SendRequest(RequestMessage& request, const boost::weak_ptr<RequestHandler>& handler,
                         const uint64_t* context) override
    {
        return m_conversation->SendRequest(request, handler, context);
    }
    bool SendReply(ReplyMessage& reply, const uint64_t* number) override
    {
        return m_conversation->SendReply(reply, number);
    }
    bool Cancel(const uint64_t* number, const boost::weak_ptr<RequestHandler>& handler) override
    {
        return m_conversation->Cancel(number, handler);
    }
    void Start() override { m_conversation->Start(); }

    ConversationImpl& Impl() { return *m_conversation; }

private:
    boost::shared_ptr<ConversationImpl> m_conversation;
};

class ConversationFactoryImpl : public ConversationFactory {
public:
    explicit ConversationFactoryImpl(uint8_t messageVersion) : m_messageVersion(messageVersion) {}
    void CreateConversation(std::unique_ptr<Conversation>& conversation,
                            std::unique_ptr<Connectivity::Connection> connection,
                            ConversationHandler* handler) override;
    void CreateConversation(std::unique_ptr<Conversation>& conversation,
                            std::unique_ptr<Connectivity::Connection> connection) override;

private:
    const uint8_t m_messageVersion;
};

}  // namespace Communication
