// The background executor on the real command executor: order, the stop that wins over
// queued work, the release of commands never run, and a failing command under the site's
// factory. Every wait is bounded.
#include "datasync/background_executor.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "datasync/sync_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records its runs in a shared log, and its destruction; optionally holds until released.
class Step : public ZUL::Command {
public:
    Step(std::string name, std::vector<std::string>& log, std::mutex& lock, std::function<void()> body = {},
         std::atomic<int>* destroyed = nullptr)
        : m_name(std::move(name)), m_log(log), m_lock(lock), m_body(std::move(body)), m_destroyed(destroyed)
    {
    }
    ~Step() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    void Execute() override
    {
        Add("begin " + m_name);
        if (m_body)
            m_body();
        Add("end " + m_name);
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_log.push_back(line);
    }
    std::string m_name;
    std::vector<std::string>& m_log;
    std::mutex& m_lock;
    std::function<void()> m_body;
    std::atomic<int>* m_destroyed;
};

class BackgroundExecutorTest : public ::testing::Test {
protected:
    ZUL::CommandPtr Make(const std::string& name, std::function<void()> body = {}, std::atomic<int>* destroyed = nullptr)
    {
        return ZUL::CommandPtr(new Step(name, m_log, m_lock, std::move(body), destroyed));
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }
    std::vector<std::string> m_log;
    std::mutex m_lock;
};

TEST_F(BackgroundExecutorTest, CommandsRunInOrderOneAfterTheOther)
{
    CommonTesting::Latch done;
    {
        ZUL::BackgroundExecutor executor(ZUL::CreateSyncSiteExecutorFactory());
        executor.Submit(Make("first", [] { std::this_thread::sleep_for(milliseconds(20)); }));
        executor.Submit(Make("second"));
        executor.Submit(Make("last", [&] { done.Set(); }));
        ASSERT_TRUE(done.Wait());
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"begin first", "end first", "begin second", "end second",
                                               "begin last", "end last"}));
}

TEST_F(BackgroundExecutorTest, StopWinsOverQueuedCommandsWhichAreReleasedAtDestruction)
{
    std::atomic<int> destroyed{0};
    CommonTesting::Latch running, release;
    {
        ZUL::BackgroundExecutor executor(ZUL::CreateSyncSiteExecutorFactory());
        executor.Submit(Make("blocker", [&] {
            running.Set();
            release.Wait();
        }));
        ASSERT_TRUE(running.Wait());
        executor.Submit(Make("queued-1", {}, &destroyed));
        executor.Submit(Make("queued-2", {}, &destroyed));
        // Stop returns once the running command has ended.
        std::future<void> stopped = std::async(std::launch::async, [&] { executor.Stop(); });
        EXPECT_EQ(stopped.wait_for(milliseconds(100)), std::future_status::timeout);
        release.Set();
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(Log(), (std::vector<std::string>{"begin blocker", "end blocker"}));
        EXPECT_EQ(destroyed.load(), 0);

        // After Stop a take answers no command at once, queued commands or not; a submit
        // only queues.
        EXPECT_FALSE(executor.TakeCommand());
        executor.Submit(Make("after-stop", {}, &destroyed));
    }
    EXPECT_EQ(destroyed.load(), 3);
    EXPECT_EQ(Log(), (std::vector<std::string>{"begin blocker", "end blocker"}));
}

TEST_F(BackgroundExecutorTest, TheWorkerWaitsForTheNextSubmitOnceTheQueueIsEmpty)
{
    ZUL::BackgroundExecutor executor(ZUL::CreateSyncSiteExecutorFactory());
    CommonTesting::Latch first, second;
    executor.Submit(Make("one", [&] { first.Set(); }));
    ASSERT_TRUE(first.Wait());
    EXPECT_FALSE(second.Wait(milliseconds(50)));
    executor.Submit(Make("two", [&] { second.Set(); }));
    ASSERT_TRUE(second.Wait());
}

TEST_F(BackgroundExecutorTest, AFailingCommandIsLoggedOnceAndTheNextStillRuns)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    CommonTesting::Latch done;
    {
        ZUL::BackgroundExecutor executor(ZUL::CreateSyncSiteExecutorFactory());
        executor.Submit(Make("failing", [] { throw Common::Error(1, 0xABC001, "broken"); }));
        executor.Submit(Make("next", [&] { done.Set(); }));
        ASSERT_TRUE(done.Wait());
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"begin failing", "begin next", "end next"}));
    ASSERT_EQ(sink->Count(Common::Trace::kWarning, DataSynchronization::ErrorCode::kBackgroundCommandFailed), 1u);
    for (const auto& entry : sink->Errors()) {
        if (entry.error.Code() != DataSynchronization::ErrorCode::kBackgroundCommandFailed)
            continue;
        uint32_t text = 0;
        EXPECT_TRUE(entry.error.CatalogueNumber(text));
        EXPECT_EQ(text, DataSynchronization::ErrorCode::kTextBackgroundCommandFailed);
        EXPECT_EQ(entry.error.Reason().Code(), 0xABC001u);
    }
}

}  // namespace
