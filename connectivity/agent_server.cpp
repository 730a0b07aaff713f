#include "connectivity/agent_server.h"

#include "common/installed_hook.h"
#include "common/trace.h"
#include "connectivity/body_budget.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/identity_settings.h"
#include "connectivity/service_kind.h"
#include "network/channel_buffer.h"
#include "network/network_error.h"
#include "network/ssl/certificate_check.h"

#include <boost/make_shared.hpp>

#include <functional>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteStartedBefore = 0x00AF014000000001ull,
    kSiteTransferUser = 0x00AF014000000002ull,
};

Common::InstalledHook<TransferChecklistHook> g_checklistHook;

// The check of a server that nobody told how to judge certificates.
class RefuseEveryCertificate : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override { return false; }
    bool IsMandatory() const override { return true; }
};

boost::shared_ptr<Network::CheckCertificateCallback> MakeChecklist(uint32_t serviceKind)
{
    TransferChecklistHook hook = g_checklistHook.Get();
    boost::shared_ptr<Network::CheckCertificateCallback> checklist;
    if (hook)
        checklist = hook(serviceKind);
    return checklist ? checklist : boost::make_shared<RefuseEveryCertificate>();
}

}  // namespace

TransferChecklistHook SetTransferChecklistHook(const TransferChecklistHook& hook)
{
    return g_checklistHook.Exchange(hook);
}

// Binds one pipe listener to one handler of the server: one that takes a connected pipe,
// or one that reads the rest of the client's opening itself.
class AgentServer::PipeProcessor : public Network::PipeHandler {
public:
    typedef void (AgentServer::*Handler)(std::unique_ptr<Network::Pipe>);
    typedef void (AgentServer::*OpeningHandler)(std::unique_ptr<Network::Pipe>, Network::PipeOpening&);
    PipeProcessor(AgentServer& server, Handler handler) : m_server(server), m_handler(handler) {}
    PipeProcessor(AgentServer& server, OpeningHandler handler) : m_server(server), m_openingHandler(handler) {}

    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        if (m_handler)
            (m_server.*m_handler)(std::move(pipe));
    }
    void OnOpening(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening) override
    {
        if (m_openingHandler)
            (m_server.*m_openingHandler)(std::move(pipe), opening);
        else
            Network::PipeHandler::OnOpening(std::move(pipe), opening);
    }
    void OnError(const Common::Error& error) override { m_server.ReportError(error); }
    void Shutdown() override { m_server.m_sessions.Stop(); }

private:
    AgentServer& m_server;
    Handler m_handler = nullptr;
    OpeningHandler m_openingHandler = nullptr;
};

AgentServer::AgentServer(const std::string& transferPipeName, const std::string* localPipeName,
                         const boost::shared_ptr<SessionClock>& clock)
    : m_sessions(kSessionLinger, clock)
{
    m_bounds.SetReclaim([this] { m_sessions.CloseEnded(SessionManager::kEndWaitMs); });
    // The bounds of unfinished packet bodies, for every connection made from now on.
    SetUnfinishedBodyLimits(ReadUnfinishedBodyLimits());
    m_transferUserKnown = TransferPipeUser(m_transferUser);
    if (!m_transferUserKnown) {
        Common::Trace::LogError(Common::Trace::kError,
                                Common::Error(kSiteTransferUser, ErrorCode::kGeneral,
                                              "\"TransferPipeUser\" names no account: no connection can be handed over."));
        m_transferUser = Platform::ProcessToken()->uid;
    }
    Network::PipeListenerOptions transferOptions;
    transferOptions.onlyUser = m_transferUser;
    m_transferProcessor.reset(new PipeProcessor(*this, &AgentServer::OnTransferredConnection));
    m_transferListener = Network::CreatePipeListener(transferPipeName, *m_transferProcessor, transferOptions);
    if (localPipeName) {
        m_localProcessor.reset(new PipeProcessor(*this, &AgentServer::OnLocalConnection));
        // Every local user may open the local pipe: its opening tells who the caller is.
        // The opening is a few bytes and a credential, read here within a short deadline,
        // so that clients that say nothing cannot hold the pipe's places for long.
        Network::PipeListenerOptions localOptions;
        localOptions.socketMode = 0666;
        localOptions.openingInHandler = true;
        localOptions.openingTimeoutMs = static_cast<int>(LocalOpeningTimeoutMs());
        m_localListener = Network::CreatePipeListener(*localPipeName, *m_localProcessor, localOptions);
    }
    uint32_t kind = 0;
    Common::Error e = GetServiceKind(kind);
    if (e.IsFailure())
        throw e;
    m_checklist = MakeChecklist(kind);
    m_sessions.SetHandler(this);
}

AgentServer::~AgentServer()
{
    m_sessions.SetHandler(nullptr);
    StopListenersAndSessions();
    m_noLocalPipes.Wait();
    m_checklist.reset();
}

void AgentServer::Start(ServerHandler* handler) { StartWith([&] { m_serverHandler.store(handler); }); }

