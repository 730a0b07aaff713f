#pragma once
// Passing descriptors (the handles of the original platform), whole sockets and identities
// between processes over a pipe. The descriptor travels in the message itself (SCM_RIGHTS);
// the receiver learns who sent it from the pipe's peer credentials, never from a number the
// peer writes. An identity travels as credentials that the kernel checks (SCM_CREDENTIALS).
#include "network/pipe.h"
#include "network/stream_socket.h"
#include "platform/descriptor.h"
#include "platform/local_socket.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Network {

// Sends a duplicate of `descriptor` to the peer; the caller keeps its own. Throws 0x3041F
// with the system cause.
void SendHandle(Pipe& pipe, int descriptor);
// Receives a descriptor that the peer sent with SendHandle; `sender` (may be null) gets the
// identity of the peer's process. Throws 0x30420 with the system cause.
void ReceiveHandle(Pipe& pipe, Platform::Descriptor& out, Platform::TokenRef* sender = nullptr);

// Presents the identity of `token` to the peer: the one-byte pipe message 01 (its form
// version) carrying the token's user and primary group and this process's id as
// credentials. The kernel lets a process present only ids it holds, unless it may change
// its ids (CAP_SETUID, CAP_SETGID); a refused identity throws 0x3041F with
// ERROR_ACCESS_DENIED as cause, any other failure 0x3041F with the system cause.
void SendIdentity(Pipe& pipe, const Platform::Token& token);
// Takes an identity that the peer presented with SendIdentity: the user and primary group
// the kernel vouches for, the groups of the account database (Platform::CredentialsToken).
// Bytes without credentials, with two of them, another length or form version, or a pipe
// that ends first throw 0x30420.
Platform::TokenRef ReceiveIdentity(Pipe& pipe);

// What ReadTransferredSocket gives.
struct TransferredSocket {
    std::unique_ptr<SocketDescriptor> descriptor;
    std::vector<uint8_t> state;  // the serialized socket state, for DeserializeSocket
    Platform::TokenRef sender;   // the sending process's identity; null when unknown
};

// Sends a socket: eight bytes (0, with the descriptor attached) and one message with the
// serialized state. Throws 0x3041F.
void WriteTransferredSocket(Pipe& pipe, const std::vector<uint8_t>& state, int descriptor);
// Serializes `socket` (which gives up its descriptor) and sends it as above.
void WriteTransferredSocket(Pipe& pipe, StreamSocket& socket);

// Reads the eight bytes with the descriptor, then the state message. Eight bytes that
// cannot be read, all bits set (no socket), a missing descriptor or one that is not a
// socket throw 0x30420; a bad state message throws 0x30002.
void ReadTransferredSocket(Pipe& pipe, TransferredSocket& out);

}  // namespace Network
