// The archive manager's requests through the real host with the outside components' test
// servers (tests/outside_components/), on a fresh state directory, sent as call jobs of a
// local access point: every request the client builds reaches the scripted archive manager
// as it was sent, the fixtures' answers come back into the caller's variables, and the
// outside component's failures reach the caller as the binding says.
#include "binding/access_point.h"
#include "binding/binding_error.h"
#include "binding/local_access_point.h"
#include "binding/request_script.h"
#include "clients/archive/archive_requests.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/disk/disk_manager.h"
#include "common/event.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/store/task_storage.h"
#include "tasks/task.h"
#include "tests/harness/outside_host.h"
#include "tests/outside_components/scripted_component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace ArchiveManagement;
using Common::Credentials;
using std::u16string;

using ArchiveTesting::Parameters;

std::string Message(const Common::Error& e) { return EndToEnd::ErrorMessage(e); }

// Adds nothing to the host fixture beyond a name for the tests. Inside the test bodies this class
// hides the namespace of the same name, which is why the journal helpers are called as
// ::OutsideComponents::.
class OutsideComponents : public EndToEnd::OutsideHostTest {};

// Used both as an argument that is sent and as part of an answer that is read back. Fields not
// assigned here keep their defaults.
ArchiveSettings Settings()
{
    ArchiveSettings s;
    s.Name = u"Weekly";
    s.ProtectedByPassword = true;
    s.EncryptionAlgorithm = ARCHIVE_ENCRYPTION_ALGORITHM_AES128;
    s.CleanupRules.SliceAge = TaskManagement::Period(4, 30);
    return s;
}

// Gives the second clean-up filter a list of several elements, so that a nested list inside an
// optional field has to survive the journey and not just flat values.
DeleteSliceFilter2 ThreeSets()
{
    std::vector<BackupSetTraits> sets(3);
    // Number and period both follow the index, so no two entries are alike: sets 1, 2 and 3 get
    // Period(4, 7), Period(4, 14) and Period(4, 21). A lost, repeated or reordered entry changes
    // the argument tree.
    for (uint32_t i = 0; i < 3; ++i) {
        sets[i].BackupSet = i + 1;
        sets[i].SkipSliceAge.Set(TaskManagement::Period(4, 7 * (i + 1)));
    }
    DeleteSliceFilter2 f;
    f.BackupSetTraitsList.Set(sets);
    return f;
}

