/*
 * Runs one connection over a stream socket: requests, replies and notifications go out through a
 * packet processor, and what its reader receives comes back through OnPacket to the registered
 * handlers. A factory makes the connection, sends its client information and wraps it in a proxy;
 * packets are delivered only after Start. Replies find their handler by packet identifier in the
 * table of pending requests. Separate locks guard the closed state, the pending table, the
 * connection information and the two handlers, and reply handlers run with none of them held.
 */
#include "connectivity/stream_socket_connection.h"

#include "common/bytes.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/security_token.h"

#include <boost/make_shared.hpp>

#include <new>

namespace Connectivity {

namespace {

// The errors built directly below all carry ErrorCode::kGeneral, so the site number is what tells
// the places apart; give a new place its own value.
enum : uint64_t {
    kSiteClientInfoWrite = 0x00AF010200000001ull,
    kSiteClientInfoWrong = 0x00AF010200000002ull,
    kSiteClientInfoRepeated = 0x00AF010200000003ull,
    kSiteDeliveryOutOfMemory = 0x00AF010200000004ull,
    kSiteDeliveryException = 0x00AF010200000005ull,
    kSiteCreate = 0x00AF010200000006ull,
    kSiteNoSocket = 0x00AF010200000007ull,
};

// The outcome goes into `result`, and `connection` is assigned only on success. Running out of
// memory becomes an error here; other exceptions pass to the caller.
void CreateConnection(Common::Error& result, std::unique_ptr<Network::StreamSocket> socket, uint8_t clientSide,
                      const ConnectionInfo& info, uint64_t sessionId, std::unique_ptr<Connection>& connection)
{
    if (!socket) {
        result = Common::Error(kSiteNoSocket, ErrorCode::kGeneral, "No socket to make a connection on");
        return;
    }
    try {
        boost::shared_ptr<StreamSocketConnection> made =
            boost::make_shared<StreamSocketConnection>(std::move(socket), clientSide, info, sessionId);
        // Both sides send their client information at once, without waiting for the other.
        made->SendClientInfo();
        // The proxy is registered before anyone can call Start through it, so OnClientInfo is
        // never handed a proxy that is not set yet.
        std::unique_ptr<Connection> proxy(new StreamSocketConnectionProxy(made));
        made->SetProxy(proxy.get());
        connection = std::move(proxy);
        result = Common::Error::NoError();
    } catch (const std::bad_alloc&) {
        result = Common::Error(kSiteCreate, ErrorCode::kGeneral, "Cannot allocate a connection");
    }
}

}  // namespace

// The first four bytes hold the record's own size, which ReadClientInfo checks along with the
// received length; flags and the two versions follow at offsets 4, 6 and 7, with a zero at 5.
void ClientInfo::Write(uint8_t out[kSize]) const
{
    Common::SetU32(out, kSize);
    out[4] = flags;
    out[5] = 0;
    out[6] = clientVersion;
    out[7] = messageVersion;
}

void CreateServerStreamSocketConnection(Common::Error& result, std::unique_ptr<Network::StreamSocket> socket,
                                        const ConnectionInfo& info, const uint64_t* sessionId,
                                        std::unique_ptr<Connection>& connection)
{
    // A null `sessionId` means that the connection belongs to no session.
    CreateConnection(result, std::move(socket), 0, info, sessionId ? *sessionId : kNoSessionId, connection);
}

void CreateClientStreamSocketConnection(Common::Error& result, std::unique_ptr<Network::StreamSocket> socket,
                                        const ConnectionInfo& info, std::unique_ptr<Connection>& connection)
{
    CreateConnection(result, std::move(socket), 1, info, kNoSessionId, connection);
}

StreamSocketConnection::StreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket, uint8_t clientSide,
                                               const ConnectionInfo& info, uint64_t sessionId)
    : m_processor(boost::make_shared<PacketProcessor>(std::move(socket))),
      m_clientSide(clientSide),
      m_info(info),
      m_sessionId(sessionId),
      m_releaser(ReleasePacketProcessor::Acquire())
{
    // The channels of one session share the budget of their connection; a connection that
    // serves a caller takes its room from the share of the caller's account.
    if (clientSide) {
        m_processor->SetBodyBudget(ConnectionBodyBudget(sessionId), info);
    } else {
        // A caller without a token is passed as an empty account name, not as a null pointer.
        const std::u16string account = info.token ? info.token->GetSidString() : std::u16string();
        m_processor->SetBodyBudget(ConnectionBodyBudget(sessionId, &account), info);
    }
    // Paired with RemoveUser in the destructor.
    m_releaser->AddUser();
}

StreamSocketConnection::~StreamSocketConnection()
{
    {
        // The abandon packets have to be written before the processor is closed below, since they
        // go out through it.
        Common::CriticalSectionGuard g(m_pendingLock);
        // The peer learns which of its answers nobody will read; the handlers hear nothing.
        for (auto& entry : m_pending)
            entry.second.writer->PacketHeaderWrite(kPacketAbandon, &entry.second.id, nullptr, 0);
        m_pending.clear();
    }
    m_processor->Close();
    // Dropped on the release thread: this may be the reader thread, which the processor's
    // destructor waits for.
    m_releaser->Queue(m_processor);
    // Comes after Queue, so this connection still counts as a user while it hands its processor
    // over.
    m_releaser->RemoveUser();
    m_releaser.reset();
}

