// The two trust tables on disk: the trusted hashes table (".tch") and the service
// registration table (".sdb"). Files are read back by our XML reader and by xmllint,
// damaged by hand, and written by a child process killed in the middle of its writes.
#include "security/service_registration_table.h"
#include "security/trust_table_file.h"
#include "security/trusted_hashes_table.h"

#include "common/base64.h"
#include "common/guid.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

using SecurityManagement::ServiceRegistration;
using SecurityManagement::ServiceRegistrationTable;
using SecurityManagement::TrustedHashesTable;

// The bytes count up from seed times 31, so Hash(1) holds 31 to 50 and Hash(2) starts at 62. As 31
// is odd, all 256 seeds give different first bytes. The result depends on the arguments alone, so
// a test can compute the expected value again instead of keeping it.
std::vector<uint8_t> Hash(uint8_t seed, size_t size = 20)
{
    std::vector<uint8_t> h(size);
    for (size_t i = 0; i < size; ++i)
        h[i] = static_cast<uint8_t>(seed * 31 + i);
    return h;
}

// Null when the text does not parse, so callers assert the pointer before they use it.
std::unique_ptr<xml_parser::tag> ReadXml(const std::string& path)
{
    std::string text = CommonTesting::ReadFile(path);
    std::unique_ptr<xml_parser::tag> root;
    if (!xml_parser::parse(root, text.data(), text.size()))
        return nullptr;
    return root;
}

// A second parser checks the files, so that a mistake shared by our writer and our reader does not
// go unseen. Its messages are discarded; a missing xmllint also gives a non-zero status and reads
// as false.
bool XmllintAccepts(const std::string& path)
{
    return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}

// Each test gets its own fixture object and so its own directory. SetUp only composes the paths
// and does not make the "trust" folder: the tables have to make it themselves, and a test that
// plants a file before any table has saved must create it first.
class TrustTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs with paths
        // built on a missing directory.
        ASSERT_TRUE(dir.Make("trust-tables-"));
        folder = dir.Path() + "/trust";
        tch = folder + "/agent.so.tch";
        sdb = folder + "/agent.so.sdb";
    }
    std::u16string Tch() const { return Common::Utf8ToWide(tch); }
    std::u16string Sdb() const { return Common::Utf8ToWide(sdb); }

    CommonTesting::StateDir dir;
    std::string folder, tch, sdb;
};

// ---- trusted hashes table -------------------------------------------------------------

TEST_F(TrustTables, AHashIsFoundWhateverTheCaseOfTheAddressAndTheFileHoldsItLowered)
{
    {
        TrustedHashesTable table(Tch());
        table.Add(u"Srv01.Corp.LOCAL", 35, Hash(1));
        std::vector<uint8_t> found;
        ASSERT_TRUE(table.Find(u"srv01.corp.local", 35, found));
        EXPECT_EQ(found, Hash(1));
        // Only the service differs from the entry added, which shows that it is part of the key.
        EXPECT_FALSE(table.Find(u"srv01.corp.local", 36, found));
    }
    ASSERT_TRUE(XmllintAccepts(tch));
    std::string bytes = CommonTesting::ReadFile(tch);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::unique_ptr<xml_parser::tag> root = ReadXml(tch);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "TrustedHashesTable");
    ASSERT_EQ(root->child_count(), 1u);
    const xml_parser::tag& info = *root->child(0);
    EXPECT_EQ(info.name(), "TrustedInfo");
    EXPECT_EQ(info.get_attribute("Address"), "srv01.corp.local");
    EXPECT_EQ(info.get_attribute("Service"), "35");
    // 20 bytes are six groups of three and two bytes over: 24 characters, then three more and one
    // "=", 28 in all.
    EXPECT_EQ(info.get_attribute("Hash").size(), 28u);
    EXPECT_EQ(info.get_attribute("Hash"), Common::Base64Encode(Hash(1)));
    EXPECT_EQ(CommonTesting::ModeOf(tch) & 0777, 0600u);
    EXPECT_EQ(CommonTesting::ModeOf(folder) & 0777, 0700u);
}

