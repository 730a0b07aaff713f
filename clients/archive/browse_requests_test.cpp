// The archive manager's browsing requests: what "GetComputer", "GetFileItems",
// "GetFileItemInfo" and "ResolveFileItems" send, and how their replies reach the caller.
#include "clients/archive/archive_requests.h"

#include "binding/testing/xml_query.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/disk/testing/disk_fixture.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

namespace {

using namespace ArchiveManagement;
using ArchiveTesting::ExpectGolden;
using ArchiveTesting::Parameters;
using ArchiveTesting::Written;
using BindingTesting::XPath;
using Common::Credentials;
using FileManagement::Item;
using std::u16string;

Common::Error Answer(Binding::Request& request, const std::string& method, const Common::Error& result,
                     const std::string& fields)
{
    return ArchiveTesting::Answer(request, "ArchiveManager", method, result, fields);
}

const Common::Error kRefused(0x51, 0x00A10005, "no such slice");

class BrowseRequests : public SerializationTesting::StateFixture {};

Item NotesItem()
{
    Item item;
    item.ID = u"stale-1";
    item.Path = u"/home/alice/notes.txt";
    item.FileName = u"notes.txt";
    item.DisplayName = u"notes.txt";
    item.PrincipalName = u"alice";
    item.Size = 2048;
    item.DriveType = FILE_FIXED_DRIVE;
    item.ModificationTime = 1700000000;
    item.CreationTime = 1600000000;
    item.AccessTime = -1;
    item.Properties = {{u"owner", u"alice"}};
    return item;
}

Item FolderItem()
{
    Item item;
    item.ID = u"f-9";
    item.Path = u"/home/alice/Documents";
    item.FileName = u"Documents";
    item.FileType = FILE_DIRECTORY;
    item.HasSubdirectoriesFlag = SUBDIR_MAYBE;
    item.FilesNumber = 12;
    return item;
}

// ---- what is sent --------------------------------------------------------------------------

TEST_F(BrowseRequests, GetFileItemsSendsTheFilterByNameAndTheCopyOfItsItems)
{
    std::vector<Item> items{NotesItem(), Item()};
    RequestHolder r;
    MakeGetFileItemsRequest(r, u"smb://nas/backups/Archive(1)/slice-3", u"archive pass",
                            Credentials{u"backup", u"share pass"}, u"/home/alice", FileManagement::FILES_AND_FOLDERS,
                            items);
    ASSERT_TRUE(r);
    items.clear();
    ExpectGolden(*r, "get_file_items.xml");
}

TEST_F(BrowseRequests, ResolveFileItemsSendsItsPathsAndNothingUnderSubPaths)
{
    std::vector<UriList> subPaths{{u"not sent"}};
    RequestHolder r;
    MakeResolveFileItemsRequest(r, u"smb://nas/backups/Archive(1)/slice-3", u"", Credentials{u"backup", u"share pass"},
                                {u"/home/*/Documents", u"/srv/data"}, subPaths);
    ASSERT_TRUE(r);
    ExpectGolden(*r, "resolve_file_items.xml");
}

TEST_F(BrowseRequests, EachMethodNamesItsCredentialsAsTheArchiveManagerDoes)
{
    DiskManagement::Computer computer;
    std::vector<Item> items;
    Item item;
    std::vector<UriList> subPaths;
    struct Case {
        uint32_t method;
        RequestHolder request;
        std::string fields;
    } cases[4];
    cases[0].method = 5;
    MakeGetComputerRequest(cases[0].request, u"s", u"p", Credentials(), computer);
    cases[0].fields = "sliceUri archivePassword locationCredential computer ";
    cases[1].method = 6;
    MakeGetFileItemsRequest(cases[1].request, u"s", u"p", Credentials(), u"/", FileManagement::FILES, items);
    cases[1].fields = "sliceUri archivePassword locationCredential path filter items ";
    cases[2].method = 16;
    MakeGetFileItemInfoRequest(cases[2].request, u"s", u"p", Credentials(), u"/a", {true}, item);
    cases[2].fields = "sliceUri archivePassword locationCredentials path options ";
    cases[3].method = 17;
    MakeResolveFileItemsRequest(cases[3].request, u"s", u"p", Credentials(), {}, subPaths);
    cases[3].fields = "sliceUri archivePassword locationCredentials paths ";
    for (Case& c : cases) {
        ASSERT_TRUE(c.request) << c.method;
        const std::vector<uint8_t> p = Parameters(*c.request);
        std::string names;
        const std::string count = XPath(p, "count(/XML_SERIALIZER/*[1]/*)").value;
        for (int i = 1; i <= std::stoi(count); ++i)
            names += XPath(p, "name(/XML_SERIALIZER/*[1]/*[" + std::to_string(i) + "])").value + " ";
        EXPECT_EQ(names, c.fields) << c.method;
    }
    const std::vector<uint8_t> info = Parameters(*cases[2].request);
    EXPECT_EQ(XPath(info, "string(/XML_SERIALIZER/*[1]/options/IncludeFolderSize)").value, "1");
    EXPECT_EQ(XPath(Parameters(*cases[3].request), "count(/XML_SERIALIZER/*[1]/paths/vector/*)").value, "0");
}

TEST_F(BrowseRequests, TheComputerFieldCarriesNoVersionAndItsPointerValuesCarryThree)
{
    boost::shared_ptr<DiskManagement::Computer> fixture = DiskTesting::MakeComputer();
    DiskManagement::Computer computer = *fixture;
    RequestHolder r;
    MakeGetComputerRequest(r, u"file:///a/slice", u"", Credentials(), computer);
    ASSERT_TRUE(r);
    const std::vector<uint8_t> p = Parameters(*r);
    EXPECT_EQ(XPath(p, "count(/XML_SERIALIZER/*[1]/computer)").value, "1");
    EXPECT_EQ(XPath(p, "count(/XML_SERIALIZER/*[1]/computer[@version])").value, "0");
    // Two groups, the computer's one disk and two operating systems, as when the computer is
    // written directly in a field of its own.
    EXPECT_EQ(XPath(p, "count(/XML_SERIALIZER/*[1]/computer/*/vector/item/shared_ptr/raw_ptr/ptr_value[@version='3'])")
                  .value,
              "5");
    const std::string direct = Written([&](Serialization::Serializer& s) {
        Serialization::SerializerFieldScope f(s, "computer");
        DiskManagement::SerializeComputer(s, *fixture);
        f.Close();
    });
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(p.data(), p.size()));
    std::ostringstream sent;
    doc.document_element().first_child().child("computer").print(sent, "", pugi::format_raw);
    EXPECT_EQ(ArchiveTesting::CanonicalTree(sent.str(), true), ArchiveTesting::CanonicalTree(direct, true))
        << "the argument is SerializeComputer's form in its field";
}

