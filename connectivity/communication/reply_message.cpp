#include "connectivity/communication/reply_message.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <vector>

namespace Communication {

namespace {
enum : uint64_t {
    kSiteParseShort = 0x00AE010400000011ull,
    kSiteParseLengths = 0x00AE010400000012ull,
};
}

ReplyMessageImpl::ReplyMessageImpl(const Common::Error& error, const void* body, uint64_t length)
{
    if (!body)
        length = 0;
    const std::vector<uint8_t> errorBytes = Common::SerializeErrorToBuffer(error);
    Resize(kReplyHeaderSize + static_cast<size_t>(length) + errorBytes.size());
    uint8_t head[kReplyHeaderSize];
    Common::SetU64(head, length);
    Common::SetU32(head + 8, static_cast<uint32_t>(errorBytes.size()));
    m_header = Append(head, sizeof head);
    Append(body, static_cast<size_t>(length));
    Append(errorBytes.data(), errorBytes.size());
    m_body.Set(m_header + kReplyHeaderSize, length);
    m_error.Set(m_header + kReplyHeaderSize + length, errorBytes.size());
    m_whole.Set(m_header, Position());
}

void ReplyMessageImpl::GetError(Common::Error& error)
{
    Common::Error::Deserialize(error, m_error.Data(), static_cast<size_t>(m_error.Size()));
}

void ReplyMessageImpl::Parse(Common::Error& result, const Connectivity::Packet& packet)
{
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    if (length < kReplyHeaderSize || !p) {
        result = Common::Error(kSiteParseShort, ErrorCode::kMalformedMessage, "The reply is shorter than its header");
        return;
    }
    const uint64_t bodyLength = Common::GetU64(p);
    const uint32_t errorLength = Common::GetU32(p + 8);
    const uint64_t rest = length - kReplyHeaderSize;
    if (bodyLength > rest || errorLength > rest - bodyLength) {
        result = Common::Error(kSiteParseLengths, ErrorCode::kMalformedMessage, "The reply's lengths pass its end");
        return;
    }
    Resize(static_cast<size_t>(length));
    m_header = Append(p, static_cast<size_t>(length));
    m_body.Set(m_header + kReplyHeaderSize, bodyLength);
    m_error.Set(m_header + kReplyHeaderSize + bodyLength, errorLength);
    m_whole.Set(m_header, length);
    result = Common::Error::NoError();
}

}  // namespace Communication
