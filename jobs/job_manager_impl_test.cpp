// The job manager over a worker manager of the test's own: which workers become jobs, the
// notifications, the filter of GetIDs, Cancel and Resume with their owner tests and the
// answers they give a paused worker, and what is left between deinitialisation and the next
// initialisation, the timer that forgets finished jobs when none are added, and the settings.
// Events are read from a recording sender.
#include "jobs/job_manager_impl.h"

#include "binding/testing/no_components.h"
#include "core/progress/startup_info.h"
#include "common/registry.h"
#include "events/testing/forwarding_event_sender.h"
#include "events/testing/manager_support.h"
#include "events/testing/recording_event_sender.h"
#include "jobs/job_events.h"
#include "core/zul/testing/scoped_caller.h"
#include "jobs/testing/records.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace JobManagement;
using JobsTesting::Guid;

// A worker that records what it is asked and answers as the test says.
class FakeWorker : public Core::Worker {
public:
    explicit FakeWorker(uint64_t id) : m_id(id) {}
    uint64_t GetID() override { return m_id; }
    uint32_t GetState() override { return Core::kWorkerRunning; }
    void CompleteCallback(Common::Error& result, uint32_t status, const Core::ParametersMap& output) override
    {
        answers.push_back({status, output});
        result = answerResult;
    }
    void Cancel(Common::Error& result) override
    {
        ++cancels;
        if (onCancel)
            onCancel();
        result = cancelResult;
    }
    void Wait(Common::Error& result, uint32_t milliseconds) override
    {
        waitedFor = milliseconds;
        if (onWait)
            onWait();
        result = Common::Error();
    }

    struct Answer {
        uint32_t status;
        Core::ParametersMap output;
    };
    std::vector<Answer> answers;
    Common::Error answerResult;
    Common::Error cancelResult;
    int cancels = 0;
    uint32_t waitedFor = 0;
    std::function<void()> onCancel, onWait;

private:
    uint64_t m_id;
};

class FakeWorkers : public Core::WorkerManager {
public:
    void CreateWorker(boost::shared_ptr<Core::Worker>&, std::unique_ptr<Core::OperationalContext>&,
                      std::unique_ptr<Core::Routine>&, bool&) override
    {
    }
    void AddHandler(Core::WorkerHandler* handler) override { handlers.push_back(handler); }
    void RemoveHandler(Core::WorkerHandler* handler) override
    {
        handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
        ++removed;
    }
    void GetWorkers(std::vector<boost::shared_ptr<Core::Worker>>&) override {}
    void GetWorkerByID(boost::shared_ptr<Core::Worker>& worker, const uint64_t id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = workers.find(id);
        worker = it == workers.end() ? boost::shared_ptr<Core::Worker>() : it->second;
    }

    FakeWorker& Add(uint64_t id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        boost::shared_ptr<FakeWorker> w(new FakeWorker(id));
        workers[id] = w;
        return *w;
    }
    void Drop(uint64_t id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        workers.erase(id);
    }

    std::vector<Core::WorkerHandler*> handlers;
    std::map<uint64_t, boost::shared_ptr<Core::Worker>> workers;
    int removed = 0;

private:
    std::mutex m_lock;
};

Core::ParametersMap Context(const Common::GUID& job, const char16_t* kind, const Common::GUID* task = nullptr)
{
    Core::ParametersMap map;
    map[Core::kJobIdParameter] = Common::GuidToWString(job);
    if (kind)
        map[Core::kCallKindParameter] = kind;
    if (task)
        map[kTaskIdParameter] = Common::GuidToWString(*task);
    return map;
}

class JobManagerImplTest : public ::testing::Test {
protected:
    JobManagerImplTest()
        : manager(
              [this](ComponentManagement::ComponentManager&) {
                  return std::unique_ptr<EventManagement::EventSender>(new EventsTesting::ForwardingEventSender(recorded));
              },
              workers, Guid(900), [this] { return settings; })
    {
        manager.Initialize(&components);
    }

