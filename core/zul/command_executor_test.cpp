// Command executors with real threads over a plain queue registry; what they log is
// recorded by a trace sink. Every wait is bounded.
#include "core/zul/command_executor.h"

#include "common/error.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/thread.h"
#include "common/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

const uint32_t kFailureCode = 0xB2000E;

// Commands queued by the test; TakeCommand blocks until one is there or Finish was called,
// after which it answers no command. It can be told to throw instead.
class QueueRegistry : public ZUL::CommandRegistry {
public:
    void Push(const ZUL::CommandPtr& command)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.push_back(command);
        m_changed.notify_all();
    }
    void Finish()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_finished = true;
        m_changed.notify_all();
    }
    void ThrowOnNextTake(const Common::Error& error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_throw = error;
        m_changed.notify_all();
    }
    ZUL::CommandPtr TakeCommand() override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_takes;
        m_changed.wait(hold, [this] { return !m_queue.empty() || m_finished || m_throw.IsFailure(); });
        if (m_throw.IsFailure()) {
            Common::Error e = m_throw;
            m_throw = Common::Error();
            throw e;
        }
        if (m_queue.empty())
            return ZUL::CommandPtr();
        ZUL::CommandPtr next = m_queue.front();
        m_queue.pop_front();
        return next;
    }
    size_t Takes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_takes;
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_queue.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<ZUL::CommandPtr> m_queue;
    bool m_finished = false;
    size_t m_takes = 0;
    Common::Error m_throw;
};

// What the commands of a case did, in order, from whatever thread.
class Journal {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::thread::id> m_threads;
};

class FunctionCommand : public ZUL::Command {
public:
    explicit FunctionCommand(std::function<void()> body) : m_body(std::move(body)) {}
    void Execute() override { m_body(); }

private:
    std::function<void()> m_body;
};

ZUL::CommandPtr MakeCommand(std::function<void()> body) { return ZUL::CommandPtr(new FunctionCommand(std::move(body))); }

// Counts the threads started, and can refuse to start them.
std::atomic<int> g_started{0};
std::atomic<bool> g_refuse{false};
int CountingBeginThread(Common::ThreadRoutine routine, void* argument)
{
    if (g_refuse)
        return EAGAIN;
    ++g_started;
    return Common::DefaultBeginThread(routine, argument);
}

class CommandExecutor : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_started = 0;
        g_refuse = false;
        m_savedBegin = Common::SetBeginThread(&CountingBeginThread);
        m_factory = ZUL::CreateCommandExecutorFactory(m_failure);
        m_factory->Create(m_executor);
        ASSERT_TRUE(m_executor);
    }
    void TearDown() override
    {
        // Whatever the case left, the worker ends before the registry goes.
        m_registry.Finish();
        Stop();
        Common::SetBeginThread(m_savedBegin);
    }

    // Stop, bounded: false when it did not return in time (the worker is then left running
    // and the registry told to finish, so it still ends).
    bool Stop(milliseconds limit = milliseconds(10000))
    {
        auto done = std::async(std::launch::async, [this] { m_executor->Stop(); });
        if (done.wait_for(limit) == std::future_status::ready)
            return true;
        m_registry.Finish();
        done.wait();
        return false;
    }

    Common::Error m_failure{0x00B2F0FF00000001ull, kFailureCode, "The command failed."};
    std::unique_ptr<ZUL::CommandExecutorFactory> m_factory;
    std::unique_ptr<ZUL::CommandExecutor> m_executor;
    QueueRegistry m_registry;
    Journal m_journal;
    Common::BeginThreadRoutine m_savedBegin = nullptr;
};

