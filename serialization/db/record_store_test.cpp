/*
 * Checks the XML record store through a database module: field types, the exact file format,
 * opening modes, key rules, deletion and the encoding of foreign names. Most tests write with one
 * record set and read back with a newly opened one, so that the comparison goes through the files
 * and not through memory. The fixture gives each test its own state directory and, at the end, has
 * xmllint parse the record files left there. The last part starts this same program as writer
 * processes, kills them in the middle of their work and checks that the surviving records are
 * whole.
 */
#include "serialization/db/db_module.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/directory_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; Writers copies the environment from it for its
// children.
extern char** environ;

namespace {

using Common::GUID;
using ZULDB::Recordset;
using CommonTesting::CodeOf;
using CommonTesting::ReadFile;

// Only Data1 varies, so small numbers give IDs whose texts sort in the same order: 0 ends the
// first group in 40, 3 in 43. The tests on record order depend on that.
GUID MakeGuid(uint32_t n)
{
    GUID g;
    g.Data1 = 0x6B29FC40u + n;
    g.Data2 = 0xCA47;
    g.Data3 = 0x1067;
    const uint8_t tail[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = tail[i];
    return g;
}

std::u16string Text(const GUID& g) { return Common::GuidToWString(g); }

class RecordStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_stateDir.Make("agent_records_"));
        m_state = m_stateDir.Path();
        // Records lie under the data source's name and then the storage's name, one folder each.
        m_storage = m_state + "/db/vornite_zul/Policies";
    }
    void TearDown() override
    {
        // Whatever a test wrote, an independent reader takes every record file.
        std::vector<std::string> files;
        Collect(m_state + "/db", files);
        for (const std::string& f : files) {
            // A test that leaves a torn .xml file behind fails here, so it has to delete the file
            // itself first.
            TestShell::Result r = TestShell::Run("xmllint --noout --nonet '" + f + "'");
            EXPECT_EQ(r.status, 0) << f << ": " << r.output;
        }
    }

    // Walks the folder tree recursively. A folder that can't be opened adds nothing, so a test
    // that stored no records passes too.
    static void Collect(const std::string& folder, std::vector<std::string>& out)
    {
        Platform::DirectoryListing listing;
        if (!listing.Open(folder))
            return;
        for (size_t i = 0; i < listing.Count(); ++i) {
            std::string path = folder + "/" + listing.Name(i);
            if (Platform::IsDirectory(path))
                Collect(path, out);
            else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0)
                out.push_back(path);
        }
    }

    boost::shared_ptr<Recordset> Open(const std::u16string& query, uint32_t mode)
    {
        return m_module.OpenOrThrow(query, mode);
    }

    // Adds a policy record in append mode.
    void AddPolicy(uint32_t n, const std::u16string& name)
    {
        boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies", ZULDB::kModeAppend);
        rs->AddNew();
        rs->SetGuid("ID", MakeGuid(n));
        rs->SetString("Name", name);
        // The number serves as both ID and status, and the record is written only by the Update
        // that follows.
        rs->SetULong("Status", n);
        rs->Update();
    }

    std::vector<std::u16string> Names(const std::u16string& query)
    {
        std::vector<std::u16string> names;
        boost::shared_ptr<Recordset> rs = Open(query, ZULDB::kModeReadOnly);
        // A newly opened set stands on its first record, or already at its end when nothing
        // matched, so the loop needs no separate check for an empty set.
        while (!rs->IsEnd()) {
            names.push_back(rs->GetString("Name"));
            rs->MoveNext();
        }
        return names;
    }

    CommonTesting::StateDir m_stateDir;
    std::string m_state;
    std::string m_storage;
    // Built before SetUp runs, which is fine as it holds only names: the first session opens when
    // a test asks for a record set.
    DB::ModuleBase<ZULDB::XML> m_module;
};

