#include "clients/archive/file_records.h"

#include "clients/archive/testing/packets.h"
#include "common/testing/recording_sink.h"
#include "serialization/serializer.h"

#include <gtest/gtest.h>

namespace {

using namespace FileManagement;
using ArchiveTesting::ReadIn;
using ArchiveTesting::Written;

const uint32_t kInconsistent = Serialization::ErrorCode::kInconsistentDeserialize;
const uint32_t kInvalidEnum = Serialization::ErrorCode::kInvalidEnumValue;

std::string Saved(const Item& item, uint64_t flags = 0)
{
    return Written([&](Serialization::Serializer& s) { SaveFileItem(s, item); }, flags);
}

// The fields of a default item, laid out by hand.
const char kDefaultItem[] =
    "<ID/><Path/><FileName/><DisplayName/><PrincipalName/><Size>0</Size>"
    "<FileType><file_type>FILE_REGULAR</file_type></FileType>"
    "<DriveType><file_type>FILE_REGULAR</file_type></DriveType>"
    "<ModificationTime>0</ModificationTime><CreationTime>0</CreationTime><AccessTime>0</AccessTime>"
    "<Hidden>0</Hidden>"
    "<HasSubdirectoriesFlag><subdir_existance>SUBDIR_ABSENT</subdir_existance></HasSubdirectoriesFlag>"
    "<SubDirectoriesNumber>0</SubDirectoriesNumber><FilesNumber>0</FilesNumber><Properties><map/></Properties>";

Item SampleItem()
{
    Item item;
    item.ID = u"id-1";
    item.Path = u"C:\\data";
    item.FileName = u"data";
    item.DisplayName = u"Data (C:)";
    item.PrincipalName = u"owner";
    item.Size = 1234567890123ull;
    item.FileType = FILE_DIRECTORY;
    item.DriveType = FILE_FIXED_DRIVE;
    item.ModificationTime = -5;
    item.CreationTime = 7;
    item.AccessTime = 9;
    item.Hidden = true;
    item.HasSubdirectoriesFlag = SUBDIR_PRESENT;
    item.SubDirectoriesNumber = 3;
    item.FilesNumber = 4;
    item.Properties = {{u"b", u"2"}, {u"a", u"1"}};
    return item;
}

TEST(FileRecords, ADefaultItemHasTheDocumentedFields)
{
    EXPECT_EQ(Saved(Item()), kDefaultItem);
}

TEST(FileRecords, AnItemReadsBackFieldForField)
{
    const Item item = SampleItem();
    const std::string text = Saved(item);
    EXPECT_NE(text.find("<FileType><file_type>FILE_DIRECTORY</file_type></FileType>"), std::string::npos);
    EXPECT_NE(text.find("<Properties><map><item><first>a</first><second>1</second></item>"
                        "<item><first>b</first>"),
              std::string::npos)
        << "the map is written in key order";
    for (uint64_t version : {0u, 2u}) {
        Item read;
        EXPECT_EQ(ReadIn("i", text, version, [&](Serialization::Deserializer& d) { LoadFileItem(d, read); }), 0u);
        EXPECT_EQ(read, item) << version;
    }
}

TEST(FileRecords, AShortItemKeepsItsLaterFieldsOnlyAtVersionZero)
{
    // Data that ends after "AccessTime".
    std::string text = kDefaultItem;
    text = text.substr(0, text.find("<Hidden>"));
    Item read = SampleItem();
    read.ID = u"old";
    EXPECT_EQ(ReadIn("i", text, 0, [&](Serialization::Deserializer& d) { LoadFileItem(d, read); }), 0u);
    EXPECT_EQ(read.ID, u"");
    EXPECT_EQ(read.AccessTime, 0);
    EXPECT_TRUE(read.Hidden) << "a missing field keeps what it held";
    EXPECT_EQ(read.FilesNumber, 4u);

    Item strict;
    EXPECT_EQ(ReadIn("i", text, 2, [&](Serialization::Deserializer& d) { LoadFileItem(d, strict); }), kInconsistent);
}

TEST(FileRecords, AFieldMissingInTheMiddleCostsTheFieldsAfterIt)
{
    // No "FileName": each later field meets its successor's element and passes over it.
    std::string text = Saved(SampleItem());
    const size_t from = text.find("<FileName>"), to = text.find("<DisplayName>");
    text.erase(from, to - from);
    Item read;
    EXPECT_EQ(ReadIn("i", text, 0, [&](Serialization::Deserializer& d) { LoadFileItem(d, read); }), 0u);
    EXPECT_EQ(read.Path, u"C:\\data");
    EXPECT_EQ(read.FileName, u"") << "FileName met DisplayName";
    EXPECT_EQ(read.DisplayName, u"");
    EXPECT_EQ(read.FileType, FILE_REGULAR);
    EXPECT_TRUE(read.Properties.empty());
}

TEST(FileRecords, EnumerationsTravelByNameAndUnknownOnesAsNumbers)
{
    struct Case {
        const char* text;
        file_type value;
        size_t warnings;
    } cases[] = {
        {"FILE_DIRECTORY", FILE_DIRECTORY, 0},
        {"FILE_DOMAIN_GROUP", FILE_DOMAIN_GROUP, 0},
        {"file_directory", FILE_REGULAR, 1},  // names match exactly
        {"200", static_cast<file_type>(200), 1},
        {"12abc", static_cast<file_type>(12), 1},
        {"  -3", static_cast<file_type>(-3), 1},
        {"nothing", FILE_REGULAR, 1},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        file_type value = FILE_SOCKET;
        EXPECT_EQ(ReadIn("f", std::string("<file_type>") + c.text + "</file_type>", 0,
                         [&](Serialization::Deserializer& d) { LoadFileType(d, value); }),
                  0u);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), c.warnings) << c.text;
    }

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const file_type unknown = static_cast<file_type>(200);
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SaveFileType(s, unknown); }), "<file_type>200</file_type>");
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, kInvalidEnum), 1u);
    EXPECT_TRUE(sink->LoggedText("Invalid enum value: 200"));

    const BrowseFilter filter = FILES_AND_FOLDERS_SKIP_SYMLINKS;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SaveBrowseFilter(s, filter); }),
              "<BrowseFilter>FILES_AND_FOLDERS_SKIP_SYMLINKS</BrowseFilter>");
    const subdir_existance maybe = SUBDIR_MAYBE;
    EXPECT_EQ(Written([&](Serialization::Serializer& s) { SaveSubdirExistance(s, maybe); }),
              "<subdir_existance>SUBDIR_MAYBE</subdir_existance>");
}

