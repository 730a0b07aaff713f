#include "core/dispatch/conversation_info.h"

#include "binding/call_packet.h"
#include "binding/properties_block.h"
#include "binding/request.h"
#include "binding/return_code_error.h"
#include "binding/worker_token_hooks.h"
#include "common/log_rate_limit.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "connectivity/communication/message_factory.h"
#include "core/dispatch/conversation_context.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/user_info.h"
#include "core/progress/startup_info.h"
#include "network/session.h"
#include "platform/opctx_bridge.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace Core {

namespace {

enum : uint64_t {
    kSiteRemoteDisabled = 0x00B9011100000001ull,
    kSiteNotGranted = 0x00B9011100000002ull,
    kSiteNoStub = 0x00B9011100000003ull,
    kSiteNoMethodInfo = 0x00B9011100000004ull,
    kSiteAccessCheckFailed = 0x00B9011100000005ull,
    kSiteAccessRefused = 0x00B9011100000006ull,
    kSiteBadHeader = 0x00B9011100000007ull,
    kSiteStartupInfo = 0x00B9011100000008ull,
    kSiteVersionTooOld = 0x00B9011100000009ull,
    kSiteRoutine = 0x00B901110000000Aull,
    kSiteNoWorker = 0x00B901110000000Bull,
    kSiteNoWorkerById = 0x00B901110000000Cull,
    kSiteReplyDisconnected = 0x00B901110000000Dull,
    kSiteNotOpened = 0x00B901110000000Eull,
    kSiteNeverRan = 0x00B901110000000Full,
};

// Bits of the connection's access state.
enum : uint32_t {
    kStateNotGranted = 1,
    kStateRemoteDisabled = 2,
};

// Method access kinds.
enum : uint32_t {
    kAccessArchiveOperator = 1,
    kAccessLocalAdministrator = 2,
};

Common::Error WithReason(uint64_t site, uint32_t code, uint32_t text, const Common::Error& reason)
{
    Common::Error e = Common::Error::FromCatalogue(site, code, text);
    e.SetCause(reason);
    return e;
}

// Makes the session's substitute token the thread's for the run, and puts the thread's
// own back afterwards, also when the routine throws.
class RoutineSubstUserStub : public Routine {
public:
    RoutineSubstUserStub(std::unique_ptr<Routine> routine, const boost::shared_ptr<SubstLogonSession>& session)
        : m_routine(std::move(routine)), m_session(session)
    {
    }

    void Run(Common::Error& result) override
    {
        uint64_t saved = 0;
        bool restore = false;
        if (m_session && m_session->handle != 0) {
            restore = Platform::GetThreadSubstitutionToken(saved);
            Platform::SetThreadSubstitutionToken(m_session->handle);
        }
        try {
            m_routine->Run(result);
        } catch (...) {
            if (restore)
                Platform::SetThreadSubstitutionToken(saved);
            throw;
        }
        if (restore)
            Platform::SetThreadSubstitutionToken(saved);
    }

private:
    std::unique_ptr<Routine> m_routine;
    boost::shared_ptr<SubstLogonSession> m_session;
};

// The outermost routine of an accepted request: whatever happens inside, the request is
// answered once. A failure that no one replied (a wrapper that ran nothing, anything
// thrown) is replied here; a request whose routine never ran is answered when it goes.
class AnsweringRoutine : public Routine {
public:
    AnsweringRoutine(std::unique_ptr<Routine> routine, const boost::shared_ptr<CompletionHandlerImpl>& handler,
                     const boost::weak_ptr<ServerDispatcher::ConversationInfo>& record, uint64_t number,
                     std::unique_ptr<CallBounds::Place> place)
        : m_routine(std::move(routine)), m_handler(handler), m_record(record), m_number(number),
          m_place(std::move(place))
    {
    }
    ~AnsweringRoutine() override
    {
        if (!m_handler->IsAnswered())
            m_handler->Complete(Common::Error(kSiteNeverRan, DispatchErrorCode::kRequestFailed,
                                              "The request ended before its routine ran."),
                                nullptr, 0);
    }

