#pragma once
// The agent connection server behind CreateAgentServer (connectivity/server.h): its two pipe
// listeners, the checks each accepted pipe goes through, its sessions within their bounds
// (connectivity/session_bounds.h) and the local pipes whose connections are still alive.
// Callers use the interfaces of server.h; this header is for the server's own files, its
// tests and its fuzz target.
#include "common/event.h"
#include "common/log_rate_limit.h"
#include "common/sync.h"
#include "connectivity/pipe_proxy.h"
#include "connectivity/security_token.h"
#include "connectivity/server.h"
#include "connectivity/session_bounds.h"
#include "connectivity/session_manager.h"
#include "network/pipe_listener.h"
#include "network/session.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Connectivity {

// "LocalOpeningTimeout" (HKLM "SOFTWARE\Vornite\Connectivity", DWORD seconds, 1 to 86400,
// default 2): how long a client of the local pipe has, from its connection, to send its
// whole opening (a few bytes and a credential), read when the server is made. A client in
// its opening holds one of the pipe's places.
uint32_t LocalOpeningTimeoutMs();

class AgentServer : public AgentServerInterface,
                    public Network::ChannelListener,
                    public SessionHandler,
                    public PipeProxy::RemovePipeCallback {
public:
    // The linger time of the sessions, in seconds.
    static constexpr uint32_t kSessionLinger = 3;
    // The pooled buffers a stream handler's sessions may keep.
    static constexpr size_t kStreamHandlerPoolLimit = 0xA00000;
    // Local clients whose session a bound refused that wait at once for their end (so
    // that they read the refusal before the pipe closes); one more closes the one that
    // has waited longest.
    static constexpr size_t kMostRefusedEnds = 64;

    // A null clock is the system clock (tests drive the sessions' time with their own).
    AgentServer(const std::string& transferPipeName, const std::string* localPipeName,
                const boost::shared_ptr<SessionClock>& clock = nullptr);
    ~AgentServer() override;

    // Server, StreamSocketServer
    void Start(ServerHandler* handler) override;
    void Start(StreamSocketServerHandler* handler) override;
    void Stop() override;

    // Network::ChannelListener
    void OnChannel(const boost::shared_ptr<Network::Session>& session, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t* data, size_t size) override;

    // SessionHandler
    void OnSessionOpened(uint64_t sessionId) override;
    void OnSessionClosed(uint64_t sessionId) override;

    // PipeProxy::RemovePipeCallback
    void OnPipeRemoved(uint64_t key) override;

    // The handlers of the two pipes: the exchange, the checks, and the registration of the
    // checked connection as a session. Every failure is reported; none is thrown.
    // The local client's opening is the listener's until the server has read it.
    void OnTransferredConnection(std::unique_ptr<Network::Pipe> pipe);
    void OnLocalConnection(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening);

    // Logs at level 1 (a few lines a second at most: callers can make these repeat as
    // fast as they connect) and passes the error to the handler.
    void ReportError(const Common::Error& error);

    SessionManager& Sessions() { return m_sessions; }
    // The local pipes whose connections are alive.
    size_t LocalPipeCount();

private:
    class PipeProcessor;

    // Sets the handler of the one start, then starts the listeners.
    void StartWith(const std::function<void()>& setHandler);
    // A place among the sessions for a connection of the local pipe (its pipe given) or from
    // the network (null): false when a bound refuses it, which is logged (level 3) and, on
    // the local pipe, written to the peer before the pipe closes.
    bool AdmitSession(Network::Pipe* localPipe, SessionBounds::Ticket& place);
    void RegisterConnection(std::unique_ptr<Network::StreamSocket> socket, const ConnectionInfo& info,
                            SessionBounds::Ticket& place);
    // Whether the pipe is now tracked: a stopping server tracks none and waits for none.
    bool RegisterLocalPipe(uint64_t key, const boost::shared_ptr<Network::Pipe>& pipe);
    void CloseLocalPipes();
    void StopListenersAndSessions();

    // The checks of one transferred connection; throws what drops it.
    void CheckTransferredConnection(Network::Pipe& pipe);
    void CheckLocalConnection(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening);
    // The end of a refused local client: once it has read the refusal it closes its end;
    // what it sent meanwhile is dropped. A client that keeps the pipe open is closed at
    // the exchange deadline, or earlier for a newer refused client.
    void AwaitClientEnd(Network::Pipe& pipe);

    std::unique_ptr<PipeProcessor> m_localProcessor;
    std::unique_ptr<PipeProcessor> m_transferProcessor;
    std::unique_ptr<Network::PipeListener> m_localListener;
    std::unique_ptr<Network::PipeListener> m_transferListener;
    std::map<uint64_t, boost::shared_ptr<Network::Pipe>> m_localPipes;
    Common::CriticalSection m_lock;
    // Refused local clients waiting for their end, the longest waiting first; under m_lock.
    std::list<Network::Pipe*> m_refusedEnds;
    Common::LogRateLimit m_errorLog{"refused or failed connections of the agent's pipes"};
    Common::LogRateLimit m_boundLog{"connections refused by the session bounds"};
    Common::Event m_noLocalPipes{true, true};
    bool m_started = false;
    std::atomic<StreamSocketServerHandler*> m_streamHandler{nullptr};
    std::atomic<ServerHandler*> m_serverHandler{nullptr};
    SessionBounds m_bounds;
    SessionManager m_sessions;
    // The account that may hand over sockets; unset when "TransferPipeUser" names none.
    bool m_transferUserKnown = false;
    uint32_t m_transferUser = 0;
    boost::shared_ptr<Network::CheckCertificateCallback> m_checklist;
};

// The steps of the checks, apart for their tests.
namespace Checks {

// The peer's pipe version: the first two bytes of its messages taken together (empty
// messages add nothing, the rest of a longer message is dropped). Throws the pipe's error.
uint16_t ReadPipeVersion(Network::Pipe& pipe);
// The caller's token: on the local pipe below version 3 a system token without a kind
// byte; otherwise by its kind byte (0 none: `token` stays null, 1 system, 2 external).
Common::Error ReceiveCallerToken(Network::Pipe& pipe, uint16_t version, bool localPipe, SecurityTokenPtr& token);
// Whether the socket's own address is 127.0.0.1 or ::1, or the socket is a local
// (Unix-domain) one. 0xAF000C when the address cannot be read.
Common::Error IsLoopbackConnection(const Network::SocketDescriptor& descriptor, bool& loopback);
// The access rules for the token; sets or clears kAccessDenied. 0xAF0009 when denied (with
// the rules' error as cause when they could not be applied).
Common::Error CheckAccess(const SecurityToken* token, bool isLocal, uint32_t& accessFlags);
// Loopback test and access rules for a socket whose certificate no check accepted.
Common::Error CheckPlainConnection(Network::StreamSocket& socket, const SecurityToken* token, uint32_t& accessFlags);
// The peer's numeric address ("localhost" for a local socket); 0xAF000B when unreadable.
Common::Error GetPeerHost(Network::StreamSocket& socket, std::u16string& host);

}  // namespace Checks

}  // namespace Connectivity