// A failed write is only logged and the connection is still made; the caller finds out through
// IsOpen.
void StreamSocketConnection::SendClientInfo()
{
    ClientInfo record;
    ConnectionInfo info = GetConnectionInfo();
    // The server side never sets this flag, whatever its connection information says.
    if (m_clientSide && info.clientFlag)
        record.flags |= ClientInfo::kFlagClient;
    uint8_t body[ClientInfo::kSize];
    record.Write(body);
    const uint64_t id = m_processor->NextPacketId();
    if (!m_processor->PacketHeaderWrite(kPacketClientInformation, &id, body, sizeof body))
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteClientInfoWrite, ErrorCode::kGeneral, "Failed to send client info"));
}

// Clears the pointer only if it still names this proxy; another one registered meanwhile stays.
void StreamSocketConnection::ClearProxy(Connection* proxy)
{
    Connection* expected = proxy;
    m_proxy.compare_exchange_strong(expected, nullptr);
}

void StreamSocketConnection::SetStatusHandler(ConnectionStatusHandler* handler)
{
    // OnClosed and OnError call the handler under this lock, so replacing it from another thread
    // waits until such a call has finished.
    Common::CriticalSectionGuard g(m_statusLock);
    m_statusHandler.store(handler);
}

void StreamSocketConnection::SetRequestHandler(ConnectionRequestHandler* handler)
{
    // Held during OnRequest, OnNotification and OnAbandon as well, so once this returns on another
    // thread the old handler is in none of them.
    Common::CriticalSectionGuard g(m_requestLock);
    m_requestHandler.store(handler);
}

void StreamSocketConnection::Start()
{
    // Taken before the lock, so that it is let go after it: the connection's other owners
    // may let it go meanwhile (the session ends), and this may be the last of them.
    boost::shared_ptr<StreamSocketConnection> self = shared_from_this();
    Common::CriticalSectionGuard g(m_closeLock);
    // The processor gets a weak reference because the connection owns the processor; a strong one
    // would keep both alive for good. The handler is set before the reader starts, so the first
    // packet already finds it.
    m_processor->SetHandler(boost::weak_ptr<PacketHandler>(boost::shared_ptr<PacketHandler>(self)));
    m_processor->Start();
}

void StreamSocketConnection::Close()
{
    Common::CriticalSectionGuard g(m_closeLock);
    if (m_closed == 1)
        return;
    // Set before the processor closes, so that an OnClosed resulting from it returns early:
    // closing from this side is not reported to the status handler.
    m_closed = 1;
    m_processor->Close();
}

bool StreamSocketConnection::IsOpen()
{
    Common::CriticalSectionGuard g(m_closeLock);
    // A transport that failed before anyone listened (the client information could not
    // be written) counts as closed too.
    return m_closed != 1 && !m_processor->IsClosed();
}

// Without a live handler the request is still sent, but nothing is recorded and its reply is
// dropped. The table holds only a weak reference, so the caller must keep the handler alive until
// the reply.
bool StreamSocketConnection::SendRequest(const Packet& request, const boost::weak_ptr<ReplyHandler>& handler,
                                         uint64_t context)
{
    const uint64_t id = m_processor->NextPacketId();
    boost::shared_ptr<ReplyHandler> strong = handler.lock();
    if (strong) {
        Common::CriticalSectionGuard g(m_pendingLock);
        // Recorded before the write, because the reply can arrive on the reader thread as soon as
        // the packet is out, and DeliverReply drops a reply whose identifier it does not find.
        m_pending[id] = PendingRequest{m_processor, id, handler};
    }
    if (m_processor->PacketWrite(kPacketRequest, &id, request)) {
        if (strong)
            strong->OnSent(this, &id, context);
        return true;
    }
    Common::CriticalSectionGuard g(m_pendingLock);
    // Nothing was sent, so no reply will come to remove the entry; OnSent is not called either.
    m_pending.erase(id);
    return false;
}

// Returns true also for a null or unknown identifier. The peer is not told; its reply is dropped
// when it comes.
bool StreamSocketConnection::ForgetRequest(const uint64_t* id)
{
    if (id) {
        Common::CriticalSectionGuard g(m_pendingLock);
        m_pending.erase(*id);
    }
    return true;
}

// `id` is the identifier that came with the request, by which the peer finds the waiting handler.
bool StreamSocketConnection::SendReply(const uint64_t* id, const Packet& reply)
{
    return m_processor->PacketWrite(kPacketReply, id, reply);
}

ConnectionInfo StreamSocketConnection::GetConnectionInfo()
{
    // Returns a copy, since ReadClientInfo may change the fields on the reader thread.
    std::lock_guard<std::mutex> g(m_infoLock);
    return m_info;
}