// Each builder's request is rendered as a journal line before it is sent, and the lines are
// compared with the journal at the end. Both sides use the same JournalLine and ArgumentTreeJson,
// so the comparison checks the transport; the JSON form itself is checked separately with Python.
TEST_F(OutsideComponents, EveryArchiveRequestReachesTheArchiveManagerAsItWasSent)
{
    const Credentials location{u"backup", u"share pass"};
    const u16string password = u"archive pass";
    // The builders capture these variables by reference and several share the same out-variable,
    // so all of them must outlive the loop that sends the requests. Sharing does no harm because
    // one request is sent and finished before the next is built.
    UriList uris{u"smb://nas/a", u"smb://nas/b"}, found;
    std::vector<ArchiveInfo> archives;
    std::vector<SliceInfo> slices;
    ArchiveInfo archive;
    u16string made = u"file:///requested";
    std::vector<std::function<void(RequestHolder&)>> builders{
        [&](RequestHolder& r) { MakeGetArchivesUriRequest(r, u"smb://nas", location, ArchiveFilter{{1, 2}}, found); },
        [&](RequestHolder& r) { MakeGetArchivesInfoRequest(r, uris, location, archives); },
        [&](RequestHolder& r) { MakeGetSlicesUriRequest(r, u"smb://nas/a", password, location, SliceFilter(), found); },
        [&](RequestHolder& r) { MakeGetSlicesInfoRequest(r, uris, password, location, GetSlicesInfoOptions{true}, slices); },
        [&](RequestHolder& r) { MakeCreateArchiveRequest(r, u"smb://nas", location, 2, Settings(), made); },
        [&](RequestHolder& r) { MakeValidateRequest(r, uris, password, location); },
        [&](RequestHolder& r) { MakeDeleteSlicesRequest(r, uris, password, location); },
        [&](RequestHolder& r) { MakeDeleteSlicesByFilterRequest(r, u"smb://nas/a", password, location, DeleteSliceFilter()); },
        [&](RequestHolder& r) { MakeDeleteArchivesRequest(r, uris, location); },
        [&](RequestHolder& r) { MakeReindexArchiveRequest(r, u"smb://nas/a", password, location, u"/p", 3); },
        [&](RequestHolder& r) { MakeReindexLocationRequest(r, u"smb://nas", {u"m1"}, password, location); },
        [&](RequestHolder& r) { MakeFindArchiveRequest(r, u"smb://nas", u"Weekly", location, archive); },
        [&](RequestHolder& r) { MakeConsolidateRequest(r, u"smb://nas/a", password, location, ConsolidateOptions{1}); },
        [&](RequestHolder& r) { MakeDeleteSlicesByFilter2Request(r, u"smb://nas/a", password, location, ThreeSets()); },
        [&](RequestHolder& r) {
            MakeExportRequest(r, uris, location, password, u"file:///t", Credentials{u"t", u"target share"},
                              u"target pass", Settings(), made);
        },
        [&](RequestHolder& r) {
            MakeCreateArchive2Request(r, u"smb://nas", location, 1, Settings(),
                                      Core::Optional<ArchiveSecurity>({u"o", u"on", u"m", u"mn", u"i"}), made);
        },
    };
    // Filled in sending order. The journal is compared as a whole vector, so a missing, doubled or
    // reordered call fails the test, as does a changed argument.
    std::vector<std::string> expected;
    for (auto& build : builders) {
        RequestHolder r;
        build(r);
        // The holder is dereferenced next, and a builder that met an error leaves it empty.
        ASSERT_TRUE(r);
        // The version the job would choose, selected here so that the body recorded below
        // is the one sent.
        r->SetSelectedVersion(3);
        // The descriptor sits on the base class of the concrete requests. The cast is to a
        // reference, so a request of another kind throws std::bad_cast instead of yielding null.
        auto& base = dynamic_cast<Binding::Detail::RequestBase&>(*r);
        const std::string name = base.Descriptor().MethodName;
        expected.push_back(::OutsideComponents::JournalLine(161, base.Descriptor().MethodId, name, 3,
                                                            ::OutsideComponents::ArgumentTreeJson(Parameters(*r))));
        Common::Error result = Send(r);
        EXPECT_TRUE(result.IsSuccess()) << name << ": " << Message(result);
    }
    EXPECT_EQ(Journal(), expected);
    // An independent reader takes every line as JSON.
    const std::string journal = m_host.State() + "/" + ::OutsideComponents::kJournalFile;
    // json.loads raises on a malformed line, which makes Python exit with a non-zero status.
    // Otherwise the count of lines for component 161 is printed, and it has to equal the number of
    // builders above: adding a builder means changing the 16.
    TestShell::Result parsed = TestShell::Run(
        "python3 -c 'import json,sys; print(sum(1 for l in open(sys.argv[1]) if json.loads(l)[\"component\"] == 161))' " +
        journal);
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "16\n");
    // Joined into one string so that each password needs a single search over all calls.
    const std::string all = [&] {
        std::string a;
        for (const std::string& line : Journal())
            a += line;
        return a;
    }();
    // The pattern includes the quotes around the value, so a leaf must hold exactly the decoded
    // password and not merely contain it. The two target passwords are sent by the export request
    // alone, so they show that its second set of credentials arrived as well.
    for (const char* secret : {"share pass", "archive pass", "target pass", "target share"})
        EXPECT_NE(all.find(std::string("\"text\":\"") + secret + "\""), std::string::npos) << secret;
    // The scripted answers had no out-arguments: the results kept their values.
    EXPECT_EQ(made, u"file:///requested");
    EXPECT_TRUE(found.empty());
}

