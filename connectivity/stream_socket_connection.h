#pragma once
// The connection over a stream socket, and the proxy through which its owner holds it.
#include "common/sync.h"
#include "connectivity/connection.h"
#include "connectivity/packet_processor.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <mutex>

namespace Connectivity {

class StreamSocketConnection : public Connection,
                               public PacketHandler,
                               public boost::enable_shared_from_this<StreamSocketConnection> {
public:
    // Must be owned by a shared pointer before Start.
    StreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket, uint8_t clientSide,
                           const ConnectionInfo& info, uint64_t sessionId);
    // Writes an Abandon packet for each request still waiting for its reply, closes the
    // transport and hands the processor to the releaser.
    ~StreamSocketConnection() override;

    // Connection
    void SetStatusHandler(ConnectionStatusHandler* handler) override;
    void SetRequestHandler(ConnectionRequestHandler* handler) override;
    void Start() override;
    void Close() override;
    bool IsOpen() override;
    bool SendRequest(const Packet& request, const boost::weak_ptr<ReplyHandler>& handler, uint64_t context) override;
    bool ForgetRequest(const uint64_t* id) override;
    bool SendReply(const uint64_t* id, const Packet& reply) override;
    ConnectionInfo GetConnectionInfo() override;
    uint64_t GetSessionId() override { return m_sessionId; }

    // PacketHandler, on the thread that delivers the connection's packets (one at a time)
    void OnPacket(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length) override;
    void OnClosed() override;
    void OnError(const Common::Error& error) override;

    // Sends this side's client information; a failure is logged, not returned.
    void SendClientInfo();
    // The proxy that status handlers receive as "the connection"; the proxy clears it when
    // it goes.
    void SetProxy(Connection* proxy) { m_proxy.store(proxy); }
    void ClearProxy(Connection* proxy);

private:
    struct PendingRequest {
        boost::shared_ptr<PacketProcessor> writer;
        uint64_t id;
        boost::weak_ptr<ReplyHandler> handler;
    };

    void Deliver(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length);
    void DeliverReply(const uint64_t* field, const uint8_t* body, uint64_t length);
    // True when the record was taken (the first client information of the connection).
    bool ReadClientInfo(const uint8_t* body, uint64_t length);

    boost::shared_ptr<PacketProcessor> m_processor;
    const uint8_t m_clientSide;
    std::map<uint64_t, PendingRequest> m_pending;
    uint32_t m_closed = 0;
    Common::CriticalSection m_closeLock;
    Common::CriticalSection m_pendingLock;
    Common::CriticalSection m_requestLock;
    Common::CriticalSection m_statusLock;
    std::atomic<ConnectionRequestHandler*> m_requestHandler{nullptr};
    std::atomic<ConnectionStatusHandler*> m_statusHandler{nullptr};
    std::mutex m_infoLock;
    ConnectionInfo m_info;
    bool m_clientInfoSeen = false;  // only the delivering thread touches it
    const uint64_t m_sessionId;
    std::atomic<Connection*> m_proxy{nullptr};
    boost::shared_ptr<ReleasePacketProcessor> m_releaser;
};

// What owners hold: every operation forwarded; deleting it releases the connection, which
// goes with the last reference (a delivery in progress holds one).
class StreamSocketConnectionProxy : public Connection {
public:
    explicit StreamSocketConnectionProxy(const boost::shared_ptr<StreamSocketConnection>& connection)
        : m_connection(connection)
    {
    }
    ~StreamSocketConnectionProxy() override { m_connection->ClearProxy(this); }

    void SetStatusHandler(ConnectionStatusHandler* handler) override { m_connection->SetStatusHandler(handler); }
    void SetRequestHandler(ConnectionRequestHandler* handler) override { m_connection->SetRequestHandler(handler); }
    void Start() override { m_connection->Start(); }
    void Close() override { m_connection->Close(); }
    bool IsOpen() override { return m_connection->IsOpen(); }
    bool SendRequest(const Packet& request, const boost::weak_ptr<ReplyHandler>& handler, uint64_t context) override
    {
        return m_connection->SendRequest(request, handler, context);
    }
    bool ForgetRequest(const uint64_t* id) override { return m_connection->ForgetRequest(id); }
    bool SendReply(const uint64_t* id, const Packet& reply) override { return m_connection->SendReply(id, reply); }
    ConnectionInfo GetConnectionInfo() override { return m_connection->GetConnectionInfo(); }
    uint64_t GetSessionId() override { return m_connection->GetSessionId(); }

private:
    boost::shared_ptr<StreamSocketConnection> m_connection;
};

}  // namespace Connectivity
