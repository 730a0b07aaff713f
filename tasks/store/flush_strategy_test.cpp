// Statistics flushing: batching within a period, the immediate write of a settled task,
// FlushKey, retries of failed writes, and a FlushKey that meets the timer's callback.
#include "tasks/store/task_storage.h"

#include "common/testing/latch.h"
#include "tasks/testing/records.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace TaskManagement::MDB;
using TasksTesting::Guid;

struct Write {
    Common::GUID id;
    uint32_t state;
    uint32_t progress;
};

class RecordingFlusher : public DB::Flusher<Common::GUID, TaskStatistics> {
public:
    void Flush(const Common::GUID& id, const TaskStatistics& statistics) override
    {
        if (blockOnce.exchange(false)) {
            entered.Set();
            release.Wait();
        }
        std::lock_guard<std::mutex> g(m_lock);
        if (failures > 0) {
            --failures;
            throw Common::Error(1, 0x40011);
        }
        m_writes.push_back({id, statistics.State, statistics.Progress.GetCurrent()});
        m_changed.notify_all();
    }
    bool WaitForWrites(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, limit, [&] { return m_writes.size() >= count; });
    }
    std::vector<Write> Writes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_writes;
    }

    std::atomic<bool> blockOnce{false};
    CommonTesting::Latch entered;
    CommonTesting::Latch release;
    int failures = 0;  // under m_lock once shared

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Write> m_writes;
};

TaskStatistics Stats(uint32_t state, uint32_t progress)
{
    TaskStatistics s;
    s.State = state;
    s.Progress.SetCurrent(progress);
    return s;
}

class Flushing : public ::testing::Test {
protected:
    boost::shared_ptr<RecordingFlusher> flusher = boost::make_shared<RecordingFlusher>();
    PeriodicFlushStrategy strategy{flusher, 50};
};

TEST_F(Flushing, TwoChangesOfARunningTaskAreWrittenOnceWithTheNewer)
{
    strategy.Added(Guid(1), Stats(TaskState::kRunning, 10));
    strategy.Updated(Guid(1), Stats(TaskState::kRunning, 20));
    ASSERT_TRUE(flusher->WaitForWrites(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // no second write comes
    ASSERT_EQ(flusher->Writes().size(), 1u);
    EXPECT_EQ(flusher->Writes()[0].progress, 20u);
    EXPECT_EQ(strategy.PendingCount(), 0u);
}

TEST_F(Flushing, AChangeToIdleIsWrittenAtOnceAndAgainByTheTimer)
{
    strategy.Added(Guid(1), Stats(TaskState::kRunning, 10));
    strategy.Updated(Guid(1), Stats(TaskState::kIdle, 30));
    // Written before Updated returned.
    ASSERT_GE(flusher->Writes().size(), 1u);
    EXPECT_EQ(flusher->Writes()[0].state, TaskState::kIdle);
    ASSERT_TRUE(flusher->WaitForWrites(2));
    EXPECT_EQ(flusher->Writes()[1].progress, 30u);
}

TEST_F(Flushing, FlushKeyWritesOnlyWhatIsPendingAndANewChangeStartsANewTimer)
{
    strategy.FlushKey(Guid(1));
    EXPECT_TRUE(flusher->Writes().empty());
    strategy.Added(Guid(1), Stats(TaskState::kRunning, 1));
    strategy.FlushKey(Guid(1));
    ASSERT_EQ(flusher->Writes().size(), 1u);
    strategy.FlushKey(Guid(1));
    EXPECT_EQ(flusher->Writes().size(), 1u);
    // The timer stopped with the last key; a later change is written by a new one.
    strategy.Updated(Guid(2), Stats(TaskState::kRunning, 2));
    ASSERT_TRUE(flusher->WaitForWrites(2));
    EXPECT_EQ(flusher->Writes()[1].id, Guid(2));
}

TEST_F(Flushing, AFailedWriteIsTriedAgainNextPeriodAndGivenUpAfterThree)
{
    flusher->failures = 2;
    strategy.Added(Guid(1), Stats(TaskState::kRunning, 5));
    ASSERT_TRUE(flusher->WaitForWrites(1));
    EXPECT_EQ(flusher->Writes()[0].progress, 5u);

    flusher->failures = 3;
    strategy.Added(Guid(2), Stats(TaskState::kRunning, 6));
    EXPECT_THROW(strategy.FlushKey(Guid(2)), Common::Error);
    EXPECT_THROW(strategy.FlushKey(Guid(2)), Common::Error);
    EXPECT_THROW(strategy.FlushKey(Guid(2)), Common::Error);  // the third: given up
    EXPECT_EQ(strategy.PendingCount(), 0u);
    strategy.FlushKey(Guid(2));
    EXPECT_EQ(flusher->Writes().size(), 1u);
}

TEST(FlushingDeadlock, FlushKeyOfTheLastKeyReturnsWhileTheTimerWaitsForTheLock)
{
    auto flusher = boost::make_shared<RecordingFlusher>();
    auto strategy = boost::make_shared<PeriodicFlushStrategy>(flusher, 50);
    strategy->Added(Guid(1), Stats(TaskState::kRunning, 7));
    flusher->blockOnce = true;
    CommonTesting::Latch returned;
    std::thread caller([&] {
        strategy->FlushKey(Guid(1));
        returned.Set();
    });
    ASSERT_TRUE(flusher->entered.Wait());
    // The timer fires meanwhile and waits for the lock that FlushKey holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    flusher->release.Set();
    const bool done = returned.Wait(std::chrono::seconds(1));
    if (!done)
        caller.detach();  // a deadlock: fail rather than hang
    ASSERT_TRUE(done);
    caller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(flusher->Writes().size(), 1u);
}

TEST(FlushingBatches, ManyUpdatesOfRunningTasksReachTheStoreOncePerTaskWithTheNewest)
{
    auto flusher = boost::make_shared<RecordingFlusher>();
    PeriodicFlushStrategy strategy(flusher);  // the default period, far longer than the loop
    for (uint32_t i = 1; i <= 1000; ++i) {
        const Common::GUID id = Guid(static_cast<uint32_t>(i % 10));
        if (i <= 10)
            strategy.Added(id, Stats(TaskState::kRunning, i));
        else
            strategy.Updated(id, Stats(TaskState::kRunning, i));
    }
    ASSERT_TRUE(flusher->WaitForWrites(10, std::chrono::seconds(30)));
    std::vector<Write> writes = flusher->Writes();
    ASSERT_EQ(writes.size(), 10u);
    for (const Write& w : writes) {
        // Task n's last update was 990 + n (task 0's was 1000).
        const uint32_t n = w.progress % 10;
        EXPECT_EQ(w.id, Guid(static_cast<uint32_t>(n)));
        EXPECT_GT(w.progress, 990u);
    }
}

}  // namespace
