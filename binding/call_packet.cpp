#include "binding/call_packet.h"

#include "binding/binding_error.h"
#include "common/bytes.h"
#include "common/error.h"
#include "connectivity/communication/message_factory.h"

#include <cstring>

namespace Binding {
namespace Detail {

namespace {
enum : uint64_t {
    kSiteSplitHeader = 0x00AD010200000003ull,
};
}  // namespace

const uint8_t* ReadFormatterHeader(const uint8_t* data, uint64_t length, FormatterHeader& header)
{
    if (!data || length < kFormatterHeaderSize || Common::GetU16(data) != kFormatterSignature)
        return nullptr;
    header.Signature = Common::GetU16(data);
    header.FirstVersion = Common::GetU16(data + 2);
    header.SecondVersion = Common::GetU16(data + 4);
    return data + kFormatterHeaderSize;
}

ParametersPacket::ParametersPacket(const void* data, uint64_t size)
{
    if (data && size)
        m_bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

std::vector<uint8_t> BuildCallBodyFront(const ParametersMap& properties)
{
    std::vector<uint8_t> block = Core::WritePropertiesBlock(properties);
    if (block.empty())
        block.assign(4, 0);
    std::vector<uint8_t> front;
    front.reserve(kFormatterHeaderSize + block.size());
    Common::PutU16(front, kFormatterSignature);
    Common::PutU16(front, kFormatterVersion);
    Common::PutU16(front, kFormatterVersion);
    front.insert(front.end(), block.begin(), block.end());
    return front;
}

std::vector<uint8_t> BuildCallBody(const ParametersMap& properties, const Connectivity::Packet& parameters)
{
    std::vector<uint8_t> body = BuildCallBodyFront(properties);
    const uint64_t parametersSize = parameters.Data() ? parameters.Size() : 0;
    if (parametersSize)
        Common::PutBytes(body, parameters.Data(), static_cast<size_t>(parametersSize));
    return body;
}

namespace {

Communication::RequestHeader MessageHeader(const MethodDescriptor& descriptor)
{
    Communication::RequestHeader header;
    header.componentId = descriptor.ComponentId;
    header.methodId = descriptor.MethodId;
    header.interfaceVersion = descriptor.SelectedVersion;
    return header;
}

// The call body of a request message, split behind the properties block.
const uint8_t* SplitBody(Communication::RequestMessage& message, ParametersMap& properties, uint64_t& remaining)
{
    const Connectivity::Packet& body = message.GetBody();
    FormatterHeader header;
    const uint8_t* position = ReadFormatterHeader(body.Data(), body.Size(), header);
    if (!position)
        throw Common::Error(kSiteSplitHeader, ErrorCode::kGeneral, kTextWrongFormatterVersion);
    remaining = body.Size() - kFormatterHeaderSize;
    Core::ReadPropertiesBlock(position, remaining, properties);
    return position;
}

}  // namespace

void BuildRequestMessage(std::unique_ptr<Communication::RequestMessage>& message, const MethodDescriptor& descriptor,
                         const ParametersMap& properties, const Connectivity::Packet& parameters)
{
    std::vector<uint8_t> body = BuildCallBody(properties, parameters);
    message = Communication::CreateMessageFactory()->CreateRequest(MessageHeader(descriptor), body.data(), body.size());
}

void BuildRequestMessage(std::unique_ptr<Communication::RequestMessage>& message, const MethodDescriptor& descriptor,
                         const ParametersMap& properties, std::vector<uint8_t>&& parameters)
{
    message = Communication::CreateMessageFactory()->CreateGatheredRequest(
        MessageHeader(descriptor), BuildCallBodyFront(properties), std::move(parameters));
}

void SplitRequestMessage(Communication::RequestMessage& message, ParametersMap& properties,
                         std::unique_ptr<ParametersPacket>& parameters)
{
    uint64_t remaining = 0;
    const uint8_t* position = SplitBody(message, properties, remaining);
    parameters.reset(new ParametersPacket(position, remaining));
}

void SplitRequestMessage(Communication::RequestMessage& message, ParametersMap& properties, StubPacket& parameters)
{
    uint64_t remaining = 0;
    const uint8_t* position = SplitBody(message, properties, remaining);
    parameters = StubPacket(position, remaining);
}

}  // namespace Detail
}  // namespace Binding
