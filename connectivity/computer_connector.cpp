#include "connectivity/computer_connector.h"

#include "connectivity/connector_error.h"
#include "connectivity/connector_settings.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/message_connection.h"
#include "connectivity/stream_deadline.h"
#include "network/network_error.h"
#include "network/pipe.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"


namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteNoTriples = 0x0003013100000001ull,
    kSiteNoAddress = 0x0003013100000002ull,
    kSiteNoService = 0x0003013100000003ull,
    kSiteNoVersion = 0x0003013100000004ull,
    kSiteSeveral = 0x0003013100000005ull,
    kSiteTcpConnect = 0x0003013100000006ull,
    kSiteNoDelay = 0x0003013100000007ull,
    kSiteNotAccepted = 0x0003013100000008ull,
    kSiteRefused = 0x0003013100000009ull,
    kSiteNotRunning = 0x000301310000000Aull,
    kSiteCredentials = 0x000301310000000Bull,
    kSiteTooManyRequests = 0x000301310000000Cull,
    kSiteNoChannel = 0x000301310000000Dull,
    kSitePipe = 0x000301310000000Eull,
    kSiteTimeout = 0x000301310000000Full,
    kSiteHandOut = 0x0003013100000010ull,
    kSiteRestart = 0x0003013100000011ull,
    kSiteKey = 0x0003013100000012ull,
    kSiteSession = 0x0003013100000013ull,
    kSiteCertificateRefused = 0x0003013100000014ull,
};

const uint32_t kPipeOpeningValue = 2;
const uint16_t kAllServices = 0xFFFF;

void Progress(const char* line)
{
    Common::Trace::LogMessageA(Common::Trace::kDebug, kConnectorTraceSource, 0, line);
}

uint32_t HighestBit(uint32_t mask)
{
    uint32_t bit = 0;
    for (uint32_t b = 1; b != 0 && b <= mask; b <<= 1)
        if (mask & b)
            bit = b;
    return bit;
}

class SessionChannel : public Network::ForwardingStreamSocket {
public:
    SessionChannel(const boost::shared_ptr<Network::Session>& session, std::unique_ptr<Network::StreamSocket> channel)
        : m_session(session), m_channel(std::move(channel))
    {
    }
    // The channel goes before its session.
    ~SessionChannel() override { m_channel.reset(); }

protected:
    Network::StreamSocket& Target() override { return *m_channel; }

private:
    boost::shared_ptr<Network::Session> m_session;
    std::unique_ptr<Network::StreamSocket> m_channel;
};

std::vector<uint8_t> PairBytes(const std::vector<ServicePair>& pairs)
{
    std::vector<uint8_t> out;
    for (const ServicePair& p : pairs) {
        Common::PutU16(out, p.service);
        Common::PutU16(out, p.version);
    }
    return out;
}

// Opens the stream of one pass: the agent pipe for a local target that may use it, else
// TCP. `methods` becomes exactly 0x40 on the pipe.
Common::Error CreateTransport(ConnectTarget& target, int timeoutMs, std::unique_ptr<Network::StreamSocket>& stream)
{
    if ((target.methods & Network::kAuthMethodLocalPipe) && target.address.IsLoopback()) {
        std::unique_ptr<Network::Pipe> pipe = Network::Pipe::Open(target.pipeName);
        uint8_t opening[4];
        Common::SetU32(opening, kPipeOpeningValue);
        if (!pipe || !pipe->Write(opening, sizeof opening))
            return ConnectorFailure(kSitePipe, ConnectorError::kGeneral, kTextCannotConnect);
        stream = Network::PipeSocket::Create(std::move(pipe));
        if (!stream)
            return ConnectorFailure(kSitePipe, ConnectorError::kGeneral, kTextSocketError);
        target.methods = Network::kAuthMethodLocalPipe;
        return Common::Error();
    }
    Network::TCPSocket tcp(target.address, timeoutMs);
    if (!tcp.IsConnected()) {
        Common::Error e = ConnectorFailure(kSiteTcpConnect, ConnectorError::kGeneral, kTextCannotConnect);
        e.AttachWin32Error(tcp.LastError());
        return e;
    }
    stream = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    if (!stream)
        return ConnectorFailure(kSiteTcpConnect, ConnectorError::kGeneral, kTextCannotConnect);
    return Common::Error();
}

