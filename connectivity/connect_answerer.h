#pragma once
// The answering side of the connect-time exchange, as the agent's acceptor runs it for each
// client (docs/formats.md, "Connect-time exchange"): it answers the options exchange with
// its own capability word, the SSL query with {requires encryption, has a certificate} and
// then runs the SSL server, checks the services of the connect request against its table,
// authenticates the caller and says how the stream is to be handed on.
//
// Authentication methods taken:
//   0x10                        Kerberos with the keys of the settings' keytab
//                               (Network::NegotiateLogon), in as many legs as it needs;
//                               refused without a keytab
//   0x08, 0 with a token        the password logon inside SSL (Network::PasswordLogon, PAM)
//   0x20                        the client certificate of the SSL stream (judged again
//                               where the stream is handed to)
//   0x40                        the peer credentials of the agent pipe (pipe only)
// A request that does not authenticate is refused: every service served here needs it.
//
// The final answer is status 3 when the SSL stream stays (both ends agreed to keep it): the
// stream is then handed on in its SSL form and the next handshake runs where it arrives.
// Otherwise it is 0, and an SSL stream that served the authentication only is dropped to
// the plain stream beneath, as the client drops it. Every refusal is a Common::Error with
// its code and text; the client gets a failure status first where the exchange allows it.
#include "common/error.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/connect_messages.h"
#include "network/network_settings.h"
#include "network/pipe.h"
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_object.h"
#include "network/stream_socket.h"
#include "platform/token.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Connectivity {

struct AnswererSettings {
    // The server half is read: ServerEncryption, ServerCertificateAuthentication, ServerFlag.
    Network::EncryptionOptions options;
    // What the SSL server presents; none: the answer says "no certificate" and only
    // anonymous suites are served.
    boost::shared_ptr<Network::SSLCredentials> certificate;
    // Whether a client that offers only anonymous suites is answered with them (it cannot
    // tell whom it reaches, but older clients offer nothing else); false refuses its
    // handshake.
    bool allowAnonymous = true;
    // Whether a client that offers only TLS 1.2 suites of static RSA key exchange (no
    // forward secrecy) is answered; false refuses its handshake.
    bool allowStaticRsa = false;
    // When set, asked for the three above when a client sends the SSL query, starting from
    // them: a caller that never asks for SSL costs no reading of certificates or settings.
    boost::function<void(boost::shared_ptr<Network::SSLCredentials>& certificate, bool& allowAnonymous,
                         bool& allowStaticRsa)>
        readTls;
    // Services served, with their versions.
    std::map<uint16_t, ServiceEntry> services;
    // The PAM service of the password logon (empty: the default).
    std::string pamService;
    // The keytab of the Negotiate logon (empty: no Kerberos here).
    std::string kerberosKeytab;
    // Whether the service behind is there now (false: status 4).
    boost::function<bool()> serviceRunning;
    // When set, asked whether a caller that logs on with its client certificate is taken;
    // a failure refuses the request, and is the cause of the exchange's error. Unset: any
    // certificate is taken here and judged where the stream is handed to.
    boost::function<Common::Error(Network::CertificateObject& certificate)> judgeCertificate;
    // Whether a caller of this user id may be handed on (false: refused).
    boost::function<bool(uint32_t uid)> mayPresent;
    // The description of this computer for the network browser's query; none: the query
    // is answered with "no description".
    boost::function<bool(uint16_t serviceFilter, std::vector<uint8_t>& description)> describe;
    // The whole exchange ends within this time.
    uint32_t timeoutMs = 30000;
    size_t maxFrame = 64 * 1024;
};

enum class CallerIdentity {
    kUser,         // `token` says who
    kCertificate,  // the client certificate of the SSL stream says who
};

struct AnsweredCaller {
    // What to hand on: the SSL stream when it stays, else the plain stream.
    std::unique_ptr<Network::StreamSocket> stream;
    bool sslKept = false;
    bool probe = false;
    std::vector<ServicePair> pairs;
    uint32_t method = 0;
    CallerIdentity identity = CallerIdentity::kUser;
    Platform::TokenRef token;
};

// Runs the exchange on `stream`. `pipePeer` is the peer of the agent pipe when the stream
// came from it (method 0x40 is taken only then), null for TCP. On success `caller` says who
// connected and holds the stream; a probe is answered and then refused to be handed on
// (`probe` set, no stream).
Common::Error AnswerConnect(std::unique_ptr<Network::StreamSocket> stream, const Platform::TokenRef& pipePeer,
                            const AnswererSettings& settings, AnsweredCaller& caller);

// The setting "AllowAnonymousSuites" (REG_DWORD) under HKLM
// "SOFTWARE\Policies\Vornite\Encryption\Server": 0 refuses clients that offer only
// anonymous suites; unset, or any other value, answers them.
bool AnonymousSuitesAllowed();
// The setting "AllowStaticRsaSuites" (REG_DWORD) beside it: any value but 0 also answers
// clients that have only the static-RSA suites; unset or 0 refuses them.
bool StaticRsaSuitesAllowed();

// A client of the agent pipe as a stream that SSL can run over and that can be handed to
// another process, with the peer the kernel names; null when it cannot be made.
std::unique_ptr<Network::StreamSocket> PipeClientStream(std::unique_ptr<Network::Pipe> pipe, Platform::TokenRef& peer);

}  // namespace Connectivity
