#include "events/queue_table.h"

#include "binding/binding_error.h"
#include "binding/timeout_job.h"
#include "common/trace.h"
#include "events/event_manager_proxy.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace EventManagement {

namespace {

enum : uint64_t {
    kSiteNoRequest = 0x0084012100000101ull,
    kSiteNoJob = 0x0084012100000102ull,
    kSitePullFailed = 0x0084012100000103ull,
};

bool SameError(const Common::Error& a, const Common::Error& b)
{
    return a.Code() == b.Code() && a.Text() == b.Text();
}

}  // namespace

// The receiver of one AbsorbQueue job: it holds its dispatcher by shared reference and
// hands the outcome over once the job has finished.
class AsyncDispatcher::PullHandler : public JobManagement::JobHandler {
public:
    explicit PullHandler(const boost::shared_ptr<AsyncDispatcher>& dispatcher) : m_dispatcher(dispatcher) {}

    void OnCompleted() override { m_result = Common::Error(); }
    void OnFailed(const Common::Error& error) override { m_result = error; }
    void OnFinished() override
    {
        // The handling may stop the dispatcher and delete this handler: nothing of it is
        // touched afterwards, and the local reference keeps the dispatcher alive.
        boost::shared_ptr<AsyncDispatcher> dispatcher = m_dispatcher;
        const Common::Error result = m_result;
        dispatcher->OnPullFinished(result);
    }
    void OnProgress(const Core::Progress&) override {}
    void OnStarted() override {}
    void OnCallback(const Core::ParametersMap&) override {}

private:
    const boost::shared_ptr<AsyncDispatcher> m_dispatcher;
    Common::Error m_result;
};

AsyncDispatcher::Pull::~Pull()
{
    // The job's end waits for a report in progress; only then may its handler go.
    job.reset();
    handler.reset();
}

AsyncDispatcher::AsyncDispatcher(const boost::shared_ptr<Binding::AccessPoint>& dispatcher, uint32_t id)
    : m_dispatcher(dispatcher), m_id(id)
{
}

AsyncDispatcher::~AsyncDispatcher()
{
    bool stopped = false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        stopped = m_stopping;
    }
    if (!stopped)
        Stop();
    if (m_retryThread.joinable()) {
        if (m_retryThread.get_id() == std::this_thread::get_id())
            m_retryThread.detach();
        else
            m_retryThread.join();
    }
    m_previous.reset();
    m_current.reset();
}

void AsyncDispatcher::AddHandler(EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_handlers.push_back(&handler);
    if (m_handlers.size() == 1 && !m_stopping)
        Absorb();
}

size_t AsyncDispatcher::RemoveHandler(EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = std::find(m_handlers.begin(), m_handlers.end(), &handler);
    if (found != m_handlers.end())
        m_handlers.erase(found);
    return m_handlers.size();
}

void AsyncDispatcher::Absorb()
{
    m_received.clear();
    std::unique_ptr<Binding::Request> request = MakeAbsorbQueueRequest(m_id, m_received);
    // The job before the current one has surely ended its reports by now.
    m_previous = std::move(m_current);
    std::unique_ptr<Pull> pull(new Pull);
    pull->handler.reset(new PullHandler(shared_from_this()));
    Common::Error e;
    if (!request)
        e = Common::Error(kSiteNoRequest, Binding::ErrorCode::kNoRequest);
    else
        m_dispatcher->CreateJob(e, std::move(request), pull->job);
    if (e.IsSuccess() && !pull->job)
        e = Common::Error(kSiteNoJob, Binding::ErrorCode::kJobGone);
    if (e.IsFailure()) {
        RetryLater(e);
        return;
    }
    JobManagement::Job* job = pull->job.get();
    PullHandler* handler = pull->handler.get();
    m_current = std::move(pull);
    // A start that fails reports nothing to the handler: it is retried like a failed pull.
    e = job->Start(handler);
    if (e.IsFailure())
        RetryLater(e);
}