    // A worker of a business job, started.
    FakeWorker& StartJob(uint64_t worker, const Common::GUID& job)
    {
        FakeWorker& w = workers.Add(worker);
        manager.OnStarted(worker, Context(job, Core::kBusinessCall));
        return w;
    }
    CentralizedJobInfo Record(const Common::GUID& job)
    {
        JobInfoList list;
        EXPECT_TRUE(manager.GetList({job}, list).IsSuccess());
        return list.empty() ? CentralizedJobInfo() : list.front();
    }
    JobIdList Ids(const JobFilter& filter = JobFilter())
    {
        JobIdList ids{Guid(999)};
        EXPECT_TRUE(manager.GetIDs(filter, ids).IsSuccess());
        return ids;
    }
    std::vector<uint32_t> Statuses()
    {
        std::vector<uint32_t> s;
        for (const auto& e : events->Events())
            if (e.SubType == 4)
                s.push_back(JobStatusEvent(e).Data.Status);
        return s;
    }

    BindingTesting::NoComponents components;
    FakeWorkers workers;
    EventsTesting::RecordingEventSender recorded;
    EventsTesting::RecordingEventSender* events = &recorded;
    JobManagerSettings settings;
    JobManagerImpl manager;
};

TEST_F(JobManagerImplTest, ItRegistersWithTheWorkerManager)
{
    EXPECT_EQ(manager.GetNumber(), 143u);
    EXPECT_EQ(manager.GetName(), "JobManager");
    ASSERT_EQ(workers.handlers.size(), 1u);
    EXPECT_EQ(workers.handlers[0], static_cast<Core::WorkerHandler*>(&manager));
    // A second initialisation replaces the table and registers once.
    manager.Initialize(&components);
    EXPECT_EQ(workers.handlers.size(), 1u);
}

TEST_F(JobManagerImplTest, OnlyBusinessWorkersBecomeJobs)
{
    const Common::GUID task = Guid(50);
    const struct {
        const char* what;
        Core::ParametersMap context;
        bool job;
    } cases[] = {
        {"business", Context(Guid(1), u"Business", &task), true},
        {"infrastructural", Context(Guid(2), u"Infrastructural"), false},
        {"no kind", Context(Guid(3), nullptr), false},
        {"another kind", Context(Guid(4), u"business"), false},
        {"no job id", {{Core::kCallKindParameter, u"Business"}}, false},
        {"a job id that is no GUID", {{Core::kJobIdParameter, u"x"}, {Core::kCallKindParameter, u"Business"}}, false},
    };
    uint64_t worker = 10;
    size_t jobs = 0;
    for (const auto& c : cases) {
        manager.OnStarted(worker++, c.context);
        jobs += c.job;
        EXPECT_EQ(Ids().size(), jobs) << c.what;
    }
    const CentralizedJobInfo job = Record(Guid(1));
    EXPECT_EQ(job.Status, kJobRunning);
    EXPECT_EQ(job.TaskID, task);
    EXPECT_EQ(job.MachineID, Guid(900));
    EXPECT_EQ(job.Cookies, cases[0].context);

    // A second worker of the same job, and the same worker again, add nothing.
    manager.OnStarted(100, Context(Guid(1), u"Business"));
    manager.OnStarted(10, Context(Guid(7), u"Business"));
    EXPECT_EQ(Ids(), (JobIdList{Guid(1)}));
    size_t added = 0;
    for (const auto& e : events->Events())
        added += e.SubType == 3;
    EXPECT_EQ(added, 1u);
}

TEST_F(JobManagerImplTest, NotificationsChangeTheJob)
{
    StartJob(1, Guid(1));
    Core::Progress p;
    p.SetTotal(4);
    p.SetCurrent(1);
    manager.OnProgress(1, p);
    EXPECT_EQ(Record(Guid(1)).Progress, 25.0);
    manager.OnCallback(1, {{"question", u"next disk"}});
    EXPECT_EQ(Record(Guid(1)).Status, kJobPaused);
    EXPECT_EQ(Record(Guid(1)).PausingReason, (ParametersMap{{"question", u"next disk"}}));

    // Workers without a job change nothing.
    manager.OnProgress(2, p);
    manager.OnCallback(2, {});
    manager.OnFinished(2, Common::Error());

    // A paused job whose worker ends stays paused; the worker is gone.
    manager.OnFinished(1, Common::Error());
    EXPECT_EQ(Record(Guid(1)).Status, kJobPaused);
    workers.Drop(1);

    StartJob(3, Guid(3));
    manager.OnFinished(3, Common::Error(1, ErrorCode::kCompletedWithWarning));
    EXPECT_EQ(Record(Guid(3)).Status, kJobCompletedWithWarning);
    // A progress after the end belongs to no job.
    manager.OnProgress(3, p);
    EXPECT_EQ(Record(Guid(3)).Progress, 0.0);
}

