#include "connectivity/encryption_negotiation.h"

#include "connectivity/certificate_policy.h"
#include "connectivity/connect_messages.h"
#include "connectivity/connector_error.h"

#include "common/message_catalogue.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteClientRequires = 0x0003013000000001ull,
    kSiteCertificateMode = 0x0003013000000002ull,
    kSiteServerRequires = 0x0003013000000003ull,
    kSiteServerLacks = 0x0003013000000004ull,
    kSiteServerWantsCertificate = 0x0003013000000005ull,
    kSiteClientWantsCertificate = 0x0003013000000006ull,
    kSiteNoSslAnswer = 0x0003013000000007ull,
    kSiteNoCertificateForMode = 0x0003013000000008ull,
    kSiteNoCertificateForAuth = 0x0003013000000009ull,
    kSiteNoCertificateRequired = 0x000301300000000Aull,
    kSiteSslStart = 0x000301300000000Bull,
};

void Progress(const char* line)
{
    Common::Trace::LogMessageA(Common::Trace::kDebug, kConnectorTraceSource, 0, line);
}

Common::Error Refusal(uint64_t site, uint32_t text)
{
    return ConnectorFailure(site, ConnectorError::kEncryption, text);
}

// Sends the client's capability word and reads the peer's into the server half.
void ExchangeOptions(const NegotiationInput& input, MessageConnection& connection, Network::EncryptionOptions& options)
{
    uint16_t word = 0;
    Network::EncodeCapabilityWord(options, word);
    Network::SetCapabilityCertificateMode(input.certificateMode, word);
    uint8_t body[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    NegotiationBuffer buffer;
    if (!connection.SendCoded(kMessageOptions, body, sizeof body))
        buffer.status = NegotiationBuffer::kNotSent;
    uint16_t code = 0;
    if (!connection.ReceiveMessage(code, buffer) || code != kMessageOptions)
        return;
    uint16_t peerWord = 0;
    if (!ReadOptionsWord(buffer.Body(), buffer.size, peerWord)) {
        buffer.status = NegotiationBuffer::kMalformed;
        return;
    }
    Network::DecodeCapabilityWord(peerWord, options);
}

// The refusals of the options exchange, in their order; success when none applies.
Common::Error JudgeOptions(const Network::EncryptionOptions& o)
{
    const uint32_t cE = o.ClientEncryption, pE = o.ServerEncryption;
    const uint32_t cA = o.ClientCertificateAuthentication, pA = o.ServerCertificateAuthentication;
    if (cE == 0 && pE == 2)
        return Refusal(kSiteServerRequires, kTextClientLacksEncryption);
    if (cE == 2 && pE == 0)
        return Refusal(kSiteServerLacks, kTextServerLacksEncryption);
    if (cA == 0 && pA == 2)
        return Refusal(kSiteServerWantsCertificate, kTextClientLacksCertificateAuthentication);
    if (cA == 2 && pA == 0)
        return Refusal(kSiteClientWantsCertificate, kTextServerLacksCertificateAuthentication);
    return Common::Error();
}

bool QuerySsl(MessageConnection& connection, bool requireCertificate, SslAnswer& answer)
{
    Progress("Query server for ssl options");
    const uint8_t request = requireCertificate ? 1 : 0;
    NegotiationBuffer buffer;
    if (!connection.SendCoded(kMessageSslQuery, &request, 1))
        buffer.status = NegotiationBuffer::kNotSent;
    uint16_t code = 0;
    if (!connection.ReceiveMessage(code, buffer) || code != kMessageSslQuery)
        return false;
    if (!ReadSslAnswer(buffer.Body(), buffer.size, answer)) {
        buffer.status = NegotiationBuffer::kMalformed;
        return false;
    }
    return true;
}

// The negotiation under the options of `outcome`, whose client half is the effective one.
Common::Error Negotiate(const NegotiationInput& input, MessageConnection& connection, NegotiationOutcome& outcome)
{
    Network::EncryptionOptions& options = outcome.options;
    const uint32_t f = input.peerMask;
    const bool canEncrypt = (f & kPeerCanEncrypt) != 0;
    const bool exchanges = (f & kPeerExchangesOptions) != 0;
    const uint32_t cE = options.ClientEncryption, cA = options.ClientCertificateAuthentication;

    if (!canEncrypt && cE == 2) {
        Common::Trace::LogMessage(Common::Trace::kError, kConnectorTraceSource, ConnectorError::kGeneral,
                                  Common::MessageCatalogue::String(kTextServerLacksEncryption));
        return Refusal(kSiteClientRequires, kTextClientRequiresEncryption);
    }
    if (input.certificateMode && !(canEncrypt && exchanges)) {
        Common::Error e = Refusal(kSiteCertificateMode, kTextServerLacksEncryption);
        Common::Trace::LogError(Common::Trace::kError, e);
        return e;
    }
    if (!(canEncrypt && exchanges) && cE == 0) {
        Progress("Connect to server without encryption");
        return Common::Error();
    }

    if (exchanges) {
        ExchangeOptions(input, connection, options);
        Common::Error refused = JudgeOptions(options);
        if (refused.IsFailure())
            return refused;
        if (cE == 0 && options.ServerEncryption == 1) {
            Progress("Connect to server without encryption");
            return Common::Error();
        }
    }

    SslAnswer answer;
    const bool requireCertificate = cA == 2 || (!exchanges && cE == 2);
    if (!QuerySsl(connection, requireCertificate, answer)) {
        if (cE == 2 || cA == 2)
            return Refusal(kSiteNoSslAnswer, kTextServerLacksEncryption);
        return Common::Error();
    }
    Progress(answer.requiresEncryption ? "Server requires encryption" : "Server supports encryption");
    const bool hasCertificate = answer.hasCertificate;
    if (!hasCertificate) {
        Progress("Server can't start encryption");
        if (input.certificateMode)
            return Refusal(kSiteNoCertificateForMode, kTextServerLacksEncryption);
        if (cA == 2)
            return Refusal(kSiteNoCertificateForAuth, kTextServerHasNoCertificate);
        if (!exchanges && cE == 2)
            return Refusal(kSiteNoCertificateRequired, kTextServerLacksEncryption);
    }

    // SSL that stays once the connect request is accepted, or only for the authentication.
    outcome.authenticationOnlySsl =
        !((!exchanges || options.ServerEncryption != 0) && (cE == 2 || (cE == 1 && hasCertificate)));

    boost::shared_ptr<PolicyBasedCallback> policy =
        boost::make_shared<PolicyBasedCallback>(options, input.hostName, input.serviceId);
    policy->AddCallback(input.extraCheck);
    Network::SSLParameters parameters;
    parameters.verification = 0;
    parameters.cipherMode = Network::kCipherModeAnonymous;
    parameters.cipherPreference = options.EncryptionCipherPreference;
    parameters.callback = policy;
    if (cA == 1 && hasCertificate) {
        parameters.verification = 2;
        parameters.cipherMode = Network::kCipherModeDheRsaFirst;
    }
    if (cA == 2) {
        parameters.verification = 2;
        parameters.cipherMode = Network::kCipherModeAuthenticated;
    }
    if (input.certificateMode) {
        parameters.verification = 3;
        parameters.cipherMode = Network::kCipherModeDefault;
        parameters.certificate = input.clientCertificate;
    }
    outcome.verification = parameters.verification;
    outcome.cipherMode = parameters.cipherMode;

    Progress("Start SSL");
    try {
        std::unique_ptr<Network::SSLClient> ssl = Network::StartSSLClient(parameters, connection.TakeSocket());
        outcome.ssl = ssl.get();
        connection.SetSocket(std::move(ssl));
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Common::Error::OutOfMemory();
    }
    return Common::Error();
}

}  // namespace

