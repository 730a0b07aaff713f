// The job table on a clock of the test's own: purging, the bound on the jobs kept, the status
// and progress rules and the events each change raises, the owner test and the final status
// of a worker's result.
#include "jobs/job_table.h"

#include "events/testing/recording_event_sender.h"
#include "jobs/job_events.h"
#include "core/zul/testing/scoped_caller.h"
#include "jobs/testing/records.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace JobManagement;
using JobsTesting::Guid;

const int64_t kStart = 1700000000;

class JobTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::SetClockSource([this] { return m_now.load() * 1000; });
        MakeTable(kDefaultJobTableLimit);
    }
    void MakeTable(uint32_t limit)
    {
        std::unique_ptr<EventsTesting::RecordingEventSender> sender(new EventsTesting::RecordingEventSender);
        events = sender.get();
        table = JobTable::Create(std::move(sender), limit);
    }
    JobIdList Ids()
    {
        JobIdList ids;
        table->ForEach([&](const CentralizedJobInfo& job) { ids.push_back(job.ID); });
        return ids;
    }
    void TearDown() override { Platform::SetClockSource(nullptr); }

    void SetNow(int64_t seconds) { m_now = seconds; }

    static CentralizedJobInfo Job(uint32_t n, uint32_t status = kJobRunning, int64_t finished = 0)
    {
        CentralizedJobInfo job;
        job.ID = Guid(n);
        job.Status = status;
        job.WhenFinished = finished;
        return job;
    }
    // Adds jobs numbered from `first` until the addition counter stands just below a purge.
    void AddUpTo(uint32_t first, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            table->AddJob(Job(first + static_cast<uint32_t>(i)));
    }
    size_t EventsOf(uint32_t subType)
    {
        size_t n = 0;
        for (const auto& e : events->Events())
            n += e.SubType == subType;
        return n;
    }

    std::atomic<int64_t> m_now{kStart};
    EventsTesting::RecordingEventSender* events = nullptr;
    std::unique_ptr<JobTable> table;
};

TEST_F(JobTableTest, AddingStoresRaisesAndReplaces)
{
    CentralizedJobInfo job = JobsTesting::FullJob(4);
    table->AddJob(job);
    EXPECT_TRUE(table->Contains(job.ID));
    EXPECT_EQ(table->GetJob(job.ID), job);
    ASSERT_EQ(events->Events().size(), 1u);
    EXPECT_EQ(JobAddedEvent(events->Events()[0]).Data.Info, job);

    job.Status = kJobFailed;
    table->AddJob(job);
    EXPECT_EQ(table->GetAll().size(), 1u);
    EXPECT_EQ(table->GetJob(job.ID).Status, kJobFailed);
    EXPECT_EQ(EventsOf(3), 2u);
}

TEST_F(JobTableTest, GetAllIsInGuidOrder)
{
    CentralizedJobInfo a = Job(1), b = Job(1), c = Job(2);
    a.ID.Data4[0] = 0x80;  // Data4 compares as one big-endian number
    b.ID.Data4[7] = 0xFF;
    for (const auto& j : {c, a, b})
        table->AddJob(j);
    JobIdList ids;
    for (const auto& j : table->GetAll())
        ids.push_back(j.ID);
    EXPECT_EQ(ids, (JobIdList{b.ID, a.ID, c.ID}));
}

