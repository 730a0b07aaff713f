// Packet fields by dotted path: leaves with their texts, from packets laid out by hand.
#include "connectivity/packed_field_map.h"

#include "common/error.h"
#include "serialization/serializer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Connectivity::FieldPathMap;
using Connectivity::FlattenPackedObject;
using Connectivity::PackedFieldMap;

std::vector<uint8_t> Packet(const std::string& fields)
{
    const std::string doc = "<XML_SERIALIZER>" + fields + "</XML_SERIALIZER>";
    return std::vector<uint8_t>(doc.begin(), doc.end());
}

TEST(PackedFieldMap, LeavesByDottedPath)
{
    struct Case {
        const char* what;
        std::string packet;
        FieldPathMap expected;
    } cases[] = {
        {"nested leaves", "<Top><Alpha>1</Alpha><Beta><Gamma>x</Gamma></Beta></Top>",
         {{"Top.Alpha", "1"}, {"Top.Beta.Gamma", "x"}}},
        {"an element without children or text", "<Top><Empty/><Full>y</Full></Top>",
         {{"Top.Empty", ""}, {"Top.Full", "y"}}},
        {"several top-level fields", "<A>1</A><B><C>2</C></B>", {{"A", "1"}, {"B.C", "2"}}},
        {"siblings of one name share a path, the last text stays", "<L><I>1</I><I>2</I></L>", {{"L.I", "2"}}},
        {"no element at all: the top level is the leaf", "", {{"", ""}}},
        {"text with entities", "<T>a&lt;b&amp;c</T>", {{"T", "a<b&c"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlattenPackedObject(Packet(c.packet)), c.expected) << c.what;
}

TEST(PackedFieldMap, EmptyBufferAndSeparator)
{
    EXPECT_TRUE(FlattenPackedObject(std::vector<uint8_t>()).empty());
    PackedFieldMap slash(Packet("<A><B>v</B></A>"), "/");
    EXPECT_EQ(slash.GetMap(), (FieldPathMap{{"A/B", "v"}}));
    EXPECT_EQ(slash.JoinPath("", "n"), "n");
    EXPECT_EQ(slash.JoinPath("p", "n"), "p/n");
}

// Texts beyond ASCII reach the wide map whole; the narrow one keeps the low bytes.
TEST(PackedFieldMap, TextsAsThePacketHoldsThem)
{
    const std::vector<uint8_t> packet = Packet("<P><Name>\xD0\x97\xD0\xB0\xD0\xB4\xD0\xB0\xD1\x87\xD0\xB0 1</Name><Empty/></P>");
    EXPECT_EQ(Connectivity::FlattenPackedObjectTexts(packet),
              (Connectivity::FieldTextMap{{"P.Empty", u""}, {"P.Name", u"Задача 1"}}));
    EXPECT_EQ(FlattenPackedObject(packet), (FieldPathMap{{"P.Empty", ""}, {"P.Name", "\x17\x30\x34\x30\x47\x30 1"}}));
    EXPECT_TRUE(Connectivity::FlattenPackedObjectTexts(std::vector<uint8_t>()).empty());
}

TEST(PackedFieldMap, ManySiblingsAndDeepNesting)
{
    // Walking siblings takes no stack: a hundred thousand of them.
    std::string wide = "<Top>";
    for (int i = 0; i < 100000; ++i)
        wide += "<F" + std::to_string(i) + ">" + std::to_string(i) + "</F" + std::to_string(i) + ">";
    wide += "</Top>";
    FieldPathMap map = FlattenPackedObject(Packet(wide));
    ASSERT_EQ(map.size(), 100000u);
    EXPECT_EQ(map["Top.F0"], "0");
    EXPECT_EQ(map["Top.F99999"], "99999");

    std::string deep, close, path;
    for (int i = 0; i < 500; ++i) {
        deep += "<N>";
        close += "</N>";
        path += i ? ".N" : "N";
    }
    map = FlattenPackedObject(Packet(deep + "z" + close));
    EXPECT_EQ(map, (FieldPathMap{{path, "z"}}));
}

TEST(PackedFieldMap, APacketThatCannotBeReadThrows)
{
    const std::string broken[] = {"<XML_SERIALIZER><A>", "<Other><A>1</A></Other>", "not xml"};
    for (const std::string& b : broken) {
        try {
            FlattenPackedObject(std::vector<uint8_t>(b.begin(), b.end()));
            ADD_FAILURE() << b;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Serialization::ErrorCode::kInvalidPacket) << b;
        }
    }
}

}  // namespace