TEST_F(JobManagerImplTest, TheFilterOfGetIDs)
{
    const Common::GUID taskA = Guid(70), taskB = Guid(71);
    const struct {
        uint32_t n;
        const Common::GUID* task;
        uint32_t status;
        ParametersMap cookies;
    } jobs[] = {
        {3, &taskA, kJobRunning, {{"a", u"1"}, {"b", u"2"}}},
        {1, &taskB, kJobCompleted, {{"a", u"1"}}},
        {2, &taskA, kJobFailed, {}},
    };
    uint64_t worker = 1;
    for (const auto& j : jobs) {
        ParametersMap context = Context(Guid(j.n), u"Business", j.task);
        context.insert(j.cookies.begin(), j.cookies.end());
        workers.Add(worker);
        manager.OnStarted(worker, context);
        if (j.status != kJobRunning)
            manager.OnFinished(worker, j.status == kJobFailed ? Common::Error(1, 7) : Common::Error());
        ++worker;
    }
    auto filter = [](std::function<void(JobFilter&)> set) {
        JobFilter f;
        set(f);
        return f;
    };
    const struct {
        const char* what;
        JobFilter filter;
        JobIdList ids;
    } cases[] = {
        {"empty: every job in ID order", JobFilter(), {Guid(1), Guid(2), Guid(3)}},
        {"task", filter([&](JobFilter& f) { f.TaskID = taskA; }), {Guid(2), Guid(3)}},
        {"status mask 6", filter([](JobFilter& f) { f.Status = 6; }), {Guid(1), Guid(3)}},
        {"status mask 8", filter([](JobFilter& f) { f.Status = 8; }), {Guid(2)}},
        {"keys", filter([](JobFilter& f) { f.Keys = {"b", "a"}; }), {Guid(3)}},
        {"one key", filter([](JobFilter& f) { f.Keys = {"a"}; }), {Guid(1), Guid(3)}},
        {"a key named twice", filter([](JobFilter& f) { f.Keys = {"a", "a"}; }), {}},
        {"created later", filter([](JobFilter& f) { f.CreationDate = std::numeric_limits<int64_t>::max(); }), {}},
        {"created earlier", filter([](JobFilter& f) { f.CreationDate = 1; }), {Guid(1), Guid(2), Guid(3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(c.filter), c.ids) << c.what;

    JobInfoList list{CentralizedJobInfo()};
    ASSERT_TRUE(manager.GetList({Guid(3), Guid(42), Guid(1)}, list).IsSuccess());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().ID, Guid(3));
    EXPECT_EQ(list.back().ID, Guid(1));
}

TEST_F(JobManagerImplTest, CancelARunningJob)
{
    FakeWorker& w = StartJob(1, Guid(1));
    EXPECT_TRUE(manager.Cancel(Guid(1), false).IsSuccess());
    EXPECT_EQ(w.cancels, 1);
    EXPECT_EQ(w.waitedFor, 0u);
    EXPECT_EQ(Record(Guid(1)).Status, kJobCancelling);

    // With waitForCancel the worker's result is the answer.
    FakeWorker& waited = StartJob(2, Guid(2));
    waited.onWait = [&] { manager.OnFinished(2, Common::Error(1, ErrorCode::kJobCancelled)); };
    EXPECT_EQ(manager.Cancel(Guid(2), true).Code(), ErrorCode::kJobCancelled);
    EXPECT_EQ(waited.waitedFor, Common::kInfinite);
    EXPECT_EQ(Record(Guid(2)).Status, kJobCancelled);

    EXPECT_EQ(manager.Cancel(Guid(9), false).Code(), ErrorCode::kUnknownJob);
}

// The worker's refusal is the answer, and the job goes on in the status it had.
TEST_F(JobManagerImplTest, ARefusedCancelLeavesTheJobAsItWas)
{
    for (bool wait : {false, true}) {
        const uint64_t n = wait ? 2 : 1;
        FakeWorker& refusing = StartJob(n, Guid(n));
        refusing.cancelResult = Common::Error(1, 0xB70001);
        EXPECT_EQ(manager.Cancel(Guid(n), wait).Code(), 0xB70001u);
        EXPECT_EQ(Record(Guid(n)).Status, kJobRunning);
        EXPECT_EQ(refusing.waitedFor, 0u);
    }
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{kJobCancelling, kJobRunning, kJobCancelling, kJobRunning}));

    // A worker that ended while it refused keeps its final status.
    FakeWorker& ending = StartJob(3, Guid(3));
    ending.cancelResult = Common::Error(1, 0xB7000E);
    ending.onCancel = [&] { manager.OnFinished(3, Common::Error()); };
    EXPECT_EQ(manager.Cancel(Guid(3), false).Code(), 0xB7000Eu);
    EXPECT_EQ(Record(Guid(3)).Status, kJobCompleted);
}