// The 100th addition purges: finished jobs whose end lies more than 600 s back go.
TEST_F(JobTableTest, ThePurgeRunsOnEvery100thAddition)
{
    const struct {
        uint32_t status;
        int64_t finishedAgo;
        bool kept;
    } cases[] = {
        {kJobCompleted, 601, false},       {kJobCompleted, 600, true},   {kJobFailed, 601, false},
        {kJobFailed, 600, true},           {kJobCancelled, 601, false},  {kJobCancelled, 600, true},
        {kJobCompletedWithWarning, 601, false}, {kJobRunning, 10000, true}, {kJobPaused, 10000, true},
        {kJobCompleted, -5, true},  // finished in the future
    };
    uint32_t n = 1;
    for (const auto& c : cases)
        table->AddJob(Job(n++, c.status, kStart - c.finishedAgo));
    CentralizedJobInfo unstamped = Job(n++, kJobCompleted, 0);
    table->AddJob(unstamped);
    const size_t added = std::size(cases) + 1;
    // Up to the 99th addition nothing goes.
    AddUpTo(1000, 99 - added);
    EXPECT_TRUE(table->Contains(Guid(1)));
    EXPECT_EQ(table->GetAll().size(), 99u);

    table->AddJob(Job(5000));
    n = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(table->Contains(Guid(n)), c.kept) << n;
        ++n;
    }
    EXPECT_TRUE(table->Contains(unstamped.ID));
    EXPECT_TRUE(table->Contains(Guid(5000)));

    // The count starts again: the next 99 additions purge nothing.
    table->SetStatus(Guid(1000), kJobCompleted);
    SetNow(kStart + 1000);
    AddUpTo(2000, 99);
    EXPECT_TRUE(table->Contains(Guid(1000)));
    table->AddJob(Job(6000));
    EXPECT_FALSE(table->Contains(Guid(1000)));
}

// PurgeExpired, the timer's purge, forgets by the same rule without an addition, and looks
// at each job as it is now: a job that finished is filed by the time of its latest end, and
// one stored again as running is no longer finished.
TEST_F(JobTableTest, PurgeExpiredForgetsWhatFinishedMoreThanTenMinutesAgo)
{
    const struct {
        const char* what;
        uint32_t status;
        int64_t finished;  // seconds since kStart; 0 leaves WhenFinished unset
        bool kept;
    } cases[] = {
        {"completed 601 s back", kJobCompleted, -601, false},
        {"completed 600 s back", kJobCompleted, -600, true},
        {"failed long ago", kJobFailed, -100000, false},
        {"cancelled 601 s back", kJobCancelled, -601, false},
        {"with a warning 601 s back", kJobCompletedWithWarning, -601, false},
        {"finished in the future", kJobCompleted, 50, true},
        {"finished before 1970", kJobCompleted, -kStart - 1000, false},
        {"running", kJobRunning, -100000, true},
        {"paused", kJobPaused, -100000, true},
        {"cancelling", kJobCancelling, -100000, true},
    };
    uint32_t n = 1;
    for (const auto& c : cases)
        table->AddJob(Job(n++, c.status, kStart + c.finished));
    table->AddJob(Job(n++, kJobCompleted, 0));
    const uint32_t unstamped = n - 1;

    table->PurgeExpired();
    n = 1;
    for (const auto& c : cases)
        EXPECT_EQ(table->Contains(Guid(n++)), c.kept) << c.what;
    EXPECT_TRUE(table->Contains(Guid(unstamped))) << "an unset WhenFinished";

    // Changes move a job in and out of the finished ones.
    table->AddJob(Job(100));
    table->SetStatus(Guid(100), kJobCompleted);  // finished now
    table->AddJob(Job(101, kJobCompleted, kStart - 5000));
    table->AddJob(Job(101, kJobRunning));  // stored again, running
    table->AddJob(Job(102, kJobCompleted, kStart - 5000));
    table->SetStatus(Guid(102), kJobFailed);  // its end stamped again, now
    SetNow(kStart + 600);
    table->PurgeExpired();
    EXPECT_TRUE(table->Contains(Guid(100)));
    EXPECT_TRUE(table->Contains(Guid(101)));
    EXPECT_TRUE(table->Contains(Guid(102)));
    SetNow(kStart + 601);
    table->PurgeExpired();
    EXPECT_FALSE(table->Contains(Guid(100)));
    EXPECT_TRUE(table->Contains(Guid(101)));
    EXPECT_FALSE(table->Contains(Guid(102)));
}