void AsyncDispatcher::OnPullFinished(const Common::Error& result)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A copy: a handler may remove itself or another one meanwhile (on this thread).
    const std::vector<EventHandler*> handlers = m_handlers;
    for (const Event& received : m_received) {
        EventPtr event = boost::make_shared<Event>(received);
        for (EventHandler* handler : handlers)
            handler->Handle(event);
    }
    m_received.clear();
    if (m_stopping)
        return;
    if (result.IsFailure()) {
        RetryLater(result);
        return;
    }
    m_retryDelayMs = 0;
    m_lastLogged = Common::Error();
    Absorb();
}

void AsyncDispatcher::RetryLater(const Common::Error& failure)
{
    m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryDelayMs : std::min(m_retryDelayMs * 2, kLongestRetryDelayMs);
    if (!SameError(failure, m_lastLogged)) {
        m_lastLogged = failure;
        Common::Error e(kSitePullFailed, 1, "Absorbing the remote event queue failed; retrying.");
        e.SetParameter("id", int64_t(m_id));
        e.SetCause(failure);
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    m_retryWanted = true;
    m_retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_retryDelayMs);
    if (!m_retryThread.joinable())
        m_retryThread = std::thread([this] { RetryLoop(); });
    m_changed.notify_all();
}

void AsyncDispatcher::RetryLoop()
{
    std::unique_lock<std::recursive_mutex> hold(m_lock);
    while (!m_stopping) {
        if (!m_retryWanted) {
            m_changed.wait(hold);
        } else if (std::chrono::steady_clock::now() < m_retryAt) {
            m_changed.wait_until(hold, m_retryAt);
        } else {
            m_retryWanted = false;
            Absorb();
        }
    }
}

namespace {

// Runs the request as a job given at most `limitMs`; every outcome is ignored.
void RunBounded(Binding::AccessPoint& dispatcher, std::unique_ptr<Binding::Request> request, uint32_t limitMs)
{
    if (!request)
        return;
    Common::Error e;
    std::unique_ptr<JobManagement::Job> job;
    dispatcher.CreateJob(e, std::move(request), job);
    if (e.IsFailure() || !job)
        return;
    std::unique_ptr<JobManagement::Job> bounded;
    Binding::TimeoutJob::Create(bounded, std::move(job), limitMs);
    bounded->Run(nullptr);
}

}  // namespace

void AsyncDispatcher::Stop()
{
    std::unique_ptr<Pull> current, previous;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
        m_retryWanted = false;
        current = std::move(m_current);
        previous = std::move(m_previous);
    }
    // The retry thread sees the flag and ends; the destructor joins it, since Stop may run
    // inside a handler, on a thread that holds the lock.
    m_changed.notify_all();
    current.reset();
    previous.reset();
    if (!m_dispatcher)
        return;
    RunBounded(*m_dispatcher, MakeCancelQueueAbsorbingRequest(m_id), kStopStepLimitMs);
    RunBounded(*m_dispatcher, MakeDestroyQueueRequest(m_id), kStopStepLimitMs);
}

QueueTable::QueueTable(EventManager_Proxy* proxy, const boost::shared_ptr<Binding::AccessPoint>& dispatcher)
    : m_proxy(proxy), m_dispatcher(dispatcher)
{
}

QueueTable::~QueueTable()
{
    std::map<uint32_t, boost::shared_ptr<AsyncDispatcher>> queues;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        for (auto& entry : m_queues)
            entry.second->Stop();
        queues.swap(m_queues);
    }
    queues.clear();
    m_dispatcher.reset();
}

Common::Error QueueTable::Subscribe(uint32_t type, EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = m_queues.find(type);
    if (found == m_queues.end()) {
        uint32_t id = 0;
        Common::Error e = m_proxy->CreateQueue(type, id);
        if (e.IsFailure())
            return e;
        found = m_queues.emplace(type, boost::make_shared<AsyncDispatcher>(m_dispatcher, id)).first;
    }
    found->second->AddHandler(handler);
    return Common::Error();
}

Common::Error QueueTable::Unsubscribe(uint32_t type, EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = m_queues.find(type);
    if (found == m_queues.end())
        return Common::Error();
    if (found->second->RemoveHandler(handler) == 0) {
        boost::shared_ptr<AsyncDispatcher> stopped = found->second;
        stopped->Stop();
        m_queues.erase(type);
    }
    return Common::Error();
}

}  // namespace EventManagement
