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
    if (m_puller.joinable()) {
        if (m_puller.get_id() == std::this_thread::get_id())
            m_puller.detach();
        else
            m_puller.join();
    }
    m_previous.reset();
    m_current.reset();
}

void AsyncDispatcher::AddHandler(EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_handlers.push_back(&handler);
    if (m_handlers.size() == 1 && !m_stopping)
        PullAt(std::chrono::steady_clock::now());
}

size_t AsyncDispatcher::RemoveHandler(EventHandler& handler)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto found = std::find(m_handlers.begin(), m_handlers.end(), &handler);
    if (found != m_handlers.end())
        m_handlers.erase(found);
    return m_handlers.size();
}

void AsyncDispatcher::PullAt(std::chrono::steady_clock::time_point when)
{
    m_pullWanted = true;
    m_pullAt = when;
    // The thread holds the dispatcher until it ends: a pull that it lets go may hold the
    // last other reference. The dispatcher's end may then run on this thread, once the loop
    // is left.
    if (!m_puller.joinable())
        m_puller = std::thread([self = shared_from_this()] { self->PullLoop(); });
    m_changed.notify_all();
}

std::shared_ptr<AsyncDispatcher::Pull> AsyncDispatcher::PrepareAbsorb(std::shared_ptr<Pull>& retired)
{
    m_received.clear();
    std::unique_ptr<Binding::Request> request = MakeAbsorbQueueRequest(m_id, m_received);
    auto pull = std::make_shared<Pull>();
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
        return nullptr;
    }
    // The job before the current one has surely ended its reports by now.
    retired = std::move(m_previous);
    m_previous = std::move(m_current);
    m_current = pull;
    return pull;
}

void AsyncDispatcher::PullLoop()
{
    std::unique_lock<std::recursive_mutex> hold(m_lock);
    while (!m_stopping) {
        if (!m_pullWanted) {
            m_changed.wait(hold);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_pullAt) {
            m_changed.wait_until(hold, m_pullAt);
            continue;
        }
        m_pullWanted = false;
        std::shared_ptr<Pull> retired;
        std::shared_ptr<Pull> pull = PrepareAbsorb(retired);
        if (!pull)
            continue;
        // The start goes without the lock, since a job's reports take the job's lock before
        // this one; Stop waits for it, so that nothing is sent once Stop has begun.
        m_starting = true;
        hold.unlock();
        const Common::Error started = pull->job->Start(pull->handler.get());
        retired.reset();
        hold.lock();
        m_starting = false;
        m_changed.notify_all();
        // A start that fails reports nothing to the handler: it is retried like a failed
        // pull.
        if (started.IsFailure() && !m_stopping)
            RetryLater(started);
    }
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
    PullAt(std::chrono::steady_clock::now());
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
    PullAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_retryDelayMs));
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
    std::shared_ptr<Pull> current, previous;
    {
        std::unique_lock<std::recursive_mutex> hold(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
        m_pullWanted = false;
        m_changed.notify_all();
        // Never while a handler runs (its job's start has ended): the lock is held once.
        m_changed.wait(hold, [this] { return !m_starting; });
        current = std::move(m_current);
        previous = std::move(m_previous);
    }
    // The pull thread sees the flag and ends; the destructor joins it, since Stop may run
    // inside a handler, on a thread that holds the lock.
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
