#include "common/timeout_monitor.h"

#include "common/error.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <system_error>

namespace Common {

// What one Start shares with its thread; the thread holds it too, so a monitor destroyed
// from inside its callback leaves the thread a valid state to finish with.
struct TimeoutMonitor::Shared {
    enum State { kArmed, kFiring, kDone };

    std::mutex mutex;
    std::condition_variable changed;
    State state = kArmed;
    bool cancelled = false;
    std::thread::id firingThread;
    TimeoutMonitor::Callback callback;
    void* argument = nullptr;
    std::chrono::steady_clock::time_point deadline;
};

namespace {

void Run(boost::shared_ptr<TimeoutMonitor::Shared> shared)
{
    typedef TimeoutMonitor::Shared S;
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait_until(lock, shared->deadline, [&] { return shared->cancelled; });
    // Deciding to fire under the lock is what makes Cancel exact: it either sees the call
    // running and waits for it, or it has set the flag first and no call happens.
    if (shared->cancelled) {
        shared->state = S::kDone;
        shared->changed.notify_all();
        return;
    }
    shared->state = S::kFiring;
    shared->firingThread = std::this_thread::get_id();
    TimeoutMonitor::Callback callback;
    callback.swap(shared->callback);
    lock.unlock();
    // A callback has nobody to report to; an exception must not end the process.
    try {
        callback(shared->argument);
    } catch (const Error& e) {
        Trace::LogError(Trace::kWarning, e);
    } catch (...) {
        Trace::LogMessageA(Trace::kWarning, 0, 0, "A timeout callback ended with an exception");
    }
    callback.clear();
    lock.lock();
    shared->state = S::kDone;
    shared->changed.notify_all();
}

}  // namespace

TimeoutMonitor::TimeoutMonitor() = default;

TimeoutMonitor::~TimeoutMonitor() { Cancel(); }

void TimeoutMonitor::Start(const Callback& callback, void* argument, uint32_t periodMs, uint32_t /*flags*/)
{
    Cancel();
    auto shared = boost::make_shared<Shared>();
    shared->callback = callback;
    shared->argument = argument;
    shared->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    // What another thread may have started since the Cancel above; stopped below.
    boost::shared_ptr<Shared> otherShared;
    std::thread otherThread;
    int startError = 0;
    {
        // Published before the thread runs, so that a callback that cancels or asks IsIdle
        // at once finds its own time-out.
        std::lock_guard<std::mutex> guard(m_mutex);
        otherShared.swap(m_shared);
        otherThread.swap(m_thread);
        try {
            m_thread = std::thread(Run, shared);
            m_shared = shared;
        } catch (const std::system_error& e) {
            startError = e.code().value();
        }
    }
    if (otherShared)
        Stop(otherShared, otherThread);
    if (startError) {
        Error error(0x0000000000010C01ULL, ErrorCode::kThreadCreate);
        error.AttachErrno(startError);
        throw error;
    }
}

bool TimeoutMonitor::IsIdle() const
{
    boost::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        shared = m_shared;
    }
    if (!shared)
        return true;
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->state == Shared::kDone;
}

void TimeoutMonitor::WaitUntilStopped(const boost::shared_ptr<Shared>& shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->cancelled = true;
    shared->changed.notify_all();
    // On the callback's own thread the call cannot end while we wait for it.
    if (shared->firingThread != std::this_thread::get_id())
        shared->changed.wait(lock, [&] { return shared->state == Shared::kDone; });
}

void TimeoutMonitor::Stop(const boost::shared_ptr<Shared>& shared, std::thread& thread)
{
    WaitUntilStopped(shared);
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // stopped from inside the callback: the thread ends by itself
        else
            thread.join();
    }
}

void TimeoutMonitor::Cancel()
{
    boost::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        shared = m_shared;
    }
    if (!shared)
        return;
    // Waiting first, with the time-out still published, makes a second concurrent Cancel
    // wait for the running call too.
    WaitUntilStopped(shared);
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_shared == shared) {
            m_shared.reset();
            thread.swap(m_thread);
        }
    }
    Stop(shared, thread);
}

}  // namespace Common