    void Run(Common::Error& result) override
    {
        Binding::Detail::RunCatching(*m_routine, result);
        if (!m_handler->IsAnswered())
            m_handler->Complete(result, nullptr, 0);
        m_handler->MarkFinished();
        if (boost::shared_ptr<ServerDispatcher::ConversationInfo> record = m_record.lock())
            record->ForgetRequest(m_number, m_handler.get());
        // The reply has been written or abandoned: the call no longer holds a thread.
        m_place.reset();
    }

private:
    std::unique_ptr<Routine> m_routine;
    boost::shared_ptr<CompletionHandlerImpl> m_handler;
    boost::weak_ptr<ServerDispatcher::ConversationInfo> m_record;
    uint64_t m_number;
    // The call's place among the calls in flight; given back after the answer of a routine
    // that never ran, too (the member goes after the destructor's body).
    std::unique_ptr<CallBounds::Place> m_place;
};

std::u16string ComponentMethodText(uint32_t component, uint32_t method)
{
    std::string tail = " (" + std::to_string(component) + "::" + std::to_string(method) + ")";
    return Common::MessageCatalogue::String(DispatchErrorCode::kTextComponentNotFound) +
           std::u16string(tail.begin(), tail.end());
}

}  // namespace

// ---- the completion handler ---------------------------------------------------------------

void CompletionHandlerImpl::Complete(const Common::Error& result, const uint8_t* body, uint64_t length)
{
    if (m_answered.exchange(true))
        return;
    Common::Error sent = result;
    if (sent.IsSuccess()) {
        Common::Error identity = IdentityRestoreFailure();
        if (identity.IsFailure()) {
            sent = identity;
            body = nullptr;
            length = 0;
        }
    }
    if (sent.IsFailure() && m_logFailures && !Binding::IsReturnCode(sent))
        Common::Trace::LogError(Common::Trace::kError, sent);
    std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();
    // The body stays where the routine wrote it until the reply has been written.
    std::unique_ptr<Communication::ReplyMessage> reply = factory->CreateReplyOver(sent, body, length);
    if (boost::shared_ptr<Communication::Conversation> conversation = m_conversation.lock()) {
        conversation->SendReply(*reply, &m_number);
        return;
    }
    Common::Trace::LogError(Common::Trace::kDebug,
                            Common::Error::FromCatalogue(kSiteReplyDisconnected, DispatchErrorCode::kClientDisconnected,
                                                         DispatchErrorCode::kTextReplyDisconnected));
}

// ---- the record ---------------------------------------------------------------------------

ServerDispatcher::ConversationInfo::ConversationInfo(ServerDispatcher& dispatcher, const Common::GUID& id)
    : m_dispatcher(dispatcher), m_id(id)
{
    m_caller.accessFlags = kStateNotGranted;
    ++m_dispatcher.LiveRecords();
}

ServerDispatcher::ConversationInfo::~ConversationInfo()
{
    if (m_attached && m_sessionKey != Connectivity::kNoSessionId)
        m_dispatcher.RemoveSessionListener(m_sessionKey, this);
    if (m_conversation) {
        // Waits for a delivery to this record that is still in progress.
        m_conversation->SetHandler(nullptr);
        m_conversation.reset();
    }
    m_running.clear();
    --m_dispatcher.LiveRecords();
}

void ServerDispatcher::ConversationInfo::Attach(std::unique_ptr<Communication::Conversation> conversation,
                                                const Connectivity::ConnectionInfo& info)
{
    m_conversation.reset(conversation.release());
    m_caller = info;
    m_sessionKey = m_conversation->GetSessionId();
    // The local pipe's token is the one the kernel vouches for.
    if (info.peerHost == u"localhost" && info.token)
        m_localUser = info.token->GetSidString();
    if (m_sessionKey != Connectivity::kNoSessionId)
        m_dispatcher.AddSessionListener(m_sessionKey, this);
    m_attached = true;
    m_opened.Set();
}

void ServerDispatcher::ConversationInfo::CloseConversation()
{
    if (m_attached && m_conversation)
        m_conversation->Close();
}

void ServerDispatcher::ConversationInfo::RegisterStatusHandler(boost::shared_ptr<ConversationNotifyHolder>& holder,
                                                               ConversationStatusHandler* handler)
{
    class Holder : public ConversationNotifyHolder {
    public:
        Holder(const boost::shared_ptr<ConversationInfo>& record, ConversationStatusHandler* handler)
            : m_record(record), m_handler(handler)
        {
        }
        ~Holder() override { m_record->UnregisterStatusHandler(m_handler); }

    private:
        boost::shared_ptr<ConversationInfo> m_record;
        ConversationStatusHandler* m_handler;
    };

    boost::shared_ptr<ConversationInfo> self = weak_from_this().lock();
    if (!self) {
        holder.reset();
        return;
    }
    Common::CriticalSectionGuard hold(m_lock);
    m_statusHandlers.push_back(handler);
    m_statusEntries.emplace(handler, std::prev(m_statusHandlers.end()));
    holder.reset(new Holder(self, handler));
}