TEST_F(TrustTables, AddingAKeyAgainChangesOnlyItsHashAndRemoveOfAnAbsentKeyRewritesTheFile)
{
    TrustedHashesTable table(Tch());
    table.Add(u"host", 35, Hash(1));
    // Both spellings lower to the key "host:35", so the second Add finds the first one's element
    // and replaces its hash instead of adding a child.
    table.Add(u"HOST", 35, Hash(2));
    std::unique_ptr<xml_parser::tag> root = ReadXml(tch);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->child_count(), 1u);
    EXPECT_EQ(root->child(0)->get_attribute("Hash"), Common::Base64Encode(Hash(2)));

    // The table read its file at the first Add and works from memory since then. Deleting the file
    // therefore loses nothing: the save in Remove writes it again with the one entry left.
    std::filesystem::remove(tch);
    table.Remove(u"nobody", 1);
    root = ReadXml(tch);
    ASSERT_TRUE(root) << "Remove saves even when it finds nothing";
    EXPECT_EQ(root->child_count(), 1u);

    // The marker value shows that a failed lookup leaves the caller's vector alone.
    std::vector<uint8_t> untouched = {9, 9};
    EXPECT_FALSE(table.Find(u"nobody", 1, untouched));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{9, 9}));
}

TEST_F(TrustTables, EntriesSurviveARestart)
{
    // Each row is added under one spelling and looked up under another where A to Z are involved.
    // The first two rows lower to the same address and differ only in the service, which takes the
    // two ends of the 32-bit range, 0 and 4294967295.
    struct Row {
        std::u16string address;
        uint32_t service;
        std::u16string lookedUpAs;
    } rows[] = {
        {u"Srv01", 0, u"srv01"},
        {u"srv01", 4294967295u, u"SRV01"},
        // Non-ASCII letters are kept as they are (only A to Z are lowered), and two
        // names that differ only there stay two entries.
        {u"\u0421\u0435\u0440\u0432\u0435\u0440-A", 35, u"\u0421\u0435\u0440\u0432\u0435\u0440-a"},
        {u"\u0421\u0435\u0440\u0432\u0435\u0440-\u0410", 35, u"\u0421\u0435\u0440\u0432\u0435\u0440-\u0410"},
        {u"host\u4E2D", 35, u"HOST\u4E2D"},
        {u"host\u4D2D", 35, u"host\u4D2D"},
    };
    {
        TrustedHashesTable table(Tch());
        // Every row has a seed of its own, so an entry mixed up with another shows as a wrong hash
        // and not only as a missing one.
        uint8_t seed = 1;
        for (const Row& r : rows)
            table.Add(r.address, r.service, Hash(seed++));
    }
    ASSERT_TRUE(XmllintAccepts(tch));
    TrustedHashesTable again(Tch());
    // Starts again at 1 and advances in the same row order, which recomputes the hash each row was
    // given.
    uint8_t seed = 1;
    for (const Row& r : rows) {
        std::vector<uint8_t> found;
        ASSERT_TRUE(again.Find(r.lookedUpAs, r.service, found)) << Common::WideToUtf8(r.address);
        EXPECT_EQ(found, Hash(seed++)) << Common::WideToUtf8(r.address);
    }
    std::unique_ptr<xml_parser::tag> root = ReadXml(tch);
    ASSERT_TRUE(root);
    // Child 2 belongs to the third row, as elements stand in the order they were added. Its final
    // "A" is stored as "a" while the Cyrillic capital at the start is kept.
    EXPECT_EQ(root->child(2)->get_wide_attribute("Address"), rows[2].lookedUpAs);
    // These six bytes are the UTF-8 form of the first three Cyrillic letters, two bytes for each,
    // so the search finds them only if the address is written as raw UTF-8 and not as character
    // references.
    EXPECT_NE(CommonTesting::ReadFile(tch).find("\xD0\xA1\xD0\xB5\xD1\x80"), std::string::npos)
        << "written as UTF-8";
}

