// Job logs over real files in a fresh folder: counters, trimming, the context and its header
// values, the listing; and the size walker of the clean-up.
#include "logs/job_log.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;

// Only Data1 varies, so Job(0xFE) is listed as 000000FE-0000-0000-0000-000000000000. Job(0) would
// be the common log's id.
Common::GUID Job(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    return g;
}

LogEntryPtr Entry(int64_t time, const std::u16string& message = u"m")
{
    LogEntryPtr e = boost::make_shared<LogEntry>();
    e->Time = time;
    e->Message = message;
    return e;
}

// Keeps the order of Entries() and does not sort, so a test can check the order in which entries
// lie in the log.
std::vector<int64_t> Times(const JobLog& log)
{
    std::vector<int64_t> times;
    for (const LogEntryPtr& e : log.Entries())
        times.push_back(e->Time);
    return times;
}

// A file that cannot be examined gives the largest value instead of 0, so a missing file does not
// pass for an empty one where a test expects size 0.
uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

// gtest builds a new fixture for each test, so each starts with its own empty folder and job
// numbers may repeat between tests.
class JobLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("joblog-"));
        store = LogStore::In(m_dir.Path());
    }

    CommonTesting::TempDir m_dir;
    LogStore store;
};

TEST_F(JobLogs, ANewLogAndItsTimes)
{
    JobLogPtr log = JobLog::Open(store, Job(1), false);
    // Zero stands for "no entries" in both times.
    EXPECT_EQ(log->OldestTime(), 0);
    EXPECT_EQ(log->NewestTime(), 0);
    EXPECT_EQ(log->EntryCount(), 0u);
    EXPECT_EQ(log->EventsSize(), 0u);

    ASSERT_TRUE(log->AddEntry(Entry(5)));
    EXPECT_EQ(log->OldestTime(), 5);
    EXPECT_EQ(log->NewestTime(), 5);
    // An entry older than the one before it lowers the oldest time and leaves the newest at 5, but
    // it is still appended, not sorted in.
    ASSERT_TRUE(log->AddEntry(Entry(3)));
    ASSERT_TRUE(log->AddEntry(Entry(5)));
    EXPECT_EQ(Times(*log), (std::vector<int64_t>{5, 3, 5}));
    EXPECT_EQ(log->OldestTime(), 3);
    EXPECT_EQ(log->NewestTime(), 5);
    EXPECT_EQ(log->EventsSize(), FileSize(EventsPath(store, Job(1))));

    // Read back in file order, with the same counters.
    JobLogPtr again = JobLog::Open(store, Job(1), true);
    EXPECT_EQ(Times(*again), (std::vector<int64_t>{5, 3, 5}));
    EXPECT_EQ(again->OldestTime(), 3);
    EXPECT_EQ(again->NewestTime(), 5);
    EXPECT_EQ(again->EventsSize(), log->EventsSize());
    EXPECT_TRUE(again->IsClosed());
}

