#include "core/records/period.h"

#include "common/testing/code_of.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

namespace {

using namespace TaskManagement;
using CommonTesting::CodeOf;

std::string Write(const Period& p, uint64_t word)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(word);
    Serialization::SerializerFieldScope field(*s, "RunAnywayAfterPeriod");
    EXPECT_EQ(&SavePeriod(*s, p), s.get());
    field.Close();
    EXPECT_EQ(s->GetFlags(), word);
    std::vector<uint8_t> out = s->GetOutput();
    return std::string(out.begin(), out.end());
}

uint32_t Read(const std::string& body, uint64_t base, Period& p)
{
    std::string packet = "<XML_SERIALIZER><P>" + body + "</P></XML_SERIALIZER>";
    return CodeOf([&] {
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
        Serialization::DeserializerFieldScope field(*d, "P");
        LoadPeriod(*d, p);
        field.Close();
    });
}

TEST(Period, TypeThenValueUnderTheWordInForce)
{
    // The period sets no version itself: its holder marks the field.
    for (uint64_t word : {0, 1, 3})
        EXPECT_EQ(Write(Period(PeriodUnit::kHours, 1), word),
                  "<XML_SERIALIZER><RunAnywayAfterPeriod><PeriodType>3</PeriodType><Value>1</Value>"
                  "</RunAnywayAfterPeriod></XML_SERIALIZER>\r\n");
    Period back;
    EXPECT_EQ(Read("<PeriodType>4294967295</PeriodType><Value>0</Value>", 1, back), 0u);
    EXPECT_EQ(back, Period(0xFFFFFFFF, 0));
}

TEST(Period, EachFieldIsToleratedOnlyAtVersionZero)
{
    struct Row {
        const char* body;
        uint64_t version;
        uint32_t code;
        Period expected;  // read into (2, 9)
    };
    const Row rows[] = {
        {"", 0, 0, Period(2, 9)},
        {"<PeriodType>4</PeriodType>", 0, 0, Period(4, 9)},
        {"<Value>5</Value>", 0, 0, Period(2, 9)},  // "Value" was taken for "PeriodType"
        {"<PeriodType>x</PeriodType><Value>5</Value>", 0, 0, Period(2, 5)},
        {"", 1, 0x9c0002, Period(2, 9)},
        {"<PeriodType>4</PeriodType>", 1, 0x9c0002, Period(4, 9)},
        {"<PeriodType>x</PeriodType><Value>5</Value>", 3, 0x9c0004, Period(2, 9)},
    };
    for (const Row& row : rows) {
        Period p(2, 9);
        EXPECT_EQ(Read(row.body, row.version, p), row.code) << row.body << " at " << row.version;
        EXPECT_EQ(p, row.expected) << row.body << " at " << row.version;
    }
}

}  // namespace