// The SHA-256 digest beside a thumbprint: written as "Sha256" in Base64 after "Service",
// read back after a restart, dropped when the pin is set again without one; an entry of a
// file without it, or with one that does not decode to 32 bytes, has none and still pins.
TEST_F(TrustTables, ADigestBesideTheThumbprintIsKeptWhenGiven)
{
    {
        TrustedHashesTable table(Tch());
        table.Add(u"a", 35, Hash(1), Hash(2, 32));
        table.Add(u"b", 35, Hash(3), Hash(4, 32));
        // Replaces the pin of "b" without giving a digest. The old digest describes another
        // certificate, so it must go together with the old hash.
        table.Add(u"b", 35, Hash(5));
    }
    const std::string text = CommonTesting::ReadFile(tch);
    // The comparison covers the whole element, so it also fixes the order of the attributes:
    // Address, Hash, Service, Sha256.
    EXPECT_NE(text.find("<TrustedInfo Address=\"a\" Hash=\"" + Common::Base64Encode(Hash(1)) + "\" Service=\"35\" Sha256=\"" +
                        Common::Base64Encode(Hash(2, 32)) + "\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TrustedInfo Address=\"b\" Hash=\"" + Common::Base64Encode(Hash(5)) + "\" Service=\"35\"/>"),
              std::string::npos)
        << text;
    ASSERT_TRUE(XmllintAccepts(tch));

    TrustedHashesTable again(Tch());
    std::vector<uint8_t> hash, digest = {9};
    ASSERT_TRUE(again.Find(u"A", 35, hash, &digest));
    EXPECT_EQ(hash, Hash(1));
    EXPECT_EQ(digest, Hash(2, 32));
    // The digest still holds the 32 bytes found for "a", so finding it empty afterwards proves
    // that Find overwrites it for an entry without one.
    ASSERT_TRUE(again.Find(u"b", 35, hash, &digest));
    EXPECT_EQ(hash, Hash(5));
    EXPECT_TRUE(digest.empty());

    const std::string h = Common::Base64Encode(Hash(6));
    // One digest is valid Base64 but only 20 bytes long, the other is no Base64 at all; both
    // entries carry a good thumbprint.
    CommonTesting::WriteFile(tch, "<TrustedHashesTable><TrustedInfo Address=\"short\" Service=\"1\" Hash=\"" + h +
                                      "\" Sha256=\"" + Common::Base64Encode(Hash(7, 20)) +
                                      "\"/><TrustedInfo Address=\"junk\" Service=\"1\" Hash=\"" + h +
                                      "\" Sha256=\"!!!!\"/></TrustedHashesTable>");
    TrustedHashesTable odd(Tch());
    for (const char16_t* address : {u"short", u"junk"}) {
        // Filled again for each address, so that an empty result can only come from this lookup.
        digest = {9};
        ASSERT_TRUE(odd.Find(address, 1, hash, &digest)) << Common::WideToUtf8(address);
        EXPECT_EQ(hash, Hash(6));
        EXPECT_TRUE(digest.empty()) << Common::WideToUtf8(address);
    }
}

TEST_F(TrustTables, ADamagedHashesFileReadsEmptyAndIsReplacedByTheNextChange)
{
    struct Row {
        const char* what;
        // A std::string and not a C string, because the last row begins with a zero byte and
        // passes its length of 3 explicitly.
        std::string content;
    } rows[] = {
        {"cut in the middle", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<TrustedHashesTable><TrustedInfo Address=\"a\""},
        {"root in other letter case", "<trustedhashestable><TrustedInfo Address=\"a\" Service=\"1\" Hash=\"AAAA\"/>"
                                      "</trustedhashestable>"},
        {"not XML at all", std::string("\x00\x01\x02", 3)},
    };
    for (const Row& r : rows) {
        std::filesystem::create_directories(folder);
        CommonTesting::WriteFile(tch, r.content);
        // A table reads its file once, so each damaged content needs a new object.
        TrustedHashesTable table(Tch());
        std::vector<uint8_t> found;
        // The first lookup triggers the load. The damage is logged there and not thrown, so the
        // caller just sees a table without entries.
        EXPECT_FALSE(table.Find(u"a", 1, found)) << r.what;
        table.Add(u"b", 2, Hash(3));
        ASSERT_TRUE(XmllintAccepts(tch)) << r.what;
        TrustedHashesTable again(Tch());
        EXPECT_TRUE(again.Find(u"b", 2, found)) << r.what;
    }
}

