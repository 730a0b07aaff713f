#include "events/typed_event.h"

#include "common/trace.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <string>

namespace EventManagement {

const char kPackedObjectField[] = "PackedObject";

namespace {
enum : uint64_t {
    kSiteUnpackEmpty = 0x0084010100000001ull,
    kSiteWrongType = 0x0084010100000002ull,
    kSiteHandling = 0x0084010100000003ull,
    kSiteNoEvent = 0x0084010100000004ull,
};
}  // namespace

Connectivity::FieldTextMap FlattenEventData(const Event& event)
{
    return Connectivity::FlattenPackedObjectTexts(event.RawData);
}

namespace Detail {

void Pack(const std::function<void(Serialization::Serializer&)>& save, std::vector<uint8_t>& bytes)
{
    std::unique_ptr<Serialization::Serializer> s =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, kPackedObjectField);
    save(*s);
    field.Close();
    bytes = s->GetOutput();
}

void Unpack(const std::vector<uint8_t>& bytes, const std::function<void(Serialization::Deserializer&)>& load)
{
    if (bytes.empty())
        throw Common::Error::FromCatalogue(kSiteUnpackEmpty, ErrorCode::kUnpackFailed, CatalogueText::kUnpackFailed);
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    Serialization::DeserializerFieldScope field(*d, kPackedObjectField);
    load(*d);
    field.Close();
}

void ThrowWrongEventType(uint32_t type, uint32_t subType)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteWrongType, ErrorCode::kWrongEventType,
                                                   CatalogueText::kWrongEventType);
    e.SetParameter("type", type);
    e.SetParameter("subtype", subType);
    throw e;
}

void ThrowNoEvent() { throw Common::Error(kSiteNoEvent, 1, "No event to handle."); }

Common::Error HandlingFailed(const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteHandling, ErrorCode::kHandlingFailed,
                                                   CatalogueText::kHandlingFailed);
    e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kError, e);
    return e;
}

}  // namespace Detail
}  // namespace EventManagement
