// The transient scheduler: starts one at a time in the order asked, the tasks that wait for
// another one, the triggers after Modify and Remove, the stop, and the start timer over a
// settable clock.
#include "tasks/transient_scheduler.h"

#include "platform/clock.h"
#include "schedule/alarm.h"
#include "common/text.h"
#include "schedule/calendar.h"
#include "tasks/task_error.h"
#include "tasks/testing/fakes.h"
#include "tasks/testing/records.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace TaskManagement;
using namespace ScheduleManagement;
using TasksTesting::Guid;
using TasksTesting::RunRecorder;

Task TaskWithId(uint8_t n)
{
    Task t;
    t.ID = Guid(n);
    return t;
}

// A task that waits for `watched` with the criterion.
Task Waiting(uint8_t n, uint8_t watched, TaskResultCriteria criteria)
{
    Task t = TaskWithId(n);
    auto alarm = boost::make_shared<TimeSinceTaskFinishedAlarm>();
    alarm->TID = Guid(watched);
    alarm->Criteria = criteria;
    alarm->IntervalInSeconds = 3600;  // never applied
    t.Schedule.Alarms.push_back(alarm);
    return t;
}

// Waits until every start asked for so far has run: a marker task's run comes after them.
void Drain(TransientScheduler& scheduler, RunRecorder& manager, uint8_t marker = 200)
{
    const size_t before = manager.Runs().size();
    ASSERT_TRUE(scheduler.RunNow(Guid(marker), false).IsSuccess());
    for (int i = 0; i < 1000; ++i) {
        std::vector<Common::GUID> runs = manager.Runs();
        if (runs.size() > before && std::find(runs.begin() + before, runs.end(), Guid(marker)) != runs.end())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the marker never ran";
}

std::vector<Common::GUID> Without(std::vector<Common::GUID> runs, uint8_t marker = 200)
{
    runs.erase(std::remove(runs.begin(), runs.end(), Guid(marker)), runs.end());
    return runs;
}

TEST(TransientScheduler, RunsStartsOneAtATimeInTheOrderAskedEachRequestOnce)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    manager.Hold();
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(1));
    // Both asked before the worker takes either: two runs.
    EXPECT_TRUE(scheduler.RunNow(Guid(2), true).IsSuccess());
    EXPECT_TRUE(scheduler.StartTask(Guid(2)).IsSuccess());
    EXPECT_TRUE(scheduler.RunNow(Guid(3), false).IsSuccess());
    manager.Release();
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(1), Guid(2), Guid(2), Guid(3)}));
    EXPECT_EQ(manager.MostAtOnce(), 1);
}

TEST(TransientScheduler, CancelWaitingDropsEveryQueuedStartOfTheTaskButNotTheRunningOne)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    manager.Hold();
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(1));
    ASSERT_TRUE(scheduler.RunNow(Guid(2), false).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(3), false).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(2), false).IsSuccess());
    EXPECT_TRUE(scheduler.CancelWaiting(Guid(2), true).IsSuccess());
    // Nothing of the task is queued any more; the running task was never queued here.
    for (uint8_t n : {2, 1}) {
        Common::Error none = scheduler.CancelWaiting(Guid(n), true);
        EXPECT_EQ(none.Code(), ErrorCode::kNotWaiting);
        EXPECT_NE(Common::WideToUtf8(none.Text()).find(Common::GuidToString(Guid(n))), std::string::npos);
    }
    manager.Release();
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(1), Guid(3)}));
}

