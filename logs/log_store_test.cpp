// The files of the log store: their bytes against a record written out by hand and against
// xmllint, damaged files read back, short writes, and processes killed while they write.
#include "logs/job_log.h"
#include "logs/log_store.h"

#include "common/memory_file.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/reporting_child.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/testing/xml_budget.h"
#include "common/text.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;

// Only Data1 differs between jobs, which is enough to give each test its own file names.
// Job(0x1234ABCD) reads as 1234ABCD-BEEF-0000-8000-000000000000.
Common::GUID Job(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data2 = 0xBEEF;
    g.Data4[0] = 0x80;
    return g;
}

// The fixed code 0xB5040004 is 3036938244 in decimal, the form in which the hand-written record
// expects it. Data stays empty unless a test fills it.
LogEntryPtr Entry(int64_t time, const std::u16string& message = u"entry")
{
    LogEntryPtr e = boost::make_shared<LogEntry>();
    e->Time = time;
    e->Code = 0xB5040004;
    e->Severity = 2;
    e->Category = 1;
    e->Message = message;
    return e;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An entry as it lies in the events file: the packet with its four-byte length in front.
std::vector<uint8_t> Record(const LogEntry& entry) { return MakeEventsRecord(SaveLogEntry(entry)); }

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The mask keeps the permission bits and drops the file type. A path that cannot be examined gives
// 0xFFFFFFFF, which no masked mode can equal, so a missing file fails the comparison.
uint32_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// Each test gets a temporary directory of its own and a store rooted in it, so the same job number
// in two tests never meets the same files.
class LogStoreFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("logstore-"));
        store = LogStore::In(m_dir.Path());
    }

    std::string EventsFile(const Common::GUID& job) { return EventsPath(store, job); }

    CommonTesting::TempDir m_dir;
    LogStore store;
};

// One record, byte for byte as the store writes it: the length, then the packet with the
// byte-order mark, the declaration and the six fields of "entry".
TEST_F(LogStoreFiles, OneRecordLaidOutByHand)
{
    const Common::GUID job = Job(0x1234ABCD);
    JobLogPtr log = JobLog::Open(store, job, false);
    LogEntryPtr e = Entry(1700000000, u"Done: a<b");
    e->Severity = 3;
    e->Data["TaskName"] = u"Nightly";
    ASSERT_TRUE(log->AddEntry(e));

    const std::string packet =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<XML_SERIALIZER>\r\n"
        "  <entry>\r\n"
        "    <Time>1700000000</Time>\r\n"
        "    <Code>3036938244</Code>\r\n"
        "    <Severity>3</Severity>\r\n"
        "    <Data>\r\n"
        "      <map>\r\n"
        "        <item>\r\n"
        "          <first>TaskName</first>\r\n"
        "          <second>Nightly</second>\r\n"
        "        </item>\r\n"
        "      </map>\r\n"
        "    </Data>\r\n"
        "    <Category>1</Category>\r\n"
        "    <Message>Done: a&lt;b</Message>\r\n"
        "  </entry>\r\n"
        "</XML_SERIALIZER>\r\n";
    // 411 bytes of packet.
    std::vector<uint8_t> expected = {0x9B, 0x01, 0x00, 0x00};
    // The length counts the packet alone, lowest byte first: 0x9B + 0x01 * 256 = 155 + 256 = 411.
    // The whole file is therefore 415 bytes.
    Append(expected, Bytes(packet));
    EXPECT_EQ(CommonTesting::ReadBytes(m_dir.Path() + "/LogEvents/1234ABCD-BEEF-0000-8000-000000000000"), expected);
    EXPECT_EQ(log->EventsSize(), expected.size());
    // EntryPacketSize leaves out the four length bytes that EventsSize includes.
    EXPECT_EQ(EntryPacketSize(*e), 411u);

    // Both files are there under the GUID text, in folders of the service alone.
    EXPECT_EQ(ModeOf(m_dir.Path() + "/LogEvents"), 0700u);
    EXPECT_EQ(ModeOf(m_dir.Path() + "/LogContexts"), 0700u);
    EXPECT_EQ(ModeOf(m_dir.Path() + "/LogEvents/1234ABCD-BEEF-0000-8000-000000000000"), 0600u);
    EXPECT_EQ(ModeOf(m_dir.Path() + "/LogContexts/1234ABCD-BEEF-0000-8000-000000000000"), 0600u);
}