void AgentServer::Start(StreamSocketServerHandler* handler) { StartWith([&] { m_streamHandler.store(handler); }); }

void AgentServer::StartWith(const std::function<void()>& setHandler)
{
    Common::CriticalSectionGuard g(m_lock);
    // The handler of the first start stays for good: a server is started once.
    if (m_serverHandler.load() || m_streamHandler.load())
        throw Common::Error(kSiteStartedBefore, Network::ErrorCode::kGeneral,
                            "The agent connection server was started before.");
    setHandler();
    try {
        if (m_localListener)
            m_localListener->Start();
        m_transferListener->Start();
    } catch (...) {
        if (m_localListener)
            m_localListener->Stop();
        throw;
    }
    m_started = true;
}

void AgentServer::Stop() { StopListenersAndSessions(); }

void AgentServer::StopListenersAndSessions()
{
    if (m_localListener) {
        // Outside the lock: a closing connection reports its pipe gone, which takes it.
        m_localListener->Stop();
        {
            Common::CriticalSectionGuard g(m_lock);
            m_started = false;
        }
        CloseLocalPipes();
        Common::CriticalSectionGuard g(m_lock);
        if (m_localPipes.empty())
            m_noLocalPipes.Set();
    }
    m_transferListener->Stop();
    m_sessions.Stop();
}

void AgentServer::ReportError(const Common::Error& error)
{
    m_errorLog.LogError(Common::Trace::kDebug, error);
    if (StreamSocketServerHandler* stream = m_streamHandler.load())
        stream->OnError(error);
    else if (ServerHandler* server = m_serverHandler.load())
        server->OnError(error);
}

void AgentServer::RegisterConnection(std::unique_ptr<Network::StreamSocket> socket, const ConnectionInfo& info,
                                     SessionBounds::Ticket& place)
{
    boost::shared_ptr<Network::ChannelBufferAllocator> allocator;
    if (m_streamHandler.load())
        allocator = Network::CreatePooledBufferAllocator(kStreamHandlerPoolLimit);
    else
        allocator = Network::CreateDefaultBufferAllocator();
    boost::shared_ptr<Network::Session> session = m_sessions.AddSession(std::move(socket), this, info, allocator);
    m_bounds.Bind(session->Id(), place);
}

void AgentServer::OnChannel(const boost::shared_ptr<Network::Session>& session,
                            std::unique_ptr<Network::StreamSocket> channel, const uint8_t*, size_t)
{
    if (StreamSocketServerHandler* stream = m_streamHandler.load()) {
        stream->OnChannel(std::move(channel));
        return;
    }
    ServerHandler* server = m_serverHandler.load();
    if (!server)
        return;
    const ConnectionInfo info = m_sessions.GetConnectionInfo(session.get());
    const uint64_t sessionId = session ? session->Id() : 0;
    Common::Error result;
    std::unique_ptr<Connection> connection;
    CreateServerStreamSocketConnection(result, std::move(channel), info, &sessionId, connection);
    if (result.IsFailure()) {
        ReportError(result);
        return;
    }
    server->OnConnection(std::move(connection));
}

void AgentServer::OnSessionOpened(uint64_t sessionId)
{
    if (ServerHandler* server = m_serverHandler.load())
        server->OnSessionOpened(sessionId);
}

void AgentServer::OnSessionClosed(uint64_t sessionId)
{
    m_bounds.Release(sessionId);
    if (ServerHandler* server = m_serverHandler.load())
        server->OnSessionClosed(sessionId);
}

bool AgentServer::RegisterLocalPipe(uint64_t key, const boost::shared_ptr<Network::Pipe>& pipe)
{
    Common::CriticalSectionGuard g(m_lock);
    if (!m_started)
        return false;  // stopping: the connection is still checked, but nothing waits for it
    if (m_localPipes.empty())
        m_noLocalPipes.Reset();
    m_localPipes[key] = pipe;
    return true;
}

void AgentServer::OnPipeRemoved(uint64_t key)
{
    bool signal = false;
    {
        Common::CriticalSectionGuard g(m_lock);
        m_localPipes.erase(key);
        signal = m_localPipes.empty() && !m_started;
    }
    if (signal)
        m_noLocalPipes.Set();
}

void AgentServer::CloseLocalPipes()
{
    std::map<uint64_t, boost::shared_ptr<Network::Pipe>> copy;
    {
        Common::CriticalSectionGuard g(m_lock);
        copy = m_localPipes;
    }
    for (auto& kv : copy)
        kv.second->Close();
}

size_t AgentServer::LocalPipeCount()
{
    Common::CriticalSectionGuard g(m_lock);
    return m_localPipes.size();
}

std::unique_ptr<AgentServerInterface> CreateAgentServer(const std::string& transferPipeName,
                                                        const std::string* localPipeName)
{
    // Peers pass tokens and sockets over the pipes themselves: nothing is granted here.
    return std::unique_ptr<AgentServerInterface>(new AgentServer(transferPipeName, localPipeName));
}

}  // namespace Connectivity
