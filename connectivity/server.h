#pragma once
// The agent connection server: the one entry through which callers reach the service. It
// listens on two pipes, checks every caller that arrives on them, keeps each checked
// connection as a multiplexed session and hands every channel of a session on, either as a
// Connectivity::Connection to a ServerHandler (the conversation server) or as a raw channel
// to a StreamSocketServerHandler.
//
//   the socket-transfer pipe  the process that accepts network connections on this machine
//                             hands each one over, with its caller's identity (docs/formats.md,
//                             "Socket-transfer pipe exchange"); only that process's account
//                             (identity_settings.h, "TransferPipeUser") may connect
//   the local pipe            local clients open it and speak the request/reply protocol over
//                             it (connectivity/local_pipe.h)
//
// A caller that an access rule refuses stays connected: its connection information carries
// kAccessDenied and the dispatcher refuses each of its requests. A connection whose exchange
// fails, or does not end within "ConnectionExchangeTimeout", is dropped. Every failure is
// logged at level 1 and passed to the handler's OnError; none stops a listener.
//
// Handlers are not owned and must outlive the server. A server is started once: the handler
// of the first start stays, and every later start fails with 0x30002.
#include "common/error.h"
#include "connectivity/connection.h"
#include "network/stream_socket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Network {
class CheckCertificateCallback;
}

namespace Connectivity {

// Told of every connection the server accepts, and of the sessions they belong to.
class ServerHandler {
public:
    virtual ~ServerHandler() = default;
    // A connection on a channel of a checked session; called on the session's thread.
    virtual void OnConnection(std::unique_ptr<Connection> connection) = 0;
    // A failure that the server has already logged.
    virtual void OnError(const Common::Error& error) = 0;
    // A session was opened (on the listener's thread) or closed (on the reaper's thread or
    // the one that stops the server). Identifiers are those of Network::Session.
    virtual void OnSessionOpened(uint64_t sessionId) = 0;
    virtual void OnSessionClosed(uint64_t sessionId) = 0;
};

// Takes the raw channels of the sessions instead of connections.
class StreamSocketServerHandler {
public:
    virtual ~StreamSocketServerHandler() = default;
    virtual void OnChannel(std::unique_ptr<Network::StreamSocket> channel) = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

// Told when a session opens and closes.
class SessionHandler {
public:
    virtual void OnSessionOpened(uint64_t sessionId) = 0;
    virtual void OnSessionClosed(uint64_t sessionId) = 0;

protected:
    ~SessionHandler() = default;
};

class Server {
public:
    virtual ~Server() = default;
    // Starts both listeners; throws 0x30002 when the server was started before, and the
    // listeners' errors when a pipe cannot be opened.
    virtual void Start(ServerHandler* handler) = 0;
    // Stops the listeners, closes the local pipes' connections and every session (each one
    // reported closed). The server cannot be started again.
    virtual void Stop() = 0;
};

class StreamSocketServer {
public:
    virtual ~StreamSocketServer() = default;
    virtual void Start(StreamSocketServerHandler* handler) = 0;
    virtual void Stop() = 0;
};

// The server of both interfaces; CreateAgentServer makes it.
class AgentServerInterface : public Server, public StreamSocketServer {
public:
    using Server::Start;
    using StreamSocketServer::Start;
    void Stop() override = 0;
};

// A server for the two pipes (names with or without the prefix \\.\pipe\); without a local
// pipe name only the transfer pipe is served. Nothing is accepted before Start. Throws the
// error of the module's service kind when it cannot be read. When "TransferPipeUser" names
// no account, every transfer connection is refused (and logged). Destroying the server stops it and
// waits until every local-pipe connection has let its pipe go; it must not be destroyed on
// a thread that such a connection needs to finish.
std::unique_ptr<AgentServerInterface> CreateAgentServer(const std::string& transferPipeName,
                                                        const std::string* localPipeName);

// The check of the certificates of transferred SSL sockets, for this module's service kind.
// The security subsystem installs it at start-up; the server asks for it when it is made.
// Without one every certificate is refused, so no caller is served under the service's own
// identity.
typedef boost::function<boost::shared_ptr<Network::CheckCertificateCallback>(uint32_t serviceKind)>
    TransferChecklistHook;
// Installs the hook (an empty function removes it) and returns the one installed before.
TransferChecklistHook SetTransferChecklistHook(const TransferChecklistHook& hook);

}  // namespace Connectivity
