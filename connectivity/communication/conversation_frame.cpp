#include "connectivity/communication/conversation_frame.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <cstring>

namespace Communication {

namespace {
enum : uint64_t { kSiteFrameShort = 0x00AE010500000001ull };
}

ConversationFrame ConversationFrame::Read(const Connectivity::Packet& packet)
{
    const uint8_t* p = packet.Data();
    if (!p || packet.Size() < kFrameHeaderSize)
        throw Common::Error(kSiteFrameShort, ErrorCode::kMalformedMessage,
                            "The conversation frame is shorter than its header");
    ConversationFrame frame;
    frame.number = Common::GetU64(p);
    frame.reference = Common::GetU64(p + 8);
    std::memcpy(frame.conversationId, p + 16, kFrameIdSize);
    frame.conversationId[kFrameIdSize - 1] = 0;
    frame.kind = Common::GetU32(p + 16 + kFrameIdSize);
    frame.payload = p + kFrameHeaderSize;
    frame.payloadSize = packet.Size() - kFrameHeaderSize;
    return frame;
}

FramePacket::FramePacket(uint64_t number, uint64_t reference, const Common::GUID& id, uint32_t kind,
                         const Connectivity::Packet* payload)
{
    uint8_t* p = m_header;
    Common::SetU64(p, number);
    Common::SetU64(p + 8, reference);
    char text[Common::Guid::kBufferSize];
    Common::Guid::Format(text, id);
    std::memcpy(p + 16, text, kFrameIdSize);
    Common::SetU32(p + 16 + kFrameIdSize, kind);
    Add(m_header, sizeof m_header);
    if (payload)
        AddPieces(*payload);
}

}  // namespace Communication
