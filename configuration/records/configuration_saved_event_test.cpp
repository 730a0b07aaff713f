/*
 * Pins the exact bytes of the packed event data and checks that an XPath query and the record's
 * own reader both find the category in them.
 */
#include "configuration/records/configuration_saved_event.h"

#include "binding/testing/xml_query.h"
#include "configuration/records/category.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

namespace {

using namespace ConfigurationManagement;

// The event data as the configuration manager packs it: the record in "PackedObject" of a
// packet written with flags 2.
TEST(ConfigurationSavedEventData, TravelsPackedInAnXmlPacket)
{
    ConfigurationSavedEventData saved;
    saved.ConfigurationType = Category::kStorageServer;
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope packed(*s, "PackedObject");
    SaveConfigurationType(*s, saved);
    // The field is closed before the output is taken, because its end tag is part of the expected
    // text.
    packed.Close();
    std::vector<uint8_t> raw = s->GetOutput();

    // The packet starts with the UTF-8 byte order mark and ends its lines with CR LF. The field
    // carries no version attribute.
    const std::string expected =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<XML_SERIALIZER>\r\n"
        "  <PackedObject>\r\n"
        "    <ConfigurationType>4</ConfigurationType>\r\n"
        "  </PackedObject>\r\n"
        "</XML_SERIALIZER>\r\n";
    EXPECT_EQ(std::string(raw.begin(), raw.end()), expected);
    EXPECT_EQ(BindingTesting::XPath(raw, "string(/XML_SERIALIZER/PackedObject/ConfigurationType)").value, "4");

    auto d = Serialization::CreateXMLPacketDeserializer(raw.data(), static_cast<uint32_t>(raw.size()), 0);
    Serialization::DeserializerFieldScope field(*d, "PackedObject");
    // A new record holds 0, so the 4 checked below can only come from the packet.
    ConfigurationSavedEventData back;
    LoadConfigurationType(*d, back);
    field.Close();
    EXPECT_EQ(back.ConfigurationType, 4u);
}

}  // namespace