// Past its limit the table forgets the job that finished first, whatever its ID, and never
// an unfinished one: with only unfinished jobs it grows beyond the limit.
TEST_F(JobTableTest, PastItsLimitTheFinishedJobThatFinishedFirstGoes)
{
    MakeTable(4);
    // IDs in the reverse order of their ends, so that ID order would forget the wrong ones.
    table->AddJob(Job(9, kJobCompleted, kStart - 30));
    table->AddJob(Job(8, kJobFailed, kStart - 20));
    table->AddJob(Job(7, kJobRunning));
    table->AddJob(Job(6, kJobPaused));
    EXPECT_EQ(table->Size(), 4u);

    table->AddJob(Job(5, kJobRunning));
    EXPECT_EQ(Ids(), (JobIdList{Guid(5), Guid(6), Guid(7), Guid(8)}));
    // Of two that finished in the same second, the one that finished first goes.
    table->SetStatus(Guid(7), kJobCompleted);
    table->SetStatus(Guid(5), kJobCancelled);
    table->AddJob(Job(4, kJobRunning));
    EXPECT_EQ(Ids(), (JobIdList{Guid(4), Guid(5), Guid(6), Guid(7)}));
    table->AddJob(Job(3, kJobRunning));
    EXPECT_EQ(Ids(), (JobIdList{Guid(3), Guid(4), Guid(5), Guid(6)}));

    // Only unfinished jobs left: none goes.
    table->AddJob(Job(2, kJobRunning));
    table->AddJob(Job(1, kJobCancelling));
    EXPECT_EQ(Ids(), (JobIdList{Guid(1), Guid(2), Guid(3), Guid(4), Guid(6)}));
    // Once they finish, the next addition brings the table back to its limit.
    for (uint32_t id : {3u, 4u, 1u})
        table->SetStatus(Guid(id), kJobCompleted);
    table->AddJob(Job(10, kJobRunning));
    EXPECT_EQ(Ids(), (JobIdList{Guid(1), Guid(2), Guid(6), Guid(10)}));

    // A finished job added with an earlier end than any goes at once; its event still tells.
    table->AddJob(Job(11, kJobFailed, kStart - 100));
    EXPECT_FALSE(table->Contains(Guid(11)));
    EXPECT_EQ(JobAddedEvent(events->Events().back()).Data.Info.ID, Guid(11));
    EXPECT_EQ(table->Size(), 4u);
}

// Replacing, re-finishing and forgetting keep the index of finished jobs in step with the
// records: a burst far past the limit leaves exactly the limit, the newest finished ones.
TEST_F(JobTableTest, ABurstPastTheLimitKeepsTheLatestFinishedJobs)
{
    const uint32_t limit = 50;
    MakeTable(limit);
    for (uint32_t n = 1; n <= 1000; ++n) {
        SetNow(kStart + n);
        table->CreateJob(Guid(n), Common::GUID(), {}, Guid(0));
        if (n % 3 == 0)
            table->AddJob(table->GetJob(Guid(n)));  // stored again while it runs
        table->SetStatus(Guid(n), n % 2 ? kJobCompleted : kJobFailed);
        EXPECT_LE(table->Size(), limit);
    }
    for (uint32_t n = 1; n <= 1000; ++n)
        EXPECT_EQ(table->Contains(Guid(n)), n > 1000 - limit) << n;
    SetNow(kStart + 1000 + 601);
    table->PurgeExpired();
    EXPECT_EQ(table->Size(), 0u);
}