bool ReceiveAnswer(MessageConnection& connection, uint16_t expectedCode, ConnectAnswer& answer)
{
    NegotiationBuffer buffer;
    uint16_t code = 0;
    if (!connection.ReceiveMessage(code, buffer) || code != expectedCode)
        return false;
    if (!ReadConnectAnswer(buffer.Body(), buffer.size, answer)) {
        buffer.status = NegotiationBuffer::kMalformed;
        return false;
    }
    return true;
}

bool SendConnectRequest(MessageConnection& connection, const ConnectRequest& request)
{
    std::vector<uint8_t> body;
    return WriteConnectRequest(request, body) && connection.SendCoded(kMessageConnect, body.data(), body.size());
}

// How one pass of the attempt ended.
enum class PassEnd {
    kSucceeded,
    kFailed,        // the result says why
    kRetryNoPipe,   // start over without the pipe
    kAskAgain,      // the server refused the credentials: ask for new ones
};

}  // namespace

std::unique_ptr<Network::StreamSocket> HoldSession(const boost::shared_ptr<Network::Session>& session,
                                                   std::unique_ptr<Network::StreamSocket> channel)
{
    if (!channel)
        return nullptr;
    return std::unique_ptr<Network::StreamSocket>(new SessionChannel(session, std::move(channel)));
}

Common::Error PrepareTarget(ComputerIdentifierPrivateData& computer, const std::vector<ServiceTriple>& triples,
                            ConnectTarget& target)
{
    target = ConnectTarget();
    if (triples.empty())
        return ConnectorFailure(kSiteNoTriples, ConnectorError::kBadTarget, kTextNoProtocol);

    Network::ComputerBrowserConfig settings;
    Network::LoadNetworkSettings(settings, true);

    Common::CriticalSectionGuard g(Common::ModuleLock());
    if (computer.addresses.empty())
        return ConnectorFailure(kSiteNoAddress, ConnectorError::kBadTarget, kTextNoAddress);
    target.pairs.reserve(triples.size());
    target.reservedOnly = true;
    for (const ServiceTriple& t : triples) {
        auto it = computer.services.find(t.service);
        if (it == computer.services.end())
            return ConnectorFailure(kSiteNoService, ConnectorError::kBadTarget, kTextServiceUnavailable);
        const ServiceEntry& entry = it->second;
        target.sharingGroups.push_back(entry.sharingGroup);
        const uint16_t chosen = std::min(entry.highest, t.highest);
        if (chosen < std::max(t.lowest, entry.lowest))
            return ConnectorFailure(kSiteNoVersion, ConnectorError::kBadTarget, kTextVersionUnsupported);
        target.pairs.push_back(ServicePair{t.service, chosen});
        target.chosenVersion = chosen;
        if ((t.service & kServiceWithoutAuthentication) == 0)
            target.authenticates = true;
        if (t.service != kReservedServiceA && t.service != kReservedServiceB)
            target.reservedOnly = false;
    }
    // The agent pipe is named by the local settings; the principal by the computer's class.
    target.pipeName = settings.optionText;
    settings.optionText = computer.serviceClass;
    settings.hostName = computer.hostName;
    target.principal = settings.PrincipalName();
    target.pipeAllowed = !target.pipeName.empty();
    target.address = computer.addresses.front();
    target.userName = computer.userName;
    target.password = computer.password;
    target.peerMask = computer.peerMask;
    target.methods = computer.peerMask;
    for (uint16_t group : target.sharingGroups)
        if (group == 0)
            target.hasUnsharedService = true;
    return Common::Error();
}

namespace {

// One pass of the attempt: a transport, the negotiation, the connect request and the
// authentication exchange.
class Pass {
public:
    Pass(ComputerIdentifierPrivateData& computer, ConnectMode mode, ConnectTarget& target,
         const boost::shared_ptr<Network::ClientAuthHandler>& authentication, Network::CheckCertificateCallback* extra)
        : m_computer(computer), m_mode(mode), m_target(target), m_authentication(authentication), m_extra(extra),
          m_deadline(ConnectTimeoutMs())
    {
    }
    ~Pass() { m_deadline.Cancel(); }