TEST_F(TrustTables, BadEntriesAreSkippedAndTheLaterOfTwoEntriesForOneKeyCounts)
{
    std::filesystem::create_directories(folder);
    const std::string first = Common::Base64Encode(Hash(1)), second = Common::Base64Encode(Hash(2));
    // The planted elements are, in order: a foreign tag, an empty hash, a hash that is not Base64,
    // and two spellings of one address that meet in the key "twice:7".
    CommonTesting::WriteFile(tch, "<TrustedHashesTable>"
                                  "<Other Address=\"x\" Service=\"1\" Hash=\"" + first + "\"/>"
                                  "<TrustedInfo Address=\"empty\" Service=\"1\" Hash=\"\"/>"
                                  "<TrustedInfo Address=\"bad\" Service=\"1\" Hash=\"!!!!\"/>"
                                  "<TrustedInfo Address=\"Twice\" Service=\"7\" Hash=\"" + first + "\"/>"
                                  "<TrustedInfo Address=\"twice\" Service=\"7\" Hash=\"" + second + "\"/>"
                                  "</TrustedHashesTable>");
    {
        TrustedHashesTable table(Tch());
        std::vector<uint8_t> found;
        EXPECT_FALSE(table.Find(u"x", 1, found));
        EXPECT_FALSE(table.Find(u"empty", 1, found));
        // Set to a non-empty value first, so that the empty result below is known to come from the
        // entry.
        found = {1};
        EXPECT_TRUE(table.Find(u"bad", 1, found));
        EXPECT_TRUE(found.empty()) << "a hash that does not decode matches nothing";
        ASSERT_TRUE(table.Find(u"twice", 7, found));
        EXPECT_EQ(found, Hash(2));
        // The entry points at the element read last, the one with the second hash, and that is the
        // element taken out of the document.
        table.Remove(u"twice", 7);
        // The key is gone from memory at once, although the document still holds the earlier
        // element; that one is indexed again only when a new table reads the file.
        EXPECT_FALSE(table.Find(u"twice", 7, found));
    }
    // Remove took the later element only: the earlier one comes back.
    TrustedHashesTable again(Tch());
    std::vector<uint8_t> found;
    ASSERT_TRUE(again.Find(u"twice", 7, found));
    EXPECT_EQ(found, Hash(1));
}

TEST_F(TrustTables, AnEmptyHashIsWrittenButNotReadBack)
{
    {
        TrustedHashesTable table(Tch());
        table.Add(u"host", 1, {});
        std::vector<uint8_t> found = {5};
        // In memory the entry exists with an empty hash and is found. After a restart it is not,
        // because the reader skips an element whose hash text is empty.
        EXPECT_TRUE(table.Find(u"host", 1, found));
        EXPECT_TRUE(found.empty());
    }
    std::unique_ptr<xml_parser::tag> root = ReadXml(tch);
    ASSERT_TRUE(root && root->child_count() == 1);
    EXPECT_TRUE(root->child(0)->has_attribute("Hash"));
    EXPECT_EQ(root->child(0)->get_attribute("Hash"), "");
    TrustedHashesTable again(Tch());
    std::vector<uint8_t> found;
    EXPECT_FALSE(again.Find(u"host", 1, found));
}

