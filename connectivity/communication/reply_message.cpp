/*
 * Builds replies and reads them back as views for the body, the error and the whole message. One
 * form keeps the bytes in a single buffer of its own, or after ParseInPlace points into the
 * packet; the other lists header, body and error as separate pieces. Reading goes through Lay,
 * which checks both lengths before it sets a view. The error stays serialized until GetError asks
 * for it.
 */
#include "connectivity/communication/reply_message.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <vector>

namespace Communication {

namespace {
// Both refusals carry the same error code, so these numbers tell which check failed.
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
    // Room for all three parts is asked for up front, because the views below are computed from
    // the header's address after the later appends. With a 5-byte body and 20 error bytes the
    // total is 37, the body starts at 12 and the error at 17.
    Resize(kReplyHeaderSize + static_cast<size_t>(length) + errorBytes.size());
    uint8_t head[kReplyHeaderSize];
    Common::SetU64(head, length);
    Common::SetU32(head + 8, static_cast<uint32_t>(errorBytes.size()));
    uint8_t* header = Append(head, sizeof head);
    Append(body, static_cast<size_t>(length));
    Append(errorBytes.data(), errorBytes.size());
    m_body.Set(header + kReplyHeaderSize, length);
    m_error.Set(header + kReplyHeaderSize + length, errorBytes.size());
    m_whole.Set(header, Position());
}

void ReplyMessageImpl::GetError(Common::Error& error)
{
    Common::Error::Deserialize(error, m_error.Data(), static_cast<size_t>(m_error.Size()));
}

bool ReplyMessageImpl::Lay(Common::Error& result, const uint8_t* p, uint64_t length)
{
    if (length < kReplyHeaderSize || !p) {
        result = Common::Error(kSiteParseShort, ErrorCode::kMalformedMessage, "The reply is shorter than its header");
        return false;
    }
    const uint64_t bodyLength = Common::GetU64(p);
    const uint32_t errorLength = Common::GetU32(p + 8);
    const uint64_t rest = length - kReplyHeaderSize;
    // Subtracting from what is left, rather than adding the two lengths, keeps a huge body length
    // from wrapping round. For a 40-byte message rest is 28; a body of 20 leaves 8, so an error
    // length of 9 is refused. Bytes left over after the error are accepted and stay in the whole
    // view.
    if (bodyLength > rest || errorLength > rest - bodyLength) {
        result = Common::Error(kSiteParseLengths, ErrorCode::kMalformedMessage, "The reply's lengths pass its end");
        return false;
    }
    m_body.Set(p + kReplyHeaderSize, bodyLength);
    m_error.Set(p + kReplyHeaderSize + bodyLength, errorLength);
    m_whole.Set(p, length);
    result = Common::Error::NoError();
    return true;
}

void ReplyMessageImpl::Parse(Common::Error& result, const Connectivity::Packet& packet)
{
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    // Checked on the packet first, so that a refused one leaves the message as it was.
    ReplyMessageImpl check;
    if (!check.Lay(result, p, length))
        return;
    Resize(static_cast<size_t>(length));
    // The views must point into the copy, not the packet, so the layout is read again there; the
    // same bytes pass the same checks.
    Lay(result, Append(p, static_cast<size_t>(length)), length);
}

void ReplyMessageImpl::ParseInPlace(Common::Error& result, const Connectivity::Packet& packet)
{
    ReplyMessageImpl check;
    if (!check.Lay(result, packet.Data(), packet.Size()))
        return;
    Resize(0);
    Lay(result, packet.Data(), packet.Size());
}

GatheredReplyMessage::GatheredReplyMessage(const Common::Error& error, const void* body, uint64_t length)
    : m_errorBytes(Common::SerializeErrorToBuffer(error))
{
    if (!body)
        length = 0;
    Common::SetU64(m_header, length);
    Common::SetU32(m_header + 8, static_cast<uint32_t>(m_errorBytes.size()));
    m_body.Set(static_cast<const uint8_t*>(body), length);
    // The pieces point at this object's own header and error bytes and at the caller's body, in
    // wire order.
    m_whole.Add(m_header, sizeof m_header);
    m_whole.Add(body, static_cast<size_t>(length));
    m_whole.Add(m_errorBytes.data(), m_errorBytes.size());
}

void GatheredReplyMessage::GetError(Common::Error& error)
{
    // After a successful Parse the constructor's error bytes are out of date, so the parsed
    // message answers.
    if (m_parsed)
        return m_parsed->GetError(error);
    Common::Error::Deserialize(error, m_errorBytes.data(), m_errorBytes.size());
}

void GatheredReplyMessage::Parse(Common::Error& result, const Connectivity::Packet& packet)
{
    std::unique_ptr<ReplyMessageImpl> parsed(new ReplyMessageImpl());
    parsed->Parse(result, packet);
    if (result.IsFailure())
        return;
    const Connectivity::Packet& whole = parsed->GetPacket();
    const Connectivity::Packet& body = parsed->GetBody();
    m_body.Set(body.Data(), body.Size());
    m_whole.Clear();
    m_whole.Add(whole.Data(), static_cast<size_t>(whole.Size()));
    // Moving the pointer leaves the parsed message where it is, so the views set above stay valid.
    // An earlier parsed message is released here, once nothing points into it.
    m_parsed = std::move(parsed);
}

}  // namespace Communication