TEST(FileRecords, AnItemListCarriesVersionTwoOnlyWhereTheWordChanges)
{
    const std::vector<Item> items{Item(), SampleItem()};
    const std::string atZero = Written([&](Serialization::Serializer& s) {
        SerializeItemVector(s, items);
        EXPECT_EQ(s.GetFlags(), 0u);
    });
    EXPECT_EQ(atZero.rfind("<vector><item version=\"2\"><ID/>", 0), 0u) << atZero;
    EXPECT_NE(atZero.find("</item><item version=\"2\"><ID>id-1</ID>"), std::string::npos);
    const std::string atTwo = Written([&](Serialization::Serializer& s) { SerializeItemVector(s, items); }, 2);
    EXPECT_EQ(atTwo.find("version"), std::string::npos) << atTwo;

    std::vector<Item> read{SampleItem(), SampleItem(), SampleItem()};
    EXPECT_EQ(ReadIn("l", atZero, 0, [&](Serialization::Deserializer& d) { DeserializeItemVector(d, read); }), 0u);
    EXPECT_EQ(read, items);

    // An item that fails inside a versioned item stays, partly read, at the end.
    std::string broken = atZero;
    broken.replace(broken.find("<ID>id-1</ID>"), 13, "");
    EXPECT_EQ(ReadIn("l", broken, 0, [&](Serialization::Deserializer& d) { DeserializeItemVector(d, read); }),
              kInconsistent);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], Item());
    EXPECT_EQ(read[1].ID, u"");
}

TEST(FileRecords, AStringMapIsEmptiedFirstAndKeepsTheFirstOfEqualKeys)
{
    StringMap map{{u"old", u"x"}};
    EXPECT_EQ(ReadIn("p", "<map/>", 0, [&](Serialization::Deserializer& d) { LoadStringMap(d, map); }), 0u);
    EXPECT_TRUE(map.empty());

    const std::string twice = "<map><item><first>k</first><second>1</second></item>"
                              "<item><first>k</first><second>2</second></item></map>";
    EXPECT_EQ(ReadIn("p", twice, 0, [&](Serialization::Deserializer& d) { LoadStringMap(d, map); }), 0u);
    EXPECT_EQ(map, (StringMap{{u"k", u"1"}}));
}

TEST(FileRecords, TheOptionsHoldOneGuardedField)
{
    GetFileInfoOptions options;
    options.IncludeFolderSize = true;
    const std::string text = Written([&](Serialization::Serializer& s) { SaveGetFileInfoOptions(s, options); });
    EXPECT_EQ(text, "<IncludeFolderSize>1</IncludeFolderSize>");
    GetFileInfoOptions read;
    EXPECT_EQ(ReadIn("o", text, 0, [&](Serialization::Deserializer& d) { LoadGetFileInfoOptions(d, read); }), 0u);
    EXPECT_TRUE(read.IncludeFolderSize);
    GetFileInfoOptions kept;
    kept.IncludeFolderSize = true;
    EXPECT_EQ(ReadIn("o", "", 0, [&](Serialization::Deserializer& d) { LoadGetFileInfoOptions(d, kept); }), 0u);
    EXPECT_TRUE(kept.IncludeFolderSize);
    EXPECT_EQ(ReadIn("o", "", 3, [&](Serialization::Deserializer& d) { LoadGetFileInfoOptions(d, kept); }),
              kInconsistent);
}

}  // namespace
