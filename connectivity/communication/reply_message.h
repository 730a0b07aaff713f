#pragma once
// Reply messages, the same in both layout versions:
//   u64 body length B, u32 error length E, B bytes of reply body, E bytes of the call's
//   Common::Error in its serialized form.
#include "common/error.h"
#include "connectivity/communication/simple_packet.h"
#include "connectivity/packet.h"

#include <cstdint>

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

    // The error bytes.
    const Connectivity::Packet& GetErrorBytes() const { return m_error; }

private:
    uint8_t* m_header = nullptr;
    PacketImpl m_body;
    PacketImpl m_whole;
    PacketImpl m_error;
};

}  // namespace Communication
