#pragma once
// The remote queues of an event manager proxy (events/event_manager_proxy.h), one per
// subscribed Type. Internal to the proxy.
//
// EventManagement::AsyncDispatcher pulls one remote queue: it keeps exactly one AbsorbQueue
// request outstanding as a started job, and each completion hands the received events to
// the handlers (in subscription order, under its lock, on the binding thread that completes
// the job) and has the next request sent by the dispatcher's pull thread, which holds no
// job's lock while it starts one job and deletes an older one. A failed submit, start or
// AbsorbQueue is retried after a delay of 100 ms that doubles up to 5 s and falls back to
// 100 ms after the next success; each change of error is logged once at level 3. Every job's handler holds the dispatcher by
// shared reference, so a completion still running when the dispatcher is stopped or let go
// finds it alive. Stop ends the pull for good (the stopping flag is tested under the lock
// before every request is made, and Stop waits for a start in progress), then asks the peer to cancel the absorbing and to destroy the
// queue, each step given at most 500 ms.
//
// EventManagement::QueueTable maps each Type to its AsyncDispatcher; an entry lives exactly
// as long as its dispatcher has a handler. Lock order: the table's lock, then a
// dispatcher's.
#include "binding/access_point.h"
#include "events/event_handler.h"
#include "events/event_manager.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace EventManagement {

class AsyncDispatcher : public boost::enable_shared_from_this<AsyncDispatcher> {
public:
    // Limits of the pull's retry delay and of each step of Stop, in milliseconds.
    static constexpr uint32_t kFirstRetryDelayMs = 100;
    static constexpr uint32_t kLongestRetryDelayMs = 5000;
    static constexpr uint32_t kStopStepLimitMs = 500;

    AsyncDispatcher(const boost::shared_ptr<Binding::AccessPoint>& dispatcher, uint32_t id);
    ~AsyncDispatcher();
    AsyncDispatcher(const AsyncDispatcher&) = delete;
    AsyncDispatcher& operator=(const AsyncDispatcher&) = delete;

    // Appends the handler (also one already there); the first one starts the pull.
    void AddHandler(EventHandler& handler);
    // Removes the handler's first entry; how many entries remain.
    size_t RemoveHandler(EventHandler& handler);
    void Stop();

    uint32_t QueueId() const { return m_id; }

private:
    class PullHandler;
    // One AbsorbQueue request as a job, and the handler it reports to (which must outlive
    // the job's reports: the job goes first).
    struct Pull {
        std::unique_ptr<JobManagement::Job> job;
        std::unique_ptr<PullHandler> handler;
        ~Pull();
    };

    // Wants the next request sent at `when` by the pull thread; under the lock.
    void PullAt(std::chrono::steady_clock::time_point when);
    // Makes the next request's job, under the lock; null when it cannot be made (a retry
    // is arranged). The job before the previous one is handed back as retired, to be let
    // go without the lock.
    std::shared_ptr<Pull> PrepareAbsorb(std::shared_ptr<Pull>& retired);
    void PullLoop();
    void OnPullFinished(const Common::Error& result);
    // Arranges the next request after the current delay; under the lock.
    void RetryLater(const Common::Error& failure);

    std::recursive_mutex m_lock;
    std::condition_variable_any m_changed;
    bool m_stopping = false;
    const boost::shared_ptr<Binding::AccessPoint> m_dispatcher;
    std::shared_ptr<Pull> m_current;
    std::shared_ptr<Pull> m_previous;
    const uint32_t m_id;
    std::vector<EventHandler*> m_handlers;
    // What the outstanding request fills; empty whenever a request is sent.
    EventList m_received;
    // The next request: whether one is wanted and when; the delay of the last retry and
    // the last error logged (none after a success); the thread that sends it.
    bool m_pullWanted = false;
    // A job is being started by the pull thread, without the lock.
    bool m_starting = false;
    std::chrono::steady_clock::time_point m_pullAt;
    uint32_t m_retryDelayMs = 0;
    Common::Error m_lastLogged;
    std::thread m_puller;
};

class EventManager_Proxy;

class QueueTable {
public:
    QueueTable(EventManager_Proxy* proxy, const boost::shared_ptr<Binding::AccessPoint>& dispatcher);
    // Stops every dispatcher in ascending Type order.
    ~QueueTable();

    Common::Error Subscribe(uint32_t type, EventHandler& handler);
    Common::Error Unsubscribe(uint32_t type, EventHandler& handler);

private:
    std::recursive_mutex m_lock;
    EventManager_Proxy* m_proxy;
    boost::shared_ptr<Binding::AccessPoint> m_dispatcher;
    std::map<uint32_t, boost::shared_ptr<AsyncDispatcher>> m_queues;
};

}  // namespace EventManagement
