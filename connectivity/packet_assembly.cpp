#include "connectivity/packet_assembly.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteHeaderRefused = 0x00AF010100000001ull,
    kSiteBodyTooLarge = 0x00AF010100000002ull,
};

}  // namespace

size_t BodyBufferTarget(size_t current, size_t received, size_t length)
{
    if (current >= length)
        return length;
    size_t step = std::max(kFirstBodyStep, received > SIZE_MAX / 2 ? SIZE_MAX : 2 * received);
    return std::max(current, std::min(step, length));
}

Common::Error HeaderRefusedError(const char* refusal)
{
    return Common::Error(kSiteHeaderRefused, ErrorCode::kGeneral, refusal);
}

Common::Error BodyTooLargeError(uint64_t announced, uint64_t limit)
{
    // Refused before anything is allocated: the peer does not choose our memory use.
    Common::Error error(kSiteBodyTooLarge, ErrorCode::kGeneral, "Packet body too large!");
    error.SetParameter("length", static_cast<int64_t>(announced > INT64_MAX ? INT64_MAX : announced));
    error.SetParameter("limit", static_cast<int64_t>(limit));
    return error;
}

Common::Error BodyOverBudgetError(uint64_t announced, const BodyBudget& budget)
{
    Common::Error error = BodyTooLargeError(announced, budget.Limit());
    error.SetParameter("budget", std::u16string(budget.Name()));
    const uint64_t held = budget.Held();
    error.SetParameter("held", static_cast<int64_t>(held > INT64_MAX ? INT64_MAX : held));
    if (const uint32_t share = budget.SharePercent())
        error.SetParameter("share", static_cast<int64_t>(share));
    return error;
}

PacketAssembly::PacketAssembly(uint64_t maxBodySize, const boost::shared_ptr<BodyBudget>& budget)
    : m_maxBodySize(maxBodySize), m_charge(budget)
{
}

size_t PacketAssembly::Take(const uint8_t* data, size_t size)
{
    size_t taken = 0;
    if (m_state == kAssembling && m_prefixHave < kPacketPrefixSize)
        taken += TakePrefix(data, size);
    if (m_state == kAssembling && m_prefixHave == kPacketPrefixSize)
        taken += TakeBody(data + taken, size - taken);
    return taken;
}

size_t PacketAssembly::TakePrefix(const uint8_t* data, size_t size)
{
    // The header is judged as soon as it is there, before its body length.
    const size_t stop = m_prefixHave < kPacketHeaderSize ? kPacketHeaderSize : kPacketPrefixSize;
    size_t take = std::min(size, stop - m_prefixHave);
    std::memcpy(m_prefix + m_prefixHave, data, take);
    m_prefixHave += take;
    if (m_prefixHave == kPacketHeaderSize) {
        if (const char* refusal = PacketHeaderRefusal(m_prefix)) {
            Refuse(HeaderRefusedError(refusal));
            return take;
        }
        size_t more = std::min(size - take, kPacketPrefixSize - kPacketHeaderSize);
        std::memcpy(m_prefix + m_prefixHave, data + take, more);
        m_prefixHave += more;
        take += more;
    }
    if (m_prefixHave < kPacketPrefixSize)
        return take;
    m_length = Common::GetU64(m_prefix + kPacketHeaderSize);
    if (m_length > m_maxBodySize) {
        Refuse(BodyTooLargeError(m_length, m_maxBodySize));
        return take;
    }
    m_received = 0;
    if (m_length == 0)
        Complete();
    return take;
}

size_t PacketAssembly::TakeBody(const uint8_t* data, size_t size)
{
    const size_t length = static_cast<size_t>(m_length);
    const size_t take = std::min(size, length - m_received);
    if (take == 0)
        return 0;
    const bool completes = m_received + take == length;
    // Grown in the reader's steps until the bytes fit; the step that takes the whole body
    // takes its spare byte too. Only a body that stays unfinished is charged for it.
    while (m_body.capacity() < m_received + take) {
        size_t target = BodyBufferTarget(m_body.capacity(), m_received, length);
        if (target >= length)
            target = length + 1;
        else
            target = std::max(target, std::min(length, m_received + take));
        if (!completes && !ChargeBuffer(target))
            return 0;
        GrowBody(target);
    }
    std::memcpy(m_body.data() + m_received, data, take);
    m_received += take;
    if (completes)
        Complete();
    else
        ChargeBuffer(m_body.capacity());  // a kept buffer, charged once its body is unfinished
    return take;
}

void PacketAssembly::GrowBody(size_t bytes)
{
    // Exactly what is asked for, so that what the buffer holds is what is charged.
    m_body.reserve(bytes);
    if (m_body.size() < bytes)
        m_body.resize(bytes);
}

bool PacketAssembly::ChargeBuffer(size_t bytes)
{
    if (const BodyBudget* refused = m_charge.Hold(bytes)) {
        Refuse(BodyOverBudgetError(m_length, *refused));
        return false;
    }
    return true;
}

void PacketAssembly::Complete()
{
    // The spare byte behind the body, for a parse that borrows it (DeliveryScope).
    if (m_body.size() < m_length + 1)
        GrowBody(static_cast<size_t>(m_length) + 1);
    m_charge.Release();
    m_state = kComplete;
}

void PacketAssembly::Refuse(const Common::Error& why)
{
    m_refusal = why;
    m_state = kRefused;
    // Nothing more is taken: nothing needs the buffer.
    std::vector<uint8_t>().swap(m_body);
    m_charge.Release();
}

void PacketAssembly::Abandon(const Common::Error& why) { Refuse(why); }

void PacketAssembly::Next()
{
    if (m_state != kComplete)
        return;
    m_state = kAssembling;
    m_prefixHave = 0;
    m_length = 0;
    m_received = 0;
    if (m_body.capacity() > kKeptBodyBuffer)
        std::vector<uint8_t>().swap(m_body);
}

}  // namespace Connectivity
