#include "connectivity/connect_answerer.h"

#include "connectivity/connector_error.h"
#include "connectivity/message_connection.h"
#include "connectivity/stream_deadline.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/ssl_stream.h"

#include "common/bytes.h"
#include "common/log_rate_limit.h"
#include "common/message_catalogue.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteNoStream = 0x0003013A00000001ull,
    kSiteEnded = 0x0003013A00000002ull,
    kSiteMalformed = 0x0003013A00000003ull,
    kSiteSslStart = 0x0003013A00000004ull,
    kSiteEncryptionRequired = 0x0003013A00000005ull,
    kSiteNoService = 0x0003013A00000006ull,
    kSiteNoVersion = 0x0003013A00000007ull,
    kSiteNotRunning = 0x0003013A00000008ull,
    kSiteAuthentication = 0x0003013A00000009ull,
    kSiteTimeout = 0x0003013A0000000Aull,
    kSiteHandOn = 0x0003013A0000000Bull,
    kSiteUnexpected = 0x0003013A0000000Cull,
};

// The key of the server's encryption policy.
const uint32_t kTextServerPolicyKey = 1232;

// Callers can repeat a logon that cannot be handed on as fast as they connect. Never
// destroyed: answering threads may still log while the process ends.
Common::LogRateLimit& NotHandedOnLog()
{
    static Common::LogRateLimit* log =
        new Common::LogRateLimit("callers whose user cannot be handed on", kConnectorTraceSource);
    return *log;
}

// Asks every client for its certificate; whether it is trusted is judged where the stream
// is handed to.
class AskForCertificate : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override { return true; }
};

Common::Error Malformed(const char* what)
{
    return Common::Error(kSiteMalformed, ConnectorError::kGeneral, what);
}

class Answerer {
public:
    Answerer(std::unique_ptr<Network::StreamSocket> stream, const Platform::TokenRef& pipePeer,
             const AnswererSettings& settings)
        : m_settings(settings), m_pipePeer(pipePeer), m_connection(std::move(stream), settings.maxFrame),
          m_deadline(settings.timeoutMs)
    {
        m_deadline.Watch(m_connection.Socket());
    }
    ~Answerer() { m_deadline.Cancel(); }

    Common::Error Run(AnsweredCaller& caller)
    {
        Common::Error e = Exchange(caller);
        if (e.IsFailure() && m_deadline.Fired()) {
            Common::Error late(kSiteTimeout, ConnectorError::kGeneral, "The client did not finish in time.");
            return late.SetCause(e);
        }
        return e;
    }

private:
    Common::Error Exchange(AnsweredCaller& caller);
    void AnswerOptions(const NegotiationBuffer& buffer);
    Common::Error AnswerSslQuery(const NegotiationBuffer& buffer);
    void AnswerComputerQuery(const NegotiationBuffer& buffer);
    Common::Error AnswerRequest(const NegotiationBuffer& buffer, AnsweredCaller& caller);
    // Who the caller is, by the request's method; false with the verdict token to send.
    // `code` is the code the final answer goes with: that of the client's last message.
    bool Authenticate(const ConnectRequest& request, AnsweredCaller& caller, uint16_t& code,
                      std::vector<uint8_t>& verdict);
    // Runs a token logon to its end, answering status 1 with this side's token while it
    // needs the client's next one; false when refused, with the token to send then.
    bool RunLogon(Network::ServerLogon& logon, const std::vector<uint8_t>& first, uint16_t& code,
                  std::vector<uint8_t>& token);
    bool SslStays() const;

    bool Send(uint16_t code, uint8_t status, const std::vector<uint8_t>& token = {})
    {
        ConnectAnswer answer;
        answer.status = status;
        answer.token = token;
        std::vector<uint8_t> body;
        return WriteConnectAnswer(answer, body) && m_connection.SendCoded(code, body.data(), body.size());
    }

    const AnswererSettings& m_settings;
    Platform::TokenRef m_pipePeer;
    MessageConnection m_connection;
    StreamDeadline m_deadline;
    Network::SSLSocket* m_ssl = nullptr;
    // What the SSL server presents, once the SSL query has come.
    boost::shared_ptr<Network::SSLCredentials> m_certificate;
    bool m_sawOptions = false;
    uint32_t m_clientEncryption = 1;
    // Why the client certificate was refused, when it was.
    Common::Error m_refusal;
};

