#pragma once
// Common::TimeoutMonitor: calls a callback once when a period has passed, unless cancelled.
//
// Guarantees: the callback runs at most once per Start, on a pool thread under the process
// identity (one timer thread of the process watches every armed monitor, so that arming
// and cancelling start and join no thread);
// once Cancel has returned it will not start, and a call that was already running has
// ended (so the argument may be freed). Cancel, Start and the destructor may be called from
// inside the callback: they do not wait for the running call then. A caller must not hold,
// while it cancels from another thread, a lock that the running callback waits for.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <thread>

namespace Common {

class TimeoutMonitor {
public:
    typedef boost::function<uint32_t(void*)> Callback;

    TimeoutMonitor();
    // Cancels a pending time-out (see Cancel).
    ~TimeoutMonitor();
    TimeoutMonitor(const TimeoutMonitor&) = delete;
    TimeoutMonitor& operator=(const TimeoutMonitor&) = delete;

    // Arms the monitor: after `periodMs` milliseconds callback(argument) is called. A
    // time-out still pending is cancelled first. `flags` is kept for callers; no flag
    // changes the behaviour here. Throws Common::Error code 7 when the monitor's thread
    // cannot start.
    void Start(const Callback& callback, void* argument, uint32_t periodMs, uint32_t flags = 0);

    // True when no time-out is pending: never started, cancelled, or its callback returned.
    // A callback that is running counts as pending.
    bool IsIdle() const;

    // Stops a pending time-out. Returns once the callback cannot start any more and a
    // running call has ended, except on the callback's own thread, where it returns at once.
    void Cancel();

    struct Shared;

private:
    static void Stop(const boost::shared_ptr<Shared>& shared);

    mutable std::mutex m_mutex;  // guards the member below, never held while waiting
    boost::shared_ptr<Shared> m_shared;
};

}  // namespace Common
