#pragma once
// The byte buffer that messages are built in, and the views through which their parts are
// handed to connections.
#include "connectivity/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Communication {

// An owned buffer of a fixed size with a write position.
class SimplePacket {
public:
    // Sets the size to `n` and the position to 0.
    void Resize(size_t n)
    {
        m_buffer.resize(n);
        m_position = 0;
    }
    // Copies at most the room left behind the position and advances it; returns where the
    // bytes went, or null when nothing was copied.
    uint8_t* Append(const void* bytes, size_t length)
    {
        const size_t room = m_buffer.size() - m_position;
        const size_t n = length < room ? length : room;
        if (n == 0 || !bytes)
            return nullptr;
        uint8_t* at = m_buffer.data() + m_position;
        std::memcpy(at, bytes, n);
        m_position += n;
        return at;
    }
    // The number of bytes written so far.
    size_t Position() const { return m_position; }
    // The first byte, or null while nothing is written.
    uint8_t* Data() { return m_position ? m_buffer.data() : nullptr; }
    const uint8_t* Data() const { return m_position ? m_buffer.data() : nullptr; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_position = 0;
};

// A view {pointer, size} on bytes of the message that owns it.
class PacketImpl : public Connectivity::Packet {
public:
    PacketImpl() = default;
    PacketImpl(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
    void Set(const uint8_t* data, uint64_t size)
    {
        m_data = data;
        m_size = size;
    }
    uint64_t Size() const override { return m_size; }
    const uint8_t* Data() const override { return m_data; }

private:
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
};

}  // namespace Communication
