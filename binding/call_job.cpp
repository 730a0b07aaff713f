#include "binding/call_job.h"

#include "binding/binding_error.h"
#include "binding/callback_dispatcher.h"
#include "binding/connector.h"
#include "common/text.h"
#include "common/trace.h"

namespace Binding {

namespace {

enum : uint64_t {
    kSiteGone = 0x00AD012000000101ull,
    kSiteBusy = 0x00AD012000000102ull,
    kSiteStopped = 0x00AD012000000103ull,
    kSiteNoConversation = 0x00AD012000000104ull,
    kSiteNotServed = 0x00AD012000000105ull,
    kSiteNoVersion = 0x00AD012000000106ull,
    kSiteWrongState = 0x00AD012000000107ull,
    kSiteConversationFailed = 0x00AD012000000108ull,
    kSiteCancelNotSupported = 0x00AD012000000109ull,
    kSiteCancelOutstanding = 0x00AD01200000010Aull,
    kSiteCancelNotSent = 0x00AD01200000010Bull,
    kSiteNotSent = 0x00AD01200000010Cull,
    kSiteLateReport = 0x00AD01200000010Dull,
    kSiteNoCancelConversation = 0x00AD01200000010Eull,
};

enum : uint32_t {
    kIdle = 0,
    kStarting = 1,
    kFailedStarting = 2,
    kRunning = 3,
    kReading = 4,
    kReadingStopWaits = 5,
    kReadAfterStopWaited = 6,
    kStopping = 7,
    kStopped = 8,
    kEnding = 9,
};

// A failure of the job with its catalogue text, so that a launch or a call that ends with
// it tells what happened.
Common::Error Failure(uint64_t site, uint32_t code)
{
    uint32_t text = 0;
    switch (code) {
    case ErrorCode::kJobBusy:
        text = ErrorCode::kTextJobBusy;
        break;
    case ErrorCode::kJobConversation:
        text = ErrorCode::kTextJobConversation;
        break;
    case ErrorCode::kJobStopped:
        text = ErrorCode::kTextJobStopped;
        break;
    case ErrorCode::kJobWrongState:
        text = ErrorCode::kTextJobWrongState;
        break;
    case ErrorCode::kJobGone:
        text = ErrorCode::kTextJobGone;
        break;
    case ErrorCode::kCancelNotSupported:
        text = ErrorCode::kTextCancelNotSupported;
        break;
    case ErrorCode::kCancelOutstanding:
        text = ErrorCode::kTextCancelOutstanding;
        break;
    case ErrorCode::kCancelNotSent:
        text = ErrorCode::kTextCancelNotSent;
        break;
    default:
        return Common::Error(site, code);
    }
    return Common::Error::FromCatalogue(site, code, text);
}

void LogGone() { Common::Trace::LogError(Common::Trace::kDebug, Failure(kSiteGone, ErrorCode::kJobGone)); }

void LogWrongState(const Common::Error* reason)
{
    Common::Error e = Failure(kSiteLateReport, ErrorCode::kJobWrongState);
    if (reason)
        e.SetCause(*reason);
    Common::Trace::LogError(Common::Trace::kDebug, e);
}

const ServiceManagement::InterfaceInfo* Find(const InterfaceList& list, uint32_t component)
{
    for (const auto& i : list)
        if (i.ID == component)
            return &i;
    return nullptr;
}

}  // namespace

Common::Error NegotiateVersion(Request& request, const InterfaceList& interfaces)
{
    if (request.GetSelectedVersion() != ~0ull)
        return Common::Error();
    const ServiceManagement::InterfaceInfo* peer = Find(interfaces, request.GetComponentId());
    if (!peer)
        return Common::Error::FromCatalogue(kSiteNotServed, ErrorCode::kComponentNotServed,
                                            ErrorCode::kTextComponentNotFound);
    const uint64_t candidate = std::min<uint64_t>(request.GetHighestVersion(), peer->Version);
    const uint64_t floor = std::max<uint64_t>(request.GetLowestVersion(), peer->MinVersion);
    if (floor > candidate)
        return Common::Error::FromCatalogue(kSiteNoVersion, ErrorCode::kNoAcceptableVersion,
                                            ErrorCode::kTextVersionNotSupported);
    try {
        request.SetSelectedVersion(candidate);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

// The job's conversation: requests of the called side go to the callback dispatcher under
// the job's id; a failure of the conversation fails the job.
class JobImpl::ConversationHandlerImpl : public Communication::ConversationHandler {
public:
    ConversationHandlerImpl(const boost::weak_ptr<JobImpl>& job, const Common::GUID& jobId) : m_job(job), m_jobId(jobId)
    {
    }
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        Core::GetCallbackDispatcher().OnJobRequest(m_jobId, conversation, number, request);
    }
    void OnCancel(const Common::GUID* id) override
    {
        Core::GetCallbackDispatcher().OnCancel(id);
    }
    void OnCancelRequest(const Common::GUID* id, const uint64_t* number, const uint64_t* cancelled) override
    {
        Core::GetCallbackDispatcher().OnCancelRequest(id, number, cancelled);
    }
    void OnError(const Common::Error& error) override
    {
        Core::GetCallbackDispatcher().OnError(error);
        boost::shared_ptr<JobImpl> job = m_job.lock();
        if (!job) {
            LogGone();
            return;
        }
        job->Fail(error);
    }

private:
    boost::weak_ptr<JobImpl> m_job;
    const Common::GUID m_jobId;
};

class JobImpl::JobRequestHandlerImpl : public Communication::RequestHandler {
public:
    explicit JobRequestHandlerImpl(const boost::weak_ptr<JobImpl>& job) : m_job(job) {}
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        boost::shared_ptr<JobImpl> job = m_job.lock();
        if (!job) {
            LogGone();
            return;
        }
        job->OnReply(reply);
    }
    void OnRequestDropped(Communication::Conversation*, const uint64_t*) override
    {
        boost::shared_ptr<JobImpl> job = m_job.lock();
        if (!job) {
            LogGone();
            return;
        }
        job->Fail(Failure(kSiteConversationFailed, ErrorCode::kJobConversation));
    }

protected:
    boost::weak_ptr<JobImpl> m_job;
};

class JobImpl::CancelRequestHandler : public JobImpl::JobRequestHandlerImpl {
public:
    explicit CancelRequestHandler(const boost::weak_ptr<JobImpl>& job) : JobRequestHandlerImpl(job) {}
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        boost::shared_ptr<JobImpl> job = m_job.lock();
        if (!job) {
            LogGone();
            return;
        }
        job->OnCancelReply(reply);
    }
};

