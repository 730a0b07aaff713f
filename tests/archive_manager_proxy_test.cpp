// The archive manager's proxy through the real host with the outside components' test
// servers, over a local access point: every method reaches the scripted archive manager
// with the arguments its request sends, the fixtures' answers fill the caller's variables,
// errors reach the caller unchanged, calls from two threads keep their own results; and the
// archive manager of a component in the caller's own process is called directly.
#include "clients/archive/archive_manager.h"

#include "binding/binding_error.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/disk/testing/disk_fixture.h"
#include "common/testing/test_shell.h"
#include "core/service/component_manager.h"
#include "tests/harness/outside_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace ArchiveManagement;
using ArchiveTesting::Parameters;
using ArchiveTesting::Written;
using Common::Credentials;
using EndToEnd::ErrorMessage;
using FileManagement::Item;
using std::u16string;

// Turns the access point that the base fixture opens into a shared one, held both by the proxy
// under test and by the test itself, so that a test can put a second proxy on the same point.
class ArchiveManagerProxy : public EndToEnd::OutsideHostTest {
protected:
    void SetUp() override
    {
        OutsideHostTest::SetUp();
        // Ownership moves here: after release() the base's m_point is empty, and m_shared decides
        // with the proxy how long the access point lives.
        m_shared.reset(m_point.release());
        m_proxy.reset(new ArchiveManager_Proxy(m_shared));
    }
    void TearDown() override
    {
        // The proxy goes first, then the test's own reference, so that neither still holds the
        // access point when the base class takes its part down.
        m_proxy.reset();
        m_shared.reset();
        OutsideHostTest::TearDown();
    }

    // Declared before m_proxy, because members are destroyed in reverse order and the proxy should
    // go before the point it calls through.
    boost::shared_ptr<Binding::AccessPoint> m_shared;
    std::unique_ptr<ArchiveManager> m_proxy;
};

// The settings sent by the CreateArchive, Export and CreateArchive2 rows. The request builder and
// the proxy call of a row each take a fresh copy, so both sides start from equal values.
ArchiveSettings Settings()
{
    ArchiveSettings s;
    s.Name = u"Weekly";
    s.ProtectedByPassword = true;
    s.EncryptionAlgorithm = ARCHIVE_ENCRYPTION_ALGORITHM_AES256;
    return s;
}

// Derives the ID, path and file name from one name: u"notes.txt" gets the path
// /home/alice/notes.txt. Directories get the same size of 4096 and the same owner property as
// files, so only the name and type tell two items apart.
Item NamedItem(const u16string& name, file_type type)
{
    Item item;
    item.ID = name;
    item.Path = u"/home/alice/" + name;
    item.FileName = name;
    item.FileType = type;
    item.Size = 4096;
    item.Properties = {{u"owner", u"alice"}};
    return item;
}

