#pragma once
// The connector's side of the connect-time encryption negotiation: before the connect
// request, the client and the remote agent agree whether the stream is encrypted and how
// the server's certificate is judged, and SSL is started over the stream where they agreed
// on it (docs/formats.md, "Connect-time exchange").
//
// The exchange, by what the computer is known to offer (the peer capability mask: 0x04 it
// can encrypt, 0x20 it takes part in the options exchange):
//   1. the options exchange (code 4): the client's capability word out, the peer's back;
//      refused combinations of the two ends' modes fail here;
//   2. the SSL query (code 2): one byte (1 when the client requires certificate
//      authentication) out, {requires encryption, has a certificate} back;
//   3. SSL is started with the certificate policy (certificate_policy.h), the suites and
//      the peer verification that the two ends' modes call for.
// A peer that answers neither query gets a plain stream unless the client requires
// encryption or certificate authentication.
//
// The client's certificate-authentication mode is the settings' when they give one. Left
// unset, a connection that carries a logon to another machine runs as mode 2: the peer
// must present a certificate that the policy and the caller's checks (the pins of the
// access points) accept, so that credentials never go to whoever answers at the address.
// Other connections keep the default 0. Every failure is returned as a Common::Error
// (connector_error.h); nothing is thrown. A failure leaves the connection open.
#include "common/error.h"
#include "connectivity/message_connection.h"
#include "network/network_settings.h"
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_check.h"
#include "network/ssl/ssl_stream.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Connectivity {

// Bits of the peer capability mask read here.
enum : uint32_t {
    kPeerCanEncrypt = 0x04,
    kPeerExchangesOptions = 0x20,
};

// What one negotiation starts from.
struct NegotiationInput {
    uint32_t peerMask = 0;
    // The local client half and, in the server half, what is known of the peer (at first
    // a copy of the local server options).
    Network::EncryptionOptions options;
    // What the server's certificate must name.
    std::u16string hostName;
    // The only service of the connect request, or 0xFFFF.
    uint16_t serviceId = 0xFFFF;
    // The caller presents a client certificate.
    bool certificateMode = false;
    boost::shared_ptr<Network::SSLCredentials> clientCertificate;
    // An extra certificate check for the policy (not owned; see certificate_policy.h).
    Network::CheckCertificateCallback* extraCheck = nullptr;
    // The connect request will carry a logon (a password, a ticket or a certificate).
    bool logon = false;
    // The peer is this machine: the agent pipe or a loopback address.
    bool thisMachine = false;
};

// What it ends with.
struct NegotiationOutcome {
    // The input's options with the server half the peer announced (the client half as the
    // input gave it, unset modes unset).
    Network::EncryptionOptions options;
    // The SSL stream is meant for the authentication only: the connect exchange drops it
    // afterwards unless both ends agreed to keep it (SSLStream::KeepsEncryption).
    bool authenticationOnlySsl = false;
    // The connection's stream when SSL was started (owned by the connection).
    Network::SSLClient* ssl = nullptr;
    // What the SSL client was given.
    uint32_t verification = 0;
    uint32_t cipherMode = 0;
};

Common::Error NegotiateEncryption(const NegotiationInput& input, MessageConnection& connection,
                                  NegotiationOutcome& outcome);

// The client certificate-authentication mode that a connection runs under (above).
uint32_t EffectiveCertificateAuthentication(const Network::EncryptionOptions& options, bool logon, bool thisMachine);

// The network browser's question to one computer over the same framing (code 3): true
// with the computer's description when it answered with one.
bool QueryComputer(MessageConnection& connection, uint16_t serviceFilter, std::vector<uint8_t>& description);

}  // namespace Connectivity
