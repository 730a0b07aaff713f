#include "binding/request_script.h"

#include "binding/binding_error.h"
#include "common/base64.h"
#include "connectivity/communication/message_factory.h"
#include "serialization/field_scope.h"

#include <boost/make_shared.hpp>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteBodyNotBase64 = 0x00AD012100000001ull,
    kSiteBodySizeMismatch = 0x00AD012100000002ull,
};

const char kComponentId[] = "component_id";
const char kComponentName[] = "component_name";
const char kMethodId[] = "method_id";
const char kMethodName[] = "method_name";
const char kPacketBodySize[] = "packet_body_size";
const char kPacketBody[] = "packet_body";
const char kClientVersion[] = "interface_client_version";
const char kSinceVersion[] = "interface_since_version";
const char kSelectedVersion[] = "interface_version";

void WriteUnnamedField(Serialization::Serializer& s, const char* name, uint32_t value)
{
    Serialization::SerializerFieldScope field(s, name);
    s.Write(Serialization::FieldInfo(), value);
    field.Close();
}

void ReadUnnamedField(Serialization::Deserializer& d, const char* name, uint32_t& value)
{
    Serialization::DeserializerFieldScope field(d, name);
    d.Read(Serialization::FieldInfo(), value);
    field.Close();
}

std::unique_ptr<Detail::ParametersPacket> CopyPacket(const Detail::ParametersPacket* packet)
{
    if (!packet)
        return nullptr;
    return std::unique_ptr<Detail::ParametersPacket>(new Detail::ParametersPacket(packet->Data(), packet->Size()));
}

const bool kFactoryRegistered = RegisterRequestScriptFactory();

}  // namespace

bool RegisterRequestScriptFactory()
{
    return Serialization::RegisterObjectFactory(RequestScript::kClassId,
                                                boost::make_shared<Serialization::SimpleFactory<RequestScript>>());
}

RequestScript::RequestScript() { (void)kFactoryRegistered; }

RequestScript::RequestScript(const RequestScript& other)
    : Core::Script(other),
      Request(other),
      m_descriptor(other.m_descriptor),
      m_properties(other.m_properties),
      m_parameters(CopyPacket(other.m_parameters.get()))
{
}

std::unique_ptr<RequestScript> RequestScript::FromRequest(Request& request)
{
    if (RequestScript* script = dynamic_cast<RequestScript*>(&request))
        return std::unique_ptr<RequestScript>(new RequestScript(*script));
    std::unique_ptr<RequestScript> script(new RequestScript());
    if (Detail::RequestBase* base = dynamic_cast<Detail::RequestBase*>(&request))
        Detail::CaptureRequest(*base, script->m_descriptor, script->m_properties, script->m_parameters);
    return script;
}

std::unique_ptr<Request> RequestScript::ToRequest(const Core::Script& script)
{
    if (const RequestScript* s = dynamic_cast<const RequestScript*>(&script))
        return std::unique_ptr<Request>(new RequestScript(*s));
    return nullptr;
}

std::vector<uint8_t> RequestScript::PackedRequest() const
{
    std::unique_ptr<Communication::RequestMessage> message;
    const Detail::StubPacket none(nullptr, 0);
    Detail::BuildRequestMessage(message, m_descriptor, m_properties,
                                m_parameters ? static_cast<const Connectivity::Packet&>(*m_parameters) : none);
    const Connectivity::Packet& packed = message->ConvertMessageHeaderVersion(1);
    if (!packed.Data() || packed.Size() == 0)
        return std::vector<uint8_t>();
    return std::vector<uint8_t>(packed.Data(), packed.Data() + packed.Size());
}