TEST_F(BrowseRequests, AFilterWithoutANameIsWrittenAsItsNumberWhenTheRequestIsWritten)
{
    std::vector<Item> items;
    RequestHolder r;
    MakeGetFileItemsRequest(r, u"s", u"", Credentials(), u"/", static_cast<FileManagement::BrowseFilter>(9), items);
    ASSERT_TRUE(r) << "the builder checks nothing";
    EXPECT_EQ(XPath(Parameters(*r), "string(/XML_SERIALIZER/*[1]/filter/BrowseFilter)").value, "9");
}

// ---- what is read back ---------------------------------------------------------------------

std::string ItemsField(const std::vector<Item>& items)
{
    return Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "items", items); });
}

TEST_F(BrowseRequests, GetFileItemsReplacesTheListOnlyFromASuccessfulReply)
{
    const std::vector<Item> reply{FolderItem(), NotesItem()};
    const std::vector<Item> before{Item(), Item(), Item()};
    struct Case {
        const char* what;
        Common::Error result;
        std::string fields;
        std::vector<Item> expected;
    } cases[] = {
        {"success", Common::Error(), ItemsField(reply), reply},
        {"an empty list", Common::Error(), "<items><vector/></items>", {}},
        {"items without versions", Common::Error(),
         "<items><vector><item>" + Written([&](Serialization::Serializer& s) { SaveFileItem(s, FolderItem()); }) +
             "</item></vector></items>",
         {FolderItem()}},
        {"an error result", kRefused, ItemsField(reply), before},
        {"no out field", Common::Error(), "", before},
        {"an item that does not read", Common::Error(),
         "<items><vector><item version=\"2\"><ID>x</ID></item></vector></items>", before},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = before;
        RequestHolder r;
        MakeGetFileItemsRequest(r, u"s", u"", Credentials(), u"/", FileManagement::FILES, items);
        EXPECT_EQ(Answer(*r, "GetFileItems", c.result, c.fields).Code(), c.result.Code()) << c.what;
        EXPECT_EQ(items, c.expected) << c.what;
    }
}