TEST(TransientScheduler, DependentsStartByTheirCriterionAndTheRunsResult)
{
    struct Case {
        TaskResultCriteria criteria;
        bool failing;
        bool starts;
    } cases[] = {
        {TASK_RESULT_SUCCESS, false, true},         {TASK_RESULT_SUCCESS, true, false},
        {TASK_RESULT_FAILURE, false, false},        {TASK_RESULT_FAILURE, true, true},
        {TASK_RESULT_NOT_SIGNIFICANT, false, true}, {TASK_RESULT_NOT_SIGNIFICANT, true, true},
        {static_cast<TaskResultCriteria>(3), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "criteria " << c.criteria << " failing " << c.failing);
        RunRecorder manager;
        TransientScheduler scheduler(manager);
        if (c.failing)
            manager.SetResult(Guid(1), Common::Error(1, 0x900011));
        ASSERT_TRUE(scheduler.Deploy(TaskWithId(1)).IsSuccess());
        ASSERT_TRUE(scheduler.Deploy(Waiting(2, 1, c.criteria)).IsSuccess());
        ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
        ASSERT_TRUE(manager.WaitForRuns(1));
        Drain(scheduler, manager);
        std::vector<Common::GUID> expected{Guid(1)};
        if (c.starts)
            expected.push_back(Guid(2));
        EXPECT_EQ(Without(manager.Runs()), expected);
    }
}

TEST(TransientScheduler, ANeverDeployedRunFailsInTheManagerAndStartsItsFailureWatchers)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    manager.SetResult(Guid(9), Common::Error(1, 0x900011));
    ASSERT_TRUE(scheduler.Deploy(Waiting(2, 9, TASK_RESULT_FAILURE)).IsSuccess());
    ASSERT_TRUE(scheduler.Deploy(Waiting(3, 9, TASK_RESULT_SUCCESS)).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(9), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(2));
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(9), Guid(2)}));
}

TEST(TransientScheduler, RemoveDropsWhatTheTaskWatchesAndWhatWatchesIt)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    ASSERT_TRUE(scheduler.Deploy(TaskWithId(1)).IsSuccess());
    ASSERT_TRUE(scheduler.Deploy(Waiting(2, 1, TASK_RESULT_NOT_SIGNIFICANT)).IsSuccess());
    ASSERT_TRUE(scheduler.Deploy(Waiting(3, 2, TASK_RESULT_NOT_SIGNIFICANT)).IsSuccess());
    // Removing 2 drops both its wait for 1 and 3's wait for it.
    ASSERT_TRUE(scheduler.Remove(Guid(2)).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(2), false).IsSuccess());
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(1), Guid(2)}));
}

TEST(TransientScheduler, ModifyRebuildsWhatTheTaskWaitsFor)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    ASSERT_TRUE(scheduler.Deploy(Waiting(2, 1, TASK_RESULT_NOT_SIGNIFICANT)).IsSuccess());
    ASSERT_TRUE(scheduler.Deploy(Waiting(3, 2, TASK_RESULT_NOT_SIGNIFICANT)).IsSuccess());
    // 2 now waits for 4, not 1; 3 still waits for 2.
    ASSERT_TRUE(scheduler.Modify(Waiting(2, 4, TASK_RESULT_NOT_SIGNIFICANT)).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(4), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(4));
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(1), Guid(4), Guid(2), Guid(3)}));
}

TEST(TransientScheduler, ASelfWatchingTaskRunsAgainUntilRemoved)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    ASSERT_TRUE(scheduler.Deploy(Waiting(5, 5, TASK_RESULT_SUCCESS)).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(5), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(3));
    ASSERT_TRUE(scheduler.Remove(Guid(5)).IsSuccess());
    Drain(scheduler, manager);
    const size_t runs = manager.Runs().size();
    Drain(scheduler, manager, 201);
    EXPECT_EQ(manager.Runs().size(), runs + 1);  // only the second marker
}

TEST(TransientScheduler, RefusesDuplicatesAndUnknownIdentifiersLeavingTheTasks)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    Task first = TaskWithId(1);
    first.Name = u"first";
    ASSERT_TRUE(scheduler.Deploy(first).IsSuccess());
    Task second = TaskWithId(1);
    second.Name = u"second";
    Common::Error duplicate = scheduler.Deploy(second);
    EXPECT_EQ(duplicate.Code(), ErrorCode::kTaskExists);
    EXPECT_NE(duplicate.Text().find(Common::GuidToWString(Guid(1))), std::u16string::npos);
    EXPECT_EQ(scheduler.Remove(Guid(2)).Code(), ErrorCode::kTaskNotFound);
    EXPECT_EQ(scheduler.Modify(TaskWithId(2)).Code(), ErrorCode::kTaskNotFound);

    DeployedTaskList tasks;
    ASSERT_TRUE(scheduler.GetList({Guid(2), Guid(1), Guid(3)}, true, tasks).IsSuccess());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.front().TaskObject.Name, u"first");
    EXPECT_EQ(tasks.front().Statistics.State, TaskState::kIdle);
    ASSERT_TRUE(scheduler.GetList({}, true, tasks).IsSuccess());
    EXPECT_TRUE(tasks.empty());
}

