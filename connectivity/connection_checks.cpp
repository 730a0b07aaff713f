// The checks of the connections that reach the agent connection server: who the caller is,
// whether a certificate check accepted it, whether it comes from this machine, what the
// access rules say of it and where it comes from.
#include "connectivity/agent_server.h"

#include "common/bytes.h"
#include "common/setting_seconds.h"
#include "common/text.h"
#include "common/timeout_monitor.h"
#include "common/trace.h"
#include "connectivity/access_rules.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/external_token.h"
#include "connectivity/identity_settings.h"
#include "connectivity/local_pipe.h"
#include "network/handle_passing.h"
#include "network/network_error.h"
#include "network/ssl/certificate_check.h"
#include "platform/socket.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdint>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteTransferVersion = 0x00AF014100000011ull,
    kSiteLocalVersion = 0x00AF014100000012ull,
    kSiteKindMissing = 0x00AF014100000013ull,
    kSiteKindUnknown = 0x00AF014100000014ull,
    kSiteUnknownSocket = 0x00AF014100000015ull,
    kSiteEmptyToken = 0x00AF014100000016ull,
    kSitePipeSocket = 0x00AF014100000017ull,
    kSiteNoDescriptor = 0x00AF014100000018ull,
    kSiteLocalAddress = 0x00AF014100000019ull,
    kSiteLoopback = 0x00AF01410000001Aull,
    kSiteRules = 0x00AF01410000001Bull,
    kSiteRefused = 0x00AF01410000001Cull,
    kSitePeerDescriptor = 0x00AF01410000001Dull,
    kSitePeerAddress = 0x00AF01410000001Eull,
    kSitePeerText = 0x00AF01410000001Full,
    kSiteTransferPeer = 0x00AF014100000020ull,
    kSiteDeadline = 0x00AF014100000021ull,
    kSiteOutOfMemory = 0x00AF014100000022ull,
    kSiteException = 0x00AF014100000023ull,
    kSiteOpeningClosed = 0x00AF014100000024ull,
};

const uint16_t kPipeVersion = 2;
const uint8_t kNoTokenKind = 0;

// Added at the end of the checklist of a transferred SSL socket: it runs only when the
// checks before it accepted the certificate, so afterwards it tells whether they did.
class IsTlsCheck : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override
    {
        invoked = true;
        return true;
    }
    bool IsMandatory() const override { return true; }

    std::atomic<bool> invoked{false};
};

// The server's checklist, then the IsTlsCheck. A member that need not check certificates
// the SSL library verified is skipped for those.
class TransferChecklist : public Network::CheckCertificateCallback {
public:
    TransferChecklist(const boost::shared_ptr<Network::CheckCertificateCallback>& server,
                      const boost::shared_ptr<IsTlsCheck>& tls)
        : m_server(server), m_tls(tls)
    {
    }
    bool Check(Network::Certificate& certificate, Network::CertificateCheckContext& context) override
    {
        const bool verified = context.result == Network::kCertificateVerified;
        if (!m_server)
            return false;
        if ((!verified || m_server->IsMandatory()) && !m_server->Check(certificate, context))
            return false;
        return m_tls->Check(certificate, context);
    }
    bool IsMandatory() const override { return true; }

private:
    boost::shared_ptr<Network::CheckCertificateCallback> m_server;
    boost::shared_ptr<IsTlsCheck> m_tls;
};

// Interrupts the pipe when the exchange on it takes longer than "ConnectionExchangeTimeout",
// so that a silent peer holds nothing for long.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(Network::Pipe& pipe) : m_pipe(pipe), m_ms(ConnectionExchangeTimeoutMs())
    {
        m_monitor.Start(boost::bind(&ExchangeDeadline::Fire, this, boost::placeholders::_1), nullptr, m_ms);
    }
    // Ends the deadline: true when it had passed, and the pipe is interrupted.
    bool End()
    {
        m_monitor.Cancel();
        return m_fired.load();
    }
    Common::Error Passed() const
    {
        Common::Error e(kSiteDeadline, ErrorCode::kGeneral, "The caller did not finish the connection exchange in time.");
        e.SetParameter("seconds", static_cast<int64_t>(m_ms / 1000));
        return e;
    }

private:
    uint32_t Fire(void*)
    {
        m_fired.store(true);
        m_pipe.Interrupt();
        return 0;
    }

    Network::Pipe& m_pipe;
    const uint32_t m_ms;
    std::atomic<bool> m_fired{false};
    Common::TimeoutMonitor m_monitor;
};

