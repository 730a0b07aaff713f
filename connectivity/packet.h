#pragma once
// Framed packets: the unit in which two processes exchange bytes once a connection is set up.
//
// On the wire (little-endian, no padding):
//   u32 connectivity version (2), u16 signature (0x5F3B), u8 packet type, u64 packet field
//   -- these 15 bytes are the header --, u64 body length, then the body.
// The packet field means, by type: the request's identifier (Request, Notification,
// ClientInformation), the identifier of the request answered (Reply) or of a request whose
// reply will never be read (Abandon).
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Connectivity {

enum PacketType : uint8_t {
    kPacketRequest = 1,
    kPacketNotification = 2,
    kPacketReply = 3,
    kPacketAbandon = 4,
    kPacketClientInformation = 5,
};

constexpr uint32_t kConnectivityVersion = 2;
constexpr uint16_t kPacketSignature = 0x5F3B;
constexpr size_t kPacketHeaderSize = 15;
// The header and the body length.
constexpr size_t kPacketPrefixSize = kPacketHeaderSize + 8;

// A packet body handed to the writer and to receivers.
class Packet {
public:
    virtual uint64_t Size() const = 0;
    // The first body byte; valid while the packet lives.
    virtual const uint8_t* Data() const = 0;
    virtual ~Packet() = default;
};

// A body that owns a copy of its bytes; received replies outlive the read buffer this way.
class PacketData : public Packet {
public:
    PacketData() = default;
    PacketData(const void* data, size_t size) : m_bytes(static_cast<const char*>(data), size) {}
    uint64_t Size() const override { return m_bytes.size(); }
    const uint8_t* Data() const override { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }

private:
    std::string m_bytes;
};

// A view on bytes owned by someone else, for the duration of one call.
class PacketDataProxy : public Packet {
public:
    PacketDataProxy(const void* data, uint64_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    const uint8_t* Data() const override { return m_data; }

private:
    const uint8_t* m_data;
    uint64_t m_size;
};

// The 15-byte header.
struct PacketHeader {
    uint32_t version = kConnectivityVersion;
    uint16_t signature = kPacketSignature;
    uint8_t type = 0;
    uint64_t field = 0;

    void Write(uint8_t out[kPacketHeaderSize]) const;
    static PacketHeader Read(const uint8_t in[kPacketHeaderSize]);
};

// Texts of a refused header.
extern const char kWrongSignatureText[];
extern const char kWrongVersionText[];

// Why a received header may not be accepted: null when it may, else the text of the refusal.
// A version-1 header is always reported as a version mismatch.
const char* PacketHeaderRefusal(const uint8_t header[kPacketHeaderSize]);

// Packet identifiers come from a signed 32-bit counter per connection, sign-extended:
// 1, 2, ... 0x7FFFFFFF, then 0xFFFFFFFF80000000 on.
inline uint64_t PacketIdFromCounter(uint32_t counter)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(counter)));
}

// The largest body a connection accepts. A peer that announces more is cut off before
// anything is allocated for it. The value is read when a connection is made.
constexpr uint64_t kDefaultMaxPacketBodySize = 64ull << 20;
// 0 restores the default.
void SetMaxPacketBodySize(uint64_t bytes);
uint64_t GetMaxPacketBodySize();
// The reader's body buffer grows with what arrives, in steps that double from this one,
// never beyond the announced length.
constexpr size_t kFirstBodyStep = 64u << 10;

// What a packet processor reports to its connection.
class PacketHandler {
public:
    virtual ~PacketHandler() = default;
    // One received packet; `field` points into the header, `body` into the read buffer (both
    // valid for the call only).
    virtual void OnPacket(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length) = 0;
    // The connection ended without the owner asking for it (peer, transport, refused header).
    virtual void OnClosed() = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

}  // namespace Connectivity