TEST_F(LogStoreFiles, AnEmptyEntryStillHasAllSixFields)
{
    const std::vector<uint8_t> packet = SaveLogEntry(LogEntry());
    const std::string text(packet.begin(), packet.end());
    size_t at = 0;
    // Each search starts where the previous field was found, so the fields must also stand in this
    // order.
    for (const char* field : {"<Time>0</Time>", "<Code>0</Code>", "<Severity>0</Severity>", "<Data>", "<map/>",
                              "<Category>0</Category>", "<Message/>"}) {
        size_t next = text.find(field, at);
        EXPECT_NE(next, std::string::npos) << field;
        // A missing field leaves the position alone, so the fields after it are still looked for
        // and reported on their own.
        at = next == std::string::npos ? at : next;
    }
    // Equality after the round trip shows that the empty elements read back as the defaults.
    EXPECT_EQ(*LoadLogEntry(packet.data(), packet.size()), LogEntry());
}

// An independent reader: a shell script splits the file at its lengths and xmllint reads
// every packet, and the context file.
TEST_F(LogStoreFiles, EveryPacketIsXml)
{
    const Common::GUID job = Job(7);
    JobLogPtr log = JobLog::Open(store, job, false);
    // The three entries cover text outside ASCII, the characters XML must escape together with the
    // sequence "]]>", and an entry with nothing in it.
    ASSERT_TRUE(log->AddEntry(Entry(1, u"\u0417\u0430\u0434\u0430\u043d\u0438\u0435 \u0432\u044b\u043f\u043e\u043b\u043d\u0435\u043d\u043e")));
    ASSERT_TRUE(log->AddEntry(Entry(2, u"<tag> & \"quotes\" 'and' ]]>")));
    ASSERT_TRUE(log->AddEntry(boost::make_shared<LogEntry>()));
    Serialization::ParametersMap context = {{"JobID", Common::GuidToWString(job)}, {"TaskName", u"a & b"}};
    ASSERT_TRUE(log->WriteContext(context));

    CommonTesting::TempDir parts("logparts-");
    // The script trusts only the lengths: od reads four bytes at the offset, dd copies that many
    // bytes from just behind them, and the offset moves on by 4 + len. A wrong length would shift
    // every later packet, and xmllint would stop the loop with status 1.
    const std::string script =
        "f='" + EventsFile(job) + "'; d='" + parts.Path() + "'; size=$(stat -c %s \"$f\"); off=0; n=0; "
        "while [ $off -lt $size ]; do "
        "len=$(od -An -tu4 -N4 -j $off \"$f\" | tr -d ' '); "
        "dd if=\"$f\" of=\"$d/p$n.xml\" bs=1 skip=$((off + 4)) count=$len status=none || exit 1; "
        "xmllint --noout --nonet \"$d/p$n.xml\" || exit 1; "
        "off=$((off + 4 + len)); n=$((n + 1)); done; echo $n";
    TestShell::Result r = TestShell::Run(script);
    EXPECT_EQ(r.status, 0) << r.output;
    // The last line of the script prints how many packets it split off, and xmllint prints nothing
    // for good ones, so the output is exactly the count of entries added.
    EXPECT_EQ(r.output, "3\n");
    r = TestShell::Run("xmllint --noout --nonet '" + ContextPath(store, job) + "'");
    EXPECT_EQ(r.status, 0) << r.output;
}

// What the reader must report for one file. wholeEnd is the offset behind the last record that is
// complete and within maxPacket; allRead turns false only when a complete record before that
// offset could not be read as an entry.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t entries;
    bool allRead;
    uint64_t wholeEnd;
    uint32_t maxPacket;
};

