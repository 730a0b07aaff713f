#include "network/handle_passing.h"

#include "common/bytes.h"
#include "common/trace.h"
#include "network/network_error.h"
#include "platform/system_error.h"
#include "platform/thread_id.h"

namespace Network {

namespace {

// The four bytes that carry a handle: 0 with the descriptor attached.
const uint32_t kHandleAttached = 0;
const uint64_t kNoSocket = ~0ull;
// The one byte of an identity message.
const uint8_t kIdentityFormVersion = 1;

}  // namespace

void SendHandle(Pipe& pipe, int descriptor)
{
    if (descriptor < 0)
        ThrowError(0x5300101, ErrorCode::kSendHandle, "There is no handle to send.", Platform::kErrorInvalidHandle);
    uint8_t word[4];
    Common::SetU32(word, kHandleAttached);
    if (!pipe.WriteWithDescriptor(word, sizeof word, descriptor))
        ThrowError(0x5300102, ErrorCode::kSendHandle, "The handle cannot be sent through the pipe.",
                   Platform::kErrorBrokenPipe);
}

void ReceiveHandle(Pipe& pipe, Platform::Descriptor& out, Platform::TokenRef* sender)
{
    out.Reset();
    uint8_t word[4];
    Platform::Descriptor received;
    size_t got = pipe.ReadWithDescriptor(word, sizeof word, received);
    if (got != sizeof word)
        ThrowError(0x5300201, ErrorCode::kReceiveHandle, "The handle cannot be read from the pipe.",
                   Platform::kErrorBrokenPipe);
    if (Common::GetU32(word) != kHandleAttached || !received.Valid())
        ThrowError(0x5300202, ErrorCode::kReceiveHandle, "The peer sent no handle.", Platform::kErrorInvalidHandle);
    if (sender && !(*sender = pipe.GetPeerToken()))
        ThrowError(0x5300203, ErrorCode::kReceiveHandle, "The sender of the handle is unknown.",
                   Platform::kErrorAccessDenied);
    out = std::move(received);
}

void SendIdentity(Pipe& pipe, const Platform::Token& token)
{
    uint8_t message[5];
    Common::SetU32(message, 1);
    message[4] = kIdentityFormVersion;
    Platform::PeerCredentials claim;
    claim.pid = Platform::CurrentProcessId();
    claim.uid = token.uid;
    claim.gid = token.gid;
    if (!pipe.WriteWithCredentials(message, sizeof message, claim)) {
        Common::Error e = MakeError(0x5300501, ErrorCode::kSendHandle, "The identity cannot be presented to the peer.",
                                    Platform::kErrorAccessDenied);
        e.SetParameter("uid", static_cast<int64_t>(token.uid));
        e.SetParameter("gid", static_cast<int64_t>(token.gid));
        throw e;
    }
}

Platform::TokenRef ReceiveIdentity(Pipe& pipe)
{
    uint8_t message[5];
    Platform::PeerCredentials sender;
    if (pipe.ReadWithCredentials(message, sizeof message, sender) != sizeof message)
        ThrowError(0x5300601, ErrorCode::kReceiveHandle, "No identity the kernel vouches for came from the peer.",
                   Platform::kErrorAccessDenied);
    if (Common::GetU32(message) != 1 || message[4] != kIdentityFormVersion)
        ThrowError(0x5300602, ErrorCode::kReceiveHandle, "The peer's identity message is not of a known form.",
                   Platform::kErrorInvalidParameter);
    return Platform::CredentialsToken(sender);
}

void WriteTransferredSocket(Pipe& pipe, const std::vector<uint8_t>& state, int descriptor)
{
    uint8_t head[8];
    if (descriptor < 0) {
        Common::SetU64(head, kNoSocket);
        if (!pipe.Write(head, sizeof head))
            ThrowError(0x5300301, ErrorCode::kSendHandle, "The socket cannot be sent through the pipe.",
                       Platform::kErrorBrokenPipe);
    } else {
        Common::SetU64(head, 0);
        if (!pipe.WriteWithDescriptor(head, sizeof head, descriptor))
            ThrowError(0x5300302, ErrorCode::kSendHandle, "The socket cannot be sent through the pipe.",
                       Platform::kErrorBrokenPipe);
    }
    try {
        pipe.WriteMessage(state);
    } catch (const Common::Error& e) {
        Common::Error outer(0x5300303, ErrorCode::kSendHandle, "The socket state cannot be sent through the pipe.");
        outer.SetCause(e);
        throw outer;
    }
}

void WriteTransferredSocket(Pipe& pipe, StreamSocket& socket)
{
    std::vector<uint8_t> state;
    std::unique_ptr<SocketDescriptor> descriptor;
    socket.Serialize(state, descriptor);
    WriteTransferredSocket(pipe, state, descriptor ? descriptor->Get() : -1);
}

void ReadTransferredSocket(Pipe& pipe, TransferredSocket& out)
{
    out = TransferredSocket();
    uint8_t head[8];
    Platform::Descriptor received;
    if (pipe.ReadWithDescriptor(head, sizeof head, received) != sizeof head)
        ThrowError(0x5300401, ErrorCode::kReceiveHandle, "The transferred socket cannot be read from the pipe.",
                   Platform::kErrorBrokenPipe);
    if (Common::GetU64(head) == kNoSocket)
        ThrowError(0x5300402, ErrorCode::kReceiveHandle, "The peer transferred no socket.", Platform::kErrorInvalidHandle);
    if (!received.Valid())
        ThrowError(0x5300403, ErrorCode::kReceiveHandle, "The transferred socket came without its descriptor.",
                   Platform::kErrorInvalidHandle);
    if (!Platform::IsSocket(received.Get()))
        ThrowError(0x5300404, ErrorCode::kReceiveHandle, "The transferred descriptor is not a socket.",
                   Platform::kErrorInvalidHandle);
    out.sender = pipe.GetPeerToken();
    pipe.ReadMessage(out.state);
    out.descriptor.reset(new SocketDescriptor(std::move(received)));
}

}  // namespace Network
