#include "core/dispatch/conversation_context.h"

#include "common/trace.h"
#include "core/dispatch/dispatch_error.h"

#include <algorithm>

namespace Core {

const char kJobIdParameter[] = "{A39E6CDD-F057-4473-A1D2-CEADE12352B9}";

namespace {

enum : uint64_t {
    kSiteProgressDisconnected = 0x00B9013300000001ull,
    kSiteProgressNoJob = 0x00B9013300000002ull,
    kSiteCallbackDisconnected = 0x00B9013300000003ull,
    kSiteCallbackNoJob = 0x00B9013300000004ull,
    kSiteStatusDispatcherGone = 0x00B7013300000001ull,
    kSiteProgressUndelivered = 0x00B9013300000005ull,
    kSiteCallbackUndelivered = 0x00B9013300000006ull,
};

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

ConversationContext::ConversationContext(const boost::shared_ptr<Communication::Conversation>& conversation,
                                         const ParametersMap& parameters, const Connectivity::ConnectionInfo& caller,
                                         const boost::weak_ptr<ConversationStatusDispatcher>& statusDispatcher,
                                         uint64_t requestValue)
    : m_parameters(parameters),
      m_statusDispatcher(statusDispatcher),
      m_conversation(conversation),
      m_sessionKey(conversation ? conversation->GetSessionId() : Connectivity::kNoSessionId),
      m_clientName(caller.peerHost),
      m_requestValue(requestValue),
      m_user(caller)
{
    if (boost::shared_ptr<ConversationStatusDispatcher> dispatcher = m_statusDispatcher.lock())
        dispatcher->RegisterStatusHandler(m_statusHolder, this);
}

ConversationContext::~ConversationContext()
{
    // First of all: no status notice may reach the context while it goes.
    m_statusHolder.reset();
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

std::u16string ConversationContext::JobId() const
{
    auto it = m_parameters.find(kJobIdParameter);
    return it == m_parameters.end() ? std::u16string() : it->second;
}

void ConversationContext::SetProgress(const Progress&)
{
    if (!OpenConversation()) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error::FromCatalogue(kSiteProgressDisconnected,
                                                             DispatchErrorCode::kClientDisconnected,
                                                             DispatchErrorCode::kTextProgressDisconnected));
        return;
    }
    if (JobId().empty()) {
        Common::Trace::LogError(Common::Trace::kError,
                                Common::Error::FromCatalogue(kSiteProgressNoJob, DispatchErrorCode::kNoJobId,
                                                             DispatchErrorCode::kTextProgressNoJob));
        return;
    }
    Common::Trace::LogError(Common::Trace::kDebug,
                            Common::Error(kSiteProgressUndelivered, DispatchErrorCode::kRequestFailed,
                                          "Progress is not delivered to clients by this service."));
}

void ConversationContext::Callback(Common::Error& result, const ParametersMap&, uint32_t&, ParametersMap&)
{
    if (!OpenConversation()) {
        result = Common::Error::FromCatalogue(kSiteCallbackDisconnected, DispatchErrorCode::kClientDisconnected,
                                              DispatchErrorCode::kTextCallbackDisconnected);
        return;
    }
    if (JobId().empty()) {
        result = Common::Error::FromCatalogue(kSiteCallbackNoJob, DispatchErrorCode::kNoJobId,
                                              DispatchErrorCode::kTextCallbackNoJob);
        return;
    }
    result = Common::Error(kSiteCallbackUndelivered, DispatchErrorCode::kRequestFailed,
                           "Call-backs to clients are not made by this service.");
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
    Common::CriticalSectionGuard hold(m_lock);
    m_open = false;
    if (conversation && !m_handlers.empty()) {
        m_handlers.back()->OnDisconnect(result);
        return;
    }
    result = Common::Error();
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
