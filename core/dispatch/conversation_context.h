#pragma once
// Core::ConversationContext: the operational context of one accepted request as its
// conversation gives it: the request's start-up parameters, the caller, the conversation's
// session key, the request's header value, a stack of operational handlers, and the
// conversation's status, to which it subscribes at construction. When the conversation
// fails it stops sending and tells its top handler.
//
// Progress and call-backs need the job a request runs as ("{A39E6CDD-F057-4473-A1D2-
// CEADE12352B9}"): without the conversation they fail with 0xB90007 (texts 557, 556),
// without a job with 0xB90004 (texts 563, 562); a job id that is not GUID text throws the
// GUID parser's error. Progress goes to the dispatcher's progress queue, which sends it
// to the client as "SetProgress" of component 186. A call-back is sent as "Callback" of
// component 186 with the job id as start-up parameter, after the progress reported before
// it has gone; its reply is handed to the worker that waits for it (status 0 and the
// reply's "result" map when the client answered with success, status 1 and no outputs
// otherwise). A call-back that cannot be sent fails with
// 0xB90007, and one still waiting when the conversation fails is answered with status 1,
// so that its worker never waits for an answer that cannot come.
#include "common/sync.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/connection.h"
#include "core/dispatch/conversation_status.h"
#include "core/dispatch/user_info.h"
#include "core/progress/progress_queue.h"
#include "core/progress/startup_info.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <memory>
#include <string>

namespace Core {

class Worker;

class ConversationContext : public OperationalContext, public ConversationStatusHandler {
public:
    // Subscribes to the status dispatcher. A caller whose token cannot be told throws.
    ConversationContext(const boost::shared_ptr<Communication::Conversation>& conversation,
                        const ParametersMap& parameters, const Connectivity::ConnectionInfo& caller,
                        const boost::weak_ptr<ConversationStatusDispatcher>& statusDispatcher,
                        const boost::shared_ptr<ProgressQueue>& progressQueue, uint64_t requestValue);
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

    // The worker that waits for the answers of call-backs (null: none any more). The
    // worker's context sets it for its life.
    void SetCallbackTarget(Worker* worker);

private:
    class PendingCallback;
    // The conversation while it is open and alive, else null.
    boost::shared_ptr<Communication::Conversation> OpenConversation();
    // The job id parameter as a GUID; false when there is none. Text that is not a GUID
    // throws.
    bool JobId(Common::GUID& jobId) const;

    ParametersMap m_parameters;
    boost::weak_ptr<ConversationStatusDispatcher> m_statusDispatcher;
    boost::shared_ptr<ConversationNotifyHolder> m_statusHolder;
    bool m_open = true;
    boost::weak_ptr<Communication::Conversation> m_conversation;
    uint64_t m_sessionKey;
    std::u16string m_clientName;
    uint64_t m_requestValue;
    boost::shared_ptr<ProgressQueue> m_progressQueue;
    Common::CriticalSection m_lock;
    Worker* m_callbackTarget = nullptr;
    boost::shared_ptr<PendingCallback> m_pendingCallback;
    std::deque<OperationalHandler*> m_handlers;
    UserInfoImpl m_user;
};

}  // namespace Core
