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

// One stretch of a packet's bytes, in memory that someone else owns.
struct PacketPiece {
    const uint8_t* data;
    size_t size;
};

// The most pieces a packet is made of.
constexpr size_t kMaxPacketPieces = 4;

// A packet body handed to the writer and to receivers.
class Packet {
public:
    virtual uint64_t Size() const = 0;
    // The first body byte; valid while the packet lives.
    virtual const uint8_t* Data() const = 0;
    // The bytes as pieces, in order, for a writer that gathers them instead of asking for
    // one block: the number of pieces filled in. By default the one block of Data().
    virtual size_t Pieces(PacketPiece pieces[kMaxPacketPieces]) const;
    virtual ~Packet() = default;
};

// A packet made of pieces that it does not own: headers of the layers above in front of a
// body that stays where it is, so that no layer copies the body to put its header before
// it. The pieces must outlive the packet. Data() joins them into one block of its own on
// first use, for readers that want one (a packet of one piece is never joined).
class PiecedPacket : public Packet {
public:
    PiecedPacket() = default;
    PiecedPacket(const PiecedPacket&) = delete;
    PiecedPacket& operator=(const PiecedPacket&) = delete;

    // Appends a piece; an empty one is skipped. Past kMaxPacketPieces the last piece takes
    // in the joined bytes of the rest (a copy, which no packet of ours needs).
    void Add(const void* data, size_t size);
    // Appends the pieces of `packet`, which must outlive this packet.
    void AddPieces(const Packet& packet);
    // No pieces any more.
    void Clear();

    uint64_t Size() const override { return m_size; }
    const uint8_t* Data() const override;
    size_t Pieces(PacketPiece pieces[kMaxPacketPieces]) const override;

private:
    PacketPiece m_pieces[kMaxPacketPieces] = {};
    size_t m_count = 0;
    uint64_t m_size = 0;
    // The joined bytes, and the overflow of pieces past the last one.
    mutable std::string m_joined;
    mutable bool m_isJoined = false;
    std::string m_overflow;
};

// A body that owns a copy of its bytes, for a body that must outlive the bytes it came from.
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
// A buffer that held a larger body is let go of once the body was delivered, so that channels
// that each received one large packet do not keep its memory while they wait for the next.
constexpr size_t kKeptBodyBuffer = 1u << 20;

// The body of the packet that the packet reader of this thread delivers now: the reader's
// own buffer, which nobody reads after the delivery (the next packet is read over it), and
// a spare byte behind it. The receiver that reads a stretch of the body last within the
// delivery may let its parse work in that stretch instead of in a copy, lending the byte
// behind the stretch (xml_parser::parse_in_place gives it back). Null for a stretch
// anywhere else, or one whose bytes and the byte behind them are not wholly inside the
// body and its spare byte.
uint8_t* WritableDeliveredBytes(const void* data, uint64_t size);

// Makes the `length` bytes at `body` and one spare byte behind them the body delivered on
// this thread while the scope lasts (the packet reader).
class DeliveryScope {
public:
    DeliveryScope(uint8_t* body, uint64_t length);
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    uint8_t* m_outerBody;
    uint64_t m_outerLength;
};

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