    PassEnd Run(Common::Error& result, std::unique_ptr<Network::StreamSocket>* out);
    bool NotRunning() const { return m_notRunning; }

private:
    PassEnd Fail(Common::Error& result, const Common::Error& error)
    {
        result = error;
        if (m_deadline.Fired()) {
            result = Common::Error(kSiteTimeout, ConnectorError::kGeneral, "The computer did not answer in time.");
            result.SetCause(error);
        }
        return PassEnd::kFailed;
    }
    void ChooseMethods(bool certificateMode);
    Common::Error Negotiate(bool certificateMode, uint16_t serviceId,
                            const boost::shared_ptr<Network::SSLCredentials>& clientObject);
    PassEnd ConnectWithoutAuthentication(Common::Error& result);
    PassEnd Authenticate(Common::Error& result);
    // Acts on one answer of the exchange: restarts SSL on status 3, takes the handler's next
    // step on a token it waits for.
    bool TakeAnswer(const ConnectAnswer& answer, Common::Error& failure);
    PassEnd HandOut(Common::Error& result, std::unique_ptr<Network::StreamSocket>* out);

    ComputerIdentifierPrivateData& m_computer;
    const ConnectMode m_mode;
    ConnectTarget& m_target;
    const boost::shared_ptr<Network::ClientAuthHandler>& m_authentication;
    Network::CheckCertificateCallback* m_extra;

    // Declared before the deadline, so that the deadline lets go of the stream first.
    std::unique_ptr<MessageConnection> m_connection;
    StreamDeadline m_deadline;
    NegotiationOutcome m_outcome;
    boost::shared_ptr<Network::ClientAuthContext> m_handler;
    std::vector<uint8_t> m_token;
    uint32_t m_lastStep = Network::kAuthFailed;
    uint8_t m_lastStatus = kConnectFailed;
    bool m_notRunning = false;
};

void Pass::ChooseMethods(bool certificateMode)
{
    bool noAuthentication;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        noAuthentication = m_computer.noAuthentication;
    }
    m_target.methods = m_target.peerMask;
    if (m_authentication)
        m_target.methods &= m_authentication->SupportedMethods();
    if (certificateMode)
        m_target.methods = Network::kAuthMethodCertificate;
    else if (noAuthentication)
        m_target.methods = 0;
    else if (!m_target.pipeAllowed || !m_target.userName.empty() || !m_target.address.IsLoopback())
        m_target.methods &= ~static_cast<uint32_t>(Network::kAuthMethodLocalPipe);
}

Common::Error Pass::Negotiate(bool certificateMode, uint16_t serviceId,
                              const boost::shared_ptr<Network::SSLCredentials>& clientObject)
{
    NegotiationInput input;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        input.peerMask = m_computer.peerMask;
        input.options = m_computer.options;
        input.hostName = m_computer.hostName;
    }
    input.serviceId = serviceId;
    input.certificateMode = certificateMode;
    input.clientCertificate = clientObject;
    input.extraCheck = m_extra;
    input.logon = m_target.authenticates && m_authentication;
    input.thisMachine = m_target.address.IsLoopback();
    Common::Error e = NegotiateEncryption(input, *m_connection, m_outcome);
    // What the peer announced and how SSL is meant are kept for the next attempt.
    Common::CriticalSectionGuard g(Common::ModuleLock());
    m_computer.options = m_outcome.options;
    m_computer.authenticationOnlySsl = m_outcome.authenticationOnlySsl;
    return e;
}

PassEnd Pass::Run(Common::Error& result, std::unique_ptr<Network::StreamSocket>* out)
{
    const bool onePair = m_target.pairs.size() == 1;
    const uint16_t serviceId = onePair ? m_target.pairs[0].service : kAllServices;
    boost::shared_ptr<Network::SSLCredentials> clientObject;
    if (onePair)
        clientObject = m_computer.GetClientObject(serviceId);
    const bool certificateMode =
        m_target.authenticates && (m_target.peerMask & kPeerExchangesOptions) && onePair && clientObject;
    ChooseMethods(certificateMode);

    std::unique_ptr<Network::StreamSocket> transport;
    Common::Error e = CreateTransport(m_target, m_deadline.RemainingMs(), transport);
    if (e.IsFailure())
        return Fail(result, e);
    m_deadline.Watch(transport.get());
    m_connection.reset(new MessageConnection(std::move(transport), ConnectFrameLimit()));
    if (!m_connection->Socket()->SetNoDelay(true))
        return Fail(result, ConnectorFailure(kSiteNoDelay, ConnectorError::kGeneral, kTextSocketError));

    e = Negotiate(certificateMode, serviceId, clientObject);
    if (e.IsFailure())
        return Fail(result, e);
    if (m_outcome.authenticationOnlySsl && m_target.pipeAllowed) {
        m_target.pipeAllowed = false;
        return PassEnd::kRetryNoPipe;
    }

    PassEnd end = (!m_target.authenticates || !m_authentication) ? ConnectWithoutAuthentication(result)
                                                                  : Authenticate(result);
    if (end != PassEnd::kSucceeded) {
        if (end == PassEnd::kFailed)
            return Fail(result, result);
        return end;
    }
    return HandOut(result, out);
}

