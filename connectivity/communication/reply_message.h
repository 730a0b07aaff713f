#pragma once
// Reply messages, the same in both layout versions:
//   u64 body length B, u32 error length E, B bytes of reply body, E bytes of the call's
//   Common::Error in its serialized form.
#include "common/error.h"
#include "connectivity/communication/simple_packet.h"
#include "connectivity/packet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Communication {

constexpr size_t kReplyHeaderSize = 12;

class ReplyMessage {
public:
    virtual ~ReplyMessage() = default;
    // The call's error read back from the error bytes.
    virtual void GetError(Common::Error& error) = 0;
    // The whole message.
    virtual const Connectivity::Packet& GetPacket() = 0;
    virtual const Connectivity::Packet& GetBody() = 0;
    // A packet shorter than 12 bytes or whose lengths point past its end gives 0xAE0002 and
    // leaves the message unchanged.
    virtual void Parse(Common::Error& result, const Connectivity::Packet& packet) = 0;
};

class ReplyMessageImpl : public ReplyMessage, public SimplePacket {
public:
    // An empty reply, to be filled by Parse.
    ReplyMessageImpl() = default;
    ReplyMessageImpl(const Common::Error& error, const void* body, uint64_t length);

    void GetError(Common::Error& error) override;
    const Connectivity::Packet& GetPacket() override { return m_whole; }
    const Connectivity::Packet& GetBody() override { return m_body; }
    void Parse(Common::Error& result, const Connectivity::Packet& packet) override;
    // Parse without a copy: the message is a view on the packet's bytes, which must outlive
    // it (a received packet while it is delivered).
    void ParseInPlace(Common::Error& result, const Connectivity::Packet& packet);

    // The error bytes.
    const Connectivity::Packet& GetErrorBytes() const { return m_error; }

private:
    // The three views over the message at `p`; false with `result` set when its lengths do
    // not fit.
    bool Lay(Common::Error& result, const uint8_t* p, uint64_t length);

    PacketImpl m_body;
    PacketImpl m_whole;
    PacketImpl m_error;
};

// A reply that refers to its body instead of copying it: its own header and error bytes
// around the caller's body, written by the connection as pieces. The body must outlive the
// reply (a reply made and sent inside the completion that holds the body). Parse copies
// the packet.
class GatheredReplyMessage : public ReplyMessage {
public:
    GatheredReplyMessage(const Common::Error& error, const void* body, uint64_t length);
    GatheredReplyMessage(const GatheredReplyMessage&) = delete;
    GatheredReplyMessage& operator=(const GatheredReplyMessage&) = delete;

    void GetError(Common::Error& error) override;
    const Connectivity::Packet& GetPacket() override { return m_whole; }
    const Connectivity::Packet& GetBody() override { return m_body; }
    void Parse(Common::Error& result, const Connectivity::Packet& packet) override;

private:
    uint8_t m_header[kReplyHeaderSize] = {};
    std::vector<uint8_t> m_errorBytes;
    PacketImpl m_body;
    Connectivity::PiecedPacket m_whole;
    // What Parse read, and the message over it.
    std::unique_ptr<ReplyMessageImpl> m_parsed;
};

}  // namespace Communication
