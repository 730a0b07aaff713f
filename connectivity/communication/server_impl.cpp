#include "connectivity/communication/server_impl.h"

#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/identity_settings.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Communication {

namespace {

enum : uint64_t {
    kSiteNoClientInfo = 0x00AE010600000001ull,
};

class ServerFactoryImpl : public ServerFactory {
public:
    void CreateServer(std::unique_ptr<Server>& server, ServerHandler* handler, const std::string& transferPipeName,
                      const std::string* localPipeName) override
    {
        server.reset(new ServerImpl(handler, Connectivity::CreateAgentServer(transferPipeName, localPipeName)));
    }
};

}  // namespace

class ServerImpl::CallInProgress {
public:
    explicit CallInProgress(ServerImpl& server) : m_server(server)
    {
        std::lock_guard<std::mutex> l(m_server.m_callsLock);
        ++m_server.m_calls;
    }
    ~CallInProgress()
    {
        std::lock_guard<std::mutex> l(m_server.m_callsLock);
        if (--m_server.m_calls == 0)
            m_server.m_callsDone.notify_all();
    }

private:
    ServerImpl& m_server;
};

std::unique_ptr<ServerFactory> CreateServerFactory() { return std::unique_ptr<ServerFactory>(new ServerFactoryImpl()); }

ServerImpl::ConversationInfo::~ConversationInfo()
{
    deadline.Cancel();
    if (conversation) {
        conversation->SetHandler(nullptr);
        conversation.reset();
    }
}

ConversationHandler* ServerImpl::ConversationInfo::Handler()
{
    Common::CriticalSectionGuard g(m_server.m_lock);
    return conversationHandler;
}

void ServerImpl::ConversationInfo::OnRequest(Conversation* conversation, const uint64_t* number,
                                             RequestMessage& request, const uint64_t* value)
{
    CallInProgress call(m_server);
    if (ConversationHandler* h = Handler())
        h->OnRequest(conversation, number, request, value);
}

void ServerImpl::ConversationInfo::OnCancel(const Common::GUID* id)
{
    CallInProgress call(m_server);
    if (ConversationHandler* h = Handler())
        h->OnCancel(id);
}

void ServerImpl::ConversationInfo::OnCancelRequest(const Common::GUID* id, const uint64_t* number,
                                                   const uint64_t* cancelled)
{
    CallInProgress call(m_server);
    if (ConversationHandler* h = Handler())
        h->OnCancelRequest(id, number, cancelled);
}

void ServerImpl::ConversationInfo::OnCancelComplete(const Common::GUID* id)
{
    CallInProgress call(m_server);
    if (ConversationHandler* h = Handler())
        h->OnCancelComplete(id);
}

void ServerImpl::ConversationInfo::OnError(const Common::Error& error)
{
    // The entry may hold the last reference to this record: it stays until the call ends.
    boost::shared_ptr<ConversationInfo> self = shared_from_this();
    CallInProgress call(m_server);
    if (ConversationHandler* h = Handler())
        h->OnError(error);
    m_server.TakeOnHold(key, this);
}

ServerImpl::ServerImpl(Communication::ServerHandler* handler, std::unique_ptr<Connectivity::AgentServerInterface> agent)
    : m_agent(std::move(agent)), m_handler(handler)
{
}

ServerImpl::~ServerImpl()
{
    bool stop = false;
    {
        Common::CriticalSectionGuard g(m_lock);
        stop = !m_stopped.exchange(true);
    }
    // Outside the lock: closing sessions ends connections, whose records take it.
    if (stop)
        m_agent->Stop();
    std::map<uint64_t, boost::shared_ptr<ConversationInfo>> onHold;
    {
        Common::CriticalSectionGuard g(m_lock);
        onHold.swap(m_onHold);
    }
    onHold.clear();
    {
        std::unique_lock<std::mutex> l(m_callsLock);
        m_callsDone.wait(l, [this] { return m_calls == 0; });
    }
    m_agent.reset();
}

void ServerImpl::Start()
{
    Common::CriticalSectionGuard g(m_lock);
    if (!m_stopped.load())
        return;
    m_stopped.store(false);
    // Read once a start: a registry read for every connection would cost more than the
    // rest of opening it.
    m_exchangeTimeoutMs.store(Connectivity::ConnectionExchangeTimeoutMs());
    try {
        m_agent->Start(static_cast<Connectivity::ServerHandler*>(this));
    } catch (...) {
        m_stopped.store(true);
        throw;
    }
}

