#pragma once
// Request messages: which component and method is called under which interface version,
// then the call body.
//
//   version 2: u32 component, u32 method, u64 interface version, body
//   version 1: u32 component, u32 method, body (read as interface version 1)
//
// A message changes between the two layouts in place: a version-1 message is kept behind
// 8 spare bytes and a version-2 header holds 8 redundant ones, so the body is never copied.
#include "common/error.h"
#include "connectivity/communication/simple_packet.h"
#include "connectivity/packet.h"

#include <cstdint>
#include <vector>

namespace Communication {

struct RequestHeader {
    uint32_t componentId = 0;
    uint32_t methodId = 0;
    uint64_t interfaceVersion = 1;
};

constexpr size_t kRequestHeaderSizeV1 = 8;
constexpr size_t kRequestHeaderSizeV2 = 16;

class RequestMessage {
public:
    virtual ~RequestMessage() = default;
    virtual uint32_t GetComponentId() = 0;
    virtual uint32_t GetMethodId() = 0;
    virtual uint64_t GetInterfaceVersion() = 0;
    // The whole message in the wanted layout (1 or 2); throws Common::Error 0xAE0006 for
    // any other. The view is valid until the next conversion or Parse.
    virtual const Connectivity::Packet& ConvertMessageHeaderVersion(uint8_t version) = 0;
    virtual const Connectivity::Packet& GetBody() = 0;
    // Reads a message of the given layout. An unknown layout gives 0xAE0006, a packet shorter
    // than its header 0xAE0002; the message is then unchanged.
    virtual void Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version) = 0;
};

// The numbers and the layout that every request message keeps.
class RequestMessageBase : public RequestMessage {
public:
    uint32_t GetComponentId() override { return m_componentId; }
    uint32_t GetMethodId() override { return m_methodId; }
    uint64_t GetInterfaceVersion() override { return m_interfaceVersion; }

    // The layout the message has now.
    uint8_t Version() const { return m_version; }

protected:
    RequestMessageBase() = default;
    explicit RequestMessageBase(const RequestHeader& header)
        : m_componentId(header.componentId), m_methodId(header.methodId), m_interfaceVersion(header.interfaceVersion)
    {
    }

    uint8_t m_version = 2;
    uint32_t m_componentId = 0;
    uint32_t m_methodId = 0;
    uint64_t m_interfaceVersion = 1;
};

class RequestMessageImpl : public RequestMessageBase, public SimplePacket {
public:
    // An empty request (version 2, numbers 0, interface version 1, no bytes).
    RequestMessageImpl();
    RequestMessageImpl(const RequestHeader& header, const void* body, uint64_t length);

    const Connectivity::Packet& ConvertMessageHeaderVersion(uint8_t version) override;
    const Connectivity::Packet& GetBody() override { return m_body; }
    void Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version) override;
    // Parse without a copy: the message is a view on the packet's bytes, which must outlive
    // it (a received packet while it is delivered). A later conversion to the other layout
    // copies the bytes first; the packet is never written.
    void ParseInPlace(Common::Error& result, const Connectivity::Packet& packet, uint8_t version);

private:
    // Reads the header fields; false with `result` set when the packet cannot be a message.
    bool ReadHeader(Common::Error& result, const Connectivity::Packet& packet, uint8_t version);

    uint8_t* m_header = nullptr;
    // Set while the message is a view on a packet of someone else (ParseInPlace).
    bool m_inPlace = false;
    PacketImpl m_body;
    PacketImpl m_whole;
};

// A request message kept in pieces: a header of its own, then the call body as two buffers
// that it took over (in front the formatter header and the properties, behind them the
// parameters as the serializer left them), so that building the message copies no
// parameter byte and the connection writes the pieces where they lie. It changes between
// the two layouts in its header alone. Parse copies the packet, as RequestMessageImpl does.
class GatheredRequestMessage : public RequestMessageBase {
public:
    GatheredRequestMessage(const RequestHeader& header, std::vector<uint8_t> front, std::vector<uint8_t> back);
    GatheredRequestMessage(const GatheredRequestMessage&) = delete;
    GatheredRequestMessage& operator=(const GatheredRequestMessage&) = delete;

    const Connectivity::Packet& ConvertMessageHeaderVersion(uint8_t version) override;
    const Connectivity::Packet& GetBody() override { return m_body; }
    void Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version) override;

private:
    // The pieces of the whole message in the current layout.
    void Lay();

    uint8_t m_header[kRequestHeaderSizeV2] = {};
    std::vector<uint8_t> m_front;
    std::vector<uint8_t> m_back;
    Connectivity::PiecedPacket m_body;
    Connectivity::PiecedPacket m_whole;
};

}  // namespace Communication