TEST_F(TrustTables, AFailedSaveThrowsAndKeepsTheOldFile)
{
    TrustedHashesTable table(Tch());
    table.Add(u"host", 1, Hash(1));
    const std::string before = CommonTesting::ReadFile(tch);
    // An address no XML text can carry: nothing is written.
    try {
        // U+0001 is a character that XML 1.0 allows neither directly nor as a reference, so the
        // save fails before the old file is replaced.
        table.Add(u"bad\u0001", 1, Hash(2));
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), SecurityManagement::SecurityError::kSaveTable);
        EXPECT_TRUE(e.Reason().IsFailure());
    }
    EXPECT_EQ(CommonTesting::ReadFile(tch), before);
    // A table whose folder cannot be made.
    CommonTesting::WriteFile(dir.Path() + "/file", "x");
    // A regular file stands where the path needs a directory, so the folder cannot be made
    // whatever rights the test runs with. The constructor only keeps the path; the error comes
    // with the first Add.
    TrustedHashesTable blocked(Common::Utf8ToWide(dir.Path() + "/file/agent.so.tch"));
    EXPECT_THROW(blocked.Add(u"host", 1, Hash(1)), Common::Error);
}

// Every Add that returned is on disk, whenever the writer is killed.
TEST_F(TrustTables, AWriterKilledInTheMiddleKeepsEveryAcknowledgedEntry)
{
    // The rounds share one file but use the addresses host0 to host4, so each writer starts from
    // the table its killed predecessor left and the file grows from round to round.
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Made after the fork, so the child loads the table itself and shares no lock or
            // document with the parent.
            TrustedHashesTable table(Tch());
            for (uint32_t i = 0;; ++i) {
                // The service number counts up without end; only the kill stops the loop. The hash
                // follows from the low 8 bits of that number, so the parent can recompute it:
                // entry 256 has the hash of entry 0.
                table.Add(u"host" + Common::Utf8ToWide(std::to_string(round)), i, Hash(static_cast<uint8_t>(i)));
                // The number is sent only after Add has returned, which makes it the
                // acknowledgement. On failure the child leaves with _exit, so that it does not run
                // the destructors and exit handlers copied from the test process.
                if (::write(fds[1], &i, sizeof i) != sizeof i)
                    ::_exit(1);
            }
        }
        ::close(fds[1]);
        std::set<uint32_t> acknowledged;
        // 20, 27, 34, 41 and 48 acknowledgements, so that the kill comes at a different table size
        // each time.
        const size_t wanted = 20 + static_cast<size_t>(round) * 7;
        while (acknowledged.size() < wanted) {
            // Waits 10 seconds at most, so a writer that hangs or dies fails the test instead of
            // blocking it.
            pollfd p{fds[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the writer stalled";
            uint32_t i = 0;
            // Pipe writes as small as these four bytes are atomic, so one read gives one whole
            // number.
            ASSERT_EQ(::read(fds[0], &i, sizeof i), static_cast<ssize_t>(sizeof i));
            acknowledged.insert(i);
        }
        ::kill(child, SIGKILL);
        // The wait must come before the file is examined: once it returns the child is gone and
        // can no longer change the table under the checks.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(XmllintAccepts(tch)) << "round " << round;
        TrustedHashesTable table(Tch());
        // The file may also hold an entry that was saved but not yet acknowledged when the kill
        // came. That is allowed, so only the acknowledged ones are looked up.
        for (uint32_t i : acknowledged) {
            std::vector<uint8_t> found;
            ASSERT_TRUE(table.Find(u"host" + Common::Utf8ToWide(std::to_string(round)), i, found))
                << "round " << round << " entry " << i;
            EXPECT_EQ(found, Hash(static_cast<uint8_t>(i)));
        }
    }
}

// ---- service registration table -------------------------------------------------------

Common::GUID Machine(uint32_t n)
{
    Common::GUID g;
    // The number goes into the first and the last field, so Machine(3) prints as
    // 00000003-0000-0000-0000-000000000003 and a mistake at either end of the text form shows.
    g.Data1 = n;
    g.Data4[7] = static_cast<uint8_t>(n);
    return g;
}

ServiceRegistration Registration(uint32_t machine, uint32_t service, std::vector<uint8_t> hash)
{
    ServiceRegistration r;
    r.targetMachine = Machine(machine);
    r.targetService = service;
    r.certificateHash = std::move(hash);
    return r;
}