void ServerDispatcher::ConversationInfo::UnregisterStatusHandler(ConversationStatusHandler* handler)
{
    Common::CriticalSectionGuard hold(m_lock);
    auto entries = m_statusEntries.equal_range(handler);
    for (auto it = entries.first; it != entries.second; ++it)
        m_statusHandlers.erase(it->second);
    m_statusEntries.erase(entries.first, entries.second);
}

bool ServerDispatcher::ConversationInfo::IsRegistered(ConversationStatusHandler* handler) const
{
    return m_statusEntries.find(handler) != m_statusEntries.end();
}

void ServerDispatcher::ConversationInfo::OnSessionClosed()
{
    Common::CriticalSectionGuard hold(m_lock);
    std::vector<ConversationStatusHandler*> handlers(m_statusHandlers.begin(), m_statusHandlers.end());
    for (ConversationStatusHandler* h : handlers) {
        // A handler may end other subscriptions (or its own) from inside.
        if (!IsRegistered(h))
            continue;
        h->OnSessionClosed();
    }
}

void ServerDispatcher::ConversationInfo::OnError(const Common::Error& error)
{
    {
        Common::CriticalSectionGuard hold(m_lock);
        std::vector<ConversationStatusHandler*> handlers(m_statusHandlers.begin(), m_statusHandlers.end());
        for (ConversationStatusHandler* h : handlers) {
            if (!IsRegistered(h))
                continue;
            Common::Error ignored = error;
            h->OnConversationError(ignored);
        }
    }
    m_dispatcher.RemoveConversation(m_id);
}

void ServerDispatcher::ConversationInfo::OnCancelComplete(const Common::GUID*) { m_dispatcher.RemoveConversation(m_id); }

void ServerDispatcher::ConversationInfo::OnCancel(const Common::GUID*)
{
    if (!m_opened.TimedWait(0)) {
        m_dispatcher.RemoveConversation(m_id);
        return;
    }
    Common::CriticalSectionGuard hold(m_requestsLock);
    for (const auto& entry : m_running) {
        boost::shared_ptr<Worker> worker;
        m_dispatcher.Workers().GetWorkerByID(worker, entry.second.worker);
        if (worker) {
            Common::Error ignored;
            worker->Cancel(ignored);
        } else {
            Common::Trace::LogError(Common::Trace::kDebug, Common::Error(kSiteNoWorkerById, DispatchErrorCode::kRequestFailed,
                                                                         "GetWorkerByID failed."));
        }
    }
}

void ServerDispatcher::ConversationInfo::OnCancelRequest(const Common::GUID*, const uint64_t* number,
                                                         const uint64_t* cancelled)
{
    boost::shared_ptr<Worker> worker;
    {
        Common::CriticalSectionGuard hold(m_requestsLock);
        auto it = cancelled ? m_running.find(*cancelled) : m_running.end();
        if (it != m_running.end())
            m_dispatcher.Workers().GetWorkerByID(worker, it->second.worker);
    }
    Common::Error result;
    if (worker)
        worker->Cancel(result);
    if (m_conversation && number) {
        std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();
        std::unique_ptr<Communication::ReplyMessage> reply = factory->CreateReply(result, nullptr, 0);
        m_conversation->SendReply(*reply, number);
    }
}

void ServerDispatcher::ConversationInfo::Reply(Communication::Conversation* conversation, uint64_t number,
                                               const Common::Error& error)
{
    std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();
    std::unique_ptr<Communication::ReplyMessage> reply = factory->CreateReply(error, nullptr, 0);
    conversation->SendReply(*reply, &number);
}

void ServerDispatcher::ConversationInfo::ReplyAndLog(Communication::Conversation* conversation, uint64_t number,
                                                     const Common::Error& error, uint32_t level)
{
    Reply(conversation, number, error);
    Common::Trace::LogError(level, error);
}

bool ServerDispatcher::ConversationInfo::WaitForOpening(Communication::Conversation* conversation)
{
    if (m_opened.TimedWait(m_dispatcher.OpenTimeoutMs()))
        return true;
    Common::Trace::LogError(Common::Trace::kDebug,
                            Common::Error(kSiteNotOpened, DispatchErrorCode::kRequestFailed,
                                          "A request came on a conversation that did not open in time; the "
                                          "conversation is closed."));
    if (conversation)
        conversation->Close();
    return false;
}