TEST_F(BrowseRequests, GetFileItemInfoReadsTheOneItem)
{
    const std::string field =
        Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "item", NotesItem()); });
    for (bool success : {true, false}) {
        Item item = FolderItem();
        RequestHolder r;
        MakeGetFileItemInfoRequest(r, u"s", u"", Credentials(), u"/home/alice/notes.txt", {false}, item);
        Answer(*r, "GetFileItemInfo", success ? Common::Error() : kRefused, field);
        EXPECT_EQ(item, success ? NotesItem() : FolderItem()) << success;
    }
}

TEST_F(BrowseRequests, ResolveFileItemsReadsTwoListsOfPaths)
{
    const std::vector<UriList> before{{u"old"}};
    struct Case {
        const char* what;
        Common::Error result;
        std::string fields;
        std::vector<UriList> expected;
    } cases[] = {
        {"two lists, the second empty", Common::Error(),
         "<subPaths><vector><item><vector><item>/home/alice/Documents</item><item>/home/bob/Documents</item></vector>"
         "</item><item><vector/></item></vector></subPaths>",
         {{u"/home/alice/Documents", u"/home/bob/Documents"}, {}}},
        {"no lists", Common::Error(), "<subPaths><vector/></subPaths>", {}},
        {"an error result", kRefused, "<subPaths><vector/></subPaths>", before},
        {"an inner list that is no list", Common::Error(),
         "<subPaths><vector><item>/srv</item></vector></subPaths>", before},
    };
    for (const Case& c : cases) {
        std::vector<UriList> subPaths = before;
        RequestHolder r;
        MakeResolveFileItemsRequest(r, u"s", u"", Credentials(), {u"/home/*/Documents", u"/srv/data"}, subPaths);
        Answer(*r, "ResolveFileItems", c.result, c.fields);
        EXPECT_EQ(subPaths, c.expected) << c.what;
    }
}

TEST_F(BrowseRequests, GetComputerFillsTheDiskLayoutFieldForField)
{
    boost::shared_ptr<DiskManagement::Computer> fixture = DiskTesting::MakeComputer();
    const std::string field = Written([&](Serialization::Serializer& s) {
        Binding::Detail::WriteComputerArgument(s, *fixture, "computer", Binding::Detail::kModeInOut);
    });
    for (bool success : {true, false}) {
        DiskManagement::Computer computer;
        computer.ID = 99;
        RequestHolder r;
        MakeGetComputerRequest(r, u"file:///a/slice", u"", Credentials(), computer);
        Answer(*r, "GetComputer", success ? Common::Error() : kRefused, field);
        if (success) {
            EXPECT_EQ(DiskTesting::FirstDifference(computer, *fixture), "");
            ASSERT_EQ(computer.Groups.size(), 2u);
        } else {
            EXPECT_EQ(computer.ID, 99u);
            EXPECT_TRUE(computer.Groups.empty());
        }
    }
}

// ---- the argument writers and readers ------------------------------------------------------

