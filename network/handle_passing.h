#pragma once
// Passing descriptors (the handles of the original platform) and whole sockets between
// processes over a pipe. The descriptor travels in the message itself (SCM_RIGHTS); the
// receiver learns who sent it from the pipe's peer credentials, never from a number the
// peer writes.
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
// peer's credentials. Throws 0x30420 with the system cause.
void ReceiveHandle(Pipe& pipe, Platform::Descriptor& out, Platform::PeerCredentials* sender = nullptr);

// What ReadTransferredSocket gives.
struct TransferredSocket {
    std::unique_ptr<SocketDescriptor> descriptor;
    std::vector<uint8_t> state;  // the serialized socket state, for DeserializeSocket
    Platform::PeerCredentials sender;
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