Common::Error Answerer::Exchange(AnsweredCaller& caller)
{
    for (;;) {
        uint16_t code = 0;
        NegotiationBuffer buffer;
        if (!m_connection.ReceiveMessage(code, buffer))
            return Common::Error(kSiteEnded, ConnectorError::kGeneral, "The client ended the connect exchange.");
        switch (code) {
        case kMessageOptions:
            if (m_sawOptions || m_ssl)
                return Malformed("A second options message.");
            AnswerOptions(buffer);
            break;
        case kMessageSslQuery: {
            Common::Error e = AnswerSslQuery(buffer);
            if (e.IsFailure())
                return e;
            break;
        }
        case kMessageComputerQuery:
            AnswerComputerQuery(buffer);
            break;
        case kMessageConnect:
            return AnswerRequest(buffer, caller);
        case kMessageContinue:
            Send(kMessageContinue, kConnectFailed);
            return Common::Error(kSiteUnexpected, ConnectorError::kRefused, "A continuation before any request.");
        default:
            return Malformed("A message of an unknown code.");
        }
    }
}

void Answerer::AnswerOptions(const NegotiationBuffer& buffer)
{
    m_sawOptions = true;
    uint16_t word = 0;
    if (ReadOptionsWord(buffer.Body(), buffer.size, word)) {
        Network::EncryptionOptions client;
        client.ServerEncryption = 1;
        Network::DecodeCapabilityWord(word, client);
        m_clientEncryption = client.ServerEncryption;
    }
    // This end's server half, in the places of the word.
    Network::EncryptionOptions own;
    own.ClientEncryption = m_settings.options.ServerEncryption;
    own.TrustSelfSigned = m_settings.options.ServerFlag;
    own.ClientCertificateAuthentication = m_settings.options.ServerCertificateAuthentication;
    uint16_t answer = 0;
    Network::EncodeCapabilityWord(own, answer);
    const uint8_t body[2] = {static_cast<uint8_t>(answer), static_cast<uint8_t>(answer >> 8)};
    m_connection.SendCoded(kMessageOptions, body, sizeof body);
}