// Covers one structure and one list. The structure is written by the project's own serializer and
// must compare equal after the round trip; the list is written by hand, so its expected XML form
// is fixed independently of that serializer.
TEST_F(OutsideComponents, TheFixturesAnswersAreReadBack)
{
    ArchiveInfo reply;
    reply.ArchiveUri = u"smb://nas/Weekly";
    reply.Type = 2;
    reply.Settings = Settings();
    reply.OriginalDataSize = 77;
    Fixture(161, Method::kFindArchive,
            "<fixture><out>" +
                ArchiveTesting::Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "archiveInfo", reply); }) +
                "</out></fixture>");
    Fixture(161, Method::kGetArchivesUri,
            "<fixture delay_ms=\"50\"><out><archivesUri><vector><item>smb://nas/1</item><item>smb://nas/2</item>"
            "</vector></archivesUri></out></fixture>");

    ArchiveInfo archive;
    RequestHolder find;
    MakeFindArchiveRequest(find, u"smb://nas", u"Weekly", Credentials(), archive);
    EXPECT_TRUE(Send(find).IsSuccess());
    EXPECT_EQ(archive, reply);

    // Starts with an entry that is not in the answer: the comparison below holds only if the reply
    // replaces the list, since appending would leave three entries.
    UriList uris{u"stale"};
    RequestHolder list;
    MakeGetArchivesUriRequest(list, u"smb://nas", Credentials(), ArchiveFilter(), uris);
    EXPECT_TRUE(Send(list).IsSuccess());
    EXPECT_EQ(uris, (UriList{u"smb://nas/1", u"smb://nas/2"}));

    // No version was selected: the jobs chose the archive manager's highest, 3.
    for (const std::string& line : Journal())
        EXPECT_NE(line.find(",\"version\":3,"), std::string::npos) << line;
    // Also keeps the loop above from passing on an empty journal.
    EXPECT_EQ(Journal().size(), 2u);
}

// Three kinds of answer leave the caller's variable untouched: a failure, a reply lacking the out
// field and a reply whose out field cannot be read. After them come three requests that must not
// reach the archive manager at all.
TEST_F(OutsideComponents, TheOutsideComponentsFailuresReachTheCaller)
{
    // The failing result deliberately comes with a well-formed out field, so the check for the
    // kept URI shows that out-arguments are not taken over from a failed call.
    Fixture(161, Method::kFindArchive,
            "<fixture><result code=\"0x00A10005\" text=\"no such archive\"/><out><archiveInfo><ArchiveUri>x</ArchiveUri>"
            "</archiveInfo></out></fixture>");
    Fixture(161, Method::kCreateArchive, "<fixture><out/></fixture>");
    // The URI is readable and only the type is not a number. The caller's list must therefore stay
    // whole: neither the URI that was already read nor an emptied list may show through.
    Fixture(161, Method::kGetArchivesInfo,
            "<fixture><out><archivesInfo><vector><item><ArchiveUri>a</ArchiveUri><Type>two</Type></item></vector>"
            "</archivesInfo></out></fixture>");

    ArchiveInfo archive;
    archive.ArchiveUri = u"kept";
    RequestHolder find;
    MakeFindArchiveRequest(find, u"smb://nas", u"Weekly", Credentials(), archive);
    Common::Error result = Send(find);
    EXPECT_EQ(result.Code(), 0x00A10005u);
    EXPECT_EQ(Common::WideToUtf8(result.Text()), "no such archive");
    EXPECT_EQ(archive.ArchiveUri, u"kept");

    u16string made = u"file:///requested";
    RequestHolder create;
    MakeCreateArchiveRequest(create, u"file:///l", Credentials(), 1, ArchiveSettings(), made);
    EXPECT_TRUE(Send(create).IsSuccess()) << "a reply without its out field succeeds";
    EXPECT_EQ(made, u"file:///requested");

    std::vector<ArchiveInfo> archives(1);
    archives[0].ArchiveUri = u"kept";
    RequestHolder list;
    MakeGetArchivesInfoRequest(list, {u"smb://nas/a"}, Credentials(), archives);
    EXPECT_TRUE(Send(list).IsSuccess()) << "a malformed out field is dropped";
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].ArchiveUri, u"kept");
    // One line each for the find, create and list calls; the failed find was served and so counts
    // too. The value is kept to compare with after the refused requests.
    const size_t journalled = Journal().size();
    EXPECT_EQ(journalled, 3u);

    // A version the method does not accept never leaves the caller.
    RequestHolder second;
    MakeCreateArchive2Request(second, u"file:///l", Credentials(), 1, ArchiveSettings(),
                              Core::Optional<ArchiveSecurity>(), made);
    // Zero is not the expected code, so the check below also fails when selecting the version
    // throws nothing.
    uint32_t code = 0;
    try {
        second->SetSelectedVersion(1);
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, uint32_t(Binding::ErrorCode::kNoAcceptableVersion));

    // A method outside the component's table is refused before the archive manager sees it.
    Binding::Detail::MethodDescriptor outside(161, 21, "ArchiveManager", "Unknown", 3, 1);
    // A request without parameters, built straight from a descriptor because no builder exists for
    // such a method number. Only failure is asserted, not a particular code; the journal count at
    // the end shows that the call was not served.
    std::unique_ptr<Binding::Request> unknown = Binding::Detail::MakeRequest<>(outside);
    EXPECT_TRUE(Send(unknown).IsFailure());

    // A builder that met an error left its holder empty (and logged the error): the access
    // point makes no job of it.
    RequestHolder empty;
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void. Reaching the next statement shows that BuildInto lets the exception go no
    // further.
    ArchiveManagement::Detail::BuildInto(
        empty, []() -> RequestHolder { throw Common::Error(0x71, 0x00AD0001, "cannot build"); });
    ASSERT_FALSE(empty);
    EXPECT_EQ(Send(empty).Code(), uint32_t(Binding::ErrorCode::kNoRequest));
    // Covers the refused version, the unknown method and the empty holder together: none of them
    // added a line.
    EXPECT_EQ(Journal().size(), journalled);
}