void RequestScript::Serialize(Serialization::Serializer& s) const
{
    const std::vector<uint8_t> packed = PackedRequest();
    WriteUnnamedField(s, kComponentId, m_descriptor.ComponentId);
    s.Write(Serialization::FieldInfo(kComponentName), m_descriptor.ComponentName);
    WriteUnnamedField(s, kMethodId, m_descriptor.MethodId);
    s.Write(Serialization::FieldInfo(kMethodName), m_descriptor.MethodName);
    s.Write(Serialization::FieldInfo(kPacketBodySize), static_cast<uint64_t>(packed.size()));
    s.Write(Serialization::FieldInfo(kPacketBody), packed.empty() ? std::string() : Common::Base64Encode(packed));
    s.Write(Serialization::FieldInfo(kClientVersion), m_descriptor.HighestVersion);
    s.Write(Serialization::FieldInfo(kSinceVersion), m_descriptor.LowestVersion);
    s.Write(Serialization::FieldInfo(kSelectedVersion), m_descriptor.SelectedVersion);
}

void RequestScript::Deserialize(Serialization::Deserializer& d)
{
    // Everything is read aside first: a record that does not load leaves the script as it was.
    Detail::MethodDescriptor descriptor;
    ReadUnnamedField(d, kComponentId, descriptor.ComponentId);
    d.Read(Serialization::FieldInfo(kComponentName), descriptor.ComponentName);
    ReadUnnamedField(d, kMethodId, descriptor.MethodId);
    d.Read(Serialization::FieldInfo(kMethodName), descriptor.MethodName);
    uint64_t size = 0;
    d.Read(Serialization::FieldInfo(kPacketBodySize), size);
    std::string text;
    d.Read(Serialization::FieldInfo(kPacketBody), text);
    d.Read(Serialization::FieldInfo(kClientVersion), descriptor.HighestVersion);
    d.Read(Serialization::FieldInfo(kSinceVersion), descriptor.LowestVersion);
    uint64_t selected = Detail::kVersionNotSelected;
    d.Read(Serialization::FieldInfo(kSelectedVersion), selected);
    Detail::SetSelectedVersion(descriptor, selected);

    Detail::ParametersMap properties;
    std::unique_ptr<Detail::ParametersPacket> parameters;
    std::vector<uint8_t> packed;
    if (!text.empty() && !Common::Base64Decode(text, packed))
        throw Common::Error(kSiteBodyNotBase64, ErrorCode::kGeneral, "The packed request of the script is not Base64");
    // The stored size must be the size of what is stored: a record that claims more or less
    // has been cut or changed.
    if (packed.size() != size)
        throw Common::Error(kSiteBodySizeMismatch, ErrorCode::kGeneral,
                            "The packed request of the script does not have its stored size");
    if (!packed.empty()) {
        std::unique_ptr<Communication::RequestMessage> message =
            Communication::CreateMessageFactory()->CreateEmptyRequest();
        Common::Error parsed;
        // A packet shorter than its header leaves the message empty; the split refuses it.
        message->Parse(parsed, Detail::StubPacket(packed.data(), packed.size()), 1);
        Detail::SplitRequestMessage(*message, properties, parameters);
    }

    m_descriptor = descriptor;
    m_properties.swap(properties);
    m_parameters = std::move(parameters);
    m_message.reset();
}

void RequestScript::SetProperty(const std::string& name, const std::u16string& value) { m_properties[name] = value; }

Communication::RequestMessage& RequestScript::GetMessage()
{
    const Detail::StubPacket none(nullptr, 0);
    std::unique_ptr<Communication::RequestMessage> message;
    Detail::BuildRequestMessage(message, m_descriptor, m_properties,
                                m_parameters ? static_cast<const Connectivity::Packet&>(*m_parameters) : none);
    m_message = std::move(message);
    return *m_message;
}

void RequestScript::ReadReply(Common::Error& result, Communication::ReplyMessage& reply)
{
    reply.GetError(result);
    if (result.Code() != Common::Error::NoError().Code())
        return;
    Detail::ReadReplyResult(result, reply, m_descriptor);
}

}  // namespace Binding
