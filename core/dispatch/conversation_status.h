#pragma once
// Subscriptions to a conversation's status: the conversation record dispatches the failure
// of its conversation and the end of its client's session to the handlers registered with
// it (the conversation contexts of its running requests and what they subscribe). A
// handler stays registered as long as the holder handed out for it lives.
#include "core/dispatch/operational_context.h"

#include <boost/shared_ptr.hpp>

namespace Core {

// Destroying it unregisters its handler.
class ConversationNotifyHolder {
public:
    virtual ~ConversationNotifyHolder() = default;
};

class ConversationStatusDispatcher {
public:
    // Registers the handler (not owned; it must outlive the holder). An empty holder means
    // that the conversation has gone and nothing was registered.
    virtual void RegisterStatusHandler(boost::shared_ptr<ConversationNotifyHolder>& holder,
                                       ConversationStatusHandler* handler) = 0;
    virtual ~ConversationStatusDispatcher() = default;
};

}  // namespace Core
