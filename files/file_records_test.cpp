// The file-manager records against packets laid out by hand: the item's sixteen fields, the
// enumerations by name and out of their tables, the string map, the item list's versions,
// and what the readers keep under each version.
#include "files/file_records.h"

#include "common/testing/recording_sink.h"
#include "serialization/serializer.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace FileManagement;

using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

// Writes under the flags word and checks that the writer put the word back.
std::string WriteUnder(uint64_t flags, const std::function<void(Serialization::Serializer&)>& write)
{
    uint64_t after = ~0ull;
    std::string text = WriteIn(
        [&](Serialization::Serializer& s) {
            write(s);
            after = s.GetFlags();
        },
        flags);
    EXPECT_EQ(after, flags) << "the flags word is put back";
    return text;
}

Item SampleItem()
{
    Item i;
    i.ID = u"id";
    i.Path = u"C:\\d";
    i.FileName = u"d";
    i.DisplayName = u"D";
    i.PrincipalName = u"p";
    i.Size = 7;
    i.FileType = FILE_DIRECTORY;
    i.DriveType = FILE_FIXED_DRIVE;
    i.ModificationTime = -1;
    i.CreationTime = 2;
    i.AccessTime = 3;
    i.Hidden = true;
    i.HasSubdirectoriesFlag = SUBDIR_PRESENT;
    i.SubDirectoriesNumber = 4;
    i.FilesNumber = 5;
    i.Properties = {{u"Owner", u"root"}};
    return i;
}

// The sixteen fields of SampleItem, in wire order.
const std::string kSampleFields =
    "<ID>id</ID><Path>C:\\d</Path><FileName>d</FileName><DisplayName>D</DisplayName>"
    "<PrincipalName>p</PrincipalName><Size>7</Size><FileType><file_type>FILE_DIRECTORY</file_type></FileType>"
    "<DriveType><file_type>FILE_FIXED_DRIVE</file_type></DriveType><ModificationTime>-1</ModificationTime>"
    "<CreationTime>2</CreationTime><AccessTime>3</AccessTime><Hidden>1</Hidden>"
    "<HasSubdirectoriesFlag><subdir_existance>SUBDIR_PRESENT</subdir_existance></HasSubdirectoriesFlag>"
    "<SubDirectoriesNumber>4</SubDirectoriesNumber><FilesNumber>5</FilesNumber>"
    "<Properties><map><item><first>Owner</first><second>root</second></item></map></Properties>";

TEST(FileRecords, ADefaultItemIsARegularFileWithNothingSet)
{
    Item i;
    EXPECT_EQ(i.FileType, FILE_REGULAR);
    EXPECT_EQ(i.DriveType, FILE_REGULAR);
    EXPECT_EQ(i.HasSubdirectoriesFlag, SUBDIR_ABSENT);
    EXPECT_FALSE(i.Hidden);
    EXPECT_EQ(i.Size + i.SubDirectoriesNumber + i.FilesNumber, 0u);
    EXPECT_TRUE(i.ID.empty() && i.Path.empty() && i.Properties.empty());
}

TEST(FileRecords, AnItemIsWrittenInWireOrderAndReadBack)
{
    const Item sample = SampleItem();
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveFileItem(s, sample); }), kSampleFields);
    for (uint64_t version : {0u, 1u, 2u}) {
        Item read;
        ReadIn(kSampleFields, version, [&](Serialization::Deserializer& d) { LoadFileItem(d, read); });
        EXPECT_EQ(read, sample) << version;
    }
}

TEST(FileRecords, EnumerationsOutsideTheirTableCrossAsDecimalWithAWarningEachWay)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const std::string written = WriteIn([](Serialization::Serializer& s) {
        Serialization::SaveField(s, "FileType", static_cast<file_type>(200));
    });
    EXPECT_EQ(written, "<FileType><file_type>200</file_type></FileType>");
    EXPECT_EQ(sink->Count(3, Serialization::ErrorCode::kInvalidEnumValue), 1u);
    EXPECT_TRUE(sink->LoggedText("Invalid enum value: 200"));

    struct Case {
        const char* text;
        int32_t value;
        bool warned;
    } cases[] = {
        {"200", 200, true},
        {"FILE_DIRECTORY", 128, false},
        {"FILE_DOMAIN_GROUP", 153, false},
        {"file_directory", 0, true},      // names are matched exactly
        {"12abc", 12, true},              // the digits it begins with
        {"-3", -3, true},
        {"junk", 0, true},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink reading(Common::Trace::kDebug);
        file_type read = FILE_SOCKET;
        ReadIn(std::string("<FileType><file_type>") + c.text + "</file_type></FileType>", 2,
               [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "FileType", read); });
        EXPECT_EQ(static_cast<int32_t>(read), c.value) << c.text;
        EXPECT_EQ(reading->Count(3, Serialization::ErrorCode::kInvalidEnumValue), c.warned ? 1u : 0u) << c.text;
        if (c.warned) {
            EXPECT_TRUE(reading->LoggedText("SERIALIZER_ERROR_INVALID_ENUM_VALUE")) << c.text;
        }
    }
}