TEST_F(LogStoreFiles, ReadingDamagedFiles)
{
    const std::vector<uint8_t> a = Record(*Entry(1, u"a")), b = Record(*Entry(2, u"b"));
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts)
            Append(out, p);
        return out;
    };
    // The framing and the XML are sound but the time is no number, so the reader can step over
    // this record by its length and go on to the next.
    std::vector<uint8_t> garbage = MakeEventsRecord(Bytes("<XML_SERIALIZER><entry><Time>x</Time></entry></XML_SERIALIZER>"));
    // The length promises 100 bytes and only three follow, as after a write that was interrupted.
    std::vector<uint8_t> torn = {100, 0, 0, 0, 'a', 'b', 'c'};
    std::vector<uint8_t> huge = {0x00, 0x10, 0x00, 0x00};  // 4096 bytes, above a limit of 1000
    // All 4096 bytes are present, so it is the limit and not a short file that stops the reader
    // here. The record behind it is not reached, which is why that case expects one entry and a
    // wholeEnd of a.size().
    Append(huge, std::vector<uint8_t>(4096, ' '));
    const ReadCase cases[] = {
        {"empty", {}, 0, true, 0, kDefaultMaxPacketSize},
        {"1 byte", {1}, 0, true, 0, kDefaultMaxPacketSize},
        {"3 bytes", {1, 2, 3}, 0, true, 0, kDefaultMaxPacketSize},
        {"two records", join({a, b}), 2, true, a.size() + b.size(), kDefaultMaxPacketSize},
        {"a torn last record", join({a, b, torn}), 2, true, a.size() + b.size(), kDefaultMaxPacketSize},
        {"3 trailing bytes", join({a, {9, 9, 9}}), 1, true, a.size(), kDefaultMaxPacketSize},
        {"a corrupt middle packet", join({a, garbage, b}), 2, false, a.size() + garbage.size() + b.size(),
         kDefaultMaxPacketSize},
        {"an empty middle packet", join({a, {0, 0, 0, 0}, b}), 2, false, a.size() + 4 + b.size(), kDefaultMaxPacketSize},
        {"a length above the limit", join({a, huge, b}), 1, true, a.size(), 1000},
    };
    for (const ReadCase& c : cases) {
        Common::MemoryFile file(c.bytes);
        std::vector<LogEntryPtr> entries;
        Common::Error error;
        EventsReadResult r = ReadEntries(file, Job(1), c.maxPacket, entries, error);
        // Damage is not a failure of the read: it shows in the result, while the error stays
        // clear.
        EXPECT_TRUE(error.IsSuccess()) << c.name;
        EXPECT_EQ(entries.size(), c.entries) << c.name;
        EXPECT_EQ(r.allRead, c.allRead) << c.name;
        EXPECT_EQ(r.wholeEnd, c.wholeEnd) << c.name;
        // Everything behind wholeEnd counts as damaged. For the three trailing bytes that is
        // a.size() + 3 - a.size() = 3; a corrupt packet in the middle lies before wholeEnd and
        // adds nothing.
        EXPECT_EQ(r.damagedBytes, c.bytes.size() - c.wholeEnd) << c.name;
        // The cases without entries have no front() to look at.
        if (!entries.empty()) {
            EXPECT_EQ(entries.front()->Message, u"a") << c.name;
        }
        // With two entries expected, the last must be b, which proves that reading resumed behind
        // the bad packet.
        if (c.entries == 2) {
            EXPECT_EQ(entries.back()->Message, u"b") << c.name;
        }
    }
}

TEST_F(LogStoreFiles, APassedOverPacketIsLoggedWithItsJobAndOffset)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const std::vector<uint8_t> a = Record(*Entry(1, u"a"));
    std::vector<uint8_t> bytes = a;
    // Correctly framed but not XML, so the record is passed over instead of ending the read.
    Append(bytes, MakeEventsRecord(Bytes("not xml")));
    Common::MemoryFile file(bytes);
    std::vector<LogEntryPtr> entries;
    Common::Error error;
    EXPECT_FALSE(ReadEntries(file, Job(3), kDefaultMaxPacketSize, entries, error).allRead);
    std::vector<CommonTesting::RecordingSink::Entry> logged = sink->Errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 3u);
    std::u16string job;
    int64_t offset = -1;
    EXPECT_TRUE(logged[0].error.GetStringParameter("job", job));
    EXPECT_EQ(job, Common::GuidToWString(Job(3)));
    EXPECT_TRUE(logged[0].error.GetIntParameter("offset", offset));
    // The offset is that of the record's length field, not of its packet: the bad record starts
    // right where the first one ends.
    EXPECT_EQ(offset, static_cast<int64_t>(a.size()));
}

