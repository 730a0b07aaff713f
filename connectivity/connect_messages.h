#pragma once
// The bodies of the connect-time messages (docs/formats.md, "Connect-time exchange"), laid
// out and read field by field for both ends: the computer connector writes requests and
// reads answers, the acceptor reads requests and writes answers. Every reader checks each
// length against what the body holds and refuses the body (false) when it does not fit.
#include "connectivity/message_connection.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Connectivity {

// Statuses of a connect answer.
enum : uint8_t {
    kConnectAccepted = 0,
    kConnectContinue = 1,      // the token is the server's next authentication token
    kConnectFailed = 2,        // any value but 0, 1, 3 and 4 means this
    kConnectRestartSsl = 3,    // accepted; the client restarts its SSL handshake
    kConnectNotRunning = 4,    // the requested service is not running
    // Refused, and the refusal is of the client certificate the request logs on with: a
    // client of ours says so rather than asking for other credentials; any other client
    // reads it as status 2.
    kConnectCertificateRefused = 5,
};

// The computer query of the network browser: its magic and version.
const uint16_t kComputerQueryMagic = 0xE537;
const uint16_t kComputerQueryVersion = 2;

// {service id, chosen version}: 4 bytes per service in the connect request.
struct ServicePair {
    uint16_t service = 0;
    uint16_t version = 0;
};

struct ConnectRequest {
    bool probe = false;
    std::vector<ServicePair> pairs;
    uint16_t method = 0;
    std::vector<uint8_t> token;
};

struct ConnectAnswer {
    uint8_t status = kConnectFailed;
    std::vector<uint8_t> token;
};

// What the server says to the SSL query.
struct SslAnswer {
    bool requiresEncryption = false;
    bool hasCertificate = false;
};

// --- the connector's side ---------------------------------------------------------------

// The body of the connect request (code 0); false when it would not fit a message body.
bool WriteConnectRequest(const ConnectRequest& request, std::vector<uint8_t>& body);
// The body of a continuation (code 1): u16 token length, the token.
bool WriteContinuation(const std::vector<uint8_t>& token, std::vector<uint8_t>& body);
// The body of the computer query (code 3).
std::vector<uint8_t> WriteComputerQuery(uint16_t serviceFilter);

// An answer of code 0 or 1: u8 status, u16 token length, the token; the body must be
// exactly token length + 3 bytes.
bool ReadConnectAnswer(const uint8_t* body, size_t size, ConnectAnswer& answer);
// The SSL answer: exactly 2 bytes.
bool ReadSslAnswer(const uint8_t* body, size_t size, SslAnswer& answer);
// The options answer: exactly 2 bytes, the peer's capability word.
bool ReadOptionsWord(const uint8_t* body, size_t size, uint16_t& word);
// The computer's answer to the query: u8 flag, u16 length, the description. False when the
// flag is 0 or the length does not match the body.
bool ReadComputerAnswer(const uint8_t* body, size_t size, std::vector<uint8_t>& description);

// --- the answering side -----------------------------------------------------------------

// The connect request; false when the pair block is not a whole number of pairs or the
// lengths do not add up to the body.
bool ReadConnectRequest(const uint8_t* body, size_t size, ConnectRequest& request);
bool ReadContinuation(const uint8_t* body, size_t size, std::vector<uint8_t>& token);
// The SSL query: exactly one byte, 1 when the client requires certificate authentication.
bool ReadSslQuery(const uint8_t* body, size_t size, bool& requiresCertificate);
bool ReadComputerQuery(const uint8_t* body, size_t size, uint16_t& serviceFilter);
// An answer of code 0 or 1; false when the token would not fit.
bool WriteConnectAnswer(const ConnectAnswer& answer, std::vector<uint8_t>& body);

}  // namespace Connectivity
