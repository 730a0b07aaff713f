#include "core/dispatch/conversation_context.h"

#include "common/trace.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/worker.h"
#include "core/progress/progress_requests.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Core {

namespace {

enum : uint64_t {
    kSiteProgressDisconnected = 0x00B9013300000001ull,
    kSiteProgressNoJob = 0x00B9013300000002ull,
    kSiteCallbackDisconnected = 0x00B9013300000003ull,
    kSiteCallbackNoJob = 0x00B9013300000004ull,
    kSiteStatusDispatcherGone = 0x00B7013300000001ull,
    kSiteCallbackNotBuilt = 0x00B9013300000005ull,
    kSiteCallbackNotSent = 0x00B9013300000006ull,
};

// Status of a call-back answer: the client answered with success, or it did not answer.
const uint32_t kCallbackAnswered = 0;
const uint32_t kCallbackNotAnswered = 1;

// What a subscriber of the client's session sees: the end of the session as the failure
// of the conversation; the failure itself is not passed on.
class SessionNotifyRegistration : public ConversationStatusHandler, public SessionNotifyHolder {
public:
    explicit SessionNotifyRegistration(ConversationStatusHandler* handler) : m_handler(handler) {}
    ~SessionNotifyRegistration() override { m_holder.reset(); }

    void OnConversationError(Common::Error& result) override { result = Common::Error(); }
    void OnSessionClosed() override
    {
        Common::Error ignored;
        m_handler->OnConversationError(ignored);
    }

    boost::shared_ptr<ConversationNotifyHolder> m_holder;

private:
    ConversationStatusHandler* m_handler;
};

}  // namespace

// One call-back on its way: the request (which reads the client's "result" into the map
// kept here) and the worker that waits for the answer. The answer is given once: by the
// reply, or with status 1 when the conversation fails or the request could not be sent.
class ConversationContext::PendingCallback : public Communication::RequestHandler {
public:
    explicit PendingCallback(Worker* target) : m_target(target) {}

    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Common::Error result;
        if (m_request)
            m_request->ReadReply(result, reply);
        if (result.IsFailure())
            Common::Trace::LogError(Common::Trace::kDebug, result);
        Answer(result.IsSuccess() ? kCallbackAnswered : kCallbackNotAnswered);
    }

    // Gives the answer unless it was given; an answer without a result leaves no outputs.
    // The lock is held while the worker takes it, so that Detach waits for that.
    void Answer(uint32_t status)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_answered || !m_target || m_abandoned.load())
            return;
        m_answered = true;
        Common::Error ignored;
        m_target->CompleteCallback(ignored, status, status == kCallbackAnswered ? m_result : ParametersMap());
    }

    // No answer reaches the worker after this returns.
    void Detach()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_target = nullptr;
    }

    // The request was not sent: no answer is given. Does not wait, as the worker's thread
    // calls it while an answer may be waiting for that thread to go on.
    void Abandon() { m_abandoned = true; }

    std::unique_ptr<Binding::Request> m_request;
    ParametersMap m_result;

private:
    std::atomic<bool> m_abandoned{false};
    std::mutex m_lock;
    Worker* m_target;
    bool m_answered = false;
};

ConversationContext::ConversationContext(const boost::shared_ptr<Communication::Conversation>& conversation,
                                         const ParametersMap& parameters, const Connectivity::ConnectionInfo& caller,
                                         const boost::weak_ptr<ConversationStatusDispatcher>& statusDispatcher,
                                         const boost::shared_ptr<ProgressQueue>& progressQueue, uint64_t requestValue)
    : m_parameters(parameters),
      m_statusDispatcher(statusDispatcher),
      m_conversation(conversation),
      m_sessionKey(conversation ? conversation->GetSessionId() : Connectivity::kNoSessionId),
      m_clientName(caller.peerHost),
      m_requestValue(requestValue),
      m_progressQueue(progressQueue),
      m_user(caller)
{
    if (boost::shared_ptr<ConversationStatusDispatcher> dispatcher = m_statusDispatcher.lock())
        dispatcher->RegisterStatusHandler(m_statusHolder, this);
}

ConversationContext::~ConversationContext()
{
    // First of all: no status notice may reach the context while it goes.
    m_statusHolder.reset();
    SetCallbackTarget(nullptr);
}

void ConversationContext::SetCallbackTarget(Worker* worker)
{
    boost::shared_ptr<PendingCallback> pending;
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_callbackTarget = worker;
        pending = m_pendingCallback;
        if (!worker)
            m_pendingCallback.reset();
    }
    if (pending && !worker)
        pending->Detach();
}

void ConversationContext::GetParameters(ParametersMap& parameters) { parameters = m_parameters; }

void ConversationContext::GetClientName(Common::Error& result, std::u16string& name)
{
    name = m_clientName;
    result = Common::Error();
}

boost::shared_ptr<Communication::Conversation> ConversationContext::OpenConversation()
{
    boost::shared_ptr<Communication::Conversation> conversation = m_conversation.lock();
    Common::CriticalSectionGuard hold(m_lock);
    return m_open ? conversation : boost::shared_ptr<Communication::Conversation>();
}

