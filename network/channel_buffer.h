#pragma once
// Buffers of received channel data and the allocators a session takes them from: the
// shared default allocator, and a pooled one that keeps released blocks for reuse up to a
// limit in bytes.
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Network {

class ChannelBuffer {
public:
    explicit ChannelBuffer(size_t capacity) : m_data(new uint8_t[capacity]), m_capacity(capacity) {}
    ChannelBuffer(const ChannelBuffer&) = delete;
    ChannelBuffer& operator=(const ChannelBuffer&) = delete;

    uint8_t* Data() { return m_data.get(); }
    size_t Capacity() const { return m_capacity; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity;
};

class ChannelBufferAllocator {
public:
    // The size of the blocks a session asks for.
    static constexpr size_t kBlockSize = 16384;

    virtual ~ChannelBufferAllocator() = default;
    // A buffer of at least `size` bytes, or null when no memory can be had. The buffer goes
    // back to its allocator when its last holder drops it (also after the allocator itself
    // was dropped).
    virtual boost::shared_ptr<ChannelBuffer> Allocate(size_t size) = 0;
};

// Keeps blocks of kBlockSize that come back, as long as what it keeps stays within its limit;
// the rest is freed. Larger buffers are never kept.
class PooledBufferAllocator : public ChannelBufferAllocator {
public:
    // The bytes kept for reuse now, and the limit they never pass.
    virtual size_t PooledBytes() const = 0;
    virtual size_t Limit() const = 0;
};

// The process-wide default allocator: plain allocation, nothing kept.
boost::shared_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator();
boost::shared_ptr<PooledBufferAllocator> CreatePooledBufferAllocator(size_t limitBytes);

}  // namespace Network