// Told when the access point's connection breaks.
class BreakWatch : public Binding::AccessPoint::StatusHandler {
public:
    void OnDisconnected(Binding::AccessPoint*) override { m_broken.Set(); }
    // Either notification sets the same event, so the test does not depend on which of the two the
    // access point uses to report the break.
    void OnError(Binding::AccessPoint*, const Common::Error&) override { m_broken.Set(); }
    // The wait is bounded, so a notification that does not come fails the test instead of hanging
    // it.
    bool Broken() { return m_broken.TimedWait(10000); }

private:
    Common::Event m_broken{true, false};
};

TEST_F(OutsideComponents, ADroppedConnectionFailsTheCallAndTheServerServesTheNextCaller)
{
    // A local whose address is given to the access point, while m_point belongs to the fixture and
    // lives longer. The test later replaces that access point with one that has no handler.
    BreakWatch watch;
    Common::Error why = Binding::CreateLocalAccessPoint(35, &watch, m_point);
    ASSERT_TRUE(why.IsSuccess()) << Message(why);
    // The process to drop is the test itself: it is the peer at the other end of the host's
    // connection, so the server cuts the very connection the call came in on.
    Fixture(161, Method::kValidate, "<fixture drop_peer=\"" + std::to_string(::getpid()) + "\"/>");
    RequestHolder validate;
    MakeValidateRequest(validate, {u"smb://nas/a"}, u"", Credentials());
    EXPECT_EQ(Send(validate).Code(), uint32_t(Binding::ErrorCode::kJobConversation)) << "the call's conversation broke";
    EXPECT_TRUE(watch.Broken()) << "the access point's status handler is told";

    // The access point does not connect again on its own.
    RequestHolder after;
    MakeDeleteArchivesRequest(after, {u"smb://nas/a"}, Credentials());
    // A different code from the one above: the first call lost its conversation midway, while this
    // one finds the connection already gone.
    EXPECT_EQ(Send(after).Code(), uint32_t(Binding::ErrorCode::kConnectorInterrupted));

    // A new access point is served.
    m_point.reset();
    why = Binding::CreateLocalAccessPoint(35, nullptr, m_point);
    ASSERT_TRUE(why.IsSuccess()) << Message(why);
    RequestHolder again;
    MakeDeleteArchivesRequest(again, {u"smb://nas/a"}, Credentials());
    EXPECT_TRUE(Send(again).IsSuccess());
    // The dropped Validate call was journalled before the break, so it holds the first place and
    // the call through the new access point the second.
    ASSERT_EQ(Journal().size(), 2u) << "the call after the break never left the caller";
    EXPECT_NE(Journal()[1].find("\"DeleteArchives\""), std::string::npos) << Journal()[1];
}

