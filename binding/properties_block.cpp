#include "binding/properties_block.h"

#include "binding/binding_error.h"
#include "common/bytes.h"
#include "common/trace.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <limits>

namespace Core {

namespace {
enum : uint64_t {
    kSiteBlockTooLarge = 0x00AD010200000001ull,
    kSiteBlockPastEnd = 0x00AD010200000002ull,
};
const char kParametersMapField[] = "ParametersMap";
}  // namespace

std::vector<uint8_t> WritePropertiesBlock(const ParametersMap& properties)
{
    try {
        std::unique_ptr<Serialization::Serializer> s =
            Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
        {
            Serialization::SerializerFieldScope field(*s, kParametersMapField);
            Serialization::SaveParametersMap(*s, properties);
            field.Close();
        }
        std::vector<uint8_t> packet = s->GetOutput();
        if (packet.size() > std::numeric_limits<uint32_t>::max())
            throw Common::Error(kSiteBlockTooLarge, Binding::ErrorCode::kPropertiesBlock,
                                "The properties of the call are too large");
        std::vector<uint8_t> block;
        block.reserve(4 + packet.size());
        Common::PutU32(block, static_cast<uint32_t>(packet.size()));
        block.insert(block.end(), packet.begin(), packet.end());
        return block;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        return std::vector<uint8_t>();
    }
}

bool ReadPropertiesBlock(const uint8_t*& position, uint64_t& remaining, ParametersMap& properties)
{
    if (remaining < 4 || !position || Common::GetU32(position) > remaining - 4) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteBlockPastEnd, Binding::ErrorCode::kPropertiesBlock,
                                              "The properties block runs past the call body"));
        return false;
    }
    const uint32_t n = Common::GetU32(position);
    const uint8_t* packet = position + 4;
    position += 4 + static_cast<uint64_t>(n);
    remaining -= 4 + static_cast<uint64_t>(n);
    try {
        std::unique_ptr<Serialization::Deserializer> d = Serialization::CreateXMLPacketDeserializer(packet, n, 0);
        Serialization::DeserializerFieldScope field(*d, kParametersMapField);
        Serialization::LoadParametersMap(*d, properties);
        field.Close();
        return true;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        return false;
    }
}

}  // namespace Core