void ServerImpl::Stop()
{
    if (!m_stopped.exchange(true))
        m_agent->Stop();
}

void ServerImpl::OnConnection(std::unique_ptr<Connectivity::Connection> connection)
{
    if (!connection)
        return;
    // The destructor waits for this call, which may still put a record on hold.
    CallInProgress call(*this);
    const uint64_t key = reinterpret_cast<uintptr_t>(connection.get());
    boost::shared_ptr<ConversationInfo> record = boost::make_shared<ConversationInfo>(*this, key);
    // Made and put on hold before it starts, so that its first delivery (the client
    // information) finds the record complete; only the putting on hold takes the lock, which
    // every channel of every session takes.
    std::unique_ptr<ConversationInner> conversation =
        CreateUnstartedConversation(std::move(connection), record.get(), this, 0);
    ConversationHandler* handler = m_handler->CreateConversationHandler(conversation->GetId());
    ConversationInner* starting = conversation.get();
    {
        Common::CriticalSectionGuard g(m_lock);
        record->conversationHandler = handler;
        record->conversation = std::move(conversation);
        m_onHold[key] = record;
    }
    // Nothing takes the conversation out of the record before it has started: the client
    // information and the deadline come after, and the record stays while this call holds it.
    try {
        starting->Start();
    } catch (...) {
        // Not served: the record does not stay on hold, with no deadline to end it.
        TakeOnHold(key, record.get());
        throw;
    }
    // The client information may have taken the record off hold meanwhile: the deadline then
    // finds nothing to fail, and goes with the record.
    record->deadline.Start(boost::bind(&ServerImpl::Expire, this, boost::weak_ptr<ConversationInfo>(record)), nullptr,
                           m_exchangeTimeoutMs.load());
}

void ServerImpl::OnConnectionInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo*)
{
    CallInProgress call(*this);
    boost::shared_ptr<ConversationInfo> record = TakeOnHold(reinterpret_cast<uintptr_t>(connection));
    if (!record)
        return;
    record->deadline.Cancel();
    std::unique_ptr<Conversation> conversation = std::move(record->conversation);
    ConversationHandler* handler = record->Handler();
    conversation->SetHandler(handler);
    const Connectivity::ConnectionInfo info = connection->GetConnectionInfo();
    m_handler->OnConversation(std::move(conversation), info);
}

uint32_t ServerImpl::Expire(const boost::weak_ptr<ConversationInfo>& onHold)
{
    CallInProgress call(*this);
    boost::shared_ptr<ConversationInfo> held = onHold.lock();
    if (!held)
        return 0;
    boost::shared_ptr<ConversationInfo> record = TakeOnHold(held->key, held.get());
    if (!record || !record->conversation)
        return 0;
    // No delivery of the conversation runs past this point, so the dispatcher's handler
    // hears the failure alone; then the conversation and its connection go.
    record->conversation->SetHandler(nullptr);
    Common::Error e(kSiteNoClientInfo, Connectivity::ErrorCode::kGeneral,
                    "The peer did not send its client information in time; the conversation is closed.");
    if (ConversationHandler* h = record->Handler())
        h->OnError(e);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    return 0;
}

boost::shared_ptr<ServerImpl::ConversationInfo> ServerImpl::TakeOnHold(uint64_t key, const ConversationInfo* only)
{
    Common::CriticalSectionGuard g(m_lock);
    auto it = m_onHold.find(key);
    if (it == m_onHold.end() || (only && it->second.get() != only))
        return nullptr;
    boost::shared_ptr<ConversationInfo> record = it->second;
    m_onHold.erase(it);
    return record;
}

size_t ServerImpl::OnHoldCount()
{
    Common::CriticalSectionGuard g(m_lock);
    return m_onHold.size();
}

// The agent connection server has logged it already.
void ServerImpl::OnError(const Common::Error&) {}

void ServerImpl::OnSessionOpened(uint64_t sessionId) { m_handler->OnSessionOpened(sessionId); }

void ServerImpl::OnSessionClosed(uint64_t sessionId) { m_handler->OnSessionClosed(sessionId); }

}  // namespace Communication