// A log whose file ends in a torn record keeps what was whole, and what is appended next
// reads back after it rather than vanishing behind the torn length.
TEST_F(LogStoreFiles, ATornRecordIsCutBeforeTheNextAppend)
{
    const Common::GUID job = Job(4);
    // Opened and dropped at once, for its effect on the disk: the folders have to exist before the
    // test puts its own bytes in the events file.
    JobLog::Open(store, job, true);
    std::vector<uint8_t> bytes = Record(*Entry(1, u"whole"));
    const size_t whole = bytes.size();
    // Seven bytes of a record that claims 200. Left in place, they would make the reader take the
    // next record appended for the inside of this one.
    Append(bytes, {200, 0, 0, 0, '<', '?', 'x'});
    CommonTesting::WriteFile(EventsFile(job), bytes);

    JobLogPtr log = JobLog::Open(store, job, false);
    ASSERT_EQ(log->EntryCount(), 1u);
    // The cut has already happened on opening, before anything is appended.
    EXPECT_EQ(log->EventsSize(), whole);
    ASSERT_TRUE(log->AddEntry(Entry(2, u"next")));
    // The log is let go before the file is opened again, so the second one gets its entries from
    // the disk.
    log.reset();

    JobLogPtr again = JobLog::Open(store, job, true);
    ASSERT_EQ(again->EntryCount(), 2u);
    EXPECT_EQ(again->Entries()[1]->Message, u"next");
}

// A write that stops short leaves the file as it was and says so.
TEST_F(LogStoreFiles, AShortWriteIsCutBackAndReported)
{
    const std::vector<uint8_t> first = Record(*Entry(1));
    // The second argument limits how far the file can grow: ten bytes more, enough for the length
    // and six bytes of the packet.
    Common::MemoryFile file(first, first.size() + 10);
    uint64_t sizeAfter = 0;
    Common::Error error;
    EXPECT_FALSE(AppendRecord(file, first.size(), Record(*Entry(2)), sizeAfter, error));
    EXPECT_EQ(error.Code(), 0x40004u);
    // The ten bytes that did get out are gone again, so no torn record is left behind the first
    // one.
    EXPECT_EQ(file.Data(), first);
    EXPECT_FALSE(file.HasError()) << "the next append starts clean";

    // Room enough: the record goes out whole.
    Common::MemoryFile roomy(first);
    const std::vector<uint8_t> second = Record(*Entry(2));
    EXPECT_TRUE(AppendRecord(roomy, first.size(), second, sizeAfter, error));
    EXPECT_EQ(sizeAfter, first.size() + second.size());
}

TEST_F(LogStoreFiles, FoldersAreMadeAtFirstUseAndAgainWhenGone)
{
    // The folder disappears while the log object lives on, so the append cannot rely on what was
    // made when the log was opened.
    const Common::GUID job = Job(5);
    JobLogPtr log = JobLog::Open(store, job, true);
    std::filesystem::remove_all(m_dir.Path() + "/LogEvents");
    // A closed log opens its file for the append alone.
    EXPECT_TRUE(log->AddEntry(Entry(9)));
    EXPECT_EQ(JobLog::Open(store, job, true)->EntryCount(), 1u);
}

TEST_F(LogStoreFiles, AStoreThatCannotBeMade)
{
    // A plain file stands where the root folder of the store should be, so no folder can be made
    // below it.
    CommonTesting::WriteFile(m_dir.Path() + "/file", std::string("x"));
    LogStore bad = LogStore::In(m_dir.Path() + "/file");
    try {
        JobLog::Open(bad, Job(6), false);
        // Open has to throw; a return of any kind fails the test.
        ADD_FAILURE() << "opened";
    } catch (const Common::Error& e) {
        // The context file is what the failure names, although the events file could not be made
        // either.
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_EQ(e.NarrowText(), "Cannot read context file.");
    }
}

