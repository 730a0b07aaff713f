/*
 * Wraps the fields that a callback writes or reads in one named field of an XML packet, so that
 * callers deal only with bytes and their own object.
 */
#include "policy/store/packed_object.h"

#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

namespace PolicyManagement {
namespace Managed {

// External linkage comes from the extern declaration in the header; a const array alone would be
// local to this file.
const char kSerializedObjectField[] = "SerializedObject";

namespace {
const uint32_t kPackFlags = Serialization::kXmlDeclaration | Serialization::kXmlBinary;  // 0x0A
}

std::vector<uint8_t> PackSerializedObject(const std::function<void(Serialization::Serializer&)>& save)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(kPackFlags);
    Serialization::SerializerFieldScope field(*s, kSerializedObjectField);
    save(*s);
    // Closed by hand because the output is taken before the scope ends.
    field.Close();
    return s->GetOutput();
}

void UnpackSerializedObject(const std::vector<uint8_t>& bytes,
                            const std::function<void(Serialization::Deserializer&)>& load)
{
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    Serialization::DeserializerFieldScope field(*d, kSerializedObjectField);
    load(*d);
    field.Close();
}

}  // namespace Managed
}  // namespace PolicyManagement
