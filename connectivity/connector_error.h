#pragma once
// Error codes and catalogue texts of outgoing connections to remote computers: the
// connect-time negotiation, the computer connector and the credential requests. The codes
// belong to the network transport's component (3) and to the file layer's access-denied
// code (0x40014), as the callers of the connector expect them.
#include "common/error.h"

#include <cstdint>

namespace Connectivity {

namespace ConnectorError {
enum : uint32_t {
    // The server refused the connect request, or its first answer was malformed.
    kRefused = 0x30001,
    // Any failure of the transport without a code of its own (connect, socket, credentials
    // key).
    kGeneral = 0x30002,
    // A shared session gave no channel.
    kNoChannel = 0x30003,
    // The two ends do not agree on encryption or certificate authentication.
    kEncryption = 0x30412,
    // The requested service is not running on the computer.
    kServiceNotRunning = 0x30422,
    // The request cannot be served by what is known of the computer (no address, no such
    // service, no common version, several services in open mode).
    kBadTarget = 0x30431,
    // The credential request was answered "no".
    kCredentialsRefused = 0x30436,
    // No credential request can be made (no callback is installed).
    kNoCredentialRequest = 0x30437,
    // Authentication failed.
    kAuthenticationFailed = 0x40014,
};
}

// Catalogue texts.
enum : uint32_t {
    kTextAuthenticationFailed = 1422,
    kTextCannotConnect = 1424,
    kTextSeveralProtocols = 1425,
    kTextServerLacksCertificateAuthentication = 1427,
    kTextServerLacksEncryption = 1428,
    kTextClientRequiresEncryption = 1429,
    kTextServerHasNoCertificate = 1430,
    // The computer did not take the client certificate the connection presented.
    kTextClientCertificateRefused = 1431,
    kTextNoChannel = 1432,
    kTextSocketError = 1436,
    kTextNoAddress = 1438,
    kTextNoProtocol = 1439,
    kTextServiceUnavailable = 1440,
    kTextServiceNotRunning = 1441,
    kTextVersionUnsupported = 1442,
    kTextClientLacksCertificateAuthentication = 1444,
    kTextClientLacksEncryption = 1447,
    kTextServerRefused = 1448,
};

// The trace source of the connector's lines.
const uint32_t kConnectorTraceSource = 3;

// An error with a catalogue text.
inline Common::Error ConnectorFailure(uint64_t site, uint32_t code, uint32_t text)
{
    return Common::Error::FromCatalogue(site, code, text);
}

}  // namespace Connectivity
