#pragma once
// Core::ConversationContext: the operational context of one accepted request as its
// conversation gives it: the request's start-up parameters, the caller, the conversation's
// session key, the request's header value, a stack of operational handlers, and the
// conversation's status, to which it subscribes at construction. When the conversation
// fails it stops sending and tells its top handler.
//
// Progress and call-backs need the job a request runs as ("{A39E6CDD-F057-4473-A1D2-
// CEADE12352B9}"): without the conversation they fail with 0xB90007 (texts 557, 556),
// without a job with 0xB90004 (texts 563, 562). Their delivery to the client belongs to the
// progress component, which is not served yet: a job's progress is logged (level 1) and
// dropped, and its call-back fails with 0xB90001.
#include "common/sync.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/connection.h"
#include "core/dispatch/conversation_status.h"
#include "core/dispatch/user_info.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <memory>
#include <string>

namespace Core {

// The start-up parameter that names the job a request runs as.
extern const char kJobIdParameter[];  // "{A39E6CDD-F057-4473-A1D2-CEADE12352B9}"

class ConversationContext : public OperationalContext, public ConversationStatusHandler {
public:
    // Subscribes to the status dispatcher. A caller whose token cannot be told throws.
    ConversationContext(const boost::shared_ptr<Communication::Conversation>& conversation,
                        const ParametersMap& parameters, const Connectivity::ConnectionInfo& caller,
                        const boost::weak_ptr<ConversationStatusDispatcher>& statusDispatcher, uint64_t requestValue);
    ~ConversationContext() override;
    ConversationContext(const ConversationContext&) = delete;
    ConversationContext& operator=(const ConversationContext&) = delete;

    void GetParameters(ParametersMap& parameters) override;
    UserInfo* GetUserInfo() override { return &m_user; }
    void Callback(Common::Error& result, const ParametersMap& input, uint32_t& status, ParametersMap& output) override;
    void AbortCallback() override {}
    bool IsCancelled() override { return false; }
    void SetProgress(const Progress& progress) override;
    void SetHandler(OperationalHandler* handler) override;
    uint64_t GetSessionKey() override { return m_sessionKey; }
    void GetClientName(Common::Error& result, std::u16string& name) override;
    uint64_t GetRequestValue() override { return m_requestValue; }
    void RegisterStatusHandler(Common::Error& result, ConversationStatusHandler* handler,
                               boost::shared_ptr<SessionNotifyHolder>& holder) override;

    // ConversationStatusHandler
    void OnConversationError(Common::Error& result) override;
    void OnSessionClosed() override {}

private:
    // The conversation while it is open and alive, else null.
    boost::shared_ptr<Communication::Conversation> OpenConversation();
    std::u16string JobId() const;

    ParametersMap m_parameters;
    boost::weak_ptr<ConversationStatusDispatcher> m_statusDispatcher;
    boost::shared_ptr<ConversationNotifyHolder> m_statusHolder;
    bool m_open = true;
    boost::weak_ptr<Communication::Conversation> m_conversation;
    uint64_t m_sessionKey;
    std::u16string m_clientName;
    uint64_t m_requestValue;
    Common::CriticalSection m_lock;
    std::deque<OperationalHandler*> m_handlers;
    UserInfoImpl m_user;
};

}  // namespace Core
