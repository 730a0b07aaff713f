#pragma once
// Core::ServerDispatcher::ConversationInfo: the server's record of one conversation. The
// dispatcher makes it when the conversation is created and hands it to the conversation as
// its handler; it learns the caller and the access state when the conversation opens,
// turns each request into a checked call of a component stub run by a worker of its own,
// keeps the running requests so that they can be cancelled, and answers every failure
// with an error reply.
//
// A request is checked in this order, each failure replied and logged:
//   access state bit 2 0xAF0010 (text 803), bit 1 0xAF0006 (text 508)           level 4
//   no stub: 0xB90003, text 559 and " (component::method)"                      level 4
//   no method entry: 0xB90001 (text 560)                                          level 1
//   the method's access kind: 0x40014 (texts 564, 565, 566)                      level 1
//   a body header other than 0x4B6C, 1, 1: 0xB90001 (text 570)                    level 1
//   the bound of calls in flight of the session or the local user: 0xB90010       level 3,
//     at most a few lines a second, then one line with the count of those left out
//   the interface version (0xB9000E, text 569) and the making of the routine:
//     0xB90001 (text 568) with the failure as reason                              level 4
//   no worker: 0xB90001 "CreateWorker failed."                                    level 4
// The reply of an accepted call is sent when its routine completes; its failure is logged
// at level 4 unless it is a return code or the call asked not to be logged. Every accepted
// request is answered exactly once, also when its routine throws or never runs. A request
// is kept for cancels while it runs, and forgotten when it ends, so that a long-lived
// conversation does not grow with every call it made.
//
// A request that arrives before the conversation opens waits for the opening; when that
// does not come within the dispatcher's bound, it is logged (level 1), not answered, and
// the conversation is closed, so that no network thread stays pinned.
#include "binding/routine.h"
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/connection.h"
#include "core/dispatch/conversation_status.h"
#include "core/dispatch/server_dispatcher.h"
#include "core/dispatch/service_calls_manager.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Core {

class CompletionHandlerImpl;

class ServerDispatcher::ConversationInfo : public Communication::ConversationHandler,
                                           public ConversationStatusDispatcher,
                                           public ServerDispatcher::SessionStatusListener,
                                           public boost::enable_shared_from_this<ConversationInfo> {
public:
    ConversationInfo(ServerDispatcher& dispatcher, const Common::GUID& id);
    ~ConversationInfo() override;
    ConversationInfo(const ConversationInfo&) = delete;
    ConversationInfo& operator=(const ConversationInfo&) = delete;

    // The conversation (taken over) and what its connection tells of the caller.
    void Attach(std::unique_ptr<Communication::Conversation> conversation, const Connectivity::ConnectionInfo& info);

    // Communication::ConversationHandler
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t* value) override;
    void OnCancel(const Common::GUID* id) override;
    void OnCancelRequest(const Common::GUID* id, const uint64_t* number, const uint64_t* cancelled) override;
    void OnCancelComplete(const Common::GUID* id) override;
    void OnError(const Common::Error& error) override;

    // ConversationStatusDispatcher
    void RegisterStatusHandler(boost::shared_ptr<ConversationNotifyHolder>& holder,
                               ConversationStatusHandler* handler) override;
    void UnregisterStatusHandler(ConversationStatusHandler* handler);

    // SessionStatusListener
    void OnSessionClosed() override;

    const Common::GUID& Id() const { return m_id; }
    // The request has ended: it is no longer kept for cancels.
    void ForgetRequest(uint64_t number, const CompletionHandlerImpl* handler);
    // Closes the conversation, if there is one.
    void CloseConversation();

private:
    struct RunningRequest {
        uint64_t number;
        uint64_t value;
        uint64_t worker;
        boost::shared_ptr<CompletionHandlerImpl> handler;
    };

    bool WaitForOpening(Communication::Conversation* conversation);
    void Reply(Communication::Conversation* conversation, uint64_t number, const Common::Error& error);
    void ReplyAndLog(Communication::Conversation* conversation, uint64_t number, const Common::Error& error,
                     uint32_t level);
    ComponentStub* FindStub(uint32_t component);
    Common::Error CheckAccess(uint32_t accessKind);

    typedef std::list<ConversationStatusHandler*> StatusHandlers;

    bool IsRegistered(ConversationStatusHandler* handler) const;

    ServerDispatcher& m_dispatcher;
    Common::CriticalSection m_lock;
    // The status handlers in the order of registration, and where each one's entries
    // are: every running call has one, and ending a call costs the same however many run.
    StatusHandlers m_statusHandlers;
    std::unordered_multimap<ConversationStatusHandler*, StatusHandlers::iterator> m_statusEntries;
    Common::CriticalSection m_stubLock;
    boost::shared_ptr<ServiceCallsManagerComponentStubWrapper> m_serviceCalls;
    boost::shared_ptr<Communication::Conversation> m_conversation;
    const Common::GUID m_id;
    Connectivity::ConnectionInfo m_caller;
    uint64_t m_sessionKey = Connectivity::kNoSessionId;
    // The user a local caller's calls are counted by; empty for a caller from the network.
    std::u16string m_localUser;
    std::map<uint64_t, RunningRequest> m_running;
    Common::CriticalSection m_requestsLock;
    Common::Event m_opened{true, false};
    std::atomic<bool> m_attached{false};
};

// Sends the reply of one request when its routine completes: once, on the conversation
// while it lives, logged at level 4 when it is a failure that is to be logged.
class CompletionHandlerImpl : public CompletionHandler {
public:
    CompletionHandlerImpl(const boost::weak_ptr<Communication::Conversation>& conversation, uint64_t number,
                          bool logFailures)
        : m_conversation(conversation), m_number(number), m_logFailures(logFailures)
    {
    }
    // A second completion of the same request is dropped. A success completed on a thread
    // whose identity could not be given back is answered with that failure instead.
    void Complete(const Common::Error& result, const uint8_t* body, uint64_t length) override;
    // Marks the request answered without sending (the dispatcher answered it itself).
    bool MarkAnswered() { return !m_answered.exchange(true); }
    bool IsAnswered() const { return m_answered.load(); }
    // Whether the request's routine has ended.
    void MarkFinished() { m_finished = true; }
    bool IsFinished() const { return m_finished.load(); }

private:
    boost::weak_ptr<Communication::Conversation> m_conversation;
    const uint64_t m_number;
    const bool m_logFailures;
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_finished{false};
};

}  // namespace Core
