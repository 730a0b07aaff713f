#include "connectivity/message_connection.h"

#include "common/bytes.h"

#include <algorithm>

namespace Connectivity {

namespace {
// Leftovers of a frame are read in pieces of this size, never in one allocation.
const size_t kSkipChunk = 512;
}  // namespace

MessageConnection::MessageConnection(std::unique_ptr<Network::StreamSocket> socket, size_t maxFrame)
    : m_socket(std::move(socket)), m_maxFrame(std::max<size_t>(maxFrame, kHeaderSize))
{
}

MessageConnection::~MessageConnection() = default;

bool MessageConnection::SendMessage(const void* data, size_t size, const void* extra, size_t extraSize)
{
    if (!m_socket)
        return false;
    const size_t total = size + (extra ? extraSize : 0);
    if (total == 0 || total > 0xFFFFFFFFu)
        return false;
    uint8_t length[4];
    Common::SetU32(length, static_cast<uint32_t>(total));
    return m_socket->WriteGather(length, sizeof length, data, size, extra, extra ? extraSize : 0);
}

bool MessageConnection::SendCoded(uint16_t code, const void* body, size_t size, const void* extra, size_t extraSize)
{
    const size_t bodySize = (body ? size : 0) + (extra ? extraSize : 0);
    if (bodySize > kMaxBody)
        return false;
    std::vector<uint8_t> message;
    message.reserve(kHeaderSize + bodySize);
    Common::PutU16(message, code);
    Common::PutU16(message, static_cast<uint16_t>(bodySize));
    if (body && size)
        Common::PutBytes(message, body, size);
    if (extra && extraSize)
        Common::PutBytes(message, extra, extraSize);
    return SendMessage(message.data(), message.size());
}

bool MessageConnection::SkipRest()
{
    uint8_t scratch[kSkipChunk];
    while (m_unread > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(m_unread, sizeof scratch));
        size_t got = m_socket->ReadAll(scratch, want, nullptr, 0, false);
        m_unread -= got;
        if (got != want)
            return false;
    }
    return true;
}

size_t MessageConnection::ReadFrame(void* buffer, size_t size, void* extra, size_t extraSize)
{
    if (!m_socket || !SkipRest())
        return 0;
    uint8_t length[4];
    if (m_socket->ReadAll(length, sizeof length, nullptr, 0, false) != sizeof length)
        return 0;
    const uint32_t frame = Common::GetU32(length);
    if (frame == 0 || frame > m_maxFrame)
        return 0;
    m_unread = frame;
    const size_t first = std::min<size_t>(frame, buffer ? size : 0);
    const size_t second = std::min<size_t>(frame - first, extra ? extraSize : 0);
    if (first + second == 0)
        return 0;
    size_t got = m_socket->ReadAll(first ? buffer : nullptr, first, second ? extra : nullptr, second, false);
    m_unread -= got;
    return got;
}

size_t MessageConnection::ReadRest(void* buffer, size_t size)
{
    if (!m_socket || !buffer)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_unread, size));
    if (want == 0)
        return 0;
    size_t got = m_socket->ReadAll(buffer, want, nullptr, 0, false);
    m_unread -= got;
    return got;
}

bool MessageConnection::ReceiveMessage(uint16_t& code, NegotiationBuffer& buffer)
{
    buffer.size = 0;
    if (!m_socket) {
        buffer.status = NegotiationBuffer::kNoConnection;
        code = 0;
        return false;
    }
    uint8_t header[kHeaderSize];
    if (ReadFrame(header, sizeof header) != sizeof header) {
        buffer.status = NegotiationBuffer::kIncomplete;
        code = 0;
        return false;
    }
    code = Common::GetU16(header);
    const uint16_t bodySize = Common::GetU16(header + 2);
    // The body must lie inside its frame: checked before anything is allocated.
    if (bodySize > m_unread) {
        buffer.status = NegotiationBuffer::kIncomplete;
        code = 0;
        return false;
    }
    if (bodySize > 0) {
        if (buffer.data.size() < bodySize)
            buffer.data.resize(bodySize);
        if (ReadRest(buffer.data.data(), bodySize) != bodySize) {
            buffer.status = NegotiationBuffer::kIncomplete;
            code = 0;
            return false;
        }
    }
    buffer.size = bodySize;
    buffer.status = NegotiationBuffer::kOk;
    return true;
}

}  // namespace Connectivity