// Runs the exchange on the pipe within its deadline; a failure at the deadline is reported
// as the deadline's, with what failed as cause.
template <class F>
void WithinDeadline(Network::Pipe& pipe, F exchange)
{
    ExchangeDeadline deadline(pipe);
    try {
        exchange();
    } catch (...) {
        Common::Error failure = CurrentExceptionError(kSiteOutOfMemory, kSiteException);
        if (!deadline.End())
            throw failure;
        throw deadline.Passed().SetCause(failure);
    }
    if (deadline.End())
        throw deadline.Passed();
}

bool IsLocalSocket(const Network::SocketDescriptor& descriptor)
{
    int family = 0;
    return Platform::GetSocketFamily(descriptor.Get(), family) == 0 && family == Platform::kFamilyLocal;
}

std::unique_ptr<WindowsToken> ReceiveWindowsToken(Network::Pipe& pipe)
{
    std::unique_ptr<WindowsToken> token = CreateEmptyWindowsToken();
    ReceiveToken(pipe, *token);
    return token;
}

}  // namespace

namespace Checks {

uint16_t ReadPipeVersion(Network::Pipe& pipe)
{
    uint8_t version[2] = {};
    size_t held = 0;
    std::vector<uint8_t> message;
    while (held < sizeof version) {
        pipe.ReadMessage(message);
        for (size_t i = 0; i < message.size() && held < sizeof version; ++i)
            version[held++] = message[i];
    }
    return Common::GetU16(version);
}

Common::Error ReceiveCallerToken(Network::Pipe& pipe, uint16_t version, bool localPipe, SecurityTokenPtr& token)
{
    token.reset();
    if (localPipe && version < 3) {
        token = ReceiveWindowsToken(pipe);
        return Common::Error();
    }
    uint8_t kind = 0;
    if (pipe.ReadPartial(&kind, 1) != 1)
        return Common::Error::FromCatalogue(kSiteKindMissing, ErrorCode::kGeneral, kTextUnknownTokenType);
    switch (kind) {
    case kNoTokenKind:
        return Common::Error();
    case kSystemTokenKind:
        token = ReceiveWindowsToken(pipe);
        return Common::Error();
    case kExternalTokenKind: {
        std::unique_ptr<ExternalToken> external = CreateEmptyExternalToken();
        ReceiveToken(pipe, *external);
        token = std::move(external);
        return Common::Error();
    }
    default: {
        Common::Error e = Common::Error::FromCatalogue(kSiteKindUnknown, ErrorCode::kGeneral, kTextUnknownTokenType);
        e.SetParameter("kind", static_cast<int64_t>(kind));
        return e;
    }
    }
}

Common::Error IsLoopbackConnection(const Network::SocketDescriptor& descriptor, bool& loopback)
{
    loopback = false;
    // A Unix-domain stream comes from this machine by its nature.
    if (IsLocalSocket(descriptor)) {
        loopback = true;
        return Common::Error();
    }
    Network::SocketAddress own;
    if (!descriptor.GetLocalAddress(own))
        return Common::Error(kSiteLocalAddress, ErrorCode::kLocalAddress, "The connection's own address is unreadable");
    loopback = own.IsLoopback();
    return Common::Error();
}

Common::Error CheckAccess(const SecurityToken* token, bool isLocal, uint32_t& accessFlags)
{
    bool denied = true;
    Common::Error e = CheckAccessRules(isLocal, token, denied);
    if (e.IsFailure()) {
        accessFlags |= kAccessDenied;
        return Common::Error(kSiteRules, ErrorCode::kAccessCheck, "The access rules cannot be applied").SetCause(e);
    }
    if (denied) {
        accessFlags |= kAccessDenied;
        Common::Error refused(kSiteRefused, ErrorCode::kAccessCheck, "An access rule refuses the caller");
        if (token)
            refused.SetParameter("caller", token->GetSidString());
        refused.SetParameter("local", static_cast<int64_t>(isLocal ? 1 : 0));
        return refused;
    }
    accessFlags &= ~static_cast<uint32_t>(kAccessDenied);
    return Common::Error();
}

Common::Error CheckPlainConnection(Network::StreamSocket& socket, const SecurityToken* token, uint32_t& accessFlags)
{
    Network::SocketDescriptor* descriptor = socket.GetDescriptor();
    if (!descriptor)
        return Common::Error(kSiteNoDescriptor, ErrorCode::kPeerAddress, "The connection has no socket descriptor");
    bool loopback = false;
    Common::Error e = IsLoopbackConnection(*descriptor, loopback);
    if (e.IsFailure()) {
        accessFlags |= kAccessDenied;
        return Common::Error(kSiteLoopback, ErrorCode::kAccessCheck, "The access rules cannot be applied").SetCause(e);
    }
    return CheckAccess(token, loopback, accessFlags);
}

Common::Error GetPeerHost(Network::StreamSocket& socket, std::u16string& host)
{
    host.clear();
    Network::SocketDescriptor* descriptor = socket.GetDescriptor();
    if (!descriptor)
        return Common::Error(kSitePeerDescriptor, ErrorCode::kPeerAddress, "The connection has no socket descriptor");
    if (IsLocalSocket(*descriptor)) {
        host = u"localhost";
        return Common::Error();
    }
    Network::SocketAddress peer;
    if (!descriptor->GetPeerAddress(peer))
        return Common::Error(kSitePeerAddress, ErrorCode::kPeerAddress, "The peer's address is unreadable");
    std::string text;
    if (!peer.GetHostName(text, false, 64))
        return Common::Error(kSitePeerText, ErrorCode::kPeerAddress, "The peer's address has no text");
    host = Common::WidenAscii(text);
    return Common::Error();
}

}  // namespace Checks