// The names of the top-level arguments of each journal line, read by Python's JSON reader.
std::vector<std::string> JournalledArgumentNames(const std::string& journal)
{
    // The script prints one line per journal line, with the argument names joined by blanks. The
    // journal's path is appended without quotes, so it must contain no blanks or shell characters.
    // The exit status is not looked at; a script that stops early shows up as a list that differs
    // from the expected names.
    TestShell::Result r = TestShell::Run(
        "python3 -c 'import json,sys\n"
        "for l in open(sys.argv[1]):\n"
        "  print(\" \".join(a[\"name\"] for a in json.loads(l)[\"arguments\"]))' " +
        journal);
    std::vector<std::string> lines;
    std::string line;
    // Cuts the output at each newline. A journal line without arguments still gives an empty
    // entry, so entry i keeps belonging to call i. Text after the last newline is dropped, which
    // loses nothing here because print ends its lines with one.
    for (char c : r.output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Checks the requests from two sides: each row builds the request locally and makes the same call
// through the proxy, and the journal must hold exactly what the local request serializes to.
TEST_F(ArchiveManagerProxy, EveryMethodReachesTheArchiveManagerWithTheArgumentsOfItsModes)
{
    // The share, archive and target passwords are different strings, so two credentials swapped on
    // the way would change the journal line.
    const Credentials location{u"backup", u"share pass"};
    const u16string password = u"archive pass";
    const UriList uris{u"smb://nas/a", u"smb://nas/b"};
    UriList found;
    std::vector<ArchiveInfo> archives;
    std::vector<SliceInfo> slices;
    ArchiveInfo archive;
    // Has a value from the start for two reasons: CreateArchive and CreateArchive2 send it along
    // in archiveUri, and the end of the test checks that it is still there.
    u16string made = u"file:///requested";
    DiskManagement::Computer computer;
    std::vector<Item> items{NamedItem(u"sent.txt", FILE_REGULAR)};
    Item item;
    std::vector<UriList> subPaths;
    // Five different values, so that fields written in the wrong order would show. CreateArchive2,
    // the last row, is the one that sends them.
    const Core::Optional<ArchiveSecurity> security(ArchiveSecurity{u"o", u"on", u"m", u"mn", u"i"});
    struct Row {
        const char* arguments;
        std::function<void(RequestHolder&)> build;
        std::function<Common::Error(ArchiveManager&)> call;
    };
    // The order matters: row i is method i + 1, so CreateArchive, the seventh row, is checked as
    // method 7. The names also record which result variables travel with the request: archivesUri,
    // slicesInfo, items and others are listed, while FindArchive, GetFileItemInfo,
    // ResolveFileItems and Export take a result variable that does not appear among their
    // arguments.
    const std::vector<Row> rows{
        {"locationUri locationCredential filter archivesUri",
         [&](RequestHolder& r) { MakeGetArchivesUriRequest(r, u"smb://nas", location, ArchiveFilter{{1, 2}}, found); },
         [&](ArchiveManager& m) { return m.GetArchivesUri(u"smb://nas", location, ArchiveFilter{{1, 2}}, found); }},
        {"archivesUri locationCredential archivesInfo",
         [&](RequestHolder& r) { MakeGetArchivesInfoRequest(r, uris, location, archives); },
         [&](ArchiveManager& m) { return m.GetArchivesInfo(uris, location, archives); }},
        {"archiveUri encryptionPassword locationCredential filter slicesUri",
         [&](RequestHolder& r) { MakeGetSlicesUriRequest(r, uris[0], password, location, SliceFilter(), found); },
         [&](ArchiveManager& m) { return m.GetSlicesUri(uris[0], password, location, SliceFilter(), found); }},
        {"slicesUri encryptionPassword locationCredential options slicesInfo",
         [&](RequestHolder& r) { MakeGetSlicesInfoRequest(r, uris, password, location, {true}, slices); },
         [&](ArchiveManager& m) { return m.GetSlicesInfo(uris, password, location, {true}, slices); }},
        {"sliceUri archivePassword locationCredential computer",
         [&](RequestHolder& r) { MakeGetComputerRequest(r, uris[0], password, location, computer); },
         [&](ArchiveManager& m) { return m.GetComputer(uris[0], password, location, computer); }},
        {"sliceUri archivePassword locationCredential path filter items",
         [&](RequestHolder& r) {
             // The builder and the call below must be given the same values, since the expected
             // journal line comes from this one and the actual line from the other.
             MakeGetFileItemsRequest(r, uris[0], password, location, u"/home", FileManagement::FILES_AND_FOLDERS, items);
         },
         [&](ArchiveManager& m) {
             return m.GetFileItems(uris[0], password, location, u"/home", FileManagement::FILES_AND_FOLDERS, items);
         }},
        {"locationUri locationCredential type settings archiveUri",
         [&](RequestHolder& r) { MakeCreateArchiveRequest(r, u"smb://nas", location, 2, Settings(), made); },
         [&](ArchiveManager& m) { return m.CreateArchive(u"smb://nas", location, 2, Settings(), made); }},
        {"targets archivePassword locationCredential",
         [&](RequestHolder& r) { MakeValidateRequest(r, uris, password, location); },
         [&](ArchiveManager& m) { return m.Validate(uris, password, location); }},
        {"slicesUri archivePassword locationCredential",
         [&](RequestHolder& r) { MakeDeleteSlicesRequest(r, uris, password, location); },
         [&](ArchiveManager& m) { return m.DeleteSlices(uris, password, location); }},
        {"archiveUri archivePassword locationCredential filter",
         [&](RequestHolder& r) { MakeDeleteSlicesByFilterRequest(r, uris[0], password, location, DeleteSliceFilter()); },
         [&](ArchiveManager& m) { return m.DeleteSlicesByFilter(uris[0], password, location, DeleteSliceFilter()); }},
        {"archivesUri locationCredential", [&](RequestHolder& r) { MakeDeleteArchivesRequest(r, uris, location); },
         [&](ArchiveManager& m) { return m.DeleteArchives(uris, location); }},
        {"archiveUri archivePassword locationCredential archivePath newSlicesSet",
         [&](RequestHolder& r) { MakeReindexArchiveRequest(r, uris[0], password, location, u"/p", 3); },
         [&](ArchiveManager& m) { return m.ReindexArchive(uris[0], password, location, u"/p", 3); }},
        {"locationUri mediaIDs archivePassword locationCredential",
         [&](RequestHolder& r) { MakeReindexLocationRequest(r, u"smb://nas", {u"m1"}, password, location); },
         [&](ArchiveManager& m) { return m.ReindexLocation(u"smb://nas", {u"m1"}, password, location); }},
        {"locationUri archive locationCredential",
         [&](RequestHolder& r) { MakeFindArchiveRequest(r, u"smb://nas", u"Weekly", location, archive); },
         [&](ArchiveManager& m) { return m.FindArchive(u"smb://nas", u"Weekly", location, archive); }},
        {"targetUri archivePassword locationCredential options",
         [&](RequestHolder& r) { MakeConsolidateRequest(r, uris[0], password, location, ConsolidateOptions{1}); },
         [&](ArchiveManager& m) { return m.Consolidate(uris[0], password, location, ConsolidateOptions{1}); }},
        {"sliceUri archivePassword locationCredentials path options",
         [&](RequestHolder& r) { MakeGetFileItemInfoRequest(r, uris[0], password, location, u"/a", {true}, item); },
         [&](ArchiveManager& m) { return m.GetFileItemInfo(uris[0], password, location, u"/a", {true}, item); }},
        {"sliceUri archivePassword locationCredentials paths",
         [&](RequestHolder& r) { MakeResolveFileItemsRequest(r, uris[0], password, location, uris, subPaths); },
         [&](ArchiveManager& m) { return m.ResolveFileItems(uris[0], password, location, uris, subPaths); }},
        {"archiveUri archivePassword locationCredential filter",
         [&](RequestHolder& r) {
             // The argument names equal those of DeleteSlicesByFilter, row 10; the two journal
             // lines differ by method number, method name and the content of the filter.
             MakeDeleteSlicesByFilter2Request(r, uris[0], password, location, DeleteSliceFilter2());
         },
         [&](ArchiveManager& m) { return m.DeleteSlicesByFilter2(uris[0], password, location, DeleteSliceFilter2()); }},
        {"sources sourceLocationCredential sourceArchivePassword targetLocationUri targetLocationCredential "
         "targetArchivePassword targetArchiveSettings",
         [&](RequestHolder& r) {
             // Here the location credential comes before the archive password, the reverse of the
             // other methods that take both. The source and target sides use different credentials
             // and passwords, so an exchange between them would be noticed.
             MakeExportRequest(r, uris, location, password, u"file:///t", Credentials{u"t", u"target share"},
                               u"target pass", Settings(), made);
         },
         [&](ArchiveManager& m) {
             return m.Export(uris, location, password, u"file:///t", Credentials{u"t", u"target share"},
                             u"target pass", Settings(), made);
         }},
        {"locationUri locationCredential type settings security archiveUri",
         [&](RequestHolder& r) { MakeCreateArchive2Request(r, u"smb://nas", location, 1, Settings(), security, made); },
         [&](ArchiveManager& m) { return m.CreateArchive2(u"smb://nas", location, 1, Settings(), security, made); }},
    };
    // A method added to the interface without a row stops the test here, before anything is sent.
    ASSERT_EQ(rows.size(), size_t(kMethodCount));
    std::vector<std::string> expected, names;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Methods are numbered from 1, rows from 0.
        const uint32_t method = static_cast<uint32_t>(i + 1);
        // A new holder for each row, so no request carries over anything from the one before.
        RequestHolder r;
        rows[i].build(r);
        ASSERT_TRUE(r) << method;
        // The version the call job chooses: the archive manager's highest.
        r->SetSelectedVersion(3);
        // Worked out before the call is made, while the result variables still hold the values the
        // call will send. The 3 in the line is the selected version set above.
        expected.push_back(::OutsideComponents::JournalLine(161, method, FindMethodRow(method)->Name, 3,
                                                            ::OutsideComponents::ArgumentTreeJson(Parameters(*r))));
        names.push_back(rows[i].arguments);
        const Common::Error result = rows[i].call(*m_proxy);
        EXPECT_TRUE(result.IsSuccess()) << method << ": " << ErrorMessage(result);
    }
    // Comparing the whole journal also fixes the number and order of the requests: one line per
    // call, with no extra or repeated ones.
    EXPECT_EQ(Journal(), expected);
    // The names in the rows are written by hand, so this check does not lean on the request
    // builders as the comparison above does. An argument lost or renamed in a builder would show
    // here.
    EXPECT_EQ(JournalledArgumentNames(m_host.State() + "/" + ::OutsideComponents::kJournalFile), names);
    std::string all;
    for (const std::string& line : Journal())
        all += line;
    // Each password must appear as the complete text of a field, which shows that the archive
    // manager receives it in readable form and not cut or altered.
    for (const char* secret : {"share pass", "archive pass", "target pass"})
        EXPECT_NE(all.find(std::string("\"text\":\"") + secret + "\""), std::string::npos) << secret;
    // No answer carried results: every result kept its value.
    EXPECT_EQ(made, u"file:///requested");
    // The size is asserted before items[0] is read, since an empty list would make that access
    // invalid.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].FileName, u"sent.txt");

    // A second proxy over the same access point, deleted, leaves it usable.
    std::unique_ptr<ArchiveManager> second(new ArchiveManager_Proxy(m_shared));
    // m_shared and m_proxy still hold the access point, so deleting this proxy must not close it.
    // The call after it proves that, and brings the journal from 20 lines to 21.
    second.reset();
    EXPECT_TRUE(m_proxy->DeleteArchives(uris, location).IsSuccess());
    EXPECT_EQ(Journal().size(), kMethodCount + 1u);
}

// The fixtures of the browsing methods: a computer of two groups, a list of items, one
// item and two lists of paths.
struct BrowseFixtures {
    // Each value serves twice: it is written into the fixture as the answer and then compared with
    // what the proxy delivered.
    boost::shared_ptr<DiskManagement::Computer> computer = DiskTesting::MakeComputer();
    std::vector<Item> items{NamedItem(u"Documents", FILE_DIRECTORY),
                            NamedItem(u"notes.txt", FILE_REGULAR)};
    Item item = NamedItem(u"notes.txt", FILE_REGULAR);
    std::vector<UriList> subPaths{{u"/home/alice/Documents", u"/home/bob/Documents"}, {}};

    // The fields of the out-arguments as the reply carries them.
    std::string OutComputer() const
    {
        // The fields are written by the binding's own argument writers, so the fixture has the
        // form the reply needs. The name given here must be that of the out-argument.
        return Written([&](Serialization::Serializer& s) {
            Binding::Detail::WriteComputerArgument(s, *computer, "computer", 0);
        });
    }
    std::string OutItems() const
    {
        return Written([&](Serialization::Serializer& s) { Binding::Detail::WriteItemListArgument(s, items, "items", 0); });
    }
    std::string OutItem() const
    {
        return Written([&](Serialization::Serializer& s) { Binding::Detail::WriteItemArgument(s, item, "item", 0); });
    }
    std::string OutSubPaths() const
    {
        return Written([&](Serialization::Serializer& s) {
            Binding::Detail::WriteWStringListListArgument(s, subPaths, "subPaths", 0);
        });
    }
};

// Starts the list variables with stale content, to show that a successful answer replaces what the
// caller had instead of adding to it.
TEST_F(ArchiveManagerProxy, BrowsingFillsTheCallersVariablesFromTheArchiveManagersAnswers)
{
    const BrowseFixtures f;
    Fixture(161, Method::kGetComputer, "<fixture><out>" + f.OutComputer() + "</out></fixture>");
    Fixture(161, Method::kGetFileItems, "<fixture><out>" + f.OutItems() + "</out></fixture>");
    Fixture(161, Method::kGetFileItemInfo, "<fixture><out>" + f.OutItem() + "</out></fixture>");
    Fixture(161, Method::kResolveFileItems, "<fixture><out>" + f.OutSubPaths() + "</out></fixture>");

    DiskManagement::Computer computer;
    Common::Error result = m_proxy->GetComputer(u"smb://nas/a/slice-1", u"pass", Credentials(), computer);
    ASSERT_TRUE(result.IsSuccess()) << ErrorMessage(result);
    // The helper returns a description of the first difference, empty when the two are equal, so a
    // failure says where they part.
    EXPECT_EQ(DiskTesting::FirstDifference(computer, *f.computer), "");
    // Guards the comparison above: two empty computers would be equal as well.
    EXPECT_EQ(computer.Groups.size(), 2u);

    // If the answer were appended, the list would end with three items instead of the fixture's
    // two.
    std::vector<Item> items{NamedItem(u"stale", FILE_REGULAR)};
    result = m_proxy->GetFileItems(u"smb://nas/a/slice-1", u"pass", Credentials(), u"/home/alice",
                                   FileManagement::FILES_AND_FOLDERS, items);
    ASSERT_TRUE(result.IsSuccess()) << ErrorMessage(result);
    EXPECT_EQ(items, f.items);

    Item item;
    EXPECT_TRUE(
        m_proxy->GetFileItemInfo(u"smb://nas/a/slice-1", u"", Credentials(), u"/home/alice/notes.txt", {true}, item)
            .IsSuccess());
    EXPECT_EQ(item, f.item);

    std::vector<UriList> subPaths{{u"stale"}};
    EXPECT_TRUE(m_proxy->ResolveFileItems(u"smb://nas/a/slice-1", u"", Credentials(), {u"/home/*/Documents", u"/srv"},
                                          subPaths)
                    .IsSuccess());
    EXPECT_EQ(subPaths, f.subPaths);
    EXPECT_EQ(Journal().size(), 4u);
}

// Both threads go through one proxy and one access point, so replies that got mixed up would put a
// result into the wrong caller's variables.
TEST_F(ArchiveManagerProxy, TwoThreadsCallingAtOnceEachGetTheirOwnResults)
{
    const BrowseFixtures f;
    // Each answer waits a little, so that both calls are in flight together.
    Fixture(161, Method::kGetComputer, "<fixture delay_ms=\"150\"><out>" + f.OutComputer() + "</out></fixture>");
    // A fixture stays in force for repeated calls: each of these two answers three times.
    Fixture(161, Method::kGetFileItems, "<fixture delay_ms=\"150\"><out>" + f.OutItems() + "</out></fixture>");
    DiskManagement::Computer computer;
    std::vector<Item> items;
    // Both start as errors, so success at the end has to come from a call that really returned.
    Common::Error computerResult(1, 1), itemsResult(1, 1);
    // Each thread writes its own result and its own variable and nothing the other one touches, so
    // no lock is needed. A later round overwrites the result of an earlier one; the checks see the
    // last.
    std::thread first([&] {
        for (int i = 0; i < 3; ++i)
            computerResult = m_proxy->GetComputer(u"smb://nas/a/1", u"", Credentials(), computer);
    });
    std::thread second([&] {
        for (int i = 0; i < 3; ++i)
            itemsResult = m_proxy->GetFileItems(u"smb://nas/a/1", u"", Credentials(), u"/", FileManagement::FILES, items);
    });
    // The joins must come before the checks, which read what the threads wrote.
    first.join();
    second.join();
    EXPECT_TRUE(computerResult.IsSuccess()) << ErrorMessage(computerResult);
    EXPECT_TRUE(itemsResult.IsSuccess()) << ErrorMessage(itemsResult);
    EXPECT_EQ(DiskTesting::FirstDifference(computer, *f.computer), "");
    EXPECT_EQ(items, f.items);
    // Two threads with three calls each give six lines.
    EXPECT_EQ(Journal().size(), 6u);
}

// Covers four answers that must leave the caller's variable alone: two errors that carry out
// fields anyway, a success without the field, and a success whose field has the wrong shape.
TEST_F(ArchiveManagerProxy, TheArchiveManagersErrorsAreTheResultsAndTheVariablesKeepTheirValues)
{
    const BrowseFixtures f;
    // The answer holds both an error and a filled archiveInfo. The error has to win, so the x must
    // not reach the caller.
    Fixture(161, Method::kFindArchive,
            "<fixture><result code=\"0x00A10005\" text=\"no such archive\"/><out><archiveInfo><ArchiveUri>x</ArchiveUri>"
            "</archiveInfo></out></fixture>");
    Fixture(161, Method::kGetFileItems,
            "<fixture><result code=\"0x00A10007\" text=\"slice damaged\"/><out>" + f.OutItems() + "</out></fixture>");
    // Success with an empty out element: the computer field is simply absent.
    Fixture(161, Method::kGetComputer, "<fixture><out/></fixture>");
    // The inner item is plain text where a list of paths belongs, so the field cannot be read as a
    // list of lists.
    Fixture(161, Method::kResolveFileItems,
            "<fixture><out><subPaths><vector><item>not a list</item></vector></subPaths></out></fixture>");

    ArchiveInfo archive;
    archive.ArchiveUri = u"kept";
    Common::Error result = m_proxy->FindArchive(u"smb://nas", u"Weekly", Credentials(), archive);
    EXPECT_EQ(result.Code(), 0x00A10005u);
    EXPECT_EQ(Common::WideToUtf8(result.Text()), "no such archive");
    EXPECT_EQ(archive.ArchiveUri, u"kept");

    std::vector<Item> items{NamedItem(u"kept", FILE_REGULAR)};
    result = m_proxy->GetFileItems(u"s", u"", Credentials(), u"/", FileManagement::FILES, items);
    EXPECT_EQ(result.Code(), 0x00A10007u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].ID, u"kept");

    DiskManagement::Computer computer;
    // A value the answer does not contain, so that a computer reset to its defaults would be told
    // apart from one left untouched.
    computer.ID = 77;
    EXPECT_TRUE(m_proxy->GetComputer(u"s", u"", Credentials(), computer).IsSuccess()) << "a missing out field";
    EXPECT_EQ(computer.ID, 77u);

    std::vector<UriList> subPaths{{u"kept"}};
    EXPECT_TRUE(m_proxy->ResolveFileItems(u"s", u"", Credentials(), {u"/a"}, subPaths).IsSuccess())
        << "a malformed out field";
    // The call still counts as a success; a field that cannot be read leaves the old list in place
    // as a whole, not emptied or half filled.
    EXPECT_EQ(subPaths, (std::vector<UriList>{{u"kept"}}));
    // Calls answered with an error are journalled like the others.
    EXPECT_EQ(Journal().size(), 4u);
}