ComponentStub* ServerDispatcher::ConversationInfo::FindStub(uint32_t component)
{
    if (component == kServiceCallsManagerId) {
        Common::CriticalSectionGuard hold(m_stubLock);
        if (!m_serviceCalls)
            m_serviceCalls.reset(new ServiceCallsManagerComponentStubWrapper(m_caller.token));
        return m_serviceCalls.get();
    }
    if (component == ServiceManagement::kServiceManagerId)
        return m_dispatcher.ServiceManagerStub().get();
    return m_dispatcher.FindStub(component);
}

Common::Error ServerDispatcher::ConversationInfo::CheckAccess(uint32_t accessKind)
{
    bool granted = true;
    Common::Error check;
    if (accessKind == kAccessArchiveOperator)
        check = Connectivity::HasBackupPrivileges(m_caller.token.get(), granted);
    else if (accessKind == kAccessLocalAdministrator)
        check = Connectivity::IsAdministrator(m_caller.token.get(), granted);
    else
        return Common::Error();
    if (check.IsFailure())
        return WithReason(kSiteAccessCheckFailed, AccessErrorCode::kAccessDenied,
                          DispatchErrorCode::kTextMethodAccessDenied, check);
    if (granted)
        return Common::Error();
    return Common::Error::FromCatalogue(kSiteAccessRefused, AccessErrorCode::kAccessDenied,
                                        accessKind == kAccessArchiveOperator
                                            ? DispatchErrorCode::kTextNotArchiveOperator
                                            : DispatchErrorCode::kTextNotLocalAdministrator);
}