TEST_F(CommandExecutor, RunsCommandsInOrderOneAfterTheOther)
{
    m_registry.Push(MakeCommand([this] {
        m_journal.Add("start 1");
        std::this_thread::sleep_for(milliseconds(30));  // time for a second worker to overlap
        m_journal.Add("end 1");
    }));
    m_registry.Push(MakeCommand([this] {
        m_journal.Add("start 2");
        m_journal.Add("end 2");
    }));
    m_executor->Start(m_registry);
    m_registry.Finish();
    ASSERT_TRUE(Stop());
    EXPECT_EQ(m_journal.Lines(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    std::vector<std::thread::id> threads = m_journal.Threads();
    ASSERT_EQ(threads.size(), 4u);
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(CommandExecutor, StartTwiceStartsOneWorker)
{
    CommonTesting::Latch ran;
    m_executor->Start(m_registry);
    m_executor->Start(m_registry);
    m_registry.Push(MakeCommand([&ran] { ran.Set(); }));
    ASSERT_TRUE(ran.Wait());
    m_executor->Start(m_registry);
    EXPECT_EQ(g_started.load(), 1);
    m_registry.Finish();
    ASSERT_TRUE(Stop());
    // An ended worker is not started again either.
    m_executor->Start(m_registry);
    EXPECT_EQ(g_started.load(), 1);
}

TEST_F(CommandExecutor, RegistryWithoutCommandsEndsTheWorkerSilently)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    m_registry.Finish();
    m_executor->Start(m_registry);
    ASSERT_TRUE(Stop());
    EXPECT_EQ(m_registry.Takes(), 1u);
    EXPECT_TRUE(sink->Errors().empty());
    EXPECT_TRUE(sink->Messages().empty());
}

TEST_F(CommandExecutor, StopWithoutStartReturnsAtOnce)
{
    EXPECT_TRUE(Stop(milliseconds(2000)));
    EXPECT_EQ(g_started.load(), 0);
    EXPECT_EQ(m_registry.Takes(), 0u);
}

TEST_F(CommandExecutor, FailedCommandIsLoggedOnceAndTheNextOneRuns)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const Common::Error thrown(0x00B2F0FF00000002ull, 0x90005B, "The task could not start.");
    m_registry.Push(MakeCommand([&] {
        m_journal.Add("fails");
        throw thrown;
    }));
    m_registry.Push(MakeCommand([this] { m_journal.Add("runs"); }));
    m_executor->Start(m_registry);
    m_registry.Finish();
    ASSERT_TRUE(Stop());

    EXPECT_EQ(m_journal.Lines(), (std::vector<std::string>{"fails", "runs"}));
    std::vector<CommonTesting::RecordingSink::Entry> errors = sink->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, Common::Trace::kWarning);
    EXPECT_EQ(errors[0].error.Code(), kFailureCode);
    EXPECT_EQ(errors[0].error.Site(), m_failure.Site());
    EXPECT_TRUE(errors[0].error.Reason() == thrown);
    // The factory's error itself keeps no cause: the next failure gets a fresh copy.
    EXPECT_FALSE(m_failure.HasReason());
}

TEST_F(CommandExecutor, FailureOfTheRegistryEndsTheWorker)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const Common::Error thrown(0x00B2F0FF00000003ull, 0x1234, "The queue is broken.");
    m_registry.ThrowOnNextTake(thrown);
    m_executor->Start(m_registry);
    ASSERT_TRUE(Stop());  // ends without Finish
    m_registry.Push(MakeCommand([this] { m_journal.Add("never"); }));
    EXPECT_EQ(m_registry.Takes(), 1u);
    EXPECT_EQ(m_registry.Queued(), 1u);
    EXPECT_TRUE(m_journal.Lines().empty());
    ASSERT_EQ(sink->Count(Common::Trace::kWarning, kFailureCode), 1u);
    EXPECT_TRUE(sink->Errors()[0].error.Reason() == thrown);
}

TEST_F(CommandExecutor, ThreadThatCannotStartLeavesNoWorker)
{
    g_refuse = true;
    try {
        m_executor->Start(m_registry);
        ADD_FAILURE() << "Start did not throw";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kThreadCreate);
    }
    EXPECT_TRUE(Stop(milliseconds(2000)));
    // Nothing is held, so a later Start starts the worker.
    g_refuse = false;
    CommonTesting::Latch ran;
    m_registry.Push(MakeCommand([&ran] { ran.Set(); }));
    m_executor->Start(m_registry);
    EXPECT_TRUE(ran.Wait());
    EXPECT_EQ(g_started.load(), 1);
}

TEST_F(CommandExecutor, ExecutorsOfOneFactoryShareItsError)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    std::unique_ptr<ZUL::CommandExecutor> other;
    m_factory->Create(other);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), m_executor.get());
    m_factory.reset();  // the executors keep the error

    QueueRegistry registry;
    registry.Push(MakeCommand([] { throw Common::Error(0x00B2F0FF00000004ull, 0x42); }));
    registry.Finish();
    other->Start(registry);
    other->Stop();
    ASSERT_EQ(sink->Count(Common::Trace::kWarning, kFailureCode), 1u);
    EXPECT_EQ(sink->Errors()[0].error.Reason().Code(), 0x42u);
}

}  // namespace
