#pragma once
// A job that abandons another when it has not finished within a fixed time: a watchdog
// thread waits for the inner job's finished report and stops the inner job when the time
// runs out first. It is handed out as an ordinary job proxy.
//
// Each Run or Start ends and joins the watchdog of the previous one before it makes its
// own, and the timeout job's end joins the last one: no watchdog outlives the inner job,
// and Detach (or the end) lets a waiting watchdog go without stopping anything.
#include "binding/call_job.h"

#include <boost/enable_shared_from_this.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Binding {

class TimeoutJob : public JobManagement::Job, public boost::enable_shared_from_this<TimeoutJob> {
public:
    // The inner job's ownership moves into the timeout job; `job` gets a new proxy of it.
    static void Create(std::unique_ptr<JobManagement::Job>& job, std::unique_ptr<JobManagement::Job> inner,
                       uint32_t timeoutMs);

    TimeoutJob(std::unique_ptr<JobManagement::Job> inner, uint32_t timeoutMs);
    ~TimeoutJob() override;

    Common::Error Run(JobManagement::JobHandler* handler) override { return Begin(handler, true); }
    Common::Error Start(JobManagement::JobHandler* handler) override { return Begin(handler, false); }
    Common::Error Stop() override { return m_inner->Stop(); }
    Common::Error Cancel() override { return m_inner->Cancel(); }
    Common::GUID GetId() override { return m_inner->GetId(); }
    void Detach() override;

    class HandlerWrapper;

private:
    Common::Error Begin(JobManagement::JobHandler* handler, bool run);
    // Lets the current watchdog go and waits for its thread.
    void EndWatchdog();
    void Watch(uint64_t watch);
    void OnFinished();

    const uint32_t m_timeoutMs;
    std::unique_ptr<JobManagement::Job> m_inner;
    // Guards the wrapper and the watchdog; taken before m_watchLock.
    std::mutex m_lock;
    std::thread m_watchdog;
    std::unique_ptr<HandlerWrapper> m_wrapper;
    // The finished report of the current watch, and the number of the current watch.
    std::mutex m_watchLock;
    std::condition_variable m_watchChanged;
    bool m_finished = false;
    uint64_t m_watch = 0;
};

}  // namespace Binding
