#pragma once
// The local pipe opening: how a process on this machine opens a service's pipe and hands
// over the identity it calls with, before the pipe carries its connection.
//
// The opening, in order (docs/formats.md, "Local pipe opening"):
//   u32 2                 the opening value every client of an agent pipe writes first
//   pipe message of 2     the pipe version (u16), by the pipe's name (GetPipeVersionForName)
//   u8 token kind         only for a pipe version above 2: 1 system token, 2 external token
//   the token             a system token as a kernel-checked identity (SendSystemToken); an
//                         external token as its type byte and one pipe message
// Then the pipe carries the connection (a multiplexed session whose channels each carry one
// connection's framed packets). A service that refuses the session writes, in place of its
// session hello, the refusal mark and the refusal as one pipe message (a serialized error
// chain), and closes the pipe.
#include "common/error.h"
#include "connectivity/security_token.h"
#include "network/pipe.h"
#include "network/stream_socket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Connectivity {

enum TokenKind : uint8_t {
    kSystemTokenKind = 1,
    kExternalTokenKind = 2,
};

// The largest external-token message a receiver takes.
const size_t kMaxExternalTokenMessage = 64 * 1024;

// The first byte of a refusal, where a session hello would start with its type 0.
const uint8_t kSessionRefusalMark = 0xFF;
// The largest refusal message a client takes.
const size_t kMaxRefusalMessage = 64 * 1024;

// Opens the pipe (its name with or without the prefix \\.\pipe\), writes the opening with
// `token` and hands the pipe out as a stream socket. The token is always consumed. Returns
// in `result`: 0xAF0007 when the pipe cannot be opened or its name tells no pipe version
// (the cause). A refusal of the service, which only the stream's first read meets, is
// logged (0xAF0007 with the service's error as cause, level 4) and ends the stream. Failures to write the opening
// are thrown (the pipe layer's errors, 0xAF0002 for a token that cannot be sent).
void ConnectLocalPipe(Common::Error& result, const std::string& pipeName, SecurityTokenPtr token,
                      std::unique_ptr<Network::StreamSocket>& socket);

// The service's side of a refusal: writes the mark and the refusal (the service then closes
// the pipe). A peer that is gone already changes nothing; nothing is thrown.
void WriteSessionRefusal(Network::Pipe& pipe, const Common::Error& refusal);

// Writes the opening for the pipe version, as ConnectLocalPipe does once the pipe is open.
void WriteLocalPipeOpening(Network::Pipe& pipe, uint16_t pipeVersion, const SecurityToken& token);

// 2 for an external token, else 1.
uint8_t GetTokenKind(const SecurityToken& token);

// Sends the token by its kind. Throws 0xAF0002: text 910 for a token of an unknown kind or
// an external type without a transfer, 698 for an external token without inner token.
void SendToken(Network::Pipe& pipe, const SecurityToken& token);
// Fills `token` (an empty WindowsToken or an empty ExternalToken made beforehand) from the
// peer. Throws 0xAF0002: text 910 for a token of another kind or an external type without a
// transfer, the transfer's or pipe layer's error for what cannot be read.
void ReceiveToken(Network::Pipe& pipe, SecurityToken& token);

}  // namespace Connectivity