JobImpl::JobImpl(std::unique_ptr<Request> request, const boost::shared_ptr<Connector>& connector,
                 const boost::shared_ptr<Communication::ConversationFactory>& factory,
                 const boost::shared_ptr<const InterfaceList>& interfaces)
    : m_jobControl(JobControlAccessor::Instance().Get()),
      m_request(std::move(request)),
      m_connector(connector),
      m_factory(factory),
      m_interfaces(interfaces)
{
    Common::Guid::CreateRandom(m_jobId);
    if (m_interfaces && m_request)
        if (const ServiceManagement::InterfaceInfo* i = Find(*m_interfaces, m_request->GetComponentId()))
            m_cancelSupported = (i->Features & 1) != 0;
}

JobImpl::~JobImpl()
{
    // Nothing treats the call as running any more.
    Swap(kRunning, kEnding);
    Detach();
    std::unique_ptr<Communication::Conversation> conversation;
    {
        Common::CriticalSectionGuard hold(m_conversationLock);
        conversation = std::move(m_conversation);
    }
    if (conversation)
        conversation->SetHandler(nullptr);
    conversation.reset();
    m_conversationHandler.reset();
}

Common::Error JobImpl::Start(JobManagement::JobHandler* handler) { return DoStart(handler); }

Common::Error JobImpl::Run(JobManagement::JobHandler* handler)
{
    Common::Error e = DoStart(handler);
    if (e.IsFailure())
        return e;
    m_done.Wait();
    Common::CriticalSectionGuard hold(m_handlerLock);
    return m_result;
}

void JobImpl::BackToIdle()
{
    Detach();
    m_state.store(kIdle);
}