// Trim(t) drops the entries with a time below t and keeps the rest in file order: 5, 3, 7, 4
// trimmed at 5 leaves 5, 7. At 3 nothing is older, so nothing goes.
TEST_F(JobLogs, Trimming)
{
    struct Case {
        const char* name;
        int64_t time;
        std::vector<int64_t> left;
        bool rewritten;
    };
    const Case cases[] = {
        {"below the oldest", 2, {5, 3, 7, 4}, false},
        {"at the oldest", 3, {5, 3, 7, 4}, false},
        {"inside", 5, {5, 7}, true},
        {"past the newest", 8, {}, true},
    };
    for (const Case& c : cases) {
        // The index of the case gives each its own job, 100 to 103, so no case sees the files of
        // another.
        const Common::GUID job = Job(100 + static_cast<uint32_t>(&c - cases));
        JobLogPtr log = JobLog::Open(store, job, false);
        for (int64_t t : {5, 3, 7, 4})
            ASSERT_TRUE(log->AddEntry(Entry(t)));
        const std::string path = EventsPath(store, job);
        const std::string before = CommonTesting::ReadFile(path);
        struct stat st0;
        ASSERT_EQ(::stat(path.c_str(), &st0), 0);

        EXPECT_TRUE(log->Trim(c.time)) << c.name;
        EXPECT_EQ(Times(*log), c.left) << c.name;
        struct stat st1;
        // A rewrite shows as a new inode number under the same path; equal contents alone would
        // not tell an untouched file from one rewritten with the same bytes.
        ASSERT_EQ(::stat(path.c_str(), &st1), 0);
        // A trim that removes nothing leaves the very file alone.
        EXPECT_EQ(st1.st_ino != st0.st_ino, c.rewritten) << c.name;
        if (!c.rewritten) {
            EXPECT_EQ(CommonTesting::ReadFile(path), before) << c.name;
        }
        EXPECT_EQ(log->EventsSize(), FileSize(path)) << c.name;
        // The counters follow the entries that are left.
        int64_t oldest = c.left.empty() ? 0 : *std::min_element(c.left.begin(), c.left.end());
        // A log trimmed to nothing goes back to 0 for both times, as a new log has.
        int64_t newest = c.left.empty() ? 0 : *std::max_element(c.left.begin(), c.left.end());
        EXPECT_EQ(log->OldestTime(), oldest) << c.name;
        EXPECT_EQ(log->NewestTime(), newest) << c.name;

        // What is added after a trim lands in the file that replaced the old one.
        ASSERT_TRUE(log->AddEntry(Entry(9))) << c.name;
        std::vector<int64_t> expected = c.left;
        expected.push_back(9);
        // Reads the file afresh instead of asking `log`: an entry appended through a handle to the
        // replaced file would still be in memory but missing here.
        EXPECT_EQ(Times(*JobLog::Open(store, job, true)), expected) << c.name;
    }
}

TEST_F(JobLogs, HeaderValuesOfAnEmptyContext)
{
    const Common::GUID job = Job(0x0A0B0C0D);
    JobLogPtr log = JobLog::Open(store, job, false);
    const Serialization::ParametersMap expected = {
        {"JobID", u"0A0B0C0D-0000-0000-0000-000000000000"},
        {"Product", u"Vornite Plate Marshal"},
        {"Version", u"10.0"},
        {"Build", u"0"},
    };
    EXPECT_EQ(log->Context(), expected);
    // The header values above are supplied in memory only; opening the log does not write them to
    // the file.
    EXPECT_EQ(log->ContextsSize(), 0u) << "the empty file is kept as it is";
    Common::GUID read;
    EXPECT_TRUE(log->ContextJobId(read));
    EXPECT_EQ(read, job);

    // A context that holds entries keeps them and gets nothing added.
    const Serialization::ParametersMap own = {{"TaskName", u"Nightly"}};
    ASSERT_TRUE(log->WriteContext(own));
    EXPECT_EQ(log->ContextsSize(), FileSize(ContextPath(store, job)));
    EXPECT_EQ(log->ContextsSize(), ContextPacketSize(own));
    log->Close();
    JobLogPtr again = JobLog::Open(store, job, true);
    EXPECT_EQ(again->Context(), own);
    // The written context has no JobID, and since it is not empty none is filled in, so there is
    // no id to report.
    EXPECT_FALSE(again->ContextJobId(read));
    EXPECT_EQ(again->TotalSize(), again->ContextsSize() + again->EventsSize());
}

TEST_F(JobLogs, AClosedLogWritesNoContext)
{
    JobLogPtr log = JobLog::Open(store, Job(2), true);
    // Writing to a closed log reports success but changes neither the file nor the context in
    // memory.
    EXPECT_TRUE(log->WriteContext({{"TaskName", u"late"}}));
    EXPECT_EQ(FileSize(ContextPath(store, Job(2))), 0u);
    EXPECT_EQ(log->Context().count("TaskName"), 0u);
}

