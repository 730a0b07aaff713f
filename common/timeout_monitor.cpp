#include "common/timeout_monitor.h"

#include "common/error.h"
#include "common/per_process.h"
#include "common/thread.h"
#include "common/trace.h"
#include "platform/thread_id.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace Common {

// What one Start shares with the timer and the thread that calls the callback; both hold
// it, so a monitor destroyed from inside its callback leaves them a valid state to finish
// with.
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
    // The entry in the timer's queue while there is one; guarded by the timer's lock.
    bool queued = false;
    uint64_t key = 0;
};

namespace {

typedef TimeoutMonitor::Shared Shared;
typedef std::pair<std::chrono::steady_clock::time_point, uint64_t> QueueKey;

// Decides, under the record's lock, whether the call happens, and makes it: a cancel that
// came first leaves nothing to do, a cancel that comes later waits for the call's end.
void Fire(const boost::shared_ptr<Shared>& shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->cancelled || shared->state != Shared::kArmed)
        return;
    shared->state = Shared::kFiring;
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
    shared->state = Shared::kDone;
    shared->changed.notify_all();
}

uint32_t FireOnPoolThread(void* argument)
{
    std::unique_ptr<boost::shared_ptr<Shared>> box(static_cast<boost::shared_ptr<Shared>*>(argument));
    Fire(*box);
    return 0;
}

// The one thread of the process that waits for the deadlines of every armed monitor. It
// is started with the first monitor and never ends, like the pool (the module is never
// unloaded): an idle timer waits without using anything. A due time-out is called on a
// pool thread, so that a slow callback holds up no other monitor.
class Timer {
public:
    // A forked child has no timer thread, and the timer's lock may have been held by it:
    // the child starts a timer of its own with its first monitor. What the parent had armed
    // is not called in the child.
    static Timer& Instance() { return PerProcess<Timer>::Instance(); }

    // Throws Common::Error code 7 when the timer's thread cannot start.
    void Schedule(const boost::shared_ptr<Shared>& shared)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) {
            // Callbacks run on pool threads under the process identity (only when none can
            // be had, on this one).
            try {
                std::thread(&Timer::Run, this).detach();
            } catch (const std::system_error& e) {
                Error error(0x0000000000010C01ULL, ErrorCode::kThreadCreate);
                error.AttachErrno(e.code().value());
                throw error;
            }
            m_started = true;
        }
        {
            // Cancelled by a concurrent Start of the same monitor already: nothing to wait for.
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->cancelled)
                return;
        }
        const QueueKey key(shared->deadline, ++m_nextKey);
        m_queue.emplace(key, shared);
        shared->queued = true;
        shared->key = key.second;
        // A monitor mostly is cancelled long before its time: a thread that wakes by itself
        // before this deadline finds it then, and is woken only for one that comes sooner.
        if (key.first < m_wakeAt)
            m_changed.notify_one();
    }

    // Takes a time-out that will not be called out of the queue, so that a queue of
    // cancelled deadlines does not grow with the connections made meanwhile.
    void Remove(const boost::shared_ptr<Shared>& shared)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!shared->queued)
            return;
        m_queue.erase(QueueKey(shared->deadline, shared->key));
        shared->queued = false;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            if (m_queue.empty()) {
                m_wakeAt = Clock::time_point::max();
                m_changed.wait(hold);
                m_wakeAt = Clock::time_point::min();
                continue;
            }
            const auto now = Clock::now();
            auto next = m_queue.begin();
            if (next->first.first > now) {
                // Cancelled deadlines leave the queue without waking the thread: it wakes at
                // the time it chose and waits again for what is first then.
                m_wakeAt = next->first.first;
                m_changed.wait_until(hold, m_wakeAt);
                m_wakeAt = Clock::time_point::min();
                continue;
            }
            boost::shared_ptr<Shared> due = std::move(next->second);
            m_queue.erase(next);
            due->queued = false;
            hold.unlock();
            Dispatch(due);
            due.reset();
            hold.lock();
        }
    }

    static void Dispatch(const boost::shared_ptr<Shared>& due)
    {
        {
            std::lock_guard<std::mutex> lock(due->mutex);
            if (due->cancelled)
                return;
        }
        try {
            // Under the process identity: a time-out acts for the service, not for whoever
            // armed it.
            std::unique_ptr<boost::shared_ptr<Shared>> box(new boost::shared_ptr<Shared>(due));
            ThreadAccessor::CreatePoolThread(&FireOnPoolThread, box.get(), 0);
            box.release();  // the pool thread's now
            return;
        } catch (const Error& e) {
            Trace::LogError(Trace::kWarning, e);
        } catch (const std::bad_alloc&) {
        }
        // No thread to spare: called here, late rather than never.
        Fire(due);
    }

    typedef std::chrono::steady_clock Clock;

    std::mutex m_lock;
    std::condition_variable m_changed;
    // When the thread wakes by itself: the deadline it sleeps toward, the latest time for an
    // empty queue, the earliest while it is awake (it looks at the queue before it sleeps).
    Clock::time_point m_wakeAt = Clock::time_point::min();
    std::map<QueueKey, boost::shared_ptr<Shared>> m_queue;
    uint64_t m_nextKey = 0;
    bool m_started = false;
};

// Cancels the record: once this returns the callback will not start, and a call running
// on another thread has ended. On the callback's own thread the call cannot end while we
// wait for it, so there it returns at once.
void CancelRecord(const boost::shared_ptr<Shared>& shared)
{
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->cancelled = true;
        if (shared->state == Shared::kArmed) {
            shared->state = Shared::kDone;
            shared->callback.clear();
        }
        shared->changed.notify_all();
        if (shared->firingThread != std::this_thread::get_id())
            shared->changed.wait(lock, [&] { return shared->state == Shared::kDone; });
    }
    Timer::Instance().Remove(shared);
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
    {
        // Published before the timer may call it, so that a callback that cancels or asks
        // IsIdle at once finds its own time-out.
        std::lock_guard<std::mutex> guard(m_mutex);
        otherShared.swap(m_shared);
        m_shared = shared;
    }
    if (otherShared)
        Stop(otherShared);
    try {
        Timer::Instance().Schedule(shared);
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_shared == shared)
                m_shared.reset();
        }
        CancelRecord(shared);
        throw;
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

void TimeoutMonitor::Stop(const boost::shared_ptr<Shared>& shared) { CancelRecord(shared); }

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
    CancelRecord(shared);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_shared == shared)
        m_shared.reset();
}

}  // namespace Common