TEST_F(OutsideComponents, TheJournalIsOwnerOnlyAndOtherComponentsAreServedToo)
{
    // The disk manager answers with the view in its pointer form, here a null one.
    Fixture(149, 10,
            "<fixture><out><task><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></task></out>"
            "</fixture>");
    // Sends a null view, so the request and the answer both carry the pointer form without an
    // object behind it.
    std::unique_ptr<Binding::Request> perform = DiskManagement::MakePerformRequest(nullptr);
    perform->SetSelectedVersion(3);
    const std::string arguments = ::OutsideComponents::ArgumentTreeJson(Parameters(*perform));
    EXPECT_TRUE(Send(perform).IsSuccess());
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0], ::OutsideComponents::JournalLine(149, 10, "Perform", 3, arguments));
    struct stat st;
    // Needs the journal to exist already, which the call above has seen to. The mask strips the
    // file type from st_mode and leaves the permission bits: 0600 is read and write for the owner
    // only.
    ASSERT_EQ(::stat((m_host.State() + "/" + ::OutsideComponents::kJournalFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A recorded request must stand on its own. The test destroys or clears what it was built from,
// passes it through the task store's packing and replays it on a second thread, then expects the
// same arguments to arrive.
TEST_F(OutsideComponents, ARecordedCleanUpReachesTheArchiveManagerFromAnotherThread)
{
    // Held by pointer so that it can be freed while the request is still in use.
    auto password = std::make_unique<u16string>(u"archive pass");
    DeleteSliceFilter2 filter = ThreeSets();
    TaskManagement::Task task;
    std::string arguments;
    {
        RequestHolder r;
        MakeDeleteSlicesByFilter2Request(r, u"smb://nas/a", *password, Credentials{u"u", u"share pass"}, filter);
        ASSERT_TRUE(r);
        // Freed before the arguments are rendered and the script is recorded, so both must come
        // from the request's own copy. The credentials were a temporary and are gone by now as
        // well.
        password.reset();
        arguments = ::OutsideComponents::ArgumentTreeJson(Parameters(*r));
        // Ownership of the script moves into the task. The request itself ends with this block,
        // leaving the script as the only carrier of the call.
        task.Script.reset(Binding::RequestScript::FromRequest(*r).release());
    }
    // Clears the filter the request was built from; a script that still referred to it would
    // replay without its three sets.
    filter.BackupSetTraitsList.Reset();
    // Packed with its task and read back, as the task store keeps it.
    TaskManagement::DeployedTask deployed, stored;
    deployed.TaskObject = task;
    // Only the packed form links the two objects, so whatever packing loses is missing from the
    // script that is replayed.
    TaskManagement::MDB::UnpackDeployedTask(TaskManagement::MDB::PackDeployedTask(deployed), stored);
    const TaskManagement::Task& loaded = stored.TaskObject;
    ASSERT_TRUE(loaded.Script);

    // Starts as a failure, so a script that yields no request leaves it in place and the success
    // check below fails.
    Common::Error result(1, 1);
    std::thread later([&] {
        std::unique_ptr<Binding::Request> request = Binding::RequestScript::ToRequest(*loaded.Script);
        if (request)
            result = Send(request);
    });
    // The thread uses the locals by reference and writes the result, so it must have ended before
    // the result is read.
    later.join();
    EXPECT_TRUE(result.IsSuccess()) << Message(result);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0], ::OutsideComponents::JournalLine(161, 18, "DeleteSlicesByFilter2", 3, arguments));
}

}  // namespace