uint32_t LocalOpeningTimeoutMs()
{
    return Common::SettingSecondsToMs(ReadConnectivityNumber(u"LocalOpeningTimeout", 2));
}

// What a refused client sent after the refusal is read and dropped, so that its writes do
// not fail before it reads.
void AgentServer::AwaitClientEnd(Network::Pipe& pipe)
{
    {
        Common::CriticalSectionGuard g(m_lock);
        if (m_refusedEnds.size() >= kMostRefusedEnds) {
            m_refusedEnds.front()->Interrupt();
            m_refusedEnds.pop_front();
        }
        m_refusedEnds.push_back(&pipe);
    }
    ExchangeDeadline deadline(pipe);
    uint8_t dropped[512];
    while (pipe.ReadPartial(dropped, sizeof dropped) > 0) {
    }
    deadline.End();
    {
        Common::CriticalSectionGuard g(m_lock);
        m_refusedEnds.remove(&pipe);
    }
    pipe.Close();
}

bool AgentServer::AdmitSession(Network::Pipe* localPipe, SessionBounds::Ticket& place)
{
    // The kernel's word on the peer: a user cannot spread its sessions over the identities
    // it may present.
    uint32_t uid = 0;
    if (localPipe) {
        Platform::TokenRef peer = localPipe->GetPeerToken();
        uid = peer ? peer->uid : UINT32_MAX;
    }
    Common::Error refused = m_bounds.Admit(ReadSessionLimits(), localPipe ? &uid : nullptr, place);
    if (refused.IsSuccess())
        return true;
    m_boundLog.LogError(Common::Trace::kWarning, refused);
    if (localPipe) {
        WriteSessionRefusal(*localPipe, refused);
        AwaitClientEnd(*localPipe);
    }
    return false;
}

void AgentServer::OnTransferredConnection(std::unique_ptr<Network::Pipe> pipe)
{
    try {
        CheckTransferredConnection(*pipe);
    } catch (...) {
        ReportError(CurrentExceptionError(kSiteOutOfMemory, kSiteException));
    }
    // Each connection of the transfer pipe carries one socket.
    pipe->Close();
}