TEST_F(RecordStore, TypedFieldsReadBackAsWritten)
{
    boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies", ZULDB::kModeAppend);
    EXPECT_EQ(rs->GetState(3), 3u);  // empty: at the beginning and at the end
    rs->AddNew();
    // The new record is current now, so neither the beginning nor the end bit is set.
    EXPECT_EQ(rs->GetState(3), 0u);
    const std::vector<uint8_t> blob = {0, 1, 2, 0xFF, 0x80};
    rs->SetGuid("ID", MakeGuid(1));
    // Collects what a careless XML round trip loses: markup characters, quotes, a character
    // outside the 16-bit range, a trailing blank, and a carriage return, which XML parsers
    // normally fold into the line feed.
    rs->SetString("Name", u"\u0417\u0430\u0434\u0430\u043d\u0438\u0435 & <xml> \"q\" \U0001F600\r\n\tend ");
    // U+0001 can't appear in an XML 1.0 document, not even as a character reference, so this value
    // needs another encoding on disk.
    rs->SetString("Masked", std::u16string(2, u'\x01'));
    rs->SetString("Empty", u"");
    rs->SetBlob("Data", blob);
    rs->SetBlob("NoData", {});
    rs->SetULong("Status", 0xFFFFFFFFu);
    rs->SetInt64("CreationTime", std::numeric_limits<int64_t>::min());
    rs->SetInt64("LastRunTime", std::numeric_limits<int64_t>::max());
    rs->SetGuid("OwnerID", MakeGuid(9));
    rs->Update();

    rs = Open(u"Policy;Policies", ZULDB::kModeReadOnly);
    ASSERT_EQ(rs->GetRecordCount(), 1u);
    EXPECT_EQ(rs->GetGuid("ID"), MakeGuid(1));
    // The ID was set as a GUID but can be read as text too.
    EXPECT_EQ(rs->GetString("ID"), Text(MakeGuid(1)));
    EXPECT_EQ(rs->GetString("Name"), u"\u0417\u0430\u0434\u0430\u043d\u0438\u0435 & <xml> \"q\" \U0001F600\r\n\tend ");
    EXPECT_EQ(rs->GetString("Masked"), std::u16string(2, u'\x01'));
    EXPECT_EQ(rs->GetBlob("Data"), blob);
    EXPECT_TRUE(rs->GetBlob("NoData").empty());
    EXPECT_EQ(rs->GetULong("Status"), 0xFFFFFFFFu);
    EXPECT_EQ(rs->GetInt64("CreationTime"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(rs->GetInt64("LastRunTime"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(rs->GetGuid("OwnerID"), MakeGuid(9));
    EXPECT_TRUE(rs->IsFieldEmpty("Empty"));
    EXPECT_TRUE(rs->IsFieldEmpty("NoData"));
    // An absent field counts as empty here, whereas reading it with GetString, as the table below
    // does, is an error.
    EXPECT_TRUE(rs->IsFieldEmpty("Absent"));
    EXPECT_FALSE(rs->IsFieldEmpty("Status"));
    uint32_t status = 0;
    rs->GetField("Status", status);
    EXPECT_EQ(status, 0xFFFFFFFFu);

    struct Bad {
        std::function<void()> call;
        uint32_t code;
    };
    // The order of the rows matters. The set holds one record: in the MoveNext row the first call
    // reaches the end and the second throws, and the last row relies on the set still standing
    // there. Field names must be usable as XML names, so a blank is refused, as is the prefix
    // "xml", which the standard reserves.
    const Bad bad[] = {
        {[&] { rs->GetString("Absent"); }, ZULDB::ErrorCode::kNoField},
        {[&] { rs->GetULong("Name"); }, ZULDB::ErrorCode::kBadValue},
        {[&] { rs->GetULong("CreationTime"); }, ZULDB::ErrorCode::kBadValue},
        {[&] { rs->GetGuid("Status"); }, ZULDB::ErrorCode::kBadValue},
        {[&] { rs->GetBlob("Name"); }, ZULDB::ErrorCode::kBadValue},
        {[&] { rs->SetULong("bad name", 1); }, ZULDB::ErrorCode::kBadName},
        {[&] { rs->SetULong("xmlField", 1); }, ZULDB::ErrorCode::kBadName},
        {[&] { rs->MoveNext(); rs->MoveNext(); }, ZULDB::ErrorCode::kNoCurrentRecord},
        {[&] { rs->GetString("Name"); }, ZULDB::ErrorCode::kNoCurrentRecord},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(CodeOf(b.call), b.code);
}

TEST_F(RecordStore, OneDocumentPerRecordAsDocumented)
{
    boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies", ZULDB::kModeAppend);
    rs->AddNew();
    rs->SetGuid("ID", MakeGuid(0));
    rs->SetString("Name", u"A&B");
    rs->SetULong("Status", 3);
    rs->SetInt64("CreationTime", -5);
    rs->SetBlob("Data", {0x01, 0x02, 0x03});
    rs->SetString("Ctl", u"\x01");
    rs->Update();
    std::string file = m_storage + "/6B29FC40-CA47-1067-B31D-00DD010662DA.xml";
    // The ID becomes an attribute of the root element and the other fields become child elements
    // in the order they were set. The bytes 01 02 03 are "AQID" in base64. The control character
    // is stored as its two UTF-16 bytes, low byte first: 01 00 gives "AQA=", marked by the extra
    // encoding attribute.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<Policy ID=\"6B29FC40-CA47-1067-B31D-00DD010662DA\">\r\n"
        "  <Name type=\"wstring\">A&amp;B</Name>\r\n"
        "  <Status type=\"u32\">3</Status>\r\n"
        "  <CreationTime type=\"i64\">-5</CreationTime>\r\n"
        "  <Data type=\"blob\">AQID</Data>\r\n"
        "  <Ctl encoding=\"base64\" type=\"wstring\">AQA=</Ctl>\r\n"
        "</Policy>\r\n";
    EXPECT_EQ(ReadFile(file), expected);
    // Nothing else is left in the folder but its lock file.
    Platform::DirectoryListing listing;
    ASSERT_TRUE(listing.Open(m_storage));
    ASSERT_EQ(listing.Count(), 2u);
    // The listing is sorted by name, and '.' comes before '6'.
    EXPECT_EQ(listing.Name(0), ".lock");
    EXPECT_EQ(listing.Name(1), "6B29FC40-CA47-1067-B31D-00DD010662DA.xml");
}

TEST_F(RecordStore, ModesAndIdLists)
{
    for (uint32_t n = 1; n <= 3; ++n)
        AddPolicy(n, u"p" + Common::Format::UIntToText(n));
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p1", u"p2", u"p3"}));
    // Listed IDs in list order; an ID without a record, and a repeated one, add nothing.
    std::u16string lower = Text(MakeGuid(1));
    Common::Text::ToLower(lower);
    // The list asks for 3, 7, 1 in lower case, and 3 again. There is no record 7, the lower-case
    // text still finds record 1, and the second 3 is dropped, which leaves p3 and p1.
    EXPECT_EQ(Names(u"Policy;Policies[" + Text(MakeGuid(3)) + u"," + Text(MakeGuid(7)) + u"," + lower + u"," +
                    Text(MakeGuid(3)) + u"]"),
              (std::vector<std::u16string>{u"p3", u"p1"}));
    // Empty brackets are a list without IDs and select nothing, unlike the text without brackets,
    // which selects every record.
    EXPECT_TRUE(Names(u"Policy;Policies[]").empty());
    EXPECT_TRUE(Names(u"Policy;Policies[" + Text(MakeGuid(8)) + u"]").empty());
    // Another root, another storage: other records.
    EXPECT_TRUE(Names(u"InstancePolicy;Policies").empty());
    EXPECT_TRUE(Names(u"Policy;PolicyStatistics").empty());

    // Append mode loads nothing; a record added under a stored ID takes its place.
    boost::shared_ptr<Recordset> append = Open(u"Policy;Policies", ZULDB::kModeAppend);
    // Because the set starts empty, the stored record 2 causes no key violation below; it is
    // simply replaced.
    EXPECT_EQ(append->GetRecordCount(), 0u);
    append->AddNew();
    append->SetGuid("ID", MakeGuid(2));
    append->SetString("Name", u"p2 again");
    append->Update();
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p1", u"p2 again", u"p3"}));

    // Read-write: change a loaded record in place.
    boost::shared_ptr<Recordset> rw = Open(u"Policy;Policies[" + Text(MakeGuid(1)) + u"]", ZULDB::kModeReadWrite);
    ASSERT_FALSE(rw->IsEnd());
    rw->SetString("Name", u"p1 changed");
    rw->Update();
    rw->Update();  // nothing left to write
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p1 changed", u"p2 again", u"p3"}));
    // An unknown mode is refused when the set is opened, not at the first use.
    EXPECT_EQ(CodeOf([&] { m_module.OpenOrThrow(u"Policy;Policies", 7); }), ZULDB::ErrorCode::kBadMode);
}

TEST_F(RecordStore, KeyViolationWithinOneSet)
{
    AddPolicy(1, u"p1");
    AddPolicy(2, u"p2");
    // Read-write mode loads both records, so the set knows that ID 1 is taken. In append mode the
    // same steps would replace the record.
    boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies", ZULDB::kModeReadWrite);
    rs->AddNew();
    rs->SetGuid("ID", MakeGuid(1));
    rs->SetString("Name", u"intruder");
    try {
        rs->Update();
        // FAIL returns from the test instead of throwing, so the handler below doesn't catch it.
        FAIL() << "no key violation";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ZULDB::ErrorCode::kKeyViolation);
        EXPECT_EQ(Common::WideToUtf8(e.Text()), "Key violation");
    }
    // Moving a loaded record onto another's ID is one too.
    boost::shared_ptr<Recordset> again = Open(u"Policy;Policies", ZULDB::kModeReadWrite);
    // The set stands on its first record, p1, whose new ID collides with that of p2.
    again->SetGuid("ID", MakeGuid(2));
    EXPECT_EQ(CodeOf([&] { again->Update(); }), ZULDB::ErrorCode::kKeyViolation);
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p1", u"p2"}));
    // A record without an ID cannot be stored.
    rs->AddNew();
    // The refused record from above does not block the set: a further AddNew starts over, and this
    // time the missing ID is the error.
    rs->SetString("Name", u"nameless");
    EXPECT_EQ(CodeOf([&] { rs->Update(); }), ZULDB::ErrorCode::kNoKey);
    // Changing a record's ID moves it.
    boost::shared_ptr<Recordset> move = Open(u"Policy;Policies[" + Text(MakeGuid(2)) + u"]", ZULDB::kModeReadWrite);
    move->SetGuid("ID", MakeGuid(5));
    move->Update();
    // The new file alone would not be enough: if the old one stayed, the record would be stored
    // under both IDs.
    EXPECT_FALSE(Platform::FileExists(m_storage + "/" + Common::WideToUtf8(Text(MakeGuid(2))) + ".xml"));
    EXPECT_EQ(Names(u"Policy;Policies[" + Text(MakeGuid(5)) + u"]"), (std::vector<std::u16string>{u"p2"}));
}

TEST_F(RecordStore, ReadOnlySetsRefuseEveryUpdate)
{
    AddPolicy(1, u"p1");
    std::string file = m_storage + "/" + Common::WideToUtf8(Text(MakeGuid(1))) + ".xml";
    std::string before = ReadFile(file);
    boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies", ZULDB::kModeReadOnly);
    // Changing, deleting and adding are all accepted in memory; only Update refuses. The same set
    // goes through all three, so a refused update must leave it usable for the next attempt.
    for (int kind = 0; kind < 3; ++kind) {
        if (kind == 0)
            rs->SetString("Name", u"changed");
        else if (kind == 1)
            rs->Delete();
        else
            rs->AddNew();
        try {
            rs->Update();
            FAIL() << kind;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), ZULDB::ErrorCode::kReadOnly);
            EXPECT_EQ(Common::WideToUtf8(e.Text()), "Can't update read only recordset");
        }
    }
    // The whole file is compared, so even a rewrite with different formatting would show.
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(RecordStore, DeleteTakesEffectOnUpdate)
{
    AddPolicy(1, u"p1");
    AddPolicy(2, u"p2");
    boost::shared_ptr<Recordset> rs = Open(u"Policy;Policies[" + Text(MakeGuid(1)) + u"]", ZULDB::kModeReadWrite);
    rs->Delete();
    // Names opens a set of its own and reads the files, where the deletion has not happened yet.
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p1", u"p2"}));
    rs->Update();
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p2"}));
    // After the update the set still stands at the deleted record's place, which holds no record.
    // One MoveNext is needed to reach the end.
    EXPECT_EQ(CodeOf([&] { rs->GetString("Name"); }), ZULDB::ErrorCode::kNoCurrentRecord);
    rs->MoveNext();
    EXPECT_TRUE(rs->IsEnd());
    // Deleting a record that is already gone changes nothing.
    boost::shared_ptr<Recordset> twice = Open(u"Policy;Policies", ZULDB::kModeReadWrite);
    // Both sets are loaded while p2 is still stored, so the second deletion finds its file already
    // gone.
    boost::shared_ptr<Recordset> other = Open(u"Policy;Policies", ZULDB::kModeReadWrite);
    twice->Delete();
    twice->Update();
    other->Delete();
    EXPECT_EQ(CodeOf([&] { other->Update(); }), 0u);
    EXPECT_TRUE(Names(u"Policy;Policies").empty());
}

TEST_F(RecordStore, OutsideNamesStayInsideTheStorageFolder)
{
    boost::shared_ptr<Recordset> rs = Open(u"Policy;../../escape", ZULDB::kModeAppend);
    rs->AddNew();
    // Set as text, not as a GUID: the store takes other IDs too, so this one has to be encoded on
    // its way to a file name.
    rs->SetString("ID", u"../../../etc/passwd");
    rs->SetString("Name", u"x");
    rs->Update();
    // The separators are escaped, so the whole storage name becomes a single folder below the data
    // source.
    std::string folder = m_state + "/db/vornite_zul/%2E.%2F..%2Fescape";
    EXPECT_TRUE(Platform::FileExists(folder + "/%2E.%2F..%2F..%2Fetc%2Fpasswd.xml"));
    // Taken literally, the name would climb two levels from the data source's folder and end up
    // here; the next check covers a climb of one level.
    EXPECT_FALSE(Platform::IsDirectory(m_state + "/escape"));
    EXPECT_FALSE(Platform::IsDirectory(m_state + "/db/escape"));
    EXPECT_EQ(Names(u"Policy;../../escape"), (std::vector<std::u16string>{u"x"}));
    // The ID list holds the plain text, not the encoded file name.
    EXPECT_EQ(Names(u"Policy;../../escape[../../../etc/passwd]"), (std::vector<std::u16string>{u"x"}));
    // A data source name cannot leave the store's folder either.
    DB::ModuleBase<ZULDB::XML> odd(u"", u"../source");
    boost::shared_ptr<Recordset> s = odd.OpenOrThrow(u"Policy;P", ZULDB::kModeAppend);
    EXPECT_TRUE(Platform::IsDirectory(m_state + "/db/%2E.%2Fsource/P"));
    // IDs that XML attributes cannot carry are refused.
    rs->AddNew();
    // A field value with this character can fall back to base64, as the format test shows, but the
    // ID is an attribute, so the record is refused as having no usable key.
    rs->SetString("ID", u"a\x01");
    EXPECT_EQ(CodeOf([&] { rs->Update(); }), ZULDB::ErrorCode::kNoKey);
}

TEST_F(RecordStore, BadOpeningTexts)
{
    // In turn: no separator, no storage, no root, an unclosed ID list, and three roots that can't
    // name an XML element here because of a leading digit, a blank and the reserved prefix.
    const std::u16string texts[] = {u"PolicyPolicies", u"Policy;", u";Policies", u"Policy;Policies[abc",
                                    u"1Policy;Policies", u"Pol icy;Policies", u"xmlRoot;P"};
    for (const std::u16string& t : texts) {
        boost::shared_ptr<Recordset> rs;
        Common::Error error;
        // 2 is kRefused: a connection existed, but the store turned the text down.
        EXPECT_EQ(m_module.Open(t, ZULDB::kModeReadOnly, rs, &error), 2u) << Common::WideToUtf8(t);
        EXPECT_FALSE(rs);
        EXPECT_TRUE(error.IsFailure());
        // The same text goes straight to a connection, where the error must be available from
        // LastError without the module's help.
        ZULDB::Connection connection(DB::kDefaultDataSource);
        EXPECT_NE(connection.OpenRecordset(t, rs, ZULDB::kModeReadOnly), 0u);
        EXPECT_TRUE(connection.LastError().IsFailure());
    }
    // The store keeps no transactions; the operations pass.
    m_module.Begin();
    m_module.Commit();
    m_module.Rollback();
}

TEST_F(RecordStore, BrokenFilesArePassedOverAndKept)
{
    AddPolicy(1, u"p1");
    AddPolicy(2, u"p2");
    std::string broken = m_storage + "/" + Common::WideToUtf8(Text(MakeGuid(1))) + ".xml";
    { std::ofstream(broken, std::ios::trunc) << "<Policy ID=\"torn"; }
    // A file whose ID does not match its name, and files that are no records.
    std::string moved = m_storage + "/" + Common::WideToUtf8(Text(MakeGuid(3))) + ".xml";
    { std::ofstream(moved) << ReadFile(m_storage + "/" + Common::WideToUtf8(Text(MakeGuid(2))) + ".xml"); }
    { std::ofstream(m_storage + "/notes.txt") << "x"; }
    { std::ofstream(m_storage + "/bad name.xml") << "<Policy ID=\"bad name\"/>"; }
    // The copy named after ID 3 still says ID 2 inside; if it were accepted, p2 would appear
    // twice.
    EXPECT_EQ(Names(u"Policy;Policies"), (std::vector<std::u16string>{u"p2"}));
    // Reading must not repair or delete the torn file: its bytes are the same as before.
    EXPECT_EQ(ReadFile(broken), "<Policy ID=\"torn");
    // The torn file would fail the xmllint pass in TearDown.
    Platform::DeleteFile(broken);
    Platform::DeleteFile(m_storage + "/bad name.xml");
}

// Writers in other processes update the same records over and over and are killed with
// SIGKILL while they write: each tells the test just before it writes a record, and the
// test kills them at the next change it sees in the folder (a file made, truncated or
// written). Every record is whole afterwards: its fields come from one write.
const char kCrashFd[] = "AGENT_RECORD_CRASH_FD";
const uint32_t kCrashRecords = 3;
// 256 KiB becomes about 350,000 characters in base64, so a record is much more than one small
// write.
const size_t kCrashPayload = 256u << 10;

// Every field but the ID is derived from the generation and the writer, so a mixture of two writes
// shows up as a mismatch. The payload repeats the low byte of the generation: 257 gives bytes of
// 1. A negative progress descriptor turns the announcements off.
void WriteRound(uint32_t generation, const std::u16string& writer, int progress)
{
    DB::ModuleBase<ZULDB::XML> module;
    boost::shared_ptr<Recordset> rs = module.OpenOrThrow(u"Rec;Crash", ZULDB::kModeAppend);
    for (uint32_t n = 0; n < kCrashRecords; ++n) {
        rs->AddNew();
        rs->SetGuid("ID", MakeGuid(n));
        rs->SetULong("Gen", generation);
        rs->SetString("Writer", writer);
        rs->SetBlob("Payload", std::vector<uint8_t>(kCrashPayload, static_cast<uint8_t>(generation)));
        rs->SetString("Check", writer + u":" + Common::Format::UIntToText(generation));
        // The byte goes out before Update, so the test learns of a write that is about to start. A
        // child that can't report exits with status 3, which KillAll tells apart from a kill.
        if (progress >= 0 && ::write(progress, "+", 1) != 1)
            std::_Exit(3);
        rs->Update();
    }
}

// GoogleTest leaves out tests with the DISABLED_ prefix unless told otherwise, and the variable
// guards against a run by hand. It does not use the fixture, which would give the child a state
// directory of its own instead of the parent's.
TEST(RecordStoreCrash, DISABLED_Writer)
{
    const char* fd = std::getenv(kCrashFd);
    if (!fd)
        GTEST_SKIP() << "runs as a child of KilledWritersLeaveWholeRecords";
    int progress = std::atoi(fd);
    std::u16string writer = Common::Format::UIntToText(static_cast<uint32_t>(::getpid()));
    // Has no end of its own; the loop stops when the process is killed.
    for (uint32_t generation = 1;; ++generation)
        WriteRound(generation, writer, progress);
}

// Owns the child processes and the reading end of the pipe on which they announce their writes. A
// failed pipe or spawn is not reported by the constructor: it leaves fewer children, which the
// test checks with Count.
class Writers {
public:
    Writers(const std::string& state, int count)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_progress = fds[0];
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back("AGENT_STATE_DIR=" + state);
        env.push_back(std::string(kCrashFd) + "=3");
        std::vector<char*> envp;
        // These pointers lead into the strings of env, so env must not change from here until the
        // last spawn.
        for (std::string& s : env)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);
        // The link leads to the running test program, so each child is this same binary, narrowed
        // by the filter to the writer test.
        std::string self = "/proc/self/exe", filter = "--gtest_filter=RecordStoreCrash.DISABLED_Writer",
                    disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The children find the pipe's writing end at descriptor 3, the number passed to them in
        // the environment above.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        for (int i = 0; i < count; ++i) {
            pid_t child = 0;
            if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()) == 0)
                m_children.push_back(child);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }
    // Also covers a failed assertion, which leaves the test early and would otherwise let the
    // endless writers run on.
    ~Writers() { KillAll(); }

    // Waits, bounded in time, until the writers are about to write `writes` more records,
    // then for the next change of a file in the folder.
    bool WaitForWriting(size_t writes, Platform::DirectoryWatch& watch)
    {
        if (!WaitForWrites(writes))
            return false;
        std::vector<int> changed, ended;
        bool overflow = false;
        // What changed before the announced write does not count.
        while (watch.Wait(nullptr, 0, changed, ended, overflow) == Platform::WaitResult::kReady) {
        }
        // The loop above has used up the older events without waiting; this call waits for one
        // that comes after the announcement.
        return watch.Wait(nullptr, 10000, changed, ended, overflow) == Platform::WaitResult::kReady;
    }

    bool WaitForWrites(size_t writes)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t seen = 0;
        while (seen < writes && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {m_progress, POLLIN, 0};
            // Wakes at least once a second, so the 60-second limit holds even when no writer says
            // anything.
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char c;
            // One byte is one announced write, so single reads keep the count exact. The parent
            // closed its own writing end, so a read of zero bytes means that no writer is left.
            if (::read(m_progress, &c, 1) != 1)
                return false;
            ++seen;
        }
        return seen == writes;
    }

    bool KillAll()
    {
        bool killed = true;
        // All are killed before any is waited for, so that none goes on writing while another is
        // being collected.
        for (pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (pid_t child : m_children) {
            int status = 0;
            // The old result comes last in the condition, so waitpid runs for every child even
            // after one has failed the check. Only death by SIGKILL counts; a writer that ended by
            // itself makes the result false.
            killed = ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
                     killed;
        }
        // With the list empty and the descriptor reset, the destructor's later call has nothing to
        // do.
        m_children.clear();
        if (m_progress >= 0)
            ::close(m_progress);
        m_progress = -1;
        return killed;
    }

    size_t Count() const { return m_children.size(); }

private:
    std::vector<pid_t> m_children;
    int m_progress = -1;
};

