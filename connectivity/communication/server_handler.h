#pragma once
// What the service's request dispatcher offers the conversation server: a handler for each
// new conversation, and the conversation itself once the peer's client information is known.
#include "common/guid.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/connection.h"

#include <cstdint>
#include <memory>

namespace Communication {

class ServerHandler {
public:
    // The handler that is to serve the conversation with this identifier.
    virtual ConversationHandler* CreateConversationHandler(const Common::GUID* id) = 0;
    // The conversation (taken over) and the information of its connection.
    virtual void OnConversation(std::unique_ptr<Conversation> conversation, const Connectivity::ConnectionInfo& info) = 0;
    virtual void OnSessionOpened(uint64_t sessionId) = 0;
    virtual void OnSessionClosed(uint64_t sessionId) = 0;
    virtual ~ServerHandler() = default;
};

}  // namespace Communication