Common::Error JobImpl::DoStart(JobManagement::JobHandler* handler)
{
    boost::shared_ptr<JobImpl> self;
    try {
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        return Failure(kSiteGone, ErrorCode::kJobGone);
    }
    if (!Swap(kIdle, kStarting)) {
        if (m_state.load() == kStopped)
            return Failure(kSiteStopped, ErrorCode::kJobStopped);
        return Failure(kSiteBusy, ErrorCode::kJobBusy);
    }
    std::unique_ptr<Connectivity::Connection> connection;
    Common::Error e;
    m_connector->Connect(e, connection, nullptr, nullptr);
    if (e.IsFailure()) {
        m_state.store(kIdle);
        return e;
    }
    // The previous conversation (a finished or failed call) goes first, outside the lock:
    // its end waits for a delivery in progress, which may want the lock.
    std::unique_ptr<Communication::Conversation> previous;
    std::unique_ptr<ConversationHandlerImpl> previousHandler;
    {
        Common::CriticalSectionGuard hold(m_conversationLock);
        previous = std::move(m_conversation);
        previousHandler = std::move(m_conversationHandler);
    }
    previous.reset();
    previousHandler.reset();
    std::unique_ptr<ConversationHandlerImpl> conversationHandler(new ConversationHandlerImpl(self, m_jobId));
    std::unique_ptr<Communication::Conversation> conversation;
    try {
        m_factory->CreateConversation(conversation, std::move(connection), conversationHandler.get());
    } catch (const Common::Error&) {
        conversation.reset();
    }
    if (!conversation) {
        m_state.store(kIdle);
        return Failure(kSiteNoConversation, ErrorCode::kJobConversation);
    }
    Communication::Conversation* sending = conversation.get();
    {
        Common::CriticalSectionGuard hold(m_conversationLock);
        m_conversationHandler = std::move(conversationHandler);
        m_conversation = std::move(conversation);
    }
    {
        Common::CriticalSectionGuard hold(m_handlerLock);
        m_handler = handler;
        m_result = Common::Error();
        if (m_jobControl && m_handler)
            m_jobControl->AddHandler(m_jobId, m_handler);
    }
    m_requestHandler = boost::shared_ptr<JobRequestHandlerImpl>(new JobRequestHandlerImpl(self));
    m_request->SetProperty(kJobIdProperty, Common::GuidToWString(m_jobId));
    m_startGate.Reset();
    struct OpenGate {
        Common::Event& gate;
        ~OpenGate() { gate.Set(); }
    } openGate{m_startGate};

    e = NegotiateVersion(*m_request, *m_interfaces);
    if (e.IsFailure()) {
        BackToIdle();
        return e;
    }
    const uint64_t context = 0;
    uint64_t number = 0;
    try {
        number = sending->SendRequest(m_request->GetMessage(), m_requestHandler, &context);
    } catch (const Common::Error& thrown) {
        BackToIdle();
        return thrown;
    }
    if (number == 0) {
        BackToIdle();
        return Failure(kSiteNotSent, ErrorCode::kJobConversation);
    }
    m_requestNumber.store(number);
    if (!Swap(kStarting, kRunning)) {
        if (Swap(kFailedStarting, kEnding)) {
            Common::Error result;
            {
                Common::CriticalSectionGuard hold(m_handlerLock);
                result = m_result;
            }
            BackToIdle();
            return result;
        }
    }
    Common::CriticalSectionGuard hold(m_handlerLock);
    if (m_handler)
        m_handler->OnStarted();
    return Common::Error();
}

void JobImpl::OnReply(Communication::ReplyMessage& reply)
{
    m_startGate.Wait();
    if (!Swap(kRunning, kReading)) {
        LogWrongState(nullptr);
        return;
    }
    Common::Error result;
    reply.GetError(result);
    if (result.IsSuccess())
        m_request->ReadReply(result, reply);
    Finish(result);
    if (!Swap(kReading, kEnding) && Swap(kReadingStopWaits, kReadAfterStopWaited))
        m_replyProcessed.Set();
    if (!Swap(kEnding, kIdle))
        Swap(kReadAfterStopWaited, kIdle);
    // Only once the job is idle again is Run's caller released, so that it may start the
    // job again at once.
    m_done.Set();
}