TEST_F(RecordStore, KilledWritersLeaveWholeRecords)
{
    // Gives every record a complete first version, so the exact count below holds even if the
    // writers die before finishing one. It also makes the folder that the watch needs.
    WriteRound(0, u"parent", -1);
    Platform::DirectoryWatch watch;
    ASSERT_GE(watch.Add(m_state + "/db/vornite_zul/Crash"), 0);
    for (int round = 0; round < 6; ++round) {
        Writers writers(m_state, 2);
        ASSERT_EQ(writers.Count(), 2u);
        // Waits for 2 announcements in the first round and 7 in the last, counted over both
        // writers, so the kill falls at different points of the three-record cycle.
        ASSERT_TRUE(writers.WaitForWriting(2 + static_cast<size_t>(round), watch));
        ASSERT_TRUE(writers.KillAll());

        boost::shared_ptr<Recordset> rs = Open(u"Rec;Crash", ZULDB::kModeReadOnly);
        // A torn file would be passed over on reading, so it would show up here as a missing
        // record.
        ASSERT_EQ(rs->GetRecordCount(), kCrashRecords) << round;
        for (; !rs->IsEnd(); rs->MoveNext()) {
            uint32_t generation = rs->GetULong("Gen");
            std::u16string writer = rs->GetString("Writer");
            // Ties the writer and the generation to a third field written along with them; the
            // payload loop then compares each byte with the same generation.
            EXPECT_EQ(rs->GetString("Check"), writer + u":" + Common::Format::UIntToText(generation));
            std::vector<uint8_t> payload = rs->GetBlob("Payload");
            ASSERT_EQ(payload.size(), kCrashPayload);
            for (uint8_t b : payload)
                ASSERT_EQ(b, static_cast<uint8_t>(generation));
        }
    }
    // Leftover temporary files go with the next writer.
    Open(u"Rec;Crash", ZULDB::kModeReadWrite);
    Platform::DirectoryListing listing;
    ASSERT_TRUE(listing.Open(m_state + "/db/vornite_zul/Crash"));
    // 3 records and the lock file make 4; a temporary left by a killed writer would raise the
    // count.
    EXPECT_EQ(listing.Count(), kCrashRecords + 1);  // the records and the lock file
}

}  // namespace