TEST_F(ArchiveManagerProxy, AProxyOverNoAccessPointSendsNothing)
{
    // Braces are needed here: with round brackets the line would declare a function instead of
    // creating a proxy.
    ArchiveManager_Proxy none{boost::shared_ptr<Binding::AccessPoint>()};
    UriList uris{u"kept"};
    // The failure is reported as a result code on the caller's side; the empty journal below shows
    // that no request arrived.
    EXPECT_EQ(none.GetArchivesUri(u"smb://nas", Credentials(), ArchiveFilter(), uris).Code(),
              uint32_t(Binding::ErrorCode::kGeneral));
    EXPECT_EQ(uris, UriList{u"kept"});
    EXPECT_TRUE(Journal().empty());
}

// An archive manager component in this process: found in the interface registry of the
// component registered under 161 and called directly.
TEST_F(ArchiveManagerProxy, AnArchiveManagerInTheSameProcessIsCalledDirectly)
{
    // A component manager local to this test. It owns the components moved into it, so direct may
    // be used only while it exists.
    Core::ComponentManager components;
    for (::OutsideComponents::ScriptedEntry& e : ::OutsideComponents::MakeScriptedComponents())
        components.RegisterComponent(std::move(e.component));
    ASSERT_NE(components.GetComponent(161), nullptr);
    ArchiveManager* direct = components.GetComponent(161)->Find<ArchiveManager>();
    ASSERT_NE(direct, nullptr);
    // The interface is looked up in one component's registry, not across the whole manager: 163
    // does not offer it although 161 does.
    EXPECT_EQ(components.GetComponent(163)->Find<ArchiveManager>(), nullptr);

    UriList uris;
    EXPECT_TRUE(direct->GetArchivesUri(u"smb://nas", Credentials{u"u", u"p"}, ArchiveFilter(), uris).IsSuccess());
    EXPECT_EQ(uris, UriList{u"smb://nas/in-process"});
    std::vector<ArchiveInfo> archives;
    EXPECT_TRUE(direct->GetArchivesInfo(uris, Credentials(), archives).IsSuccess());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].ArchiveUri, u"smb://nas/in-process");

    // Fixtures apply to the components in this process as well, so the same call that has just
    // succeeded is now refused.
    Fixture(161, Method::kGetArchivesInfo, "<fixture><result code=\"0x00A10009\" text=\"offline\"/></fixture>");
    EXPECT_EQ(direct->GetArchivesInfo(uris, Credentials(), archives).Code(), 0x00A10009u);
    // The refused call leaves the one archive from the earlier answer in the list.
    EXPECT_EQ(archives.size(), 1u);

    // Journalled as in-process calls; nothing went through the host.
    EXPECT_EQ(Journal(), (std::vector<std::string>{::OutsideComponents::InProcessJournalLine(1, "GetArchivesUri"),
                                                   ::OutsideComponents::InProcessJournalLine(2, "GetArchivesInfo"),
                                                   ::OutsideComponents::InProcessJournalLine(2, "GetArchivesInfo")}));
    // The same call through the proxy is a request the host's archive manager journals.
    EXPECT_TRUE(m_proxy->GetArchivesUri(u"smb://nas", Credentials(), ArchiveFilter(), uris).IsSuccess());
    // Both kinds of call write to the same journal: three direct calls and this one make four. The
    // assertion also protects the access to the fourth line below.
    ASSERT_EQ(Journal().size(), 4u);
    // The in_process mark is what separates the two kinds of line, so its absence shows that the
    // host's component answered.
    EXPECT_EQ(Journal()[3].find("in_process"), std::string::npos) << Journal()[3];
}

}  // namespace