void StreamSocketConnection::OnPacket(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length)
{
    // Whatever a handler throws ends here, with no lock of ours held: it is reported and
    // the connection closes, and the reader thread goes on to its end in order.
    Common::Error failure;
    try {
        Deliver(type, field, body, length);
        return;
    } catch (...) {
        failure = CurrentExceptionError(kSiteDeliveryOutOfMemory, kSiteDeliveryException);
    }
    try {
        // The status handler may throw too; then the first failure is traced instead, and Close
        // below runs in either case.
        OnError(failure);
    } catch (...) {
        Common::Trace::LogError(Common::Trace::kError, failure);
    }
    Close();
}

void StreamSocketConnection::Deliver(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length)
{
    switch (type) {
    case kPacketRequest:
    case kPacketNotification: {
        Common::CriticalSectionGuard g(m_requestLock);
        // With no handler set the packet is dropped and a request gets no answer.
        if (ConnectionRequestHandler* handler = m_requestHandler.load()) {
            PacketDataProxy request(body, length);
            if (type == kPacketRequest)
                handler->OnRequest(this, field, request);
            else
                handler->OnNotification(this, field, request);
        }
        break;
    }
    case kPacketReply:
        DeliverReply(field, body, length);
        break;
    case kPacketAbandon: {
        Common::CriticalSectionGuard g(m_requestLock);
        if (ConnectionRequestHandler* handler = m_requestHandler.load())
            handler->OnAbandon(this, field);
        break;
    }
    case kPacketClientInformation: {
        Common::CriticalSectionGuard g(m_requestLock);
        // False only for a repeated record, so the status handler hears of client information at
        // most once. The request lock also guards the flag that remembers the first record.
        if (!ReadClientInfo(body, length))
            break;
        if (ConnectionStatusHandler* handler = m_statusHandler.load())
            handler->OnClientInfo(m_proxy.load(), &m_info);
        break;
    }
    // Unknown packet types are ignored and the connection stays open.
    default:
        break;
    }
}

void StreamSocketConnection::DeliverReply(const uint64_t* field, const uint8_t* body, uint64_t length)
{
    boost::shared_ptr<ReplyHandler> handler;
    {
        Common::CriticalSectionGuard g(m_pendingLock);
        auto it = m_pending.find(*field);
        if (it == m_pending.end())
            return;  // unknown, forgotten or answered already
        handler = it->second.handler.lock();
        // Removed before the handler runs, so each request is answered at most once: of two
        // replies to request 7, the second finds no entry.
        m_pending.erase(it);
    }
    if (!handler)
        return;
    // A view on the reader's buffer: a handler that keeps the reply copies what it keeps.
    PacketDataProxy reply(body, length);
    // Called after the pending lock is released, so the handler can send its next request, which
    // takes that lock, from here.
    handler->OnReply(this, field, reply);
}

// Returns whether the record counts as the peer's first, not whether it was well formed.
bool StreamSocketConnection::ReadClientInfo(const uint8_t* body, uint64_t length)
{
    if (m_clientInfoSeen) {
        // The record describes the peer for the whole connection; a second one would change
        // the layout of messages under conversations that are already talking.
        Common::Trace::LogError(Common::Trace::kDebug, Common::Error(kSiteClientInfoRepeated, ErrorCode::kGeneral,
                                                                     "Repeated ClientInfo ignored"));
        return false;
    }
    m_clientInfoSeen = true;
    // The length is compared first, so the size field is never read from a body that is too short.
    if (length != ClientInfo::kSize || Common::GetU32(body) != ClientInfo::kSize) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteClientInfoWrong, ErrorCode::kGeneral, "Wrong ClientInfo version!"));
        // A malformed first record leaves the connection information as it was and is still
        // reported; it also uses up the one chance, so a correct record after it is ignored.
        return true;
    }
    const uint8_t flags = body[4];
    std::lock_guard<std::mutex> g(m_infoLock);
    m_info.clientFlag = flags & ClientInfo::kFlagClient;
    // With the versions flag, bytes 6 and 7 holding 2 and 3 give client version 2 and message
    // version 3; without it both become 1, whatever those bytes hold.
    if (flags & ClientInfo::kFlagVersions) {
        m_info.clientVersion = body[6];
        m_info.messageVersion = body[7];
    } else {
        m_info.clientVersion = 1;
        m_info.messageVersion = 1;
    }
    return true;
}

void StreamSocketConnection::OnClosed()
{
    {
        Common::CriticalSectionGuard g(m_closeLock);
        // Already closed from this side or reported before, so the handler hears of the end at
        // most once.
        if (m_closed == 1)
            return;
        m_closed = 1;
    }
    // The close lock has been released by now, so a handler may call IsOpen or Close from its
    // callback.
    Common::CriticalSectionGuard g(m_statusLock);
    if (ConnectionStatusHandler* handler = m_statusHandler.load())
        handler->OnClosed(this);
}

// Only reports; the connection stays open unless the caller closes it, as OnPacket does.
void StreamSocketConnection::OnError(const Common::Error& error)
{
    Common::CriticalSectionGuard g(m_statusLock);
    if (ConnectionStatusHandler* handler = m_statusHandler.load())
        handler->OnError(this, error);
}

}  // namespace Connectivity