void AgentServer::CheckTransferredConnection(Network::Pipe& pipe)
{
    // Anyone who may hand over sockets may claim any caller's identity: only the account of
    // the process that accepts the network connections is heard.
    Platform::TokenRef peer = pipe.GetPeerToken();
    if (!m_transferUserKnown || !peer || peer->uid != m_transferUser) {
        Common::Error e(kSiteTransferPeer, ErrorCode::kAccessCheck,
                        "A process of another account tried to hand over a connection; it is refused.");
        e.SetParameter("uid", peer ? static_cast<int64_t>(peer->uid) : -1);
        throw e;
    }

    SecurityTokenPtr token;
    Network::TransferredSocket transferred;
    WithinDeadline(pipe, [&] {
        const uint16_t version = Checks::ReadPipeVersion(pipe);
        if (version != kPipeVersion) {
            Common::Error e(kSiteTransferVersion, ErrorCode::kTransferVersion,
                            "The socket-transfer peer speaks another pipe version");
            e.SetParameter("version", static_cast<int64_t>(version));
            throw e;
        }
        Common::Error e = Checks::ReceiveCallerToken(pipe, kPipeVersion, false, token);
        if (e.IsFailure())
            throw e;
        Network::ReadTransferredSocket(pipe, transferred);
    });
    // Before its handshake: a refused connection costs nothing more (its socket closes).
    SessionBounds::Ticket place;
    if (!AdmitSession(nullptr, place))
        return;

    boost::shared_ptr<IsTlsCheck> tls = boost::make_shared<IsTlsCheck>();
    boost::shared_ptr<TransferChecklist> checklist = boost::make_shared<TransferChecklist>(m_checklist, tls);
    std::unique_ptr<Network::StreamSocket> socket =
        Network::DeserializeSocket(transferred.state, std::move(transferred.descriptor), checklist);
    if (!socket) {
        Common::Error e(kSiteUnknownSocket, Network::ErrorCode::kGeneral, "The transferred socket is of an unknown kind");
        e.SetParameter("kind", static_cast<int64_t>(transferred.state[0]));
        throw e;
    }
    const bool certified = tls->invoked.load();
    // A caller that its certificate vouches for is served as the service itself.
    if (certified)
        token = GetCurrentToken();
    if (!token)
        throw Common::Error(kSiteEmptyToken, ErrorCode::kEmptyToken, "Empty security token.");

    uint32_t accessFlags = kAccessDenied;
    if (certified) {
        accessFlags = 0;
    } else {
        // Also an SSL socket without an accepted certificate: its caller is no more than
        // its token says.
        Common::Error e = Checks::CheckPlainConnection(*socket, token.get(), accessFlags);
        if (e.IsFailure())
            ReportError(e);
    }
    std::u16string host;
    Common::Error e = Checks::GetPeerHost(*socket, host);
    if (e.IsFailure()) {
        accessFlags |= kAccessDenied;
        ReportError(e);
    }

    ConnectionInfo info;
    info.token.reset(token.release());
    info.peerHost = host;
    info.accessFlags = accessFlags;
    info.tls = certified ? 1 : 0;
    info.clientFlag = info.clientVersion = info.messageVersion = 0;
    RegisterConnection(std::move(socket), info, place);
}

void AgentServer::OnLocalConnection(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening)
{
    boost::shared_ptr<Network::Pipe> shared(pipe.release());
    const uint64_t key = PipeProxy::KeyOf(shared.get());
    // Only a pipe the server tracks reports its end: the server does not wait for one that
    // came while it stopped, so that one's end may come after the server is gone.
    const bool tracked = RegisterLocalPipe(key, shared);
    std::unique_ptr<Network::Pipe> proxy;
    try {
        proxy.reset(new PipeProxy(shared, tracked ? this : nullptr));
    } catch (...) {
        if (tracked)
            OnPipeRemoved(key);
        throw;
    }
    shared.reset();
    try {
        CheckLocalConnection(std::move(proxy), opening);
    } catch (...) {
        ReportError(CurrentExceptionError(kSiteOutOfMemory, kSiteException));
    }
}

void AgentServer::CheckLocalConnection(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening)
{
    // The rest of the opening, within the listener's deadline of the whole opening.
    SecurityTokenPtr token;
    Common::Error failure;
    try {
        const uint16_t version = Checks::ReadPipeVersion(*pipe);
        if (version != kPipeVersion) {
            Common::Error e(kSiteLocalVersion, kLocalPipeVersionCode, "The local client speaks another pipe version");
            e.SetParameter("version", static_cast<int64_t>(version));
            throw e;
        }
        failure = Checks::ReceiveCallerToken(*pipe, kPipeVersion, true, token);
    } catch (...) {
        failure = CurrentExceptionError(kSiteOutOfMemory, kSiteException);
    }
    // When the listener closed the pipe meanwhile (the deadline passed, or a new client
    // took the place), that is why what was read failed.
    Common::Error closed = opening.EndOpening();
    if (closed.IsFailure()) {
        if (failure.IsFailure())
            closed.SetCause(failure);
        throw Common::Error(kSiteOpeningClosed, ErrorCode::kGeneral, "The local client did not finish its opening.")
            .SetCause(closed);
    }
    if (failure.IsFailure())
        throw failure;
    // Once the client has written its opening, so that it reads the refusal where it would
    // read the session's hello.
    SessionBounds::Ticket place;
    if (!AdmitSession(pipe.get(), place))
        return;
    std::unique_ptr<Network::StreamSocket> socket = Network::PipeSocket::Create(std::move(pipe));
    if (!socket)
        throw Common::Error(kSitePipeSocket, ErrorCode::kPipeSocket, "No stream socket can be made over the local pipe");

    uint32_t accessFlags = kAccessDenied;
    Common::Error e = Checks::CheckAccess(token.get(), true, accessFlags);
    if (e.IsFailure())
        ReportError(e);

    ConnectionInfo info;
    info.token.reset(token.release());
    info.peerHost = u"localhost";
    info.accessFlags = accessFlags;
    info.tls = 0;
    info.clientFlag = info.clientVersion = info.messageVersion = 0;
    RegisterConnection(std::move(socket), info, place);
}

}  // namespace Connectivity