TEST_F(BrowseRequests, TheArgumentWritersActOnlyInThePlainModes)
{
    using namespace Binding::Detail;
    const std::vector<UriList> paths{{u"/a"}, {}};
    for (ArgumentMode mode : {-1, 0, 1, 2, 3, 4, 6, 8}) {
        const bool plain = mode >= 0 && mode <= 3;
        const std::string written = Written([&](Serialization::Serializer& s) {
            WriteItemArgument(s, NotesItem(), "item", mode);
            WriteItemListArgument(s, {FolderItem()}, "items", mode);
            WriteWStringListListArgument(s, paths, "subPaths", mode);
            WriteBrowseFilterArgument(s, FileManagement::FOLDERS, "filter", mode);
            WriteGetFileInfoOptionsArgument(s, {true}, "options", mode);
            WriteComputerArgument(s, DiskManagement::Computer(), "computer", mode);
        });
        if (!plain) {
            EXPECT_EQ(written, "") << mode;
            continue;
        }
        const std::string expected =
            "<item>" + Written([&](Serialization::Serializer& s) { SaveFileItem(s, NotesItem()); }) + "</item>" +
            "<items><vector><item version=\"2\">" +
            Written([&](Serialization::Serializer& s) { SaveFileItem(s, FolderItem()); }, 2) + "</item></vector></items>" +
            "<subPaths><vector><item><vector><item>/a</item></vector></item><item><vector/></item></vector></subPaths>"
            "<filter><BrowseFilter>FOLDERS</BrowseFilter></filter>"
            "<options><IncludeFolderSize>1</IncludeFolderSize></options>"
            "<computer><ID>0</ID><Groups><vector/></Groups><Disks><vector/></Disks>"
            "<OperatingSystems><vector/></OperatingSystems></computer>";
        EXPECT_EQ(written, expected) << mode;
    }
}

TEST_F(BrowseRequests, TheArgumentReadersKeepTheVariableWhenTheFieldDoesNotRead)
{
    using namespace Binding::Detail;
    // Read as the file manager's routines and the requests read them: each reader takes its
    // field when it is the next one.
    const std::string good = "<item><ID>n</ID></item><items><vector><item><ID>f</ID></item></vector></items>"
                             "<subPaths><vector><item><vector><item>/a</item></vector></item></vector></subPaths>"
                             "<computer><ID>4</ID></computer>";
    // Under a version other than 0 every field of a record is required.
    const std::string bad = "<item version=\"2\"><ID>n</ID></item>"
                            "<items><vector><item version=\"2\"><ID>f</ID></item></vector></items>"
                            "<subPaths><vector><item>/a</item></vector></subPaths>"
                            "<computer version=\"3\"><ID>4</ID></computer>";
    for (bool readable : {true, false}) {
        Item item = FolderItem();
        std::vector<Item> items{NotesItem()};
        PathListList paths{{u"kept"}};
        DiskManagement::Computer computer;
        computer.ID = 9;
        auto d = ArchiveTesting::Reader(readable ? good : bad);
        EXPECT_EQ(ReadItemArgument(*d, item, "item", kModeInOut), readable);
        EXPECT_EQ(ReadItemListArgument(*d, items, "items", kModeInOut), readable);
        EXPECT_EQ(ReadWStringListListArgument(*d, paths, "subPaths", kModeInOut), readable);
        EXPECT_EQ(ReadComputerArgument(*d, computer, "computer", kModeInOut), readable);
        if (readable) {
            EXPECT_EQ(item.ID, u"n");
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].ID, u"f");
            EXPECT_EQ(paths, (PathListList{{u"/a"}}));
            EXPECT_EQ(computer.ID, 4u);
        } else {
            EXPECT_EQ(item, FolderItem());
            EXPECT_EQ(items, std::vector<Item>{NotesItem()});
            EXPECT_EQ(paths, (PathListList{{u"kept"}}));
            EXPECT_EQ(computer.ID, 9u);
        }
    }
}

}  // namespace
