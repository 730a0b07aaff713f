#include "binding/timeout_job.h"

#include "binding/binding_error.h"

#include <chrono>

namespace Binding {

namespace {
enum : uint64_t { kSiteBadJob = 0x00AD010700000101ull };
}

// Passes every report to the caller's handler (while one is set); the finished report also
// ends the watch.
class TimeoutJob::HandlerWrapper : public JobManagement::JobHandler {
public:
    HandlerWrapper(JobManagement::JobHandler* handler, TimeoutJob* job) : m_handler(handler), m_job(job) {}
    void Clear()
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_handler = nullptr;
    }
    void OnCompleted() override { Forward([](JobHandler& h) { h.OnCompleted(); }); }
    void OnFailed(const Common::Error& error) override { Forward([&](JobHandler& h) { h.OnFailed(error); }); }
    void OnProgress(const Core::Progress& progress) override
    {
        Forward([&](JobHandler& h) { h.OnProgress(progress); });
    }
    void OnStarted() override { Forward([](JobHandler& h) { h.OnStarted(); }); }
    void OnFinished() override
    {
        Forward([](JobHandler& h) { h.OnFinished(); });
        m_job->OnFinished();
    }
    void OnCallback(const Core::ParametersMap& arguments) override
    {
        Forward([&](JobHandler& h) { h.OnCallback(arguments); });
    }
    void OnCancelled() override { Forward([](JobHandler& h) { h.OnCancelled(); }); }
    void OnCancelFailed(const Common::Error& error) override
    {
        Forward([&](JobHandler& h) { h.OnCancelFailed(error); });
    }

private:
    template <class F>
    void Forward(F f)
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_handler)
            f(*m_handler);
    }
    std::recursive_mutex m_lock;
    JobManagement::JobHandler* m_handler;
    TimeoutJob* m_job;
};

void TimeoutJob::Create(std::unique_ptr<JobManagement::Job>& job, std::unique_ptr<JobManagement::Job> inner,
                        uint32_t timeoutMs)
{
    boost::shared_ptr<TimeoutJob> made(new TimeoutJob(std::move(inner), timeoutMs));
    job.reset(new JobProxyImpl(made));
}

TimeoutJob::TimeoutJob(std::unique_ptr<JobManagement::Job> inner, uint32_t timeoutMs)
    : m_timeoutMs(timeoutMs), m_inner(std::move(inner))
{
}

TimeoutJob::~TimeoutJob()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_wrapper)
            m_wrapper->Clear();
    }
    m_inner->Detach();
    std::lock_guard<std::mutex> hold(m_lock);
    EndWatchdog();
    m_wrapper.reset();
    m_inner.reset();
}

void TimeoutJob::OnFinished()
{
    {
        std::lock_guard<std::mutex> hold(m_watchLock);
        m_finished = true;
    }
    m_watchChanged.notify_all();
}

void TimeoutJob::EndWatchdog()
{
    OnFinished();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void TimeoutJob::Detach()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_wrapper)
            m_wrapper->Clear();
    }
    m_inner->Detach();
    OnFinished();
}

Common::Error TimeoutJob::Begin(JobManagement::JobHandler* handler, bool run)
{
    boost::shared_ptr<TimeoutJob> self;
    try {
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        return Common::Error(kSiteBadJob, ErrorCode::kJobGone, "Bad job object");
    }
    HandlerWrapper* wrapper = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        EndWatchdog();
        uint64_t watch = 0;
        {
            std::lock_guard<std::mutex> w(m_watchLock);
            m_finished = false;
            watch = ++m_watch;
        }
        m_wrapper.reset(new HandlerWrapper(handler, this));
        wrapper = m_wrapper.get();
        m_watchdog = std::thread([this, watch] { Watch(watch); });
    }
    return run ? m_inner->Run(wrapper) : m_inner->Start(wrapper);
}

void TimeoutJob::Watch(uint64_t watch)
{
    std::unique_lock<std::mutex> hold(m_watchLock);
    const bool finished = m_watchChanged.wait_for(hold, std::chrono::milliseconds(m_timeoutMs),
                                                  [&] { return m_finished || m_watch != watch; });
    hold.unlock();
    if (!finished)
        m_inner->Stop();
}

}  // namespace Binding