TEST_F(JobManagerImplTest, CancelWithoutALiveWorkerChangesNothing)
{
    StartJob(1, Guid(1));
    workers.Drop(1);
    const size_t before = events->Events().size();
    EXPECT_TRUE(manager.Cancel(Guid(1), true).IsSuccess());
    EXPECT_EQ(Record(Guid(1)).Status, kJobRunning);
    EXPECT_EQ(events->Events().size(), before);
}

TEST_F(JobManagerImplTest, CancelResumesAPausedJobFirst)
{
    FakeWorker& w = StartJob(1, Guid(1));
    manager.OnCallback(1, {{"question", u"q"}});
    EXPECT_TRUE(manager.Cancel(Guid(1), false).IsSuccess());
    ASSERT_EQ(w.answers.size(), 1u);
    EXPECT_EQ(w.answers[0].status, 0u);
    EXPECT_EQ(w.answers[0].output, (Core::ParametersMap{{"Response", u"131072"}}));
    EXPECT_EQ(w.cancels, 1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{kJobPaused, kJobRunning, kJobCancelling}));

    // A resume the worker refuses ends the cancel with that error.
    FakeWorker& refusing = StartJob(2, Guid(2));
    manager.OnCallback(2, {});
    refusing.answerResult = Common::Error(1, 0xB7000A);
    const Common::Error e = manager.Cancel(Guid(2), false);
    EXPECT_EQ(e.Code(), ErrorCode::kResumeFailed);
    EXPECT_EQ(e.Reason().Code(), 0xB7000Au);
    EXPECT_EQ(refusing.cancels, 0);
}

TEST_F(JobManagerImplTest, Resume)
{
    FakeWorker& w = StartJob(1, Guid(1));
    manager.OnCallback(1, {});
    ResumeParameters p;
    p.Option = RESUME_CANCEL;
    p.NamedParameters["Response"] = u"7";
    EXPECT_TRUE(manager.Resume(Guid(1), p).IsSuccess());
    ASSERT_EQ(w.answers.size(), 1u);
    EXPECT_EQ(w.answers[0].status, 1u);
    EXPECT_EQ(w.answers[0].output, p.NamedParameters);
    EXPECT_EQ(Record(Guid(1)).Status, kJobRunning);

    manager.OnCallback(1, {});
    const Common::Error unknown = manager.Resume(Guid(9), p);
    EXPECT_EQ(unknown.Code(), ErrorCode::kResumeFailed);
    EXPECT_EQ(unknown.Reason().Code(), ErrorCode::kUnknownJob);
    uint32_t text = 0;
    EXPECT_TRUE(unknown.CatalogueNumber(text));
    EXPECT_EQ(text, 1218u);

    w.answerResult = Common::Error(1, 0xB7000A);
    const Common::Error refused = manager.Resume(Guid(1), p);
    EXPECT_EQ(refused.Code(), ErrorCode::kResumeFailed);
    EXPECT_EQ(refused.Reason().Code(), 0xB7000Au);
    EXPECT_EQ(Record(Guid(1)).Status, kJobPaused);

    // Without a live worker: success, nothing changes.
    workers.Drop(1);
    EXPECT_TRUE(manager.Resume(Guid(1), p).IsSuccess());
    EXPECT_EQ(Record(Guid(1)).Status, kJobPaused);
}

