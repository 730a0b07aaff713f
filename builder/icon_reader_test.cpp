#include "builder/icon_reader.h"

#include "builder/testing/builder_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using BuilderTesting::Parse;

std::string Bytes(const Processor::AutoRef<Processor::Binary>& b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->Data()), b->Length()) : std::string("<none>");
}

TEST(IconReader, IconsAreKeptByTheirExactSize)
{
    // "AQID" is 01 02 03, "BAU=" 04 05, "Bgc=" 06 07.
    std::unique_ptr<xml_parser::tag> element = Parse(
        "<configuration>"
        "<icon size='0' name='n0'>AQID</icon>"
        "<icon size='32'>AQID</icon>"
        "<icon size='32' name='later.png'>BAU=</icon>"
        "<icon>Bgc=</icon>"
        "<icon size='16'></icon>"
        "<icon size='48'>@@not base64@@</icon>"
        "<icon size='64' name=''>Bgc=</icon>"
        "<other size='24'>AQID</other>"
        "</configuration>");
    Builder::IconReader icons(*element);
    EXPECT_EQ(Bytes(icons.GetIcon(32)), std::string("\x04\x05", 2));  // the later one
    EXPECT_EQ(Bytes(icons.GetIcon(64)), std::string("\x06\x07", 2));
    for (uint32_t size : {0u, 16u, 24u, 48u})
        EXPECT_EQ(Bytes(icons.GetIcon(size)), "<none>") << size;
    EXPECT_EQ(icons.Icons().size(), 2u);
    EXPECT_EQ(icons.GetIconName().ToWide(), u"later.png");  // the last non-empty name
}

TEST(IconReader, ANameWithoutAnImage)
{
    Builder::IconReader icons(*Parse("<c><icon size='0' name='n'>AQID</icon></c>"));
    EXPECT_TRUE(icons.Icons().empty());
    EXPECT_EQ(icons.GetIconName().ToWide(), u"n");

    Processor::AutoRef<BuilderTesting::RecordingMedium> medium = Processor::Create<BuilderTesting::RecordingMedium>();
    xml_parser::tag parent("configuration");
    icons.WriteIcons(*medium, *medium, parent);
    std::string text;
    ASSERT_TRUE(xml_parser::write(parent, text, xml_parser::write_no_declaration).IsSuccess());
    EXPECT_EQ(text, "<configuration><icon name=\"/media/placed1/n\"/></configuration>\r\n");
}

TEST(IconReader, SetupIconsInSizeOrderOnlyTheLargeOneNamed)
{
    Builder::IconReader icons(*Parse("<c><icon size='48'>Bgc=</icon><icon size='16'>AQID</icon>"
                                     "<icon size='32'>BAU=</icon></c>"));
    Processor::AutoRef<BuilderTesting::RecordingMedium> medium = Processor::Create<BuilderTesting::RecordingMedium>();
    xml_parser::tag parent("product");
    icons.WriteIcons(*medium, *medium, parent);
    std::string text;
    ASSERT_TRUE(xml_parser::write(parent, text, xml_parser::write_no_declaration).IsSuccess());
    EXPECT_EQ(text,
              "<product><icon size=\"16\">AQID</icon><icon size=\"32\">BAU=</icon>"
              "<icon name=\"/media/placed1/_i.png\" size=\"48\">Bgc=</icon></product>\r\n");
    // What is written reads back as the same icons.
    Builder::IconReader again(parent);
    EXPECT_EQ(again.Icons().size(), 3u);
    EXPECT_EQ(Bytes(again.GetIcon(48)), std::string("\x06\x07", 2));
    EXPECT_EQ(again.GetIconName().ToWide(), u"/media/placed1/_i.png");
}

}  // namespace