TEST_F(JobTableTest, StatusChanges)
{
    table->AddJob(Job(1));
    table->SetStatus(Guid(1), kJobRunning);
    EXPECT_EQ(EventsOf(4), 0u);

    SetNow(kStart + 10);
    table->SetStatus(Guid(1), kJobPaused);
    SetNow(kStart + 20);
    table->SetStatus(Guid(1), kJobPaused);
    EXPECT_EQ(table->GetJob(Guid(1)).WhenPaused, kStart + 10);
    EXPECT_EQ(EventsOf(4), 1u);

    table->SetStatus(Guid(1), kJobCancelling);
    EXPECT_EQ(table->GetJob(Guid(1)).WhenFinished, 0);
    SetNow(kStart + 30);
    table->SetStatus(Guid(1), kJobCancelled);
    EXPECT_EQ(table->GetJob(Guid(1)).WhenFinished, kStart + 30);
    ASSERT_EQ(EventsOf(4), 3u);
    const JobStatusEvent last(events->Events().back());
    EXPECT_EQ(last.Data.ID, Guid(1));
    EXPECT_EQ(last.Data.Status, kJobCancelled);

    // Unknown jobs change nothing and raise nothing.
    table->SetStatus(Guid(9), kJobFailed);
    table->Pause(Guid(9), {{"a", u"b"}});
    table->SetProgress(Guid(9), Core::Progress());
    EXPECT_EQ(events->Events().size(), 4u);
    EXPECT_FALSE(table->Contains(Guid(9)));
}

TEST_F(JobTableTest, PauseKeepsTheReason)
{
    table->AddJob(Job(1));
    table->Pause(Guid(1), {{"question", u"insert disk 2"}});
    const CentralizedJobInfo job = table->GetJob(Guid(1));
    EXPECT_EQ(job.Status, kJobPaused);
    EXPECT_EQ(job.PausingReason, (ParametersMap{{"question", u"insert disk 2"}}));
    EXPECT_EQ(job.WhenPaused, kStart);
}

TEST_F(JobTableTest, ProgressPercentages)
{
    const struct {
        uint32_t total, current;
        double percent;
    } cases[] = {
        {0, 50, 50}, {3, 1, 33}, {4000000000u, 3000000000u, 75}, {100, 100, 100}, {0, 0, 0}, {7, 0, 0},
    };
    uint32_t n = 1;
    for (const auto& c : cases) {
        table->AddJob(Job(n));
        Core::Progress p;
        p.SetTotal(c.total);
        p.SetCurrent(c.current);
        p.SetMessage(u"m");
        table->SetProgress(Guid(n), p);
        EXPECT_EQ(table->GetJob(Guid(n)).Progress, c.percent) << c.total << "/" << c.current;
        EXPECT_EQ(table->GetJob(Guid(n)).ProgressEx, p);
        ++n;
    }
}

TEST_F(JobTableTest, ARepeatedProgressRaisesNothing)
{
    table->AddJob(Job(1));
    Core::Progress p;
    p.SetTotal(10);
    p.SetCurrent(2);
    p.SetMessage(u"copy");
    const uint8_t data[] = {1, 2};
    p.SetApplicationData(data, 2);
    table->SetProgress(Guid(1), p);
    Core::Progress again = p;
    again.SetTimestamp(p.GetTimestamp() + 50);
    table->SetProgress(Guid(1), again);
    EXPECT_EQ(EventsOf(6), 1u);

    const uint8_t other[] = {1, 3};
    again.SetApplicationData(other, 2);
    table->SetProgress(Guid(1), again);
    ASSERT_EQ(EventsOf(6), 2u);
    const JobProgressEvent last(events->Events().back());
    EXPECT_EQ(last.Data.ID, Guid(1));
    EXPECT_EQ(last.Data.Progress, again);
}