// A worker that pauses again while it takes Resume's answer stays paused.
TEST_F(JobManagerImplTest, ARepauseDuringResumeKeepsThePause)
{
    class AnswerThenPause : public FakeWorker {
    public:
        AnswerThenPause(uint64_t id, std::function<void()> then) : FakeWorker(id), m_then(then) {}
        void CompleteCallback(Common::Error& result, uint32_t status, const Core::ParametersMap& output) override
        {
            FakeWorker::CompleteCallback(result, status, output);
            m_then();
        }

    private:
        std::function<void()> m_then;
    };
    StartJob(1, Guid(1));
    manager.OnCallback(1, {});
    workers.workers[1].reset(new AnswerThenPause(1, [this] { manager.OnCallback(1, {{"again", u"1"}}); }));
    EXPECT_TRUE(manager.Resume(Guid(1), ResumeParameters()).IsSuccess());
    EXPECT_EQ(Record(Guid(1)).Status, kJobPaused);
    EXPECT_EQ(Record(Guid(1)).PausingReason, (ParametersMap{{"again", u"1"}}));
}

TEST_F(JobManagerImplTest, TheOwnerTestOfCancelAndResume)
{
    {
        ZULTesting::ScopedCaller owner(u"S-1-22-1-1000");
        StartJob(1, Guid(1));
        manager.OnCallback(1, {});
    }
    {
        ZULTesting::ScopedCaller other(u"S-1-22-1-1001");
        EXPECT_EQ(manager.Cancel(Guid(1), false).Code(), ErrorCode::kAccessDenied);
        const Common::Error resumed = manager.Resume(Guid(1), ResumeParameters());
        EXPECT_EQ(resumed.Code(), ErrorCode::kResumeFailed);
        EXPECT_EQ(resumed.Reason().Code(), ErrorCode::kAccessDenied);
        // Listing applies no owner test.
        EXPECT_EQ(Ids().size(), 1u);
    }
    {
        ZULTesting::ScopedCaller privileged(u"S-1-22-1-1001", true);
        EXPECT_TRUE(manager.Resume(Guid(1), ResumeParameters()).IsSuccess());
    }
}

