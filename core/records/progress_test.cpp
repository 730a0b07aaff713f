// The progress record: its setters' stamps, its packet laid out by hand, and a reader that
// tolerates only a missing timestamp.
#include "core/records/progress.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/time.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Core::Progress;
using CommonTesting::CodeOf;
using SerializationTesting::Text;

std::vector<uint8_t> Write(const Progress& p)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SerializerFieldScope field(*s, "Progress");
    Core::SaveProgress(*s, p);
    field.Close();
    return s->GetOutput();
}

uint32_t Read(const std::string& body, uint64_t base, Progress& p)
{
    const std::string packet = "<XML_SERIALIZER><Progress>" + body + "</Progress></XML_SERIALIZER>";
    return CodeOf([&] {
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
        Serialization::DeserializerFieldScope field(*d, "Progress");
        Core::LoadProgress(*d, p);
        field.Close();
    });
}

Progress Sample()
{
    Progress p;
    p.SetTotal(200);
    p.SetCurrent(50);
    p.SetMessage(u"Копирование");
    const uint8_t data[] = {1, 2, 0xFF};
    p.SetApplicationData(data, sizeof data);
    p.SetTimestamp(1700000000);
    return p;
}

TEST(Progress, ANewRecordIsEmptyAndStampedNow)
{
    const int64_t before = Common::Time::CurrentSeconds();
    Progress p;
    const int64_t after = Common::Time::CurrentSeconds();
    EXPECT_EQ(p.GetTotal(), 0u);
    EXPECT_EQ(p.GetCurrent(), 0u);
    EXPECT_TRUE(p.GetMessage().empty());
    EXPECT_EQ(p.GetApplicationData(), nullptr);
    EXPECT_EQ(p.GetApplicationDataSize(), 0u);
    EXPECT_GE(p.GetTimestamp(), before);
    EXPECT_LE(p.GetTimestamp(), after);
}

TEST(Progress, EverySetterButTheTimestampsOwnStampsTheRecord)
{
    const uint8_t byte = 7;
    const struct {
        const char* what;
        std::function<void(Progress&)> set;
    } setters[] = {
        {"total, unchanged", [](Progress& p) { p.SetTotal(p.GetTotal()); }},
        {"current, unchanged", [](Progress& p) { p.SetCurrent(p.GetCurrent()); }},
        {"message, unchanged", [](Progress& p) { p.SetMessage(p.GetMessage()); }},
        {"application data", [&](Progress& p) { p.SetApplicationData(&byte, 1); }},
        {"no application data", [](Progress& p) { p.SetApplicationData(nullptr, 0); }},
    };
    for (const auto& c : setters) {
        Progress p;
        p.SetTimestamp(5);
        const int64_t before = Common::Time::CurrentSeconds();
        c.set(p);
        EXPECT_GE(p.GetTimestamp(), before) << c.what;
    }
    Progress p;
    p.SetTimestamp(5);
    EXPECT_EQ(p.GetTimestamp(), 5);
}

TEST(Progress, ApplicationDataAreCopiedToTheirExactSize)
{
    std::vector<uint8_t> source = {9, 8, 7, 6};
    Progress p;
    p.SetApplicationData(source.data(), 2);
    source[0] = 0;
    ASSERT_EQ(p.GetApplicationDataSize(), 2u);
    EXPECT_EQ(p.GetApplicationData()[0], 9);
    EXPECT_EQ(p.GetApplicationData()[1], 8);
    p.SetApplicationData(nullptr, 0);
    EXPECT_EQ(p.GetApplicationData(), nullptr);
}

TEST(Progress, ACopyKeepsTheStampOfItsSource)
{
    Progress p = Sample();
    Progress copy(p);
    Progress assigned;
    assigned = p;
    EXPECT_EQ(copy.GetTimestamp(), 1700000000);
    EXPECT_EQ(copy, p);
    EXPECT_EQ(assigned, p);
}