void JobImpl::Finish(const Common::Error& result)
{
    {
        Common::CriticalSectionGuard hold(m_handlerLock);
        m_result = result.IsSuccess() ? Common::Error() : result;
        if (m_handler) {
            if (result.IsSuccess())
                m_handler->OnCompleted();
            else
                m_handler->OnFailed(result);
            m_handler->OnFinished();
        }
    }
    Detach();
}

void JobImpl::Fail(const Common::Error& error)
{
    if (Swap(kStarting, kFailedStarting)) {
        Common::CriticalSectionGuard hold(m_handlerLock);
        m_result = error;
        return;
    }
    m_startGate.Wait();
    // The conversation is not deleted here: this runs on the conversation's own delivery
    // thread. It is dropped at the job's next start or at its end.
    if (Swap(kRunning, kEnding)) {
        Finish(Failure(kSiteConversationFailed, ErrorCode::kJobConversation));
        Swap(kEnding, kIdle);
        m_done.Set();
    } else {
        LogWrongState(&error);
    }
}

Common::Error JobImpl::Stop()
{
    boost::shared_ptr<JobImpl> self;
    try {
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        return Failure(kSiteGone, ErrorCode::kJobGone);
    }
    if (!Swap(kRunning, kStopping) && Swap(kReading, kReadingStopWaits)) {
        m_replyProcessed.Wait();
        return Failure(kSiteWrongState, ErrorCode::kJobWrongState);
    }
    if (m_state.load() != kStopping)
        return Failure(kSiteWrongState, ErrorCode::kJobWrongState);
    {
        Common::CriticalSectionGuard hold(m_conversationLock);
        if (m_conversation)
            m_conversation->Close();
    }
    Finish(Failure(kSiteStopped, ErrorCode::kJobStopped));
    Swap(kStopping, kStopped);
    m_done.Set();
    return Common::Error();
}

Common::Error JobImpl::Cancel()
{
    if (!m_cancelSupported)
        return Failure(kSiteCancelNotSupported, ErrorCode::kCancelNotSupported);
    boost::shared_ptr<CancelRequestHandler> handler;
    {
        Common::CriticalSectionGuard hold(m_cancelLock);
        if (m_cancelHandler)
            return Failure(kSiteCancelOutstanding, ErrorCode::kCancelOutstanding);
        handler = boost::shared_ptr<CancelRequestHandler>(new CancelRequestHandler(shared_from_this()));
        m_cancelHandler = handler;
    }
    bool sent = false;
    bool hasConversation = false;
    {
        Common::CriticalSectionGuard hold(m_conversationLock);
        if (m_conversation) {
            hasConversation = true;
            const uint64_t number = m_requestNumber.load();
            sent = m_conversation->Cancel(&number, boost::weak_ptr<Communication::RequestHandler>(handler));
        }
    }
    if (sent)
        return Common::Error();
    // A cancel that was not sent gets no reply: its handler goes, so that a later cancel can
    // be asked for.
    {
        Common::CriticalSectionGuard hold(m_cancelLock);
        if (m_cancelHandler == handler)
            m_cancelHandler.reset();
    }
    if (!hasConversation)
        return Failure(kSiteNoCancelConversation, ErrorCode::kJobWrongState);
    return Failure(kSiteCancelNotSent, ErrorCode::kCancelNotSent);
}

void JobImpl::OnCancelReply(Communication::ReplyMessage& reply)
{
    Common::Error result;
    reply.GetError(result);
    {
        Common::CriticalSectionGuard hold(m_cancelLock);
        m_cancelHandler.reset();
    }
    Common::CriticalSectionGuard hold(m_handlerLock);
    if (m_handler) {
        if (result.IsSuccess())
            m_handler->OnCancelled();
        else
            m_handler->OnCancelFailed(result);
    }
}

void JobImpl::Detach()
{
    Common::CriticalSectionGuard hold(m_handlerLock);
    if (m_jobControl && m_handler)
        m_jobControl->RemoveHandler(m_jobId, m_handler);
    m_handler = nullptr;
}

JobProxyImpl::~JobProxyImpl()
{
    m_job->Detach();
    m_job.reset();
}

}  // namespace Binding
