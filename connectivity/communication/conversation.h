#pragma once
// Conversations: the request/reply channel of components over one connection. Each request
// gets a number; its reply goes to the handler given with it. Incoming requests go to the
// conversation's handler, which answers them by number. Cancel and close are the two
// control exchanges.
#include "common/error.h"
#include "common/guid.h"
#include "connectivity/communication/reply_message.h"
#include "connectivity/communication/request_message.h"
#include "connectivity/connection.h"

#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Communication {

enum ConversationState : uint32_t {
    kConversationStopped = 0,
    kConversationOpen = 1,
    kConversationClosing = 2,
    kConversationClosed = 3,
};

class Conversation;

// The server side's handler of one conversation.
class ConversationHandler {
public:
    // `request` is valid for the call; `value` always points to 0.
    virtual void OnRequest(Conversation* conversation, const uint64_t* number, RequestMessage& request,
                           const uint64_t* value) = 0;
    // The peer closes the conversation.
    virtual void OnCancel(const Common::GUID* id) = 0;
    // The peer asks to cancel request `cancelled`; `number` is the cancel's own number.
    virtual void OnCancelRequest(const Common::GUID* id, const uint64_t* number, const uint64_t* cancelled) = 0;
    // Never called by conversations; for callers that relay handlers.
    virtual void OnCancelComplete(const Common::GUID*) {}
    virtual void OnError(const Common::Error& error) = 0;
    virtual ~ConversationHandler() = default;
};

// The handler of one outgoing request (or cancel).
class RequestHandler {
public:
    // `number` points to 0; `reply` is valid for the call.
    virtual void OnReply(Conversation* conversation, const uint64_t* number, ReplyMessage& reply) = 0;
    // Never called by conversations; for callers that drop requests themselves.
    virtual void OnRequestDropped(Conversation*, const uint64_t*) {}
    virtual ~RequestHandler() = default;
};

// Told when the peer's client information has arrived (the message version is set then).
class ConnectionInfoListener {
public:
    virtual void OnConnectionInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo* info) = 0;
    virtual ~ConnectionInfoListener() = default;
};

class Conversation {
public:
    // Closes locally: outstanding replies are no longer delivered; when requests were
    // outstanding the peer is told.
    virtual void Close() = 0;
    virtual const Common::GUID* GetId() = 0;
    virtual uint64_t GetSessionId() = 0;
    // Not owned. Clearing it waits for a delivery to it in progress.
    virtual void SetHandler(ConversationHandler* handler) = 0;
    // Sends the request in the conversation's message version; returns its number, or 0 when
    // nothing was sent (the conversation is not open or the connection refused it). Throws
    // Common::Error 0xAE0006 when the peer's message version is not one this side writes.
    virtual uint64_t SendRequest(RequestMessage& request, const boost::weak_ptr<RequestHandler>& handler,
                                 const uint64_t* context) = 0;
    // Answers request `number`; false when nothing was sent (not open, never received,
    // answered already, or received as a notification).
    virtual bool SendReply(ReplyMessage& reply, const uint64_t* number) = 0;
    // Asks the peer to cancel request `number`; the cancel's reply goes to `handler`.
    virtual bool Cancel(const uint64_t* number, const boost::weak_ptr<RequestHandler>& handler) = 0;
    virtual ~Conversation() = default;
};

class ConversationInner : public Conversation {
public:
    virtual void Start() = 0;
};

class ConversationFactory {
public:
    virtual ~ConversationFactory() = default;
    // The connection moves into the conversation. Throws Common::Error 0xAE0001 when no
    // conversation identifier can be made.
    virtual void CreateConversation(std::unique_ptr<Conversation>& conversation,
                                    std::unique_ptr<Connectivity::Connection> connection,
                                    ConversationHandler* handler) = 0;
    virtual void CreateConversation(std::unique_ptr<Conversation>& conversation,
                                    std::unique_ptr<Connectivity::Connection> connection) = 0;
};

// A factory whose conversations speak the given message version until the peer's client
// information says which it speaks.
std::unique_ptr<ConversationFactory> CreateConversationFactory(uint8_t messageVersion);

// A started conversation over the connection (which it takes over). When the connection is
// not open the conversation stays stopped and sends nothing. `handler` and `listener` are
// not owned and may be null.
std::unique_ptr<Conversation> CreateConversation(std::unique_ptr<Connectivity::Connection> connection,
                                                 ConversationHandler* handler, ConnectionInfoListener* listener,
                                                 uint8_t messageVersion);
// The same, not started yet: nothing is delivered to `handler` and `listener` before Start,
// so that their owner may make them ready with the conversation at hand.
std::unique_ptr<ConversationInner> CreateUnstartedConversation(std::unique_ptr<Connectivity::Connection> connection,
                                                               ConversationHandler* handler,
                                                               ConnectionInfoListener* listener,
                                                               uint8_t messageVersion);

}  // namespace Communication