void ServerDispatcher::ConversationInfo::OnRequest(Communication::Conversation* conversation, const uint64_t* numberIn,
                                                   Communication::RequestMessage& message, const uint64_t* valueIn)
{
    const uint64_t number = numberIn ? *numberIn : 0;
    const uint64_t value = valueIn ? *valueIn : 0;
    if (!WaitForOpening(conversation))
        return;
    // Keeps the record alive while the request is handed on.
    boost::shared_ptr<ConversationInfo> self = weak_from_this().lock();
    if (!self)
        return;
    Communication::Conversation* replyTo = m_conversation.get();

    if (m_caller.accessFlags & kStateRemoteDisabled)
        return ReplyAndLog(replyTo, number,
                           Common::Error::FromCatalogue(kSiteRemoteDisabled, AccessErrorCode::kRemoteDisabled,
                                                        DispatchErrorCode::kTextRemoteDisabled),
                           Common::Trace::kError);
    if (m_caller.accessFlags & kStateNotGranted)
        return ReplyAndLog(replyTo, number,
                           Common::Error::FromCatalogue(kSiteNotGranted, AccessErrorCode::kNotGranted,
                                                        DispatchErrorCode::kTextAccessDenied),
                           Common::Trace::kError);

    const uint32_t component = message.GetComponentId();
    const uint32_t method = message.GetMethodId();
    ComponentStub* stub = FindStub(component);
    if (!stub)
        return ReplyAndLog(replyTo, number,
                           Common::Error(kSiteNoStub, DispatchErrorCode::kNoStub, ComponentMethodText(component, method)),
                           Common::Trace::kError);
    const ComponentInfo& info = stub->GetComponentInfo();

    uint64_t entry = 0;
    Common::Error found;
    info.GetMethodInfo(found, method, entry);
    if (found.IsFailure())
        return ReplyAndLog(replyTo, number,
                           WithReason(kSiteNoMethodInfo, DispatchErrorCode::kRequestFailed,
                                      DispatchErrorCode::kTextNoMethodInfo, found),
                           Common::Trace::kDebug);

    Common::Error access = CheckAccess(MethodEntryAccessKind(entry));
    if (access.IsFailure())
        return ReplyAndLog(replyTo, number, access, Common::Trace::kDebug);

    const Connectivity::Packet& body = message.GetBody();
    Binding::Detail::FormatterHeader header;
    const uint8_t* position = Binding::Detail::ReadFormatterHeader(body.Data(), body.Size(), header);
    if (!position || !header.IsCurrentVersion())
        return ReplyAndLog(replyTo, number,
                           Common::Error::FromCatalogue(kSiteBadHeader, DispatchErrorCode::kRequestFailed,
                                                        DispatchErrorCode::kTextUnknownPacketFormat),
                           Common::Trace::kDebug);
    uint64_t remaining = body.Size() - Binding::Detail::kFormatterHeaderSize;

    std::unique_ptr<CallBounds::Place> place;
    Common::Error busy = m_dispatcher.CallsInFlight().Admit(m_sessionKey, m_localUser, place);
    if (busy.IsFailure()) {
        Reply(replyTo, number, busy);
        // A caller makes these as fast as it sends: a few lines a second, then their count.
        static Common::LogRateLimit busyLines("calls refused past the bound of calls in flight");
        busyLines.LogError(Common::Trace::kWarning, busy);
        return;
    }

    ParametersMap startup;
    if (!DeserializeStartupInfo(position, remaining, startup))
        Common::Trace::LogError(Common::Trace::kDebug, Common::Error(kSiteStartupInfo, DispatchErrorCode::kRequestFailed,
                                                                     "DeserializeStartupInfo failed."));
    SetCallKind(info.IsInfrastructural() ? kCallInfrastructural : kCallBusiness, startup);

    boost::shared_ptr<CompletionHandlerImpl> handler(
        new CompletionHandlerImpl(m_conversation, number, Binding::Detail::IsServerErrorLogEnabled(startup)));

    std::unique_ptr<OperationalContext> context;
    std::unique_ptr<Routine> routine;
    try {
        context.reset(new ConversationContext(m_conversation, startup, m_caller,
                                              boost::weak_ptr<ConversationStatusDispatcher>(self),
                                              m_dispatcher.ProgressReports(), value));
        const uint64_t version = message.GetInterfaceVersion();
        if (version < info.GetLowestVersion())
            throw Common::Error::FromCatalogue(kSiteVersionTooOld, DispatchErrorCode::kVersionTooOld,
                                               DispatchErrorCode::kTextVersionTooOld);
        const uint64_t selected = std::min(info.GetHighestVersion(), version);
        boost::shared_ptr<SubstLogonSession> session = m_dispatcher.FindSession(m_sessionKey);
        stub->CreateRoutine(routine, method, position, remaining, selected, handler);
        if (!routine)
            throw Common::Error(kSiteRoutine, DispatchErrorCode::kRequestFailed, "The stub made no routine.");
        if (GetCreateWorkerTokenHook())
            routine.reset(new RoutineSubstUserStub(std::move(routine), session));
        if (m_dispatcher.WorkersImpersonate() && MethodEntryImpersonation(entry) == 1)
            routine = MakeImpersonatingRoutine(std::move(routine),
                                               m_caller.token ? m_caller.token->Clone() : Connectivity::SecurityTokenPtr());
    } catch (const Common::Error& e) {
        Common::Error failure = WithReason(kSiteRoutine, DispatchErrorCode::kRequestFailed,
                                           DispatchErrorCode::kTextWrongPacketVersion, e);
        Common::Trace::LogError(Common::Trace::kError, failure);
        if (handler->MarkAnswered())
            Reply(replyTo, number, failure);
        return;
    }
    routine.reset(new AnsweringRoutine(std::move(routine), handler, self, number, std::move(place)));

    boost::shared_ptr<Worker> worker;
    Common::Error notMade;
    try {
        bool graceful = info.GetGracefulCancel() != 0;
        // A short method runs on the session reader that read its request, once the delivery
        // is over, with no wake-up of another thread; should it wait or run long after all,
        // the reading passes to another thread. One that waits as a rule gets a thread of
        // its own at once.
        static const WorkerRunner whereRead(&Network::RunWhereRead);
        if (stub->MayBlock(method))
            m_dispatcher.Workers().CreateWorker(worker, context, routine, graceful);
        else
            m_dispatcher.Workers().CreateWorkerOn(worker, context, routine, graceful, whereRead);
    } catch (const Common::Error& e) {
        notMade = e;
    }
    if (!worker) {
        Common::Error failure(kSiteNoWorker, DispatchErrorCode::kRequestFailed, "CreateWorker failed.");
        if (notMade.IsFailure())
            failure.SetCause(notMade);
        Common::Trace::LogError(Common::Trace::kError, failure);
        // Whoever marks the request first answers it: a routine that goes unrun answers too.
        if (handler->MarkAnswered())
            Reply(replyTo, number, failure);
        return;
    }

    // A request that has ended already is not kept (its end found nothing to forget).
    Common::CriticalSectionGuard hold(m_requestsLock);
    if (!handler->IsFinished())
        m_running.emplace(number, RunningRequest{number, value, worker->GetID(), handler});
}

void ServerDispatcher::ConversationInfo::ForgetRequest(uint64_t number, const CompletionHandlerImpl* handler)
{
    Common::CriticalSectionGuard hold(m_requestsLock);
    auto it = m_running.find(number);
    if (it != m_running.end() && it->second.handler.get() == handler)
        m_running.erase(it);
}

}  // namespace Core