Common::Error Answerer::AnswerSslQuery(const NegotiationBuffer& buffer)
{
    bool requiresCertificate = false;
    if (!ReadSslQuery(buffer.Body(), buffer.size, requiresCertificate) || m_ssl)
        return Malformed("The SSL query is malformed or repeated.");
    if (m_settings.options.ServerEncryption == 0) {
        // No SSL here: an answer the client does not take leaves the stream plain.
        m_connection.SendCoded(kMessageSslQuery, nullptr, 0);
        return Common::Error();
    }
    m_certificate = m_settings.certificate;
    bool allowAnonymous = m_settings.allowAnonymous;
    bool allowStaticRsa = m_settings.allowStaticRsa;
    if (m_settings.readTls)
        m_settings.readTls(m_certificate, allowAnonymous, allowStaticRsa);
    const uint8_t body[2] = {static_cast<uint8_t>(m_settings.options.ServerEncryption == 2),
                             static_cast<uint8_t>(m_certificate ? 1 : 0)};
    if (!m_connection.SendCoded(kMessageSslQuery, body, sizeof body))
        return Common::Error(kSiteEnded, ConnectorError::kGeneral, "The client ended the connect exchange.");
    Network::SSLParameters parameters;
    parameters.certificate = m_certificate;
    parameters.allowAnonymous = allowAnonymous;
    parameters.allowStaticRsa = allowStaticRsa;
    parameters.callback = boost::make_shared<AskForCertificate>();
    try {
        std::unique_ptr<Network::SSLSocket> ssl = Network::StartSSLServer(parameters, m_connection.TakeSocket());
        m_ssl = ssl.get();
        m_connection.SetSocket(std::move(ssl));
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

void Answerer::AnswerComputerQuery(const NegotiationBuffer& buffer)
{
    uint16_t filter = 0;
    std::vector<uint8_t> description;
    const bool described = ReadComputerQuery(buffer.Body(), buffer.size, filter) && m_settings.describe &&
                           m_settings.describe(filter, description) && description.size() <= 0xFFFF - 3;
    std::vector<uint8_t> body;
    Common::PutU8(body, described ? 1 : 0);
    Common::PutU16(body, static_cast<uint16_t>(described ? description.size() : 0));
    if (described)
        Common::PutBytes(body, description.data(), description.size());
    m_connection.SendCoded(kMessageComputerQuery, body.data(), body.size());
}

bool Answerer::SslStays() const
{
    if (!m_ssl)
        return false;
    if (m_ssl->KeepsEncryption())
        return true;
    // A client that does not keep it drops SSL after the authentication unless both ends'
    // modes call for it; it told its mode only in the options exchange.
    const bool hasCertificate = m_certificate != nullptr;
    const bool keptByModes = m_sawOptions ? m_settings.options.ServerEncryption != 0 &&
                                                (m_clientEncryption == 2 || (m_clientEncryption == 1 && hasCertificate))
                                          : hasCertificate;
    return keptByModes;
}

bool Answerer::RunLogon(Network::ServerLogon& logon, const std::vector<uint8_t>& first, uint16_t& code,
                        std::vector<uint8_t>& token)
{
    // Kerberos needs one leg; SPNEGO may ask for a few more, never many.
    const int kMaxLegs = 8;
    std::vector<uint8_t> input = first;
    for (int leg = 0; leg < kMaxLegs; ++leg) {
        token.assign(logon.MaxTokenSize(), 0);
        size_t written = 0;
        const uint32_t step = logon.Step(input.data(), input.size(), token.data(), written);
        token.resize(std::min(written, token.size()));
        if (step != Network::kAuthContinue)
            return step == Network::kAuthComplete;
        uint16_t got = 0;
        NegotiationBuffer buffer;
        if (!Send(code, kConnectContinue, token))
            return false;
        code = kMessageContinue;
        if (!m_connection.ReceiveMessage(got, buffer) || got != kMessageContinue ||
            !ReadContinuation(buffer.Body(), buffer.size, input))
            break;
    }
    token.clear();
    return false;
}

bool Answerer::Authenticate(const ConnectRequest& request, AnsweredCaller& caller, uint16_t& code,
                            std::vector<uint8_t>& verdict)
{
    caller.method = request.method;
    code = kMessageConnect;
    switch (request.method) {
    case Network::kAuthMethodLocalPipe:
        if (!m_pipePeer)
            return false;
        caller.token = m_pipePeer;
        break;
    case Network::kAuthMethodCertificate: {
        std::unique_ptr<Network::CertificateObjectImpl> peer = m_ssl ? m_ssl->PeerCertificate() : nullptr;
        if (!peer)
            return false;
        if (m_settings.judgeCertificate) {
            m_refusal = m_settings.judgeCertificate(*peer);
            if (m_refusal.IsFailure())
                return false;
        }
        caller.identity = CallerIdentity::kCertificate;
        return true;
    }
    case Network::kAuthMethodNone:
    case Network::kAuthMethodNtlm:
    case Network::kAuthMethodNegotiate: {
        if (request.token.empty())
            return false;
        std::unique_ptr<Network::ServerLogon> logon;
        if (request.method != Network::kAuthMethodNegotiate)
            logon.reset(new Network::PasswordLogon(m_connection.Socket(), m_settings.pamService));
        else if (!m_settings.kerberosKeytab.empty())
            logon.reset(new Network::NegotiateLogon(m_connection.Socket(), m_settings.kerberosKeytab));
        else
            return false;
        if (!RunLogon(*logon, request.token, code, verdict))
            return false;
        uint32_t uid = 0;
        if (!Platform::LookupUserId(Common::WideToUtf8(logon->User()), uid))
            return false;
        caller.token = Platform::AccountToken(uid);
        if (!caller.token)
            return false;
        break;
    }
    default:
        return false;
    }
    if (m_settings.mayPresent && !m_settings.mayPresent(caller.token->uid)) {
        NotHandedOnLog().LogMessage(Common::Trace::kWarning, kConnectorTraceSource,
                                    ConnectorError::kAuthenticationFailed,
                                    "The caller's user " + std::to_string(caller.token->uid) + " cannot be handed on.");
        return false;
    }
    return true;
}

Common::Error Answerer::AnswerRequest(const NegotiationBuffer& buffer, AnsweredCaller& caller)
{
    ConnectRequest request;
    if (!ReadConnectRequest(buffer.Body(), buffer.size, request)) {
        Send(kMessageConnect, kConnectFailed);
        return Malformed("The connect request is malformed.");
    }
    if (m_settings.options.ServerEncryption == 2 && !m_ssl) {
        Send(kMessageConnect, kConnectFailed);
        return ConnectorFailure(kSiteEncryptionRequired, ConnectorError::kEncryption, kTextClientLacksEncryption);
    }
    if (request.pairs.empty()) {
        Send(kMessageConnect, kConnectFailed);
        return ConnectorFailure(kSiteNoService, ConnectorError::kBadTarget, kTextNoProtocol);
    }
    for (const ServicePair& p : request.pairs) {
        auto it = m_settings.services.find(p.service);
        if (it == m_settings.services.end()) {
            Send(kMessageConnect, kConnectFailed);
            return ConnectorFailure(kSiteNoService, ConnectorError::kBadTarget, kTextServiceUnavailable);
        }
        if (p.version < it->second.lowest || p.version > it->second.highest) {
            Send(kMessageConnect, kConnectFailed);
            return ConnectorFailure(kSiteNoVersion, ConnectorError::kBadTarget, kTextVersionUnsupported);
        }
    }
    if (m_settings.serviceRunning && !m_settings.serviceRunning()) {
        Send(kMessageConnect, kConnectNotRunning);
        return ConnectorFailure(kSiteNotRunning, ConnectorError::kServiceNotRunning, kTextServiceNotRunning);
    }
    std::vector<uint8_t> verdict;
    uint16_t code = kMessageConnect;
    if (!Authenticate(request, caller, code, verdict)) {
        Send(code, m_refusal.IsFailure() ? kConnectCertificateRefused : kConnectFailed, verdict);
        caller = AnsweredCaller();
        Common::Error refused =
            ConnectorFailure(kSiteAuthentication, ConnectorError::kAuthenticationFailed, kTextAuthenticationFailed);
        return m_refusal.IsFailure() ? refused.SetCause(m_refusal) : refused;
    }
    caller.probe = request.probe;
    caller.pairs = request.pairs;
    const bool stays = SslStays();
    const uint8_t status = stays && !request.probe ? kConnectRestartSsl : kConnectAccepted;
    if (!Send(code, status, verdict))
        return Common::Error(kSiteEnded, ConnectorError::kGeneral, "The client ended the connect exchange.");
    m_deadline.Cancel();
    if (m_deadline.Fired())
        return Common::Error(kSiteTimeout, ConnectorError::kGeneral, "The client did not finish in time.");
    if (request.probe)
        return Common::Error();
    if (m_ssl && !stays) {
        // The client drops SSL without a word; so does this end.
        try {
            std::vector<uint8_t> state;
            std::unique_ptr<Network::SocketDescriptor> descriptor;
            m_ssl->Serialize(state, descriptor);
            caller.stream = Network::CreateInterruptibleSocket(std::move(descriptor));
        } catch (const Common::Error& e) {
            return e;
        }
        if (!caller.stream)
            return Common::Error(kSiteHandOn, ConnectorError::kGeneral, "The plain stream cannot be had.");
        return Common::Error();
    }
    caller.sslKept = stays;
    caller.stream = m_connection.TakeSocket();
    return Common::Error();
}

}  // namespace

Common::Error AnswerConnect(std::unique_ptr<Network::StreamSocket> stream, const Platform::TokenRef& pipePeer,
                            const AnswererSettings& settings, AnsweredCaller& caller)
{
    caller = AnsweredCaller();
    if (!stream)
        return Common::Error(kSiteNoStream, ConnectorError::kGeneral, "No stream to answer on.");
    try {
        Answerer answerer(std::move(stream), pipePeer, settings);
        return answerer.Run(caller);
    } catch (const Common::Error& e) {
        caller = AnsweredCaller();
        return e;
    } catch (const std::bad_alloc&) {
        caller = AnsweredCaller();
        return Common::Error::OutOfMemory();
    }
}

namespace {

// A DWORD of the server's encryption policy; `unset` when it is missing or of another type.
bool ServerPolicyFlag(const char16_t* name, bool unset)
{
    const std::u16string key =
        Common::MessageCatalogue::StringOr(kTextServerPolicyKey, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server");
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, value).IsFailure())
        return unset;
    const uint32_t* number = boost::get<uint32_t>(&value);
    return number ? *number != 0 : unset;
}

}  // namespace

bool AnonymousSuitesAllowed()
{
    return ServerPolicyFlag(u"AllowAnonymousSuites", true);
}

bool StaticRsaSuitesAllowed()
{
    return ServerPolicyFlag(u"AllowStaticRsaSuites", false);
}

std::unique_ptr<Network::StreamSocket> PipeClientStream(std::unique_ptr<Network::Pipe> pipe, Platform::TokenRef& peer)
{
    peer.reset();
    auto* impl = dynamic_cast<Network::PipeImpl*>(pipe.get());
    if (!impl)
        return nullptr;
    peer = impl->GetPeerToken();
    Platform::Descriptor fd = impl->ReleaseDescriptor();
    if (!peer || !fd.Valid())
        return nullptr;
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

}  // namespace Connectivity
