#include "connectivity/packet_assembly.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define AGENT_POISON_BODIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AGENT_POISON_BODIES 1
#endif
#endif
#ifdef AGENT_POISON_BODIES
#include <sanitizer/asan_interface.h>
#endif

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteHeaderRefused = 0x00AF010100000001ull,
    kSiteBodyTooLarge = 0x00AF010100000002ull,
};

// Under AddressSanitizer, the bytes of a storage that nobody may read: all of a kept
// buffer, and what lies behind the bytes an assembly holds for bodies.
void Poison(const BodyStorage& s, size_t from)
{
#ifdef AGENT_POISON_BODIES
    if (s.data && from < s.capacity)
        ASAN_POISON_MEMORY_REGION(s.data.get() + from, s.capacity - from);
#else
    (void)s;
    (void)from;
#endif
}

void Unpoison(const BodyStorage& s, size_t bytes)
{
#ifdef AGENT_POISON_BODIES
    if (s.data)
        ASAN_UNPOISON_MEMORY_REGION(s.data.get(), std::min(bytes, s.capacity));
#else
    (void)s;
    (void)bytes;
#endif
}

}  // namespace

BodyStorage BodyStorage::Make(size_t bytes)
{
    BodyStorage s;
    s.data.reset(new uint8_t[bytes]);  // default-initialised: not cleared
    s.capacity = bytes;
    return s;
}

BodyBufferPool::BodyBufferPool(size_t maxBuffers, size_t maxBytes, size_t smallest, size_t largest)
    : m_maxBuffers(maxBuffers), m_maxBytes(maxBytes), m_smallest(smallest), m_largest(largest)
{
}

BodyStorage BodyBufferPool::Take(size_t least, size_t wanted)
{
    wanted = std::max(least, wanted);
    if (least >= m_smallest) {
        std::lock_guard<std::mutex> g(m_lock);
        size_t best = m_kept.size();
        for (size_t i = 0; i < m_kept.size(); ++i) {
            const size_t c = m_kept[i].capacity;
            if (c >= wanted && c / 4 <= wanted && (best == m_kept.size() || c < m_kept[best].capacity))
                best = i;
        }
        if (best == m_kept.size()) {
            for (size_t i = 0; i < m_kept.size(); ++i) {
                const size_t c = m_kept[i].capacity;
                if (c >= least && c < wanted && (best == m_kept.size() || c > m_kept[best].capacity))
                    best = i;
            }
        }
        if (best != m_kept.size()) {
            BodyStorage taken = std::move(m_kept[best]);
            m_kept[best] = std::move(m_kept.back());
            m_kept.pop_back();
            m_bytes -= taken.capacity;
            Unpoison(taken, least);
            return taken;
        }
    }
    return BodyStorage::Make(least);
}

void BodyBufferPool::GiveBack(BodyStorage& storage)
{
    BodyStorage back = std::move(storage);
    storage.capacity = 0;
    if (!back.data || back.capacity < m_smallest || back.capacity > m_largest)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_kept.size() >= m_maxBuffers || back.capacity > m_maxBytes - std::min(m_maxBytes, m_bytes))
        return;  // freed once the lock is let go
    try {
        m_kept.reserve(m_maxBuffers);
    } catch (const std::bad_alloc&) {
        return;
    }
    Poison(back, 0);
    m_bytes += back.capacity;
    m_kept.push_back(std::move(back));
}

void BodyBufferPool::Clear()
{
    std::vector<BodyStorage> kept;
    {
        std::lock_guard<std::mutex> g(m_lock);
        kept.swap(m_kept);
        m_bytes = 0;
    }
}

size_t BodyBufferPool::Buffers() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_kept.size();
}

size_t BodyBufferPool::Bytes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bytes;
}

BodyBufferPool& ProcessBodyBufferPool()
{
    // Never destroyed: assemblies may go back to it while the process's statics go.
    static BodyBufferPool* pool = new BodyBufferPool(8, 2u << 20, 16u << 10, kKeptBodyBuffer);
    return *pool;
}

void BodyBuffer::Resize(size_t bytes, size_t keep, size_t wanted)
{
    if (m_storage.capacity < bytes) {
        // What the old storage held beyond `keep` is of no use: only that moves.
        BodyStorage grown = ProcessBodyBufferPool().Take(bytes, std::max(bytes, wanted));
        if (keep)
            std::memcpy(grown.data.get(), m_storage.data.get(), std::min(keep, m_held));
        ProcessBodyBufferPool().GiveBack(m_storage);
        m_storage = std::move(grown);
    }
    Poison(m_storage, bytes);
    Unpoison(m_storage, bytes);
    m_held = bytes;
}

void BodyBuffer::Drop()
{
    ProcessBodyBufferPool().GiveBack(m_storage);
    m_held = 0;
}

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

PacketAssembly::~PacketAssembly() = default;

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
    while (m_body.Size() < m_received + take) {
        size_t target = BodyBufferTarget(m_body.Size(), m_received, length);
        if (target >= length)
            target = length + 1;
        else
            target = std::max(target, std::min(length, m_received + take));
        if (!completes && !ChargeBuffer(target))
            return 0;
        GrowBody(target);
    }
    std::memcpy(m_body.Data() + m_received, data, take);
    m_received += take;
    if (completes)
        Complete();
    else
        ChargeBuffer(m_body.Size());  // a kept buffer, charged once its body is unfinished
    return take;
}

void PacketAssembly::GrowBody(size_t bytes)
{
    // Exactly what is asked for is held, so that what the buffer holds is what is charged.
    m_body.Resize(bytes, m_received, std::max(bytes, static_cast<size_t>(m_length) + 1));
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
    // The spare byte behind the body, for a parse that borrows it (DeliveryScope); cleared,
    // since it held a byte of an earlier body.
    if (m_body.Size() < m_length + 1)
        GrowBody(static_cast<size_t>(m_length) + 1);
    m_body.Data()[m_length] = 0;
    m_charge.Release();
    m_state = kComplete;
}

void PacketAssembly::Refuse(const Common::Error& why)
{
    m_refusal = why;
    m_state = kRefused;
    // Nothing more is taken: nothing needs the buffer.
    m_body.Drop();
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
    if (m_body.Size() > kKeptBodyBuffer)
        m_body.Drop();
}

}  // namespace Connectivity
