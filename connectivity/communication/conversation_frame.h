#pragma once
// The conversation frame, the body of every packet a conversation sends:
//   u64 number, u64 reference, 37 bytes conversation GUID as text with a terminating zero,
//   u32 kind, then the payload (a request or reply message).
#include "common/guid.h"
#include "connectivity/packet.h"

#include <cstdint>

namespace Communication {

enum FrameKind : uint32_t {
    kFrameRequest = 0,
    kFrameReply = 1,
    kFrameClose = 2,
    kFrameCancel = 4,
};

constexpr size_t kFrameIdSize = 37;
constexpr size_t kFrameHeaderSize = 8 + 8 + kFrameIdSize + 4;

// A received frame; the payload points into the packet it was read from.
struct ConversationFrame {
    uint64_t number = 0;
    uint64_t reference = 0;
    char conversationId[kFrameIdSize] = {};
    uint32_t kind = 0;
    const uint8_t* payload = nullptr;
    uint64_t payloadSize = 0;

    // Throws Common::Error 0xAE0002 for a packet shorter than the frame header.
    static ConversationFrame Read(const Connectivity::Packet& packet);
};

// A frame to send: its header, then the payload's bytes where they lie (the payload must
// outlive the frame), written by the connection as pieces without being joined.
class FramePacket : public Connectivity::PiecedPacket {
public:
    FramePacket(uint64_t number, uint64_t reference, const Common::GUID& id, uint32_t kind,
                const Connectivity::Packet* payload);

private:
    uint8_t m_header[kFrameHeaderSize];
};

}  // namespace Communication