TEST_F(JobTableTest, UnknownJobsAndTheOwnerTest)
{
    const struct {
        const char* what;
        std::function<void()> call;
    } unknown[] = {
        {"Find", [this] { table->Find(Guid(1)); }},
        {"GetJob", [this] { table->GetJob(Guid(1)); }},
        {"GetJobChecked", [this] { table->GetJobChecked(Guid(1)); }},
    };
    for (const auto& c : unknown) {
        uint32_t code = 0, text = 0;
        try {
            c.call();
        } catch (const Common::Error& e) {
            code = e.Code();
            e.CatalogueNumber(text);
        }
        EXPECT_EQ(code, ErrorCode::kUnknownJob) << c.what;
        EXPECT_EQ(text, 1215u) << c.what;
    }

    CentralizedJobInfo job = Job(1);
    job.Owner.UID = u"S-1-22-1-1000";
    table->AddJob(job);
    const struct {
        const char16_t* caller;
        bool privileged;
        uint32_t code;
    } callers[] = {
        {u"S-1-22-1-1000", false, 0},
        {u"S-1-22-1-1001", false, ErrorCode::kAccessDenied},
        {u"S-1-22-1-1001", true, 0},
    };
    for (const auto& c : callers) {
        ZULTesting::ScopedCaller caller(c.caller, c.privileged);
        uint32_t code = 0, text = 0;
        try {
            EXPECT_EQ(table->GetJobChecked(job.ID), job);
        } catch (const Common::Error& e) {
            code = e.Code();
            e.CatalogueNumber(text);
        }
        EXPECT_EQ(code, c.code);
        if (code) {
            EXPECT_EQ(text, 1216u);
        }
    }
    // Without a caller (the service's own threads) the owner test passes.
    EXPECT_EQ(table->GetJobChecked(job.ID), job);
}

TEST_F(JobTableTest, ANewJobTakesItsCallerAndCookies)
{
    {
        ZULTesting::ScopedCaller caller(u"S-1-22-1-1000");
        table->CreateJob(Guid(1), Guid(2), {{"k", u"v"}}, Guid(3));
    }
    table->CreateJob(Guid(4), Common::GUID(), {}, Guid(3));
    const CentralizedJobInfo job = table->GetJob(Guid(1));
    EXPECT_EQ(job.Status, kJobRunning);
    EXPECT_EQ(job.TaskID, Guid(2));
    EXPECT_EQ(job.WhenStarted, kStart);
    EXPECT_EQ(job.WhenPaused, 0);
    EXPECT_EQ(job.WhenFinished, 0);
    EXPECT_EQ(job.Progress, 0.0);
    EXPECT_EQ(job.Owner.UID, u"S-1-22-1-1000");
    EXPECT_EQ(job.MachineID, Guid(3));
    EXPECT_EQ(job.Cookies, (ParametersMap{{"k", u"v"}}));
    EXPECT_TRUE(table->GetJob(Guid(4)).Owner.UID.empty());
    EXPECT_EQ(EventsOf(3), 2u);
}

// A sender that fails loses the event, not the change.
TEST_F(JobTableTest, AFailingSenderLeavesTheChange)
{
    events->FailWith(Common::Error(1, 0x840001));
    table->AddJob(Job(1));
    table->SetStatus(Guid(1), kJobFailed);
    EXPECT_EQ(table->GetJob(Guid(1)).Status, kJobFailed);
}

TEST(JobFinalStatus, ByTheWorkersResult)
{
    Common::Error deep(1, 0x1234);
    deep.SetCause(Common::Error(2, 0x5678).SetCause(Common::Error(3, ErrorCode::kJobCancelled)));
    const struct {
        const char* what;
        Common::Error result;
        uint32_t status;
    } cases[] = {
        {"empty", Common::Error(), kJobCompleted},
        {"code 0 with a text", Common::Error(1, 0, "fine"), kJobCompleted},
        {"0x8f0004", Common::Error(1, ErrorCode::kCompletedWithWarning), kJobCompletedWithWarning},
        {"0x8f0003", Common::Error(1, ErrorCode::kJobCancelled), kJobCancelled},
        {"0x8f0003 two deep", deep, kJobCancelled},
        {"0x8f0004 as a reason", Common::Error(1, 7).SetCause(Common::Error(2, ErrorCode::kCompletedWithWarning)),
         kJobFailed},
        {"other", Common::Error(1, 0x8f0001), kJobFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FinalStatus(c.result), c.status) << c.what;
}

}  // namespace