TEST(TransientScheduler, ShutdownLetsTheRunEndDropsTheQueueAndRefusesLaterStarts)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    manager.Hold();
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(manager.WaitForRuns(1));
    ASSERT_TRUE(scheduler.RunNow(Guid(2), false).IsSuccess());
    std::thread stopper([&] { scheduler.Shutdown(); });
    // Released only once the queue refuses starts, so the queued start cannot slip in.
    bool refusing = false;
    for (int i = 0; i < 2000 && !refusing; ++i) {
        refusing = scheduler.RunNow(Guid(4), false).IsFailure();
        if (!refusing)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager.Release();
    ASSERT_TRUE(refusing);
    stopper.join();
    EXPECT_EQ(manager.Runs(), std::vector<Common::GUID>{Guid(1)});
    Common::Error refused = scheduler.RunNow(Guid(3), false);
    EXPECT_EQ(refused.Code(), 1u);
    EXPECT_EQ(refused.Text(), u"Scheduler is shut down.");
    EXPECT_EQ(scheduler.StartTask(Guid(3)).Code(), 1u);
}

TEST(TransientScheduler, AStartThatThrowsIsLoggedAndTheNextOneRuns)
{
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    manager.SetThrows(Guid(1), Common::Error(1, 0x900011));
    ASSERT_TRUE(scheduler.RunNow(Guid(1), false).IsSuccess());
    ASSERT_TRUE(scheduler.RunNow(Guid(2), false).IsSuccess());
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), (std::vector<Common::GUID>{Guid(1), Guid(2)}));
}

// A time alarm every day at 02:00 UTC.
Task Daily(uint8_t n)
{
    Task t = TaskWithId(n);
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->UtcBasedSettings = true;
    alarm->StartTime.Hour = 2;
    alarm->Calendar = boost::make_shared<DailyCalendar>();
    alarm->BeginDate.Year = 2024;
    alarm->BeginDate.Month = 1;
    alarm->BeginDate.Day = 1;
    t.Schedule.Alarms.push_back(alarm);
    return t;
}

class SettableClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::SetClockSource([this] { return m_nowMs.load(); });
    }
    void TearDown() override { Platform::SetClockSource(Platform::ClockSource()); }
    void Set(int64_t seconds) { m_nowMs = seconds * 1000; }

    std::atomic<int64_t> m_nowMs{1718416800000};  // 2024-06-15 02:00:00 UTC
};

TEST_F(SettableClock, ADailyTaskIsQueuedOnceWhenTheClockPassesItsTime)
{
    const int64_t start = 1718416800 + 3600;  // 03:00, the day's start passed
    Set(start);
    RunRecorder manager;
    TransientScheduler scheduler(manager);
    ASSERT_TRUE(scheduler.Deploy(Daily(1)).IsSuccess());
    ASSERT_TRUE(scheduler.Deploy(TaskWithId(2)).IsSuccess());  // no alarms: never due
    scheduler.CheckDueTasks();
    Set(start + 22 * 3600 - 1);  // 00:59:59 next day: not yet
    scheduler.CheckDueTasks();
    Set(start + 23 * 3600 + 5);  // 02:00:05: due
    scheduler.CheckDueTasks();
    scheduler.CheckDueTasks();   // the same occurrence is not queued again
    Drain(scheduler, manager);
    EXPECT_EQ(Without(manager.Runs()), std::vector<Common::GUID>{Guid(1)});
}

}  // namespace