TEST_F(TrustTables, RegistrationsCountTheirHashes)
{
    ServiceRegistrationTable table(Sdb());
    // No file exists yet: loading succeeds and gives an empty table.
    ASSERT_TRUE(table.Load().IsSuccess());
    // The same service twice with the same hash is one registration.
    ASSERT_TRUE(table.Register(Registration(1, 7, Hash(1))).IsSuccess());
    ASSERT_TRUE(table.Register(Registration(1, 7, Hash(1))).IsSuccess());
    std::vector<ServiceRegistration> all;
    table.List(all);
    EXPECT_EQ(all.size(), 1u);
    // A new hash moves the count.
    ASSERT_TRUE(table.Register(Registration(1, 7, Hash(2))).IsSuccess());
    // Registering service 7 with another hash releases the old one, whose count falls from 1 to 0.
    EXPECT_FALSE(table.IsHashInUse(Hash(1)));
    EXPECT_TRUE(table.IsHashInUse(Hash(2)));
    // Two services share one hash until both are gone.
    ASSERT_TRUE(table.Register(Registration(2, 7, Hash(2))).IsSuccess());
    // Hash(2) is counted twice here; this takes it to 1 and the next Unregister to 0, where it
    // stops being in use.
    ASSERT_TRUE(table.Unregister(Machine(1), 7).IsSuccess());
    EXPECT_TRUE(table.IsHashInUse(Hash(2)));
    ASSERT_TRUE(table.Unregister(Machine(2), 7).IsSuccess());
    EXPECT_FALSE(table.IsHashInUse(Hash(2)));
    EXPECT_FALSE(table.IsHashInUse({}));
}

TEST_F(TrustTables, RegistrationsSurviveARestartInGuidOrder)
{
    {
        ServiceRegistrationTable table(Sdb());
        ASSERT_TRUE(table.Load().IsSuccess());
        // Registered first but with the highest GUID, so it has to come out last: the order of the
        // file follows machine and then service, not the calls.
        ASSERT_TRUE(table.Register(Registration(9, 4294967295u, Hash(1))).IsSuccess());
        ASSERT_TRUE(table.Register(Registration(3, 0, Hash(2))).IsSuccess());
        ASSERT_TRUE(table.Register(Registration(3, 5, Hash(3))).IsSuccess());
    }
    ASSERT_TRUE(XmllintAccepts(sdb));
    EXPECT_EQ(CommonTesting::ModeOf(sdb) & 0777, 0600u);
    std::unique_ptr<xml_parser::tag> root = ReadXml(sdb);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "RegistrationTable");
    ASSERT_EQ(root->child_count(), 3u);
    const xml_parser::tag& item = *root->child(0);
    EXPECT_EQ(item.name(), "RegistrationItem");
    EXPECT_EQ(item.get_attribute("TargetMachine"), "00000003-0000-0000-0000-000000000003");
    EXPECT_EQ(item.get_attribute("TargetService"), "0");
    EXPECT_EQ(item.get_attribute("CertificateHashSize"), "20");
    EXPECT_EQ(item.get_attribute("CertificateHash").size(), 28u);
    EXPECT_EQ(item.get_attribute("CertificateHash").back(), '=');
    EXPECT_EQ(root->child(2)->get_attribute("TargetService"), "4294967295");

    ServiceRegistrationTable again(Sdb());
    ASSERT_TRUE(again.Load().IsSuccess());
    // Starts with one default element to show that List keeps what the vector holds; the loaded
    // registrations begin at index 1.
    std::vector<ServiceRegistration> all(1);
    again.List(all);
    ASSERT_EQ(all.size(), 4u) << "List appends";
    EXPECT_EQ(all[1].targetService, 0u);
    EXPECT_EQ(all[2].targetService, 5u);
    EXPECT_EQ(all[3].targetMachine, Machine(9));
    EXPECT_EQ(all[3].certificateHash, Hash(1));
    EXPECT_TRUE(again.IsHashInUse(Hash(2)));
}