TEST(Progress, ItsPacketLaidOutByHand)
{
    // "Копирование" in UTF-8; AQL/ is the Base64 of 01 02 FF.
    const std::string expected =
        "<XML_SERIALIZER><Progress><Total>200</Total><Current>50</Current>"
        "<Message>\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5</Message>"
        "<ApplicationData>AQL/</ApplicationData><Timestamp>1700000000</Timestamp></Progress></XML_SERIALIZER>\r\n";
    const std::vector<uint8_t> out = Write(Sample());
    EXPECT_EQ(Text(out), expected);
    EXPECT_EQ(BindingTesting::XPath(out, "string(/XML_SERIALIZER/Progress/*[4])").value, "AQL/");
    EXPECT_EQ(BindingTesting::XPath(out, "name(/XML_SERIALIZER/Progress/*[5])").value, "Timestamp");

    // No application data: an empty blob.
    Progress empty;
    empty.SetTimestamp(0);
    EXPECT_EQ(Text(Write(empty)),
              "<XML_SERIALIZER><Progress><Total>0</Total><Current>0</Current><Message/>"
              "<ApplicationData/><Timestamp>0</Timestamp></Progress></XML_SERIALIZER>\r\n");
}

TEST(Progress, ReadsBackWhatItWrote)
{
    const Progress p = Sample();
    const std::vector<uint8_t> out = Write(p);
    Progress back;
    auto d = Serialization::CreateXMLPacketDeserializer(out.data(), static_cast<uint32_t>(out.size()), 0);
    Serialization::DeserializerFieldScope field(*d, "Progress");
    Core::LoadProgress(*d, back);
    field.Close();
    EXPECT_EQ(back, p);
}

TEST(Progress, OnlyAMissingTimestampIsTolerated)
{
    const std::string head = "<Total>3</Total><Current>2</Current><Message>m</Message>";
    struct Row {
        const char* what;
        std::string body;
        uint32_t code;
    };
    const Row rows[] = {
        {"no timestamp", head + "<ApplicationData>AQ==</ApplicationData>", 0},
        {"a broken timestamp", head + "<ApplicationData>AQ==</ApplicationData><Timestamp>x</Timestamp>", 0},
        {"no application data", head, 0x9c0002},
        {"broken application data", head + "<ApplicationData>*</ApplicationData><Timestamp>1</Timestamp>", 0x9c0004},
        {"no message", "<Total>3</Total><Current>2</Current>", 0x9c0002},
        {"a broken total", "<Total>-</Total>", 0x9c0004},
        {"nothing", "", 0x9c0002},
    };
    for (uint64_t base : {0, 1}) {
        for (const Row& row : rows) {
            Progress p = Sample();
            const Progress before = p;
            EXPECT_EQ(Read(row.body, base, p), row.code) << row.what;
            if (row.code != 0) {
                EXPECT_EQ(p, before) << row.what;
                continue;
            }
            EXPECT_EQ(p.GetTotal(), 3u) << row.what;
            EXPECT_EQ(p.GetCurrent(), 2u) << row.what;
            EXPECT_EQ(p.GetMessage(), u"m") << row.what;
            ASSERT_EQ(p.GetApplicationDataSize(), 1u) << row.what;
            EXPECT_EQ(p.GetApplicationData()[0], 1) << row.what;
            EXPECT_EQ(p.GetTimestamp(), 0) << row.what;
        }
    }
}

TEST(Progress, EmptyLoadedApplicationDataKeepTheRecordsOwn)
{
    Progress p = Sample();
    EXPECT_EQ(Read("<Total>1</Total><Current>1</Current><Message></Message><ApplicationData></ApplicationData>"
                   "<Timestamp>42</Timestamp>",
                   0, p),
              0u);
    EXPECT_EQ(p.GetApplicationDataSize(), 3u);
    EXPECT_EQ(p.GetTimestamp(), 42);
    Progress fresh;
    EXPECT_EQ(Read("<Total>1</Total><Current>1</Current><Message></Message><ApplicationData></ApplicationData>", 0,
                   fresh),
              0u);
    EXPECT_EQ(fresh.GetApplicationData(), nullptr);
}

}  // namespace
