#include "core/dispatch/server_dispatcher.h"

#include "binding/worker_token_hooks.h"
#include "common/registry.h"
#include "common/resource.h"
#include "common/setting_seconds.h"
#include "common/trace.h"
#include "core/dispatch/conversation_info.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/service_calls_manager.h"
#include "core/service/service_error.h"
#include "platform/opctx_bridge.h"
#include "platform/system_error.h"
#include "platform/token.h"
#include "platform/token_handle.h"

#include <boost/make_shared.hpp>
#include <boost/variant/get.hpp>

#include <algorithm>
#include <set>

namespace Core {

const char16_t kDispatcherSettingsKey[] = u"SOFTWARE\\Vornite\\Service";

uint32_t ConversationOpenTimeoutMs()
{
    Common::RegVariant value;
    uint32_t seconds = 30;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kDispatcherSettingsKey, 0, u"ConversationOpenTimeout", value)
            .IsSuccess())
        if (const uint32_t* n = boost::get<uint32_t>(&value))
            seconds = *n;
    return Common::SettingSecondsToMs(seconds);
}

namespace {

enum : uint64_t {
    kSiteStubTaken = 0x00B9011000000001ull,
    kSiteProcessToken = 0x00B9011000000002ull,
    kSiteStopRequest = 0x00B9011000000003ull,
    kSiteStopCancel = 0x00B9011000000004ull,
    kSiteStopCancelRequest = 0x00B9011000000005ull,
    kSiteStopCancelComplete = 0x00B9011000000006ull,
    kSiteStopError = 0x00B9011000000007ull,
    kSiteLeftOpen = 0x00B9011000000008ull,
    kSiteNoServer = 0x00B9011000000009ull,
};

const uint32_t kWorkerStopTimeoutMs = 5000;

// How long the release thread, woken for one finished record, waits for the ones that
// follow it: a client that opens a conversation for every call (an access point's call
// jobs do) ends one with every call, and the thread wakes once for a few of them instead
// of once for each. A record waiting here holds only its ended conversation.
const uint32_t kReleaseGatherMs = 5;

// Records end faster than one thread can destroy them when many clients open a conversation
// for every call: past this many queued records per release thread, another thread helps,
// up to kMaxReleaseHelpers besides the first. Each helper ends once the queue is empty.
const size_t kReleaseHelpAt = 32;
const uint32_t kMaxReleaseHelpers = 3;

std::atomic<size_t> g_queuedReleases{0};
std::atomic<size_t> g_mostQueuedReleases{0};

void NoteQueued()
{
    const size_t now = ++g_queuedReleases;
    size_t most = g_mostQueuedReleases.load(std::memory_order_relaxed);
    while (now > most && !g_mostQueuedReleases.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

void LogStopEvent(uint64_t site, const char* text)
{
    Common::Trace::LogError(Common::Trace::kDebug, Common::Error(site, 0, text));
}

// Cancels one worker on a pool thread and waits a while for it to finish; the results
// are kept, not reported.
struct WorkerStopper {
    explicit WorkerStopper(const boost::shared_ptr<Worker>& w) : worker(w) {}
    ~WorkerStopper()
    {
        if (thread) {
            try {
                thread->Wait();
            } catch (const Common::Error&) {
            }
        }
    }
    static uint32_t Main(void* argument)
    {
        WorkerStopper* s = static_cast<WorkerStopper*>(argument);
        s->worker->Cancel(s->cancelResult);
        if (s->cancelResult.IsSuccess())
            s->worker->Wait(s->waitResult, s->timeoutMs);
        s->done.Set();
        return 0;
    }

    boost::shared_ptr<Worker> worker;
    uint32_t timeoutMs = kWorkerStopTimeoutMs;
    Common::Error cancelResult;
    Common::Error waitResult;
    Common::Event done{false, false};
    std::unique_ptr<Common::ThreadAccessor> thread;
};

}  // namespace

// ---- the in-process service manager -------------------------------------------------------

Common::Error ServerDispatcher::LocalServiceManager::GetServiceSchema(
    std::vector<ServiceManagement::InterfaceInfo>& schema) const
{
    if (!m_built) {
        Common::CriticalSectionGuard hold(m_lock);
        if (!m_built) {
            // The registered stubs, and the two components served in place.
            std::map<uint32_t, const ComponentInfo*> served;
            for (const auto& entry : *m_stubs)
                served[entry.first] = &entry.second->GetComponentInfo();
            served.emplace(kServiceCallsManagerId, &ComponentInfoImpl<kServiceCallsManagerId>::Instance());
            served.emplace(ServiceManagement::kServiceManagerId,
                           &ComponentInfoImpl<ServiceManagement::kServiceManagerId>::Instance());
            for (const auto& entry : served) {
                ServiceManagement::InterfaceInfo info;
                info.ID = entry.first;
                info.Version = static_cast<uint32_t>(entry.second->GetHighestVersion());
                info.MinVersion = static_cast<uint32_t>(entry.second->GetLowestVersion());
                info.Features = static_cast<uint32_t>(entry.second->GetGracefulCancel());
                m_schema.push_back(info);
            }
            m_built = !m_schema.empty();
        }
    }
    Common::CriticalSectionGuard hold(m_lock);
    schema = m_schema;
    return Common::Error();
}

// ---- the dispatcher -----------------------------------------------------------------------

struct ServerDispatcher::ReleaseDeleter {
    ServerDispatcher* dispatcher;
    void operator()(ConversationInfo* record) { dispatcher->QueueRelease(record); }
};

ServerDispatcher::ServerDispatcher(const std::string& pipeName, const std::string& localPipeName,
                                   const ServerDispatcherOptions& options)
    : m_makeServer(options.makeServer ? options.makeServer : DefaultNetworkServerMaker()),
      m_workers(options.workers ? options.workers : &GetWorkerManager()),
      m_pipeName(pipeName),
      m_localPipeName(localPipeName),
      m_serviceManagerStub(new LocalServiceManagerStub(&m_stubs)),
      m_openTimeoutMs(options.openTimeoutMs ? options.openTimeoutMs : ConversationOpenTimeoutMs()),
      m_drainTimeoutMs(options.drainTimeoutMs ? options.drainTimeoutMs : ConversationOpenTimeoutMs()),
      m_progressQueue(CreateProgressQueue(ProgressQueueLimitSetting())),
      m_callBounds(new CallBounds(options.callLimits ? *options.callLimits : ReadCallLimits()))
{
    const char16_t* impersonate = Common::Resource::GetValue("workers_impersonate");
    if (!impersonate || std::u16string(impersonate) != u"1")
        return;
    m_workersImpersonate = true;
    uint64_t handle = Platform::OpenTokenHandle(Platform::ProcessToken());
    if (handle && Platform::SetThreadSubstitutionToken(handle)) {
        m_substitutionToken = handle;
        return;
    }
    Common::Error failure(kSiteProcessToken, 0, "OpenProcessToken failed!");
    failure.SetCause(Common::Error::System(Common::HResultFromWin32(Platform::GetLastError())));
    Common::Trace::LogError(Common::Trace::kDebug, failure);
    if (handle)
        Platform::CloseTokenHandle(handle);
}

std::unique_ptr<ServerDispatcherBase> ServerDispatcher::Make(const std::string& pipeName,
                                                             const std::string& localPipeName)
{
    return std::unique_ptr<ServerDispatcherBase>(new ServerDispatcher(pipeName, localPipeName));
}

ServerDispatcher::~ServerDispatcher()
{
    StopServer();
    if (!m_drained.TimedWait(m_drainTimeoutMs)) {
        CloseRemainingConversations();
        m_drained.Wait();
    }
    m_releaseKeepGoing = false;
    m_releaseEvent.Set();
    if (m_releaseThread) {
        try {
            m_releaseThread->Wait();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    } else {
        // Never started: the records, if any, are released here.
        ReleaseLoop();
    }
    {
        // The helpers end with the queue, which the first release thread has emptied.
        std::unique_lock<std::mutex> helpers(m_helpersLock);
        m_helpersEnded.wait(helpers, [&] { return m_releaseHelpers == 0; });
    }

    uint64_t token = 0;
    if (Platform::GetThreadSubstitutionToken(token) && token == m_substitutionToken && token != 0)
        Platform::SetThreadSubstitutionToken(0);
    if (m_substitutionToken != 0 && m_substitutionToken != Platform::kInvalidTokenHandle)
        Platform::CloseTokenHandle(m_substitutionToken);

    m_serviceManagerStub.reset();
    {
        Common::CriticalSectionGuard hold(m_sessionsLock);
        m_sessions.clear();
    }
    m_server.reset();
}

void ServerDispatcher::CloseRemainingConversations()
{
    std::vector<boost::shared_ptr<ConversationInfo>> left;
    {
        Common::CriticalSectionGuard hold(m_stateLock);
        for (const auto& entry : m_conversations)
            left.push_back(entry.second);
    }
    if (left.empty())
        return;
    Common::Trace::LogError(Common::Trace::kDebug,
                            Common::Error(kSiteLeftOpen, DispatchErrorCode::kRequestFailed,
                                          "Conversations were still open at the end of the stop; they are closed."));
    for (const boost::shared_ptr<ConversationInfo>& record : left) {
        record->CloseConversation();
        RemoveConversation(record->Id());
    }
}

void ServerDispatcher::RegisterStub(Common::Error& result, std::unique_ptr<ComponentStub>& stub)
{
    if (!stub) {
        result = Common::Error();
        return;
    }
    uint32_t number = stub->GetComponentInfo().GetComponentId();
    if (m_stubs.count(number)) {
        stub.reset();
        result = Common::Error(kSiteStubTaken, ServiceErrorCode::kStubAlreadyRegistered);
        return;
    }
    m_stubs[number] = boost::shared_ptr<ComponentStub>(stub.release());
    result = Common::Error();
}

ComponentStub* ServerDispatcher::FindStub(uint32_t component) const
{
    auto it = m_stubs.find(component);
    return it == m_stubs.end() ? nullptr : it->second.get();
}

void ServerDispatcher::StartReleaseThread()
{
    if (!m_releaseThread)
        m_releaseThread.reset(new Common::Thread(&ServerDispatcher::ReleaseMain, this));
}

void ServerDispatcher::StartServer()
{
    Common::CriticalSectionGuard hold(m_stateLock);
    StartReleaseThread();
    if (m_running || m_stopping)
        return;
    std::unique_ptr<NetworkServer> server = m_makeServer(*this, m_pipeName, m_localPipeName);
    if (!server)
        throw Common::Error(kSiteNoServer, ServiceErrorCode::kNetworkServerStart, "No network server was made.");
    m_server = std::move(server);
    m_server->Start();
    if (m_conversations.empty())
        m_drained.Reset();
    m_running = true;
}

void ServerDispatcher::StopServer()
{
    Common::CriticalSectionGuard hold(m_stateLock);
    if (!m_running || m_stopping) {
        // A dispatcher that never ran waits only for the conversations given to it.
        if (!m_running && !m_stopping) {
            m_stopping = true;
            if (m_conversations.empty())
                m_drained.Set();
            else
                m_drained.Reset();
        }
        return;
    }
    m_stopping = true;
    if (m_conversations.empty())
        m_drained.Set();
    NetworkServer* server = m_server.get();
    hold.Leave();
    if (server)
        server->Stop();
    Common::CriticalSectionGuard again(m_stateLock);
    m_running = false;
}

void ServerDispatcher::StopWorkers()
{
    std::vector<boost::shared_ptr<Worker>> workers;
    m_workers->GetWorkers(workers);
    std::vector<std::unique_ptr<WorkerStopper>> stoppers;
    for (const boost::shared_ptr<Worker>& worker : workers) {
        std::unique_ptr<WorkerStopper> stopper(new WorkerStopper(worker));
        try {
            stopper->thread = Common::ThreadAccessor::CreatePoolThread(&WorkerStopper::Main, stopper.get(), 0);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
            continue;
        }
        stoppers.push_back(std::move(stopper));
    }
    // Each stopper waits for its thread as it goes.
    stoppers.clear();
}

Communication::ConversationHandler* ServerDispatcher::CreateConversationHandler(const Common::GUID* id)
{
    Common::CriticalSectionGuard hold(m_stateLock);
    if (m_stopping || !id)
        return this;
    StartReleaseThread();
    boost::shared_ptr<ConversationInfo> record(new ConversationInfo(*this, *id), ReleaseDeleter{this});
    m_conversations[*id] = record;
    return record.get();
}

void ServerDispatcher::OnConversation(std::unique_ptr<Communication::Conversation> conversation,
                                      const Connectivity::ConnectionInfo& info)
{
    if (!conversation)
        return;
    {
        Common::CriticalSectionGuard hold(m_stateLock);
        auto it = m_conversations.find(*conversation->GetId());
        if (it != m_conversations.end())
            it->second->Attach(std::move(conversation), info);
    }
    // A conversation that no record took goes here, outside the lock.
    conversation.reset();
}

void ServerDispatcher::OnSessionOpened(uint64_t sessionId)
{
    ReleaseWorkerTokenHook release = GetReleaseWorkerTokenHook();
    boost::shared_ptr<SubstLogonSession> session(new SubstLogonSession, [release](SubstLogonSession* s) {
        if (release && s->handle != 0)
            release(s->handle);
        delete s;
    });
    if (CreateWorkerTokenHook create = GetCreateWorkerTokenHook())
        create(session->handle);
    Common::CriticalSectionGuard hold(m_sessionsLock);
    m_sessions.emplace(sessionId, session);
}

void ServerDispatcher::OnSessionClosed(uint64_t sessionId)
{
    boost::shared_ptr<SubstLogonSession> gone;
    {
        Common::CriticalSectionGuard hold(m_sessionsLock);
        auto it = m_sessions.find(sessionId);
        if (it != m_sessions.end()) {
            gone = it->second;
            m_sessions.erase(it);
        }
    }
    gone.reset();
    Common::CriticalSectionGuard hold(m_listenersLock);
    auto range = m_listeners.equal_range(sessionId);
    for (auto it = range.first; it != range.second; ++it)
        it->second->OnSessionClosed();
}

boost::shared_ptr<SubstLogonSession> ServerDispatcher::FindSession(uint64_t sessionId)
{
    Common::CriticalSectionGuard hold(m_sessionsLock);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? boost::shared_ptr<SubstLogonSession>() : it->second;
}

void ServerDispatcher::AddSessionListener(uint64_t sessionId, SessionStatusListener* listener)
{
    Common::CriticalSectionGuard hold(m_listenersLock);
    m_listeners.emplace(sessionId, listener);
}

void ServerDispatcher::RemoveSessionListener(uint64_t sessionId, SessionStatusListener* listener)
{
    Common::CriticalSectionGuard hold(m_listenersLock);
    auto range = m_listeners.equal_range(sessionId);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == listener) {
            m_listeners.erase(it);
            return;
        }
    }
}

void ServerDispatcher::RemoveConversation(const Common::GUID& id)
{
    boost::shared_ptr<ConversationInfo> record;
    {
        Common::CriticalSectionGuard hold(m_stateLock);
        auto it = m_conversations.find(id);
        if (it != m_conversations.end()) {
            record = it->second;
            m_conversations.erase(it);
        }
        if (m_stopping && m_conversations.empty())
            m_drained.Set();
    }
    // Dropped outside the lock: it may queue the record for release.
    record.reset();
}

size_t ServerDispatcher::QueuedReleases() { return g_queuedReleases.load(); }

size_t ServerDispatcher::MostQueuedReleases() { return g_mostQueuedReleases.load(); }

void ServerDispatcher::QueueRelease(ConversationInfo* record)
{
    // The event is set under the lock: once the release thread has taken the record, the
    // dispatcher may go, and nothing here may touch it any more.
    Common::CriticalSectionGuard hold(m_releaseLock);
    // A queue that held records already has the release thread on its way (the event
    // keeps a Set that came before the thread waits): it takes this one in the same round.
    const bool wake = m_releaseQueue.empty();
    // A new owner of its own: the record's weak link is armed again for it.
    m_releaseQueue.push_back(boost::shared_ptr<ConversationInfo>(record));
    NoteQueued();
    if (wake)
        m_releaseEvent.Set();
    else
        HelpReleaseLocked();
}

void ServerDispatcher::HelpReleaseLocked()
{
    {
        std::lock_guard<std::mutex> helpers(m_helpersLock);
        if (m_releaseHelpers >= kMaxReleaseHelpers || !m_releaseKeepGoing ||
            m_releaseQueue.size() <= kReleaseHelpAt * (1 + m_releaseHelpers))
            return;
        ++m_releaseHelpers;
    }
    // Counted down when the thread lets its function go: after its round, or at once when
    // it never ran one.
    struct HelperEnd {
        explicit HelperEnd(ServerDispatcher* d) : dispatcher(d) {}
        ~HelperEnd()
        {
            std::lock_guard<std::mutex> helpers(dispatcher->m_helpersLock);
            if (--dispatcher->m_releaseHelpers == 0)
                dispatcher->m_helpersEnded.notify_all();
        }
        ServerDispatcher* dispatcher;
    };
    boost::shared_ptr<HelperEnd> end;
    try {
        end = boost::make_shared<HelperEnd>(this);
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> helpers(m_helpersLock);
        if (--m_releaseHelpers == 0)
            m_helpersEnded.notify_all();
        return;
    }
    try {
        // Under the process's identity: the record's last holder may act for anyone.
        Common::ThreadAccessor::CreatePoolThread(boost::function<void()>([this, end] { ReleaseQueued(); }), 0);
    } catch (const Common::Error& e) {
        // The first release thread goes on alone.
        Common::Trace::LogError(Common::Trace::kDebug, e);
    } catch (const std::bad_alloc&) {
    }
}

uint32_t ServerDispatcher::ReleaseMain(void* dispatcher)
{
    static_cast<ServerDispatcher*>(dispatcher)->ReleaseLoop();
    return 0;
}

void ServerDispatcher::ReleaseQueued()
{
    for (;;) {
        boost::shared_ptr<ConversationInfo> next;
        {
            Common::CriticalSectionGuard hold(m_releaseLock);
            if (m_releaseQueue.empty())
                return;
            next = std::move(m_releaseQueue.front());
            m_releaseQueue.pop_front();
        }
        next.reset();
        --g_queuedReleases;
    }
}

void ServerDispatcher::ReleaseLoop()
{
    while (m_releaseKeepGoing || m_liveRecords.load() != 0) {
        bool queued;
        {
            Common::CriticalSectionGuard hold(m_releaseLock);
            queued = !m_releaseQueue.empty();
        }
        if (!queued)
            m_releaseEvent.Wait();
        // Released by a stop at once: the destructor sets the event as it stops.
        if (m_releaseKeepGoing)
            m_releaseEvent.TimedWait(kReleaseGatherMs);
        ReleaseQueued();
    }
}

void ServerDispatcher::OnRequest(Communication::Conversation*, const uint64_t*, Communication::RequestMessage&,
                                 const uint64_t*)
{
    LogStopEvent(kSiteStopRequest, "ConversationHandler::OnRequest on service stop.");
}

void ServerDispatcher::OnCancel(const Common::GUID*)
{
    LogStopEvent(kSiteStopCancel, "ConversationHandler::OnCancel on service stop.");
}

void ServerDispatcher::OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*)
{
    LogStopEvent(kSiteStopCancelRequest, "ConversationHandler::OnCancelRequest on service stop.");
}

void ServerDispatcher::OnCancelComplete(const Common::GUID*)
{
    LogStopEvent(kSiteStopCancelComplete, "ConversationHandler::OnCancelComplete on service stop.");
}

void ServerDispatcher::OnError(const Common::Error& error)
{
    LogStopEvent(kSiteStopError, "ConversationHandler::OnError on service stop.");
    Common::Trace::LogError(Common::Trace::kDebug, error);
}

}  // namespace Core