uint32_t EffectiveCertificateAuthentication(const Network::EncryptionOptions& options, bool logon, bool thisMachine)
{
    if (options.ClientCertificateAuthenticationSet || !logon || thisMachine)
        return options.ClientCertificateAuthentication;
    return 2;
}

Common::Error NegotiateEncryption(const NegotiationInput& input, MessageConnection& connection,
                                  NegotiationOutcome& outcome)
{
    outcome = NegotiationOutcome();
    outcome.options = input.options;
    outcome.options.ClientCertificateAuthentication =
        EffectiveCertificateAuthentication(input.options, input.logon, input.thisMachine);
    Common::Error e = Negotiate(input, connection, outcome);
    // Kept for the computer's next connection, which may carry no logon.
    outcome.options.ClientCertificateAuthentication = input.options.ClientCertificateAuthentication;
    return e;
}

bool QueryComputer(MessageConnection& connection, uint16_t serviceFilter, std::vector<uint8_t>& description)
{
    std::vector<uint8_t> body = WriteComputerQuery(serviceFilter);
    if (!connection.SendCoded(kMessageComputerQuery, body.data(), body.size()))
        return false;
    NegotiationBuffer buffer;
    uint16_t code = 0;
    if (!connection.ReceiveMessage(code, buffer) || code != kMessageComputerQuery)
        return false;
    return ReadComputerAnswer(buffer.Body(), buffer.size, description);
}

}  // namespace Connectivity