PassEnd Pass::ConnectWithoutAuthentication(Common::Error& result)
{
    ConnectRequest request;
    request.probe = m_mode == kConnectProbe;
    request.pairs = m_target.pairs;
    ConnectAnswer answer;
    if (!SendConnectRequest(*m_connection, request) || !ReceiveAnswer(*m_connection, kMessageConnect, answer) ||
        (answer.status != kConnectAccepted && answer.status != kConnectRestartSsl)) {
        result = ConnectorFailure(kSiteNotAccepted, ConnectorError::kAuthenticationFailed, kTextAuthenticationFailed);
        return PassEnd::kFailed;
    }
    Common::Error failure;
    m_lastStep = Network::kAuthComplete;
    if (!TakeAnswer(answer, failure)) {
        result = failure;
        return PassEnd::kFailed;
    }
    return PassEnd::kSucceeded;
}

bool Pass::TakeAnswer(const ConnectAnswer& answer, Common::Error& failure)
{
    m_lastStatus = answer.status;
    if (answer.status == kConnectNotRunning) {
        Progress("Protocol unavailable");
        m_notRunning = true;
        return true;
    }
    if (answer.status != kConnectAccepted && answer.status != kConnectContinue && answer.status != kConnectRestartSsl)
        return true;
    if (answer.status == kConnectRestartSsl && m_outcome.ssl && m_mode != kConnectProbe) {
        try {
            m_outcome.ssl->Restart();
        } catch (const Common::Error& e) {
            failure = e;
            return false;
        }
    }
    if (m_lastStep == Network::kAuthContinue && m_handler) {
        size_t written = 0;
        m_token.assign(m_handler->MaxTokenSize(), 0);
        m_lastStep = m_handler->Step(answer.token.data(), answer.token.size(), m_token.data(), written);
        m_token.resize(std::min(written, m_token.size()));
    }
    return true;
}

