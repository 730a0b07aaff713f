// The owner record: "Name" before "UID", under its holder's version 1, and read tolerantly
// at version 0 only.
#include "core/records/owner.h"

#include "common/testing/code_of.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CommonTesting::CodeOf;
using SerializationTesting::Text;

std::string Write(const Core::User& owner, uint64_t word)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(word);
    {
        Serialization::SerializerRecordScope field(*s, "Owner", TaskManagement::kOwnerRecordVersion);
        TaskManagement::SaveOwner(*s, owner);
        field.Close();
    }
    EXPECT_EQ(s->GetFlags(), word);
    return Text(s->GetOutput());
}

uint32_t Read(const std::string& body, uint64_t base, Core::User& owner)
{
    const std::string packet = "<XML_SERIALIZER><Owner>" + body + "</Owner></XML_SERIALIZER>";
    return CodeOf([&] {
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
        Serialization::DeserializerFieldScope field(*d, "Owner");
        TaskManagement::LoadOwner(*d, owner);
        field.Close();
    });
}

Core::User User(const char16_t* uid, const char16_t* name)
{
    Core::User u;
    u.UID = uid;
    u.Name = name;
    return u;
}

TEST(Owner, NameThenUidUnderVersionOne)
{
    const Core::User anna = User(u"S-1-22-1-1000", u"anna");
    EXPECT_EQ(Write(anna, 0),
              "<XML_SERIALIZER><Owner version=\"1\"><Name>anna</Name><UID>S-1-22-1-1000</UID></Owner>"
              "</XML_SERIALIZER>\r\n");
    // Under a word of 1 already, the field carries no version of its own.
    EXPECT_EQ(Write(anna, 1),
              "<XML_SERIALIZER><Owner><Name>anna</Name><UID>S-1-22-1-1000</UID></Owner></XML_SERIALIZER>\r\n");
    Core::User back;
    EXPECT_EQ(Read("<Name>anna</Name><UID>S-1-22-1-1000</UID>", 1, back), 0u);
    EXPECT_EQ(back, anna);
}

TEST(Owner, FieldsAreToleratedOnlyAtVersionZero)
{
    struct Row {
        const char* body;
        uint64_t base;
        uint32_t code;
        Core::User expected;  // read into ("old-uid", "old")
    };
    const Row rows[] = {
        {"<Name>bob</Name>", 0, 0, User(u"old-uid", u"bob")},
        {"", 0, 0, User(u"old-uid", u"old")},
        // "UID" is taken for "Name" and fails on its name; nothing is left for "UID".
        {"<UID>S-1-22-1-7</UID>", 0, 0, User(u"old-uid", u"old")},
        {"<Name>bob</Name>", 1, 0x9c0002, User(u"old-uid", u"bob")},
        {"<UID>S-1-22-1-7</UID>", 3, 0x9c0002, User(u"old-uid", u"old")},
    };
    for (const Row& row : rows) {
        Core::User owner = User(u"old-uid", u"old");
        EXPECT_EQ(Read(row.body, row.base, owner), row.code) << row.body << " at " << row.base;
        EXPECT_EQ(owner, row.expected) << row.body << " at " << row.base;
    }
}

}  // namespace
