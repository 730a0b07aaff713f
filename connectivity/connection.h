#pragma once
// A packet connection between two processes: requests and replies matched by packet
// identifier, incoming requests and state changes delivered to handlers, and the 8-byte
// client information that each side sends as its first packet.
#include "common/error.h"
#include "connectivity/packet.h"
#include "network/stream_socket.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Connectivity {

// The identity of a caller; made by the security layer.
class SecurityToken;

// What is known of the peer of a checked connection.
struct ConnectionInfo {
    boost::shared_ptr<SecurityToken> token;
    // "localhost" for the local pipe.
    std::u16string peerHost;
    // Bit 0: access denied.
    uint32_t accessFlags = 0;
    uint8_t tls = 0;
    // From the peer's client information.
    uint8_t clientFlag = 0;
    uint8_t clientVersion = 1;
    uint8_t messageVersion = 1;
};

enum : uint32_t { kAccessDenied = 1 };

// The body of a ClientInformation packet: u32 record length (8), u8 flags (bit 0: sent by
// the connecting side as a client; bit 1: the two version bytes are valid), u8 reserved,
// u8 client version, u8 message version.
struct ClientInfo {
    static constexpr uint32_t kSize = 8;
    static constexpr uint8_t kFlagClient = 0x01;
    static constexpr uint8_t kFlagVersions = 0x02;
    static constexpr uint8_t kClientVersion = 1;
    // The request-message layout this side speaks.
    static constexpr uint8_t kMessageVersion = 2;

    uint8_t flags = kFlagVersions;
    uint8_t clientVersion = kClientVersion;
    uint8_t messageVersion = kMessageVersion;

    void Write(uint8_t out[kSize]) const;
};

class Connection;

class ConnectionRequestHandler {
public:
    virtual ~ConnectionRequestHandler() = default;
    virtual void OnRequest(Connection* connection, const uint64_t* id, const Packet& request) = 0;
    // A request for which no reply is expected.
    virtual void OnNotification(Connection* connection, const uint64_t* id, const Packet& request) = 0;
    // The peer will not read the reply of this request.
    virtual void OnAbandon(Connection* connection, const uint64_t* id) = 0;
};

class ConnectionStatusHandler {
public:
    virtual ~ConnectionStatusHandler() = default;
    // The peer or the transport ended the connection (once; never after Close).
    virtual void OnClosed(Connection* connection) = 0;
    virtual void OnError(Connection* connection, const Common::Error& error) = 0;
    // The peer's client information arrived; `connection` is the owner's proxy.
    virtual void OnClientInfo(Connection* connection, const ConnectionInfo* info) = 0;
};

class ReplyHandler {
public:
    virtual ~ReplyHandler() = default;
    // The reply is a view on the reader's buffer, valid for the call only: a handler that
    // keeps it copies it.
    virtual void OnReply(Connection* connection, const uint64_t* id, const Packet& reply) = 0;
    // The request was written; `context` is what SendRequest was given.
    virtual void OnSent(Connection* connection, const uint64_t* id, uint64_t context) = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Handlers are not owned; set them to null before they go. Clearing one waits for a
    // delivery to it that is in progress.
    virtual void SetStatusHandler(ConnectionStatusHandler* handler) = 0;
    virtual void SetRequestHandler(ConnectionRequestHandler* handler) = 0;
    // Starts reading (once). Throws Common::Error when the reader cannot be started.
    virtual void Start() = 0;
    // Ends the connection without notifying anyone.
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // False when the request could not be written; its reply handler then hears nothing.
    // A packet in pieces (PiecedPacket) is written as its pieces lie, without joining them.
    virtual bool SendRequest(const Packet& request, const boost::weak_ptr<ReplyHandler>& handler, uint64_t context) = 0;
    // A later reply for the identifier is dropped. Always true.
    virtual bool ForgetRequest(const uint64_t* id) = 0;
    virtual bool SendReply(const uint64_t* id, const Packet& reply) = 0;
    virtual ConnectionInfo GetConnectionInfo() = 0;
    virtual uint64_t GetSessionId() = 0;
};

// The session identifier of a connection made by the connecting side.
constexpr uint64_t kNoSessionId = ~0ull;

// An accepted connection. On success `connection` holds it (what it held before is
// deleted) and `result` is the no-error value; on failure the socket is released.
void CreateServerStreamSocketConnection(Common::Error& result, std::unique_ptr<Network::StreamSocket> socket,
                                        const ConnectionInfo& info, const uint64_t* sessionId,
                                        std::unique_ptr<Connection>& connection);
// A connection made by the connecting side; `info` is what it presents (its clientFlag
// marks it as a client to the peer).
void CreateClientStreamSocketConnection(Common::Error& result, std::unique_ptr<Network::StreamSocket> socket,
                                        const ConnectionInfo& info, std::unique_ptr<Connection>& connection);

}  // namespace Connectivity