PassEnd Pass::Authenticate(Common::Error& result)
{
    if (m_target.hasUnsharedService && !m_target.reservedOnly)
        m_target.methods &= ~static_cast<uint32_t>(Network::kAuthMethodNtlm | Network::kAuthMethodNegotiate);
    uint32_t method = HighestBit(m_target.methods);
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        m_target.userName = m_computer.userName;
        m_target.password = m_computer.password;
    }
    auto firstStep = [&](uint32_t m) {
        m_handler = m_authentication->Create(m, m_target.principal, m_target.userName, m_target.password,
                                             m_connection->Socket());
        if (!m_handler)
            return static_cast<uint32_t>(Network::kAuthFailed);
        size_t written = 0;
        m_token.assign(m_handler->MaxTokenSize(), 0);
        uint32_t step = m_handler->Step(nullptr, 0, m_token.data(), written);
        m_token.resize(std::min(written, m_token.size()));
        return step;
    };
    m_lastStep = firstStep(method);
    // The password methods may fall back to the plain password logon, only inside SSL.
    if (m_lastStep == Network::kAuthFailed && method == Network::kAuthMethodNegotiate && !m_target.userName.empty() &&
        !m_target.password.empty() && m_outcome.ssl) {
        m_handler.reset();
        method = Network::kAuthMethodNone;
        m_lastStep = firstStep(method);
    }
    if (m_lastStep == Network::kAuthFailed)
        return PassEnd::kAskAgain;

    ConnectRequest request;
    request.probe = m_mode == kConnectProbe;
    request.pairs = m_target.pairs;
    request.method = static_cast<uint16_t>(method);
    request.token = m_token;
    ConnectAnswer answer;
    if (!SendConnectRequest(*m_connection, request) || !ReceiveAnswer(*m_connection, kMessageConnect, answer)) {
        result = ConnectorFailure(kSiteRefused, ConnectorError::kRefused, kTextServerRefused);
        return PassEnd::kFailed;
    }
    Common::Error failure;
    if (!TakeAnswer(answer, failure)) {
        result = failure;
        return PassEnd::kFailed;
    }
    while (m_lastStep != Network::kAuthFailed && m_lastStatus == kConnectContinue) {
        std::vector<uint8_t> body;
        if (!WriteContinuation(m_token, body) || !m_connection->SendCoded(kMessageContinue, body.data(), body.size()) ||
            !ReceiveAnswer(*m_connection, kMessageContinue, answer)) {
            m_lastStep = Network::kAuthFailed;
            break;
        }
        if (!TakeAnswer(answer, failure)) {
            result = failure;
            return PassEnd::kFailed;
        }
    }
    if (m_lastStep == Network::kAuthComplete &&
        (m_lastStatus == kConnectAccepted || m_lastStatus == kConnectRestartSsl)) {
        m_handler.reset();
        return PassEnd::kSucceeded;
    }
    m_handler.reset();
    // A client certificate the computer refused stays refused: the next pass would present
    // it again, whatever credentials were asked for.
    if (method == Network::kAuthMethodCertificate && m_lastStatus == kConnectCertificateRefused) {
        result = ConnectorFailure(kSiteCertificateRefused, ConnectorError::kAuthenticationFailed,
                                  kTextClientCertificateRefused);
        return PassEnd::kFailed;
    }
    return PassEnd::kAskAgain;
}

PassEnd Pass::HandOut(Common::Error& result, std::unique_ptr<Network::StreamSocket>* out)
{
    m_deadline.Cancel();
    if (m_deadline.Fired()) {
        result = Common::Error(kSiteTimeout, ConnectorError::kGeneral, "The computer did not answer in time.");
        return PassEnd::kFailed;
    }
    result = Common::Error();
    if (m_mode == kConnectProbe || !out)
        return PassEnd::kSucceeded;
    // Between two ends of ours the SSL stream stays (both agreed to keep it); a peer that
    // did not agree drops SSL after the authentication, as it always did.
    if (!m_outcome.authenticationOnlySsl || !m_outcome.ssl || m_outcome.ssl->KeepsEncryption()) {
        *out = m_connection->TakeSocket();
        return PassEnd::kSucceeded;
    }
    try {
        std::vector<uint8_t> state;
        std::unique_ptr<Network::SocketDescriptor> descriptor;
        m_outcome.ssl->Serialize(state, descriptor);
        *out = Network::CreateInterruptibleSocket(std::move(descriptor));
    } catch (const Common::Error& e) {
        result = e;
        return PassEnd::kFailed;
    }
    if (!*out) {
        result = ConnectorFailure(kSiteHandOut, ConnectorError::kGeneral, kTextSocketError);
        return PassEnd::kFailed;
    }
    return PassEnd::kSucceeded;
}

// The attempt: passes until one succeeds or fails for good.
Common::Error OpenConnection(ComputerIdentifierPrivateData& computer, ConnectMode mode, ConnectTarget& target,
                             const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                             Network::CheckCertificateCallback* extra, std::unique_ptr<Network::StreamSocket>* out)
{
    const uint32_t requestLimit = ConnectCredentialRequests();
    uint32_t requests = 0;
    for (;;) {
        Common::Error result;
        PassEnd end;
        bool notRunning;
        {
            Pass pass(computer, mode, target, authentication, extra);
            end = pass.Run(result, out);
            notRunning = pass.NotRunning();
        }
        if (end == PassEnd::kSucceeded || end == PassEnd::kFailed)
            return result;
        if (end == PassEnd::kRetryNoPipe)
            continue;
        if (notRunning)
            return ConnectorFailure(kSiteNotRunning, ConnectorError::kServiceNotRunning, kTextServiceNotRunning);
        if (requests >= requestLimit)
            return ConnectorFailure(kSiteTooManyRequests, ConnectorError::kAuthenticationFailed,
                                    kTextAuthenticationFailed);
        ++requests;
        Common::Error asked = computer.RequestCredentials();
        if (asked.IsFailure())
            return ConnectorFailure(kSiteCredentials, ConnectorError::kAuthenticationFailed, kTextAuthenticationFailed)
                .SetCause(asked);
        try {
            std::u16string user, password;
            {
                Common::CriticalSectionGuard g(Common::ModuleLock());
                user = computer.userName;
                password = computer.password;
            }
            computer.CopySessionGroups(CredentialsKey(target.userName, target.password), CredentialsKey(user, password));
            target.userName = user;
            target.password = password;
        } catch (const Common::Error& e) {
            return e;
        }
    }
}

}  // namespace