bool ConversationContext::JobId(Common::GUID& jobId) const
{
    // Job ids are GUID text: only the low byte of each character counts.
    std::u16string wide = GetJobIdParameter(m_parameters);
    if (wide.empty())
        return false;
    std::string narrow;
    narrow.reserve(wide.size());
    for (char16_t c : wide)
        narrow.push_back(static_cast<char>(c & 0xFF));
    jobId = Common::Guid::ParseOrThrow(narrow);
    return true;
}

void ConversationContext::SetProgress(const Progress& progress)
{
    boost::shared_ptr<Communication::Conversation> conversation = OpenConversation();
    if (!conversation) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error::FromCatalogue(kSiteProgressDisconnected,
                                                             DispatchErrorCode::kClientDisconnected,
                                                             DispatchErrorCode::kTextProgressDisconnected));
        return;
    }
    Common::GUID jobId;
    if (!JobId(jobId)) {
        Common::Trace::LogError(Common::Trace::kError,
                                Common::Error::FromCatalogue(kSiteProgressNoJob, DispatchErrorCode::kNoJobId,
                                                             DispatchErrorCode::kTextProgressNoJob));
        return;
    }
    if (m_progressQueue)
        m_progressQueue->Enqueue(progress, conversation, jobId);
}

void ConversationContext::Callback(Common::Error& result, const ParametersMap& input, uint32_t&, ParametersMap&)
{
    boost::shared_ptr<Communication::Conversation> conversation = OpenConversation();
    if (!conversation) {
        result = Common::Error::FromCatalogue(kSiteCallbackDisconnected, DispatchErrorCode::kClientDisconnected,
                                              DispatchErrorCode::kTextCallbackDisconnected);
        return;
    }
    Common::GUID jobId;
    if (!JobId(jobId)) {
        result = Common::Error::FromCatalogue(kSiteCallbackNoJob, DispatchErrorCode::kNoJobId,
                                              DispatchErrorCode::kTextCallbackNoJob);
        return;
    }
    // The progress reported before goes first.
    if (m_progressQueue)
        m_progressQueue->WaitUntilSent(conversation);
    boost::shared_ptr<PendingCallback> pending;
    {
        Common::CriticalSectionGuard hold(m_lock);
        pending.reset(new PendingCallback(m_callbackTarget));
    }
    MakeCallbackRequest(pending->m_request, jobId, input, pending->m_result);
    if (!pending->m_request) {
        result = Common::Error(kSiteCallbackNotBuilt, DispatchErrorCode::kRequestFailed,
                               "The call-back request could not be built.");
        return;
    }
    pending->m_request->SetProperty(kJobIdParameter, GetJobIdParameter(m_parameters));
    {
        // Registered before it is sent, so that a failure of the conversation from now on
        // answers it.
        Common::CriticalSectionGuard hold(m_lock);
        if (!m_open) {
            result = Common::Error::FromCatalogue(kSiteCallbackDisconnected, DispatchErrorCode::kClientDisconnected,
                                                  DispatchErrorCode::kTextCallbackDisconnected);
            return;
        }
        m_pendingCallback = pending;
    }
    const uint64_t none = 0;
    uint64_t number = 0;
    try {
        number = conversation->SendRequest(pending->m_request->GetMessage(), pending, &none);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
    if (number == 0) {
        pending->Abandon();
        result = Common::Error::FromCatalogue(kSiteCallbackNotSent, DispatchErrorCode::kClientDisconnected,
                                              DispatchErrorCode::kTextCallbackDisconnected);
        return;
    }
    result = Common::Error();
}

void ConversationContext::SetHandler(OperationalHandler* handler)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (handler)
        m_handlers.push_back(handler);
    else if (!m_handlers.empty())
        m_handlers.pop_back();
}

void ConversationContext::OnConversationError(Common::Error& result)
{
    boost::shared_ptr<Communication::Conversation> conversation = m_conversation.lock();
    boost::shared_ptr<PendingCallback> pending;
    result = Common::Error();
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_open = false;
        pending = m_pendingCallback;
        if (conversation && !m_handlers.empty())
            m_handlers.back()->OnDisconnect(result);
    }
    // Outside the lock: the worker may be on its way into Callback, which takes it.
    if (pending)
        pending->Answer(kCallbackNotAnswered);
}

void ConversationContext::RegisterStatusHandler(Common::Error& result, ConversationStatusHandler* handler,
                                                boost::shared_ptr<SessionNotifyHolder>& holder)
{
    boost::shared_ptr<ConversationStatusDispatcher> dispatcher = m_statusDispatcher.lock();
    boost::shared_ptr<SessionNotifyRegistration> registration;
    if (dispatcher) {
        registration.reset(new SessionNotifyRegistration(handler));
        dispatcher->RegisterStatusHandler(registration->m_holder, registration.get());
    }
    if (!registration || !registration->m_holder) {
        result = Common::Error::FromCatalogue(kSiteStatusDispatcherGone, DispatchErrorCode::kStatusDispatcherGone,
                                              DispatchErrorCode::kTextStatusDispatcherGone);
        return;
    }
    holder = registration;
    result = Common::Error();
}

}  // namespace Core