// The worker's notifications reach the manager while Cancel waits for the worker.
TEST_F(JobManagerImplTest, NotificationsDuringCancelAreTaken)
{
    FakeWorker& w = StartJob(1, Guid(1));
    auto fromAnotherThread = [&](std::function<void()> notify) {
        std::future<void> done = std::async(std::launch::async, notify);
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    bool progressTaken = false, endTaken = false;
    w.onCancel = [&] {
        Core::Progress p;
        p.SetCurrent(60);
        progressTaken = fromAnotherThread([&] { manager.OnProgress(1, p); });
    };
    w.onWait = [&] { endTaken = fromAnotherThread([&] { manager.OnFinished(1, Common::Error(1, 0x8F0003)); }); };
    EXPECT_EQ(manager.Cancel(Guid(1), true).Code(), ErrorCode::kJobCancelled);
    EXPECT_TRUE(progressTaken);
    EXPECT_TRUE(endTaken);
    EXPECT_EQ(Record(Guid(1)).Progress, 60.0);
}

TEST_F(JobManagerImplTest, DeinitializeCancelsUnfinishedJobsAndLeavesNoTable)
{
    FakeWorker& running = StartJob(1, Guid(1));
    FakeWorker& paused = StartJob(2, Guid(2));
    manager.OnCallback(2, {});
    FakeWorker& finished = StartJob(3, Guid(3));
    manager.OnFinished(3, Common::Error());

    manager.Deinitialize();
    EXPECT_EQ(running.cancels, 1);
    EXPECT_EQ(running.waitedFor, 0u);
    EXPECT_EQ(paused.cancels, 1);
    ASSERT_EQ(paused.answers.size(), 1u);
    EXPECT_EQ(paused.answers[0].output, (Core::ParametersMap{{"Response", u"131072"}}));
    EXPECT_EQ(finished.cancels, 0);
    EXPECT_TRUE(workers.handlers.empty());

    // No table: nothing answers a job, and notifications do nothing.
    const size_t sent = events->Events().size();
    manager.OnStarted(9, Context(Guid(9), u"Business"));
    manager.OnProgress(1, Core::Progress());
    manager.OnCallback(1, {});
    manager.OnFinished(1, Common::Error());
    EXPECT_TRUE(Ids().empty());
    JobInfoList list{CentralizedJobInfo()};
    EXPECT_TRUE(manager.GetList({Guid(1)}, list).IsSuccess());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(manager.Cancel(Guid(1), false).Code(), ErrorCode::kUnknownJob);
    const Common::Error resumed = manager.Resume(Guid(1), ResumeParameters());
    EXPECT_EQ(resumed.Code(), ErrorCode::kResumeFailed);
    EXPECT_EQ(resumed.Reason().Code(), ErrorCode::kUnknownJob);
    EXPECT_EQ(events->Events().size(), sent);

    // Initialised again, it follows workers anew with an empty table.
    manager.Initialize(&components);
    EXPECT_TRUE(Ids().empty());
    StartJob(10, Guid(10));
    EXPECT_EQ(Ids(), (JobIdList{Guid(10)}));
}

// The timer forgets finished jobs that no addition purges, from the next Initialize on with
// the interval and the limit the settings give then, and stops with Deinitialize.
TEST_F(JobManagerImplTest, TheTimerForgetsFinishedJobsWithoutAnAddition)
{
    std::atomic<int64_t> now{1700000000};
    Platform::SetClockSource([&] { return now.load() * 1000; });
    settings.purgeIntervalMs = 5;
    settings.tableLimit = 4;
    manager.Initialize(&components);

    for (uint64_t n = 1; n <= 5; ++n)
        StartJob(n, Guid(uint32_t(n)));
    EXPECT_EQ(Ids().size(), 5u) << "running jobs are kept past the limit";
    manager.OnFinished(1, Common::Error());
    manager.OnFinished(2, Common::Error(1, 0x1234));
    // Past the limit, and not ten minutes back: the timer forgets the first to finish.
    EXPECT_TRUE(EventsTesting::Eventually([&] { return Ids().size() == 4; }));
    EXPECT_EQ(Ids(), (JobIdList{Guid(2), Guid(3), Guid(4), Guid(5)}));

    now += 601;
    EXPECT_TRUE(EventsTesting::Eventually([&] { return Ids().size() == 3; }));
    EXPECT_EQ(Ids(), (JobIdList{Guid(3), Guid(4), Guid(5)}));

    // Initialised again, the timer runs anew, with the settings of that time.
    manager.Deinitialize();
    settings.tableLimit = 1;
    manager.Initialize(&components);
    StartJob(10, Guid(10));
    StartJob(11, Guid(11));
    manager.OnFinished(10, Common::Error());
    EXPECT_TRUE(EventsTesting::Eventually([&] { return Ids().size() == 1; }));
    EXPECT_EQ(Ids(), (JobIdList{Guid(11)}));
    Platform::SetClockSource(nullptr);
}

TEST(JobManagerSettingsTest, TheLimitComesFromTheSettingsKeyAndZeroKeepsTheDefault)
{
    EventsTesting::PrepareMachineStore();
    const std::u16string key = u"Software\\Vornite\\PlateMarshal\\Settings";
    const struct {
        const char* what;
        int64_t value;  // -1: none
        uint32_t limit;
    } rows[] = {
        {"no value", -1, kDefaultJobTableLimit},
        {"set", 250, 250},
        {"zero", 0, kDefaultJobTableLimit},
        {"the largest", 0xFFFFFFFFll, 0xFFFFFFFFu},
    };
    for (const auto& r : rows) {
        if (r.value < 0)
            Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, kJobTableLimitValue);
        else
            ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, kJobTableLimitValue,
                                              Common::RegVariant(uint32_t(r.value)))
                            .IsSuccess());
        EXPECT_EQ(ReadJobManagerSettings().tableLimit, r.limit) << r.what;
    }
    // Another type than DWORD keeps the default too.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, kJobTableLimitValue,
                                      Common::RegVariant(std::u16string(u"5")))
                    .IsSuccess());
    EXPECT_EQ(ReadJobManagerSettings().tableLimit, kDefaultJobTableLimit);
    Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, kJobTableLimitValue);
}

}  // namespace