TEST_F(LogStoreFiles, AnEntryTooLargeForTheStoreIsNotWritten)
{
    // An entry with a short message fits into 600 bytes; 1000 letters x exceed that before any
    // markup is counted.
    store.maxPacketSize = 600;
    JobLogPtr log = JobLog::Open(store, Job(8), false);
    EXPECT_TRUE(log->AddEntry(Entry(1)));
    EXPECT_FALSE(log->AddEntry(Entry(2, std::u16string(1000, u'x'))));
    EXPECT_TRUE(log->AddEntry(Entry(3)));
    // AddEntry returns false for the large entry but still lists it, so memory and file differ
    // until the log is opened again.
    EXPECT_EQ(log->EntryCount(), 3u) << "kept in memory";
    JobLogPtr again = JobLog::Open(store, Job(8), true);
    ASSERT_EQ(again->EntryCount(), 2u);
    // The refused entry left no bytes behind: the third record directly follows the first.
    EXPECT_EQ(again->Entries()[1]->Time, 3);
}

// The largest entry the store keeps (kDefaultMaxPacketSize) fits the XML reader's default
// budget with room: entries of many context values with empty texts cost the most per byte.
TEST(LogEntryPackets, TheLargestEntryTheStoreKeepsFitsTheXmlReadersDefaultBudget)
{
    LogEntry entry;
    entry.Time = 1700000000;
    entry.Code = 0x12345;
    for (int i = 0; i < 2000; ++i)
        entry.Data["p" + std::to_string(i)] = std::u16string();
    std::vector<uint8_t> packet = SaveLogEntry(entry);
    // The result is a text that names what went over the budget and is empty when all fits. Asking
    // for twice the packet limit is what gives the room.
    EXPECT_EQ(CommonTesting::FitsDefaultXmlBudgetAt(packet, 2.0 * kDefaultMaxPacketSize), "");
}

// ---- processes killed while they write ----------------------------------------------------

typedef CommonTesting::ReportingChild Child;

// When each of the 20 runs kills its child: after so many reports, then so many
// microseconds later.
struct KillMoment {
    uint32_t reports;
    uint32_t delayUs;
};

std::vector<KillMoment> KillMoments(uint32_t maxReports)
{
    // The fixed seed makes all runs of the test use the same moments. The braces below draw the
    // report count before the delay, and the count can be 0, which kills the child without waiting
    // for a report.
    std::mt19937 random(55);
    std::vector<KillMoment> moments;
    for (int i = 0; i < 20; ++i)
        moments.push_back({static_cast<uint32_t>(random() % (maxReports + 1)), static_cast<uint32_t>(random() % 3000)});
    return moments;
}

// Runs the child until the moment, kills it, and collects every report it made.
std::vector<uint32_t> RunAndKill(Child& child, const KillMoment& moment)
{
    // Waits for the wanted number of reports, or fewer if the child ends early. Reports still in
    // the channel after the kill must be collected too: they were acknowledged, and leaving them
    // out would make the caller expect too little.
    std::vector<uint32_t> reports;
    uint32_t v = 0;
    while (reports.size() < moment.reports && child.Next(v))
        reports.push_back(v);
    ::usleep(moment.delayUs);
    child.Kill();
    while (child.Next(v))
        reports.push_back(v);
    return reports;
}

std::u16string Short(uint32_t i) { return u"entry " + Common::Utf8ToWide(std::to_string(i)); }

// The text follows from the number alone, so a reader can rebuild what any entry must hold. The
// padding is i * 397 modulo 6000: 5955 dots for entry 15, 352 for entry 16.
std::u16string Padded(uint32_t i)
{
    // Records of different sizes, up to a few pages.
    return u"entry " + Common::Utf8ToWide(std::to_string(i)) + u" " + std::u16string((i * 397) % 6000, u'.');
}