TEST_F(JobLogs, ABrokenContextFileIsAnError)
{
    // Opening the log first creates the folder that the next line writes into.
    JobLog::Open(store, Job(3), true);
    // The text is well-formed XML, so this covers a context of the wrong shape, not one that
    // cannot be parsed.
    CommonTesting::WriteFile(ContextPath(store, Job(3)), std::string("<XML_SERIALIZER><Other/></XML_SERIALIZER>"));
    EXPECT_THROW(JobLog::Open(store, Job(3), true), Common::Error);
}

TEST_F(JobLogs, Listing)
{
    EXPECT_TRUE(ListJobLogNames(store).empty()) << "no folder yet";
    JobLog::Open(store, kCommonLogJobId, true);
    JobLog::Open(store, Job(0xFE), true);
    // A leftover temporary of an interrupted rewrite is not a log.
    CommonTesting::WriteFile(store.contextsFolder + "/.~0123.tmp", std::string("x"));
    std::vector<std::u16string> names = ListJobLogNames(store);
    // The order of the listing is not part of what is tested, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"00000000-0000-0000-0000-000000000000",
                                                  u"000000FE-0000-0000-0000-000000000000"}));
    EXPECT_FALSE(IsJobIdSet(kCommonLogJobId));
    EXPECT_TRUE(IsJobIdSet(Job(0xFE)));
}

// The service runs in its state directory, where the store's folders then lie.
TEST(LogStoreLocation, TheCurrentDirectory)
{
    CommonTesting::TempDir state("logstate-");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(state.Path().c_str()), 0);
    // The store is built from the working directory at the first call and then kept, so this has
    // to be the first use of Current() in the process.
    const LogStore& store = LogStore::Current();
    // Going back before the checks keeps a failing one from leaving later tests in the temporary
    // directory.
    EXPECT_EQ(::chdir(previous), 0);
    EXPECT_EQ(store.eventsFolder, state.Path() + "/LogEvents");
    EXPECT_EQ(store.contextsFolder, state.Path() + "/LogContexts");
    EXPECT_EQ(store.maxPacketSize, 16u * 1024 * 1024);
    EXPECT_EQ(&LogStore::Current(), &store) << "built once";
}

// Under 10, the sizes 4 and 5 add up to 9 and are taken, while 3 more would make 12 and is
// refused. A sum equal to the limit still fits. In the overflow case 2^64-2 plus 2 would wrap to 0
// and seem to fit, so the refusal shows that the sum is not simply added and compared.
TEST(ThresholdAccumulator, AcceptsWhatFitsUnderTheLimit)
{
    struct Case {
        const char* name;
        uint64_t limit;
        std::vector<WalkItem> items;
        size_t accepted;
        bool noneAccepted;
        uint64_t lastKey;
    };
    const Case cases[] = {
        {"4, 5, 3 under 10", 10, {{40, 4}, {50, 5}, {30, 3}}, 2, false, 50},
        {"exactly the limit", 9, {{40, 4}, {50, 5}, {30, 3}}, 2, false, 50},
        {"the first too large", 3, {{40, 4}, {50, 1}}, 0, true, 0},
        {"no items", 10, {}, 0, true, 0},
        {"sizes that would overflow", ~0ull, {{1, ~0ull - 1}, {2, 2}}, 1, false, 1},
    };
    for (const Case& c : cases) {
        ThresholdAccumulator walker(c.limit);
        size_t accepted = 0;
        for (const WalkItem& item : c.items) {
            // The walk ends at the first refusal, as in LogsThresholdCalculator: in "the first too
            // large" the item of size 1 behind the 4 is not offered, though it would fit under 3.
            if (!walker.Visit(item))
                break;
            ++accepted;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
        // The first half is true when no item was taken; the second is the key of the last item
        // taken, or 0 without one.
        EXPECT_EQ(walker.Result(), std::make_pair(c.noneAccepted, c.lastKey)) << c.name;
    }
}

}  // namespace