TEST_F(TrustTables, ItemSizesCutOrExtendTheDecodedHash)
{
    std::filesystem::create_directories(folder);
    const std::string h = Common::Base64Encode(Hash(1));
    // The declared sizes disagree with the 20 bytes that the text decodes to: 24 is more, 4 is
    // less, and 99999999999 does not even fit in 32 bits. The last item also has no machine
    // attribute.
    CommonTesting::WriteFile(sdb, "<RegistrationTable>"
                                  "<RegistrationItem TargetMachine=\"00000001-0000-0000-0000-000000000001\" "
                                  "TargetService=\"1\" CertificateHashSize=\"24\" CertificateHash=\"" + h + "\"/>"
                                  "<RegistrationItem TargetMachine=\"not a guid\" TargetService=\"2\" "
                                  "CertificateHashSize=\"4\" CertificateHash=\"" + h + "\"/>"
                                  "<Other/>"
                                  "<RegistrationItem TargetService=\"3\" CertificateHashSize=\"99999999999\" "
                                  "CertificateHash=\"" + h + "\"/>"
                                  "</RegistrationTable>");
    ServiceRegistrationTable table(Sdb());
    ASSERT_TRUE(table.Load().IsSuccess());
    ServiceRegistration r;
    ASSERT_TRUE(table.Find(Machine(1), 1, r));
    std::vector<uint8_t> extended = Hash(1);
    // Four zero bytes fill the gap between the 20 decoded bytes and the declared 24.
    extended.resize(24, 0);
    EXPECT_EQ(r.certificateHash, extended);
    ASSERT_TRUE(table.Find(Common::GUID(), 2, r)) << "a GUID that does not parse is the nil GUID";
    const std::vector<uint8_t> whole = Hash(1);
    EXPECT_EQ(r.certificateHash, std::vector<uint8_t>(whole.begin(), whole.begin() + 4));
    ASSERT_TRUE(table.Find(Common::GUID(), 3, r)) << "a huge size does not take memory";
    // Checks just an upper bound, so the exact length kept for an absurd size is left open.
    EXPECT_LE(r.certificateHash.size(), 1024u);
}

TEST_F(TrustTables, ADamagedRegistrationFileFailsTheLoadAndIsReplacedByTheNextChange)
{
    struct Row {
        const char* what;
        std::string content;
        // The catalogue text expected for the row. Both rows carry the same error code, so this
        // number alone tells a damaged document from one with another root.
        uint32_t text;
    } rows[] = {
        {"cut", "<RegistrationTable><RegistrationItem", 924},
        {"another root", "<registrationtable/>", 925},
    };
    for (const Row& r : rows) {
        std::filesystem::create_directories(folder);
        CommonTesting::WriteFile(sdb, r.content);
        ServiceRegistrationTable table(Sdb());
        // Unlike the hashes table, which logs the damage and goes on, this one hands the error to
        // its caller.
        Common::Error e = table.Load();
        EXPECT_EQ(e.Code(), SecurityManagement::SecurityError::kDamagedTable) << r.what;
        uint32_t number = 0;
        EXPECT_TRUE(e.CatalogueNumber(number) && number == r.text) << r.what;
        // The failed load does not block the table: the next change succeeds and puts a valid
        // document in place of the damaged one.
        ASSERT_TRUE(table.Register(Registration(1, 1, Hash(1))).IsSuccess());
        ServiceRegistrationTable again(Sdb());
        ASSERT_TRUE(again.Load().IsSuccess()) << r.what;
        ServiceRegistration found;
        EXPECT_TRUE(again.Find(Machine(1), 1, found)) << r.what;
    }
}

TEST_F(TrustTables, UnregisteringAnAbsentServiceWritesNothing)
{
    ServiceRegistrationTable table(Sdb());
    ASSERT_TRUE(table.Load().IsSuccess());
    ASSERT_TRUE(table.Unregister(Machine(1), 1).IsSuccess());
    // The hashes table saves on every Remove; here a call that changes nothing must not even
    // create the file.
    EXPECT_FALSE(std::filesystem::exists(sdb));
}

}  // namespace
