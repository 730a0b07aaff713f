#include "binding/request.h"

#include "binding/binding_error.h"
#include "common/installed_hook.h"
#include "common/trace.h"
#include "connectivity/packet.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <limits>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteReplyTooLarge = 0x00AD010400000001ull,
};

Common::InstalledHook<OperationalContextHook> g_contextHook;

// The calling thread's context parameters, or nothing.
void ReadOperationalContext(Core::ParametersMap& properties)
{
    OperationalContextHook hook = g_contextHook.Get();
    if (!hook)
        return;
    Core::ParametersMap parameters;
    try {
        if (hook(parameters))
            properties.swap(parameters);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
}

// A deserializer over a reply body, whose length the packet form bounds.
std::unique_ptr<Serialization::Deserializer> ReplyDeserializer(Communication::ReplyMessage& reply, uint64_t version)
{
    const Connectivity::Packet& body = reply.GetBody();
    if (body.Size() > std::numeric_limits<uint32_t>::max())
        throw Common::Error(kSiteReplyTooLarge, ErrorCode::kGeneral, "The reply body is too large");
    // The body is what anyone reads last of a received reply (its error bytes lie
    // behind it and are read apart): read in the connection's buffer, it is parsed where it
    // lies instead of in a copy.
    if (uint8_t* writable = Connectivity::WritableDeliveredBytes(body.Data(), body.Size()))
        return Serialization::CreateXMLPacketDeserializerInPlace(writable, static_cast<uint32_t>(body.Size()), version);
    return Serialization::CreateXMLPacketDeserializer(body.Data(), static_cast<uint32_t>(body.Size()), version);
}

}  // namespace

void SetOperationalContextHook(const OperationalContextHook& hook)
{
    g_contextHook.Set(hook);
}

namespace Detail {

const char kServerErrorLogProperty[] = "{FD575C6D-AA49-4e13-A969-5D3B0FAE2C7C}";

RequestBase::RequestBase(const MethodDescriptor& descriptor) : m_descriptor(descriptor)
{
    ReadOperationalContext(m_properties);
}

void RequestBase::SetProperty(const std::string& name, const std::u16string& value) { m_properties[name] = value; }

Communication::RequestMessage& RequestBase::GetMessage()
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(kCallPacketFlags);
    const Serialization::FieldInfo field(m_descriptor.RequestFieldName());
    s->BeginField(field);
    WriteArguments(*s);
    s->EndField(field);
    std::vector<uint8_t> parameters = s->GetOutput();
    std::unique_ptr<Communication::RequestMessage> message;
    // The serializer's bytes move into the message and are written from where they lie.
    BuildRequestMessage(message, m_descriptor, m_properties, std::move(parameters));
    m_message = std::move(message);
    return *m_message;
}

void RequestBase::ReadReply(Common::Error& result, Communication::ReplyMessage& reply)
{
    result = Common::Error();
    try {
        std::unique_ptr<Serialization::Deserializer> d = ReplyDeserializer(reply, m_descriptor.SelectedVersion);
        Serialization::DeserializerFieldScope field(*d, Serialization::FieldInfo(m_descriptor.ReplyFieldName()));
        d->Read(Serialization::FieldInfo("result"), result);
        if (result.Code() == Common::Error::NoError().Code())
            ReadResults(*d);
        field.Close();
    } catch (const Common::Error& e) {
        result = e;
    }
}

void ReadReplyResult(Common::Error& result, Communication::ReplyMessage& reply, const MethodDescriptor& descriptor)
{
    result = Common::Error();
    try {
        std::unique_ptr<Serialization::Deserializer> d = ReplyDeserializer(reply, 0);
        Serialization::DeserializerFieldScope field(*d, Serialization::FieldInfo(descriptor.ReplyFieldName()));
        d->Read(Serialization::FieldInfo("result"), result);
        field.Close();
    } catch (const Common::Error& e) {
        result = e;
    }
}

void CaptureRequest(RequestBase& request, MethodDescriptor& descriptor, ParametersMap& properties,
                    std::unique_ptr<ParametersPacket>& parameters)
{
    descriptor = request.Descriptor();
    SplitRequestMessage(request.GetMessage(), properties, parameters);
}

void DisableServerErrorLog(Request& request) { request.SetProperty(kServerErrorLogProperty, u"1"); }

bool IsServerErrorLogEnabled(const ParametersMap& properties)
{
    auto it = properties.find(kServerErrorLogProperty);
    return it == properties.end() || it->second != u"1";
}

}  // namespace Detail
}  // namespace Binding