TEST_F(LogStoreFiles, EveryAcknowledgedEntrySurvivesAKill)
{
    const Common::GUID job = Job(20);
    uint32_t acknowledged = 0;  // entries 0 to acknowledged - 1 were acknowledged
    for (const KillMoment& moment : KillMoments(40)) {
        // Each child takes up the numbering at the count it finds, so entry i has time i across
        // all the runs. A report goes out only after AddEntry has returned true.
        Child child([&](int fd) {
            JobLogPtr log = JobLog::Open(store, job, false);
            for (uint32_t i = static_cast<uint32_t>(log->EntryCount()); i < 1000000; ++i)
                if (log->AddEntry(Entry(i, Padded(i))))
                    Child::Report(fd, i);
        });
        ASSERT_TRUE(child.Started());
        std::vector<uint32_t> reports = RunAndKill(child, moment);
        // With reports 0 to 6 seen, seven entries are acknowledged. The file may hold seven, or
        // eight if the kill fell between the write and its report.
        if (!reports.empty())
            acknowledged = reports.back() + 1;

        JobLogPtr log = JobLog::Open(store, job, true);
        // Whole, in order, nothing lost; at most one entry written but not yet reported.
        ASSERT_GE(log->EntryCount(), acknowledged);
        ASSERT_LE(log->EntryCount(), acknowledged + 1);
        for (uint32_t i = 0; i < log->EntryCount(); ++i) {
            ASSERT_EQ(log->Entries()[i]->Time, static_cast<int64_t>(i));
            ASSERT_EQ(log->Entries()[i]->Message, Padded(i));
        }
        // An entry found on disk but never reported counts from now on, since the next child
        // continues after it and it must not vanish either.
        acknowledged = static_cast<uint32_t>(log->EntryCount());
    }
    // The last log opened for writing must still append cleanly after twenty kills.
    JobLogPtr log = JobLog::Open(store, job, false);
    ASSERT_TRUE(log->AddEntry(Entry(acknowledged, u"after the crashes")));
    log.reset();
    JobLogPtr again = JobLog::Open(store, job, true);
    ASSERT_EQ(again->EntryCount(), acknowledged + 1u);
    EXPECT_EQ(again->Entries().back()->Message, u"after the crashes");
}

// Each context carries its number and a padding that follows from it, so a mixture of two contexts
// can be told from either one.
TEST_F(LogStoreFiles, AContextSurvivesAKillOldOrNew)
{
    const Common::GUID job = Job(21);
    uint32_t last = 0;  // the last context acknowledged; 0 before any
    for (const KillMoment& moment : KillMoments(10)) {
        Child child([&](int fd) {
            JobLogPtr log = JobLog::Open(store, job, false);
            std::u16string n;
            // Continues from the number stored, or from 0 if no child has written one; the loop
            // raises it before the first write, so contexts count from 1.
            uint32_t i = log->ContextValue("n", n) ? static_cast<uint32_t>(std::stoul(Common::WideToUtf8(n))) : 0;
            for (++i; i < 1000000; ++i) {
                Serialization::ParametersMap context = {{"n", Common::Utf8ToWide(std::to_string(i))},
                                                        {"pad", Padded(i)}};
                if (log->WriteContext(context))
                    Child::Report(fd, i);
            }
        });
        ASSERT_TRUE(child.Started());
        std::vector<uint32_t> reports = RunAndKill(child, moment);
        if (!reports.empty())
            last = reports.back();

        JobLogPtr log = JobLog::Open(store, job, true);
        std::u16string n;
        // Killed before its first context was written. Once one has been acknowledged this way out
        // is closed, and a lost value fails the test below.
        if (last == 0 && !log->ContextValue("n", n)) {
            EXPECT_EQ(log->Context().count("Product"), 1u) << "a fresh context gets its header values";
            continue;
        }
        ASSERT_TRUE(log->ContextValue("n", n));
        uint32_t read = static_cast<uint32_t>(std::stoul(Common::WideToUtf8(n)));
        // The context last acknowledged, or the next one if the kill came after the write but
        // before the report.
        ASSERT_TRUE(read == last || read == last + 1) << read << " after " << last;
        std::u16string pad;
        ASSERT_TRUE(log->ContextValue("pad", pad));
        // The padding must belong to the number just read, which shows that both values come from
        // the same write.
        ASSERT_EQ(pad, Padded(read));
        last = read;
    }
}