TEST(FileRecords, TheOtherEnumerationsTravelByTheirOwnNames)
{
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) {
                  Serialization::SaveField(s, "filter", FILES_AND_FOLDERS_SKIP_SYMLINKS);
                  Serialization::SaveField(s, "HasSubdirectoriesFlag", SUBDIR_MAYBE);
              }),
              "<filter><BrowseFilter>FILES_AND_FOLDERS_SKIP_SYMLINKS</BrowseFilter></filter>"
              "<HasSubdirectoriesFlag><subdir_existance>SUBDIR_MAYBE</subdir_existance></HasSubdirectoriesFlag>");
    BrowseFilter filter = FILES;
    ReadIn("<filter><BrowseFilter>COMPUTERS</BrowseFilter></filter>", 1,
           [&](Serialization::Deserializer& d) { Serialization::LoadField(d, "filter", filter); });
    EXPECT_EQ(filter, COMPUTERS);
}

TEST(FileRecords, AnItemOfVersionZeroMayEndEarlyButNotFromVersionOne)
{
    // Everything up to "AccessTime", then nothing.
    const std::string shortItem = kSampleFields.substr(0, kSampleFields.find("<Hidden>"));
    Item read;
    read.Hidden = false;
    ReadIn(shortItem, 0, [&](Serialization::Deserializer& d) { LoadFileItem(d, read); });
    EXPECT_EQ(read.AccessTime, 3);
    EXPECT_EQ(read.FileType, FILE_DIRECTORY);
    EXPECT_FALSE(read.Hidden);
    EXPECT_EQ(read.HasSubdirectoriesFlag, SUBDIR_ABSENT);
    EXPECT_TRUE(read.Properties.empty());

    for (uint64_t version : {1u, 2u}) {
        Item strict;
        EXPECT_THROW(ReadIn(shortItem, version, [&](Serialization::Deserializer& d) { LoadFileItem(d, strict); }),
                     Common::Error)
            << version;
    }
}

TEST(FileRecords, AnItemListCarriesVersionTwoOnEachItemUnlessTheWordIsTwoAlready)
{
    ItemVector items{SampleItem(), Item()};
    const std::string underZero = WriteUnder(0, [&](Serialization::Serializer& s) { SaveFileItemVector(s, items); });
    EXPECT_EQ(underZero.substr(0, 30), "<vector><item version=\"2\"><ID>");
    EXPECT_EQ(underZero.find("<item><ID>"), std::string::npos);
    const std::string underTwo = WriteUnder(2, [&](Serialization::Serializer& s) { SaveFileItemVector(s, items); });
    EXPECT_EQ(underTwo.substr(0, 18), "<vector><item><ID>");
    EXPECT_EQ(underTwo.find("version="), std::string::npos);

    ItemVector read{Item(), Item(), Item()};
    ReadIn(underZero, 1, [&](Serialization::Deserializer& d) { LoadFileItemVector(d, read); });
    EXPECT_EQ(read, items);
    // An empty list is an empty "vector", and reading it empties the target.
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) { SaveFileItemVector(s, ItemVector()); }), "<vector/>");
    ReadIn("<vector></vector>", 1, [&](Serialization::Deserializer& d) { LoadFileItemVector(d, read); });
    EXPECT_TRUE(read.empty());
}

TEST(FileRecords, AStringMapKeepsTheFirstOfTwoEqualKeysAndIsEmptiedFirst)
{
    StringMap map{{u"old", u"x"}};
    ReadIn("<map><item><first>k</first><second>1</second></item><item><first>k</first><second>2</second></item>"
           "<item><first>a</first><second>3</second></item></map>",
           1, [&](Serialization::Deserializer& d) { LoadStringMap(d, map); });
    EXPECT_EQ(map, (StringMap{{u"a", u"3"}, {u"k", u"1"}}));
    ReadIn("<map></map>", 1, [&](Serialization::Deserializer& d) { LoadStringMap(d, map); });
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) { SaveStringMap(s, StringMap()); }), "<map/>");
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) { SaveStringPair(s, StringPair(u"a", u"b")); }),
              "<first>a</first><second>b</second>");
}

TEST(FileRecords, TheOptionsFieldIsGuardedByTheVersion)
{
    GetFileInfoOptions options;
    options.IncludeFolderSize = true;
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveGetFileInfoOptions(s, options); }),
              "<IncludeFolderSize>1</IncludeFolderSize>");
    GetFileInfoOptions read;
    read.IncludeFolderSize = true;
    ReadIn("", 0, [&](Serialization::Deserializer& d) { LoadGetFileInfoOptions(d, read); });
    EXPECT_TRUE(read.IncludeFolderSize);
    EXPECT_THROW(ReadIn("", 1, [&](Serialization::Deserializer& d) { LoadGetFileInfoOptions(d, read); }),
                 Common::Error);
}

}  // namespace