Common::Error ComputerIdentifierPrivateData::Connect(ConnectMode mode, const std::vector<ServiceTriple>& triples,
                                                     const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                                                     std::unique_ptr<Network::StreamSocket>* stream, uint16_t* version,
                                                     Network::CheckCertificateCallback* extraCheck)
{
    try {
        ConnectTarget target;
        Common::Error e = PrepareTarget(*this, triples, target);
        if (e.IsFailure())
            return e;
        if (version)
            *version = target.chosenVersion;
        if (mode == kConnectCheck)
            return Common::Error();
        if (mode == kConnectProbe)
            return OpenConnection(*this, kConnectProbe, target, authentication, extraCheck, nullptr);
        if (triples.size() >= 2)
            return ConnectorFailure(kSiteSeveral, ConnectorError::kBadTarget, kTextSeveralProtocols);
        if (!stream)
            return ConnectorFailure(kSiteSession, ConnectorError::kGeneral, kTextSocketError);
        bool share;
        {
            Common::CriticalSectionGuard g(Common::ModuleLock());
            share = shareSessions;
        }
        if (share && !target.hasUnsharedService)
            return OpenShared(target, authentication, *stream, extraCheck);

        // A session of its own, whose first channel is handed out.
        std::unique_ptr<Network::StreamSocket> raw;
        e = OpenConnection(*this, kConnectOpen, target, authentication, extraCheck, &raw);
        if (e.IsFailure())
            return e;
        boost::shared_ptr<Network::Session> session = CreateSession(std::move(raw));
        std::vector<uint8_t> pairs = PairBytes(target.pairs);
        *stream = HoldSession(session, session->OpenChannel(pairs.data(), pairs.size(), 0));
        if (!*stream)
            return ConnectorFailure(kSiteNoChannel, ConnectorError::kNoChannel, kTextNoChannel);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Common::Error::OutOfMemory();
    }
}

Common::Error ComputerIdentifierPrivateData::OpenShared(ConnectTarget& target,
                                                        const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                                                        std::unique_ptr<Network::StreamSocket>& stream,
                                                        Network::CheckCertificateCallback* extraCheck)
{
    const uint16_t group = target.sharingGroups.front();
    ElementPtr element = GetSessionGroupElement(group);
    const std::vector<uint8_t> pairs = PairBytes(target.pairs);
    stream.reset();
    int passes = 2;
    for (int pass = 0; pass < passes; ++pass) {
        ElementPtr current = element;
        {
            Common::CriticalSectionGuard held(element->Lock());
            // A session whose stream has ended gives no channels any more.
            element->DropClosedSession();
            if (!element->GetSession()) {
                passes = 1;
                const std::u16string user = target.userName, password = target.password;
                std::unique_ptr<Network::StreamSocket> raw;
                Common::Error e = OpenConnection(*this, kConnectOpen, target, authentication, extraCheck, &raw);
                if (e.IsFailure())
                    return e;
                if (target.userName != user || target.password != password)
                    current = GetSessionGroupElement(CredentialsKey(target.userName, target.password), group);
                Common::CriticalSectionGuard g(current->Lock());
                if (!current->GetSession())
                    CreateSession(std::move(raw), current);
            }
        }
        boost::shared_ptr<Network::Session> session = current->GetSession();
        if (session)
            stream = HoldSession(session, session->OpenChannel(pairs.data(), pairs.size(), 0));
        if (stream)
            return Common::Error();
    }
    return ConnectorFailure(kSiteNoChannel, ConnectorError::kNoChannel, kTextNoChannel);
}

}  // namespace Connectivity