TEST_F(LogStoreFiles, ATrimSurvivesAKill)
{
    const Common::GUID job = Job(22);
    // Time tells the two kinds apart: originals have 0 to 399, adds start above 100000. In the
    // reports the top bit marks an add, and a bare number is a trim.
    const uint32_t kOriginals = 400, kAdded = 100000, kAddReport = 0x80000000u;
    {
        JobLogPtr log = JobLog::Open(store, job, false);
        for (uint32_t i = 0; i < kOriginals; ++i)
            ASSERT_TRUE(log->AddEntry(Entry(i, Short(i))));
    }
    uint32_t trimmed = 0, added = 0;  // acknowledged: trims up to this time, adds up to this count
    for (const KillMoment& moment : KillMoments(12)) {
        Child child([&](int fd) {
            JobLogPtr log = JobLog::Open(store, job, false);
            uint32_t adds = 0;
            // Adds left by earlier children are counted first, so that the numbering goes on
            // without a gap.
            for (const LogEntryPtr& e : log->Entries())
                adds += e->Time >= kAdded;
            // Each round trims one more original and then adds one entry. The loop ends before
            // 400, so original 399 is never trimmed and the oldest entry is always an original.
            for (uint32_t t = static_cast<uint32_t>(log->OldestTime()) + 1; t < kOriginals; ++t) {
                if (log->Trim(t))
                    Child::Report(fd, t);
                // Raised before use: the first add is number 1 with time 100001.
                ++adds;
                if (log->AddEntry(Entry(kAdded + adds, Short(adds))))
                    Child::Report(fd, kAddReport | adds);
            }
        });
        ASSERT_TRUE(child.Started());
        // Within one run both numbers only grow, so the last report of each kind is the one that
        // stands.
        for (uint32_t r : RunAndKill(child, moment)) {
            if (r & kAddReport)
                added = r & ~kAddReport;
            else
                trimmed = r;
        }

        JobLogPtr log = JobLog::Open(store, job, true);
        // The originals left are one run up to the last, from the last trim acknowledged (or
        // the one after it); then every add in order, none lost.
        std::vector<int64_t> originals, adds;
        for (const LogEntryPtr& e : log->Entries()) {
            if (e->Time >= kAdded) {
                adds.push_back(e->Time - kAdded);
            } else {
                // A trim must keep the order of the file, with all that is left of the originals
                // before the adds.
                ASSERT_TRUE(adds.empty()) << "an original after an add";
                originals.push_back(e->Time);
            }
            ASSERT_EQ(e->Message, Short(static_cast<uint32_t>(e->Time >= kAdded ? e->Time - kAdded : e->Time)));
        }
        ASSERT_FALSE(originals.empty());
        // Trim(t) removes the entries older than t, so t itself is the oldest left. After a report
        // of 7 the first original is 7, or 8 if the next trim was finished but not reported.
        ASSERT_TRUE(originals.front() == trimmed || originals.front() == trimmed + 1) << originals.front();
        for (size_t i = 0; i < originals.size(); ++i)
            ASSERT_EQ(originals[i], originals.front() + static_cast<int64_t>(i));
        ASSERT_EQ(originals.back(), kOriginals - 1);
        ASSERT_GE(adds.size(), added);
        // A number missing here would be an add that was acknowledged or written and then lost in
        // a later trim.
        for (size_t i = 0; i < adds.size(); ++i)
            ASSERT_EQ(adds[i], static_cast<int64_t>(i + 1));
        // What the disk shows becomes the new baseline, including a trim or an add that was done
        // but never reported.
        trimmed = static_cast<uint32_t>(originals.front());
        added = static_cast<uint32_t>(adds.size());
    }
}

}  // namespace
