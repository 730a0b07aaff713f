#pragma once
// Call packets: the body of a request message (the call body) and of a reply message.
//
// Call body (little-endian):
//   u16 formatter signature 0x4B6C, u16 1, u16 1   -- the formatter header
//   u32 N, N bytes of properties packet            -- the properties block
//   the parameters packet (may be empty)
// The parameters packet is an XML packet (flags 2) with one field
// "request_<Component>_<Method>" holding one field per argument that the request carries.
// The reply body is an XML packet with one field "reply_<Component>_<Method>" holding
// "result" (the method's Common::Error) and, only when that is success, the out-arguments.
#include "binding/method_descriptor.h"
#include "binding/properties_block.h"
#include "connectivity/communication/request_message.h"
#include "connectivity/packet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Binding {
namespace Detail {

typedef Core::ParametersMap ParametersMap;

constexpr uint16_t kFormatterSignature = 0x4B6C;
constexpr uint16_t kFormatterVersion = 1;
constexpr size_t kFormatterHeaderSize = 6;

// The XML packet flags of every call packet.
constexpr uint32_t kCallPacketFlags = 2;

struct FormatterHeader {
    uint16_t Signature = kFormatterSignature;
    uint16_t FirstVersion = kFormatterVersion;
    uint16_t SecondVersion = kFormatterVersion;

    // Both version words are 1, as whoever serves a call requires.
    bool IsCurrentVersion() const { return FirstVersion == kFormatterVersion && SecondVersion == kFormatterVersion; }
};

// The first byte behind the header, or null (the header untouched) when fewer than 6
// bytes are given or the signature is not 0x4B6C. Only the signature is checked here.
const uint8_t* ReadFormatterHeader(const uint8_t* data, uint64_t length, FormatterHeader& header);

// A view on bytes owned by someone else.
class StubPacket : public Connectivity::Packet {
public:
    StubPacket(const void* data, uint64_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    const uint8_t* Data() const override { return m_data; }

private:
    const uint8_t* m_data;
    uint64_t m_size;
};

// A packet that owns a copy of its bytes; 0 bytes report size 0 and a null pointer.
class ParametersPacket : public Connectivity::Packet {
public:
    ParametersPacket() = default;
    ParametersPacket(const void* data, uint64_t size);
    uint64_t Size() const override { return m_bytes.size(); }
    const uint8_t* Data() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
};

// The call body of the descriptor, properties and parameters: the header, the properties
// block (a block that cannot be written is a zero length, so that the parameters keep their
// place), then the parameter bytes.
std::vector<uint8_t> BuildCallBody(const ParametersMap& properties, const Connectivity::Packet& parameters);

// The front of that call body: the header and the properties block.
std::vector<uint8_t> BuildCallBodyFront(const ParametersMap& properties);

// A request message {component, method, selected version} carrying that call body.
void BuildRequestMessage(std::unique_ptr<Communication::RequestMessage>& message, const MethodDescriptor& descriptor,
                         const ParametersMap& properties, const Connectivity::Packet& parameters);
// The same over parameter bytes that the message takes over: they are neither copied into
// the message nor joined with its header when it is written.
void BuildRequestMessage(std::unique_ptr<Communication::RequestMessage>& message, const MethodDescriptor& descriptor,
                         const ParametersMap& properties, std::vector<uint8_t>&& parameters);

// Takes a request message apart: the properties block is read into `properties` (a block
// that does not read is not reported) and the rest of the body becomes a new parameters
// packet in place of `parameters`. A body without a valid formatter header throws
// Common::Error 0xAD0001 "Wrong formatter version.".
void SplitRequestMessage(Communication::RequestMessage& message, ParametersMap& properties,
                         std::unique_ptr<ParametersPacket>& parameters);
// The same without a copy: `parameters` becomes a view on the message's body, valid while
// the message is neither changed nor gone.
void SplitRequestMessage(Communication::RequestMessage& message, ParametersMap& properties,
                         StubPacket& parameters);

}  // namespace Detail
}  // namespace Binding
