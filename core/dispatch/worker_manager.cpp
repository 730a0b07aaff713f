#include "core/dispatch/worker_manager.h"

#include "common/trace.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/subst_token.h"
#include "core/dispatch/user_info.h"
#include "platform/heap.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <thread>

namespace Core {

namespace {

enum : uint64_t {
    kSiteHandlerNotRegistered = 0x00B7013000000001ull,
    kSiteNoCallbackWaiting = 0x00B7013000000002ull,
    kSiteNotCancellable = 0x00B7013000000003ull,
    kSiteCallbackAfterCancel = 0x00B7013000000004ull,
    kSiteWaitTimeout = 0x00B7013000000005ull,
};

// How long a loop waits for an event before it looks at the state again. The events order
// the waits; the bound only keeps a wake-up that another waiter took from being lost.
const uint32_t kSettleWaitMs = 20;

// How long the disposal thread, woken for one finished worker, waits for the ones that
// follow it. While calls come one after another, the thread wakes once for a few of them
// instead of once for every call; a finished worker holds only its own routine, context
// and thread handle (the conversation and its record only weakly), so the wait keeps
// nothing else of the call alive.
const uint32_t kDisposalGatherMs = 5;

// How long the process's manager, destroyed at exit, waits for the runs still in progress.
// The stop has cancelled every worker and given each of them a while already.
const uint32_t kExitRunsWaitMs = 10000;

// The worker whose run this thread is in, if any.
thread_local const WorkerImpl* t_running = nullptr;
// The run on this thread could not give the thread its identity back.
thread_local bool t_identityLost = false;

// The allowed (source, target) pairs; bit target * 11 + source.
typedef std::bitset<kWorkerStateCount * kWorkerStateCount> TransitionSet;

const TransitionSet& Transitions()
{
    static const TransitionSet* set = nullptr;
    Common::RecursiveLockGuard hold(Common::StartupLock());
    if (!set) {
        static const uint32_t pairs[][2] = {
            {kWorkerCreated, kWorkerRunning},
            {kWorkerRunning, kWorkerFinished},
            {kWorkerRunning, kWorkerCancelling},
            {kWorkerRunning, kWorkerCallbackStarting},
            {kWorkerCancelling, kWorkerRunning},
            {kWorkerCancelling, kWorkerCancelled},
            {kWorkerCancelled, kWorkerFinishedAfterCancel},
            {kWorkerCallbackStarting, kWorkerRunning},
            {kWorkerCallbackStarting, kWorkerCallbackWaiting},
            {kWorkerCallbackWaiting, kWorkerCallbackAnswered},
            {kWorkerCallbackWaiting, kWorkerCallbackCancelling},
            {kWorkerCallbackAnswered, kWorkerRunning},
            {kWorkerCallbackCancelling, kWorkerCallbackWaiting},
            {kWorkerCallbackCancelling, kWorkerCallbackCancelled},
            {kWorkerCallbackCancelled, kWorkerCancelled},
        };
        TransitionSet* built = new TransitionSet;
        for (const auto& p : pairs)
            built->set(p[1] * kWorkerStateCount + p[0]);
        set = built;
    }
    return *set;
}

Common::Error Logged(uint64_t site, uint32_t code)
{
    Common::Error e(site, code);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    return e;
}

}  // namespace

// ---- the worker ---------------------------------------------------------------------------

// The end of a run that a runner took, for the worker's destruction by another thread.
struct WorkerImpl::InlineRun {
    void Done()
    {
        // Told under the lock: the waiter may destroy the worker, and this with it only once
        // the last handle on it goes.
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        ended.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        ended.wait(hold, [&] { return done; });
    }
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

WorkerImpl::WorkerImpl(WorkerManagerImpl& manager, uint64_t id, std::unique_ptr<OperationalContext> context,
                       std::unique_ptr<Routine> routine, bool gracefulCancel)
    : m_manager(manager), m_id(id), m_routine(std::move(routine))
{
    Transitions();
    m_context.reset(new OperationalContextImpl(manager, *this, std::move(context), gracefulCancel));
}

WorkerImpl::~WorkerImpl()
{
    // Destroyed by its own thread, the run is over but for the return: nothing to wait for.
    if (m_inline && !m_endingOwnRun)
        m_inline->Wait();
    if (m_thread && !m_endingOwnRun) {
        try {
            m_thread->Wait();
        } catch (const Common::Error& e) {
            // A destructor cannot raise it: the error the thread ended with is logged.
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }
    m_thread.reset();
    m_routine.reset();
    m_context.reset();
}

bool WorkerImpl::IsAllowed(uint32_t from, uint32_t to)
{
    return from < kWorkerStateCount && to < kWorkerStateCount && Transitions().test(to * kWorkerStateCount + from);
}

bool WorkerImpl::Swap(uint32_t from, uint32_t to)
{
    if (!IsAllowed(from, to))
        return false;
    return m_state.compare_exchange_strong(from, to);
}

void WorkerImpl::WaitWhile(uint32_t state, Common::Event& event)
{
    if (m_state.load() == state)
        event.TimedWait(kSettleWaitMs);
}

// Held by the function of a worker's run: the run counts with the manager until its thread
// lets go of the function, after the worker was disposed of on that thread, or at once when
// the run never began.
struct WorkerImpl::RunTicket {
    RunTicket(WorkerImpl* w) : worker(w), manager(&w->m_manager) { manager->RunBegins(); }
    ~RunTicket()
    {
        if (!ran)
            worker->EndUnrun();
        if (inlineRun)
            inlineRun->Done();
        // The last touch of the manager by this run.
        manager->RunEnded();
    }
    RunTicket(const RunTicket&) = delete;
    RunTicket& operator=(const RunTicket&) = delete;

    WorkerImpl* worker;
    WorkerManagerImpl* manager;
    boost::shared_ptr<InlineRun> inlineRun;
    // Once set, the worker may be gone (its own thread disposes of it).
    bool ran = false;
};

void WorkerImpl::Start(const WorkerRunner* runner)
{
    if (m_thread || m_inline)
        return;
    boost::shared_ptr<RunTicket> ticket(new RunTicket(this));
    // Not inside another worker's run: the thread's context and its worker are that run's.
    if (runner && *runner && !t_running) {
        m_inline = boost::make_shared<InlineRun>();
        ticket->inlineRun = m_inline;
        const boost::function<bool()> run = [ticket] {
            ticket->ran = true;
            return RunHere(ticket->worker);
        };
        if ((*runner)(run))
            return;
        ticket->inlineRun.reset();
        m_inline.reset();
    }
    // A reused thread: a new thread per request costs more than most routines.
    m_thread = Common::ThreadAccessor::CreateReusedPoolThread(boost::function<void()>([ticket] {
        ticket->ran = true;
        if (!RunHere(ticket->worker))
            Common::ThreadAccessor::RetireCurrentThread();
    }));
}

void WorkerImpl::EndUnrun()
{
    m_manager.Forget(m_id);
    m_finished.Set();
}

bool WorkerImpl::RunsHere() const { return t_running == this; }

bool WorkerImpl::RunHere(WorkerImpl* worker)
{
    t_running = worker;
    t_identityLost = false;
    worker->RunRoutine();
    t_running = nullptr;
    const bool identityKept = !t_identityLost;
    // Released during the run: it goes here and now, so that no other thread has to keep
    // up with the calls that end on every worker thread.
    boost::shared_ptr<WorkerImpl> last;
    last.swap(worker->m_lastOwner);
    if (last) {
        last->m_endingOwnRun = true;
        last.reset();
    }
    return identityKept;
}

uint32_t WorkerImpl::RunRoutine()
{
    Common::Error result;
    bool contextSet = false;
    try {
        GetOperationalContextAccessor().SetOperationalContext(m_context.get());
        contextSet = true;
    } catch (const Common::Error& e) {
        result = e;
    }
    Swap(kWorkerCreated, kWorkerRunning);

    ParametersMap parameters;
    m_context->GetParameters(parameters);
    m_manager.NotifyStarted(m_id, parameters);

    // Without its context the routine would run blind to cancels and its caller.
    if (contextSet && !Binding::Detail::RunCatching(*m_routine, result))
        Common::Trace::LogError(Common::Trace::kError, result);
    Common::Error identity = TakeIdentityRestoreFailure();
    if (identity.IsFailure()) {
        result = identity;
        // Its identity is not the one it started with: the thread runs nothing more.
        t_identityLost = true;
    }

    for (;;) {
        if (Swap(kWorkerRunning, kWorkerFinished) || Swap(kWorkerCancelled, kWorkerFinishedAfterCancel))
            break;
        uint32_t state = m_state.load();
        if (state == kWorkerCancelling)
            WaitWhile(kWorkerCancelling, m_cancelSettled);
        else if (state != kWorkerRunning && state != kWorkerCancelled)
            break;
    }

    // Nothing of this caller's stays on the thread for the next request that runs there.
    ForgetThreadSubstitutionToken();
    m_manager.NotifyFinished(m_id, result);
    m_manager.Forget(m_id);
    if (contextSet) {
        try {
            GetOperationalContextAccessor().SetOperationalContext(nullptr);
        } catch (const Common::Error&) {
            // Logged by the accessor; the thread ends anyway.
        }
    }
    m_finished.Set();
    return result.Code();
}

void WorkerImpl::Callback(Common::Error& result, const ParametersMap& input, uint32_t& status, ParametersMap& output)
{
    m_callbackSent.Reset();
    for (;;) {
        if (Swap(kWorkerRunning, kWorkerCallbackStarting))
            break;
        uint32_t state = m_state.load();
        if (state == kWorkerRunning)
            continue;
        if (state == kWorkerCancelling) {
            WaitWhile(kWorkerCancelling, m_cancelSettled);
            continue;
        }
        // Cancelled, or no routine running that could call back: nothing is sent.
        status = 1;
        output.clear();
        result = Common::Error(kSiteCallbackAfterCancel, DispatchErrorCode::kCallbackAfterCancel);
        return;
    }

    Common::Error sent;
    m_context->Inner().Callback(sent, input, status, output);
    if (sent.IsFailure()) {
        Swap(kWorkerCallbackStarting, kWorkerRunning);
        m_callbackSent.Set();
        result = sent;
        return;
    }
    output.clear();
    m_pendingStatus = &status;
    m_pendingOutput = &output;
    m_manager.NotifyCallback(m_id, input);
    Swap(kWorkerCallbackStarting, kWorkerCallbackWaiting);
    m_callbackSent.Set();
    m_answerReady.Wait();

    if (!Swap(kWorkerCallbackAnswered, kWorkerRunning) && Swap(kWorkerCallbackCancelled, kWorkerCancelled))
        m_callbackCancelSettled.Set();
    result = Common::Error();
}

void WorkerImpl::StoreAnswer(uint32_t status, const ParametersMap& output)
{
    if (m_pendingStatus)
        *m_pendingStatus = status;
    if (m_pendingOutput)
        for (const auto& entry : output)
            (*m_pendingOutput)[entry.first] = entry.second;
    m_pendingStatus = nullptr;
    m_pendingOutput = nullptr;
    m_answerReady.Set();
}

void WorkerImpl::CompleteCallback(Common::Error& result, uint32_t status, const ParametersMap& output)
{
    for (;;) {
        if (Swap(kWorkerCallbackWaiting, kWorkerCallbackAnswered)) {
            StoreAnswer(status, output);
            result = Common::Error();
            return;
        }
        uint32_t state = m_state.load();
        if (state == kWorkerCallbackStarting)
            WaitWhile(kWorkerCallbackStarting, m_callbackSent);
        else if (state == kWorkerCallbackCancelling || state == kWorkerCallbackCancelled)
            WaitWhile(state, m_callbackCancelSettled);
        else if (state != kWorkerCallbackWaiting)
            break;
    }
    result = Logged(kSiteNoCallbackWaiting, DispatchErrorCode::kNoCallbackWaiting);
}

void WorkerImpl::Cancel(Common::Error& result)
{
    m_cancelSettled.Reset();
    for (;;) {
        uint32_t state = m_state.load();
        if (state == kWorkerRunning) {
            if (!Swap(kWorkerRunning, kWorkerCancelling))
                continue;
            Common::Error e;
            m_context->Chain().Cancel(e);
            m_cancelSettled.Set();
            if (e.IsFailure()) {
                Swap(kWorkerCancelling, kWorkerRunning);
                result = e;
                return;
            }
            Swap(kWorkerCancelling, kWorkerCancelled);
            result = Common::Error();
            return;
        }
        if (state == kWorkerCancelling || state == kWorkerCancelled) {
            result = Logged(kSiteNotCancellable, DispatchErrorCode::kNotCancellable);
            return;
        }
        if (state == kWorkerCallbackWaiting) {
            m_callbackCancelSettled.Reset();
            if (!Swap(kWorkerCallbackWaiting, kWorkerCallbackCancelling))
                continue;
            Common::Error e;
            m_context->Chain().Cancel(e);
            if (e.IsFailure()) {
                Swap(kWorkerCallbackCancelling, kWorkerCallbackWaiting);
                m_callbackCancelSettled.Set();
                result = e;
                return;
            }
            Swap(kWorkerCallbackCancelling, kWorkerCallbackCancelled);
            m_callbackCancelSettled.Set();
            StoreAnswer(1, ParametersMap());
            result = Common::Error();
            return;
        }
        if (state == kWorkerCallbackCancelling || state == kWorkerCallbackCancelled) {
            WaitWhile(state, m_callbackCancelSettled);
            continue;
        }
        if (state == kWorkerCallbackAnswered) {
            // The call-back was just answered and the worker's thread is on its way back to
            // running, where it is cancelled: refusing here would fail a cancel that follows
            // an answer at once (the job manager resumes a paused job, then cancels it).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        m_cancelSettled.Set();
        result = Logged(kSiteNotCancellable, DispatchErrorCode::kNotCancellable);
        return;
    }
}

void WorkerImpl::Wait(Common::Error& result, uint32_t milliseconds)
{
    if (m_finished.TimedWait(milliseconds))
        result = Common::Error();
    else
        result = Common::Error(kSiteWaitTimeout, DispatchErrorCode::kWaitTimeout);
}

// ---- the manager ----------------------------------------------------------------------------

// Keeps the worker alive while any handle handed out exists, and releases it when the last
// one goes.
struct WorkerManagerImpl::WorkerDeleter {
    WorkerManagerImpl* manager;
    boost::shared_ptr<WorkerImpl> owner;

    void operator()(Worker* worker)
    {
        owner.reset();
        manager->Release(static_cast<WorkerImpl*>(worker));
    }
};

WorkerManagerImpl::WorkerManagerImpl(std::function<void()> giveBackHeap, uint32_t heapIdleMs)
    : m_giveBackHeap(giveBackHeap ? std::move(giveBackHeap) : std::function<void()>(&Platform::GiveBackFreedHeap)),
      m_heapIdleMs(heapIdleMs)
{
    m_disposal = Common::ThreadAccessor::CreateImpersonatedPoolThread(&WorkerManagerImpl::DisposalMain, this,
                                                                      Common::ThreadAccessor::kImpersonated);
}

WorkerManagerImpl::~WorkerManagerImpl()
{
    // A run may still queue a worker for the disposal thread: the runs end first.
    WaitForRuns(Common::kInfinite);
    m_stop = true;
    m_queueEvent.Set();
    if (m_disposal) {
        try {
            m_disposal->Wait();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }
    std::deque<boost::shared_ptr<WorkerImpl>> rest;
    {
        Common::CriticalSectionGuard hold(m_queueLock);
        rest.swap(m_queue);
    }
    while (!rest.empty())
        rest.pop_back();
}

void WorkerManagerImpl::RunBegins()
{
    std::lock_guard<std::mutex> hold(m_runsLock);
    ++m_runs;
}

void WorkerManagerImpl::RunEnded()
{
    // Told under the lock: a waiter that sees the count fall may destroy the manager.
    std::lock_guard<std::mutex> hold(m_runsLock);
    if (--m_runs == 0)
        m_runsEnded.notify_all();
}

bool WorkerManagerImpl::WaitForRuns(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_runsLock);
    if (milliseconds == Common::kInfinite) {
        m_runsEnded.wait(hold, [&] { return m_runs == 0; });
        return true;
    }
    return m_runsEnded.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return m_runs == 0; });
}

uint32_t WorkerManagerImpl::DisposalMain(void* manager)
{
    static_cast<WorkerManagerImpl*>(manager)->Dispose();
    return 0;
}

uint64_t WorkerManagerImpl::NextNumber()
{
    Common::CriticalSectionGuard hold(m_counterLock);
    return m_next;
}

bool WorkerManagerImpl::WaitForQueue(uint64_t& seen)
{
    if (!m_heapInUse.load()) {
        m_queueEvent.Wait();
        return true;
    }
    // Woken once a second while calls come: they have stopped when no worker started
    // within a whole wait.
    if (m_queueEvent.TimedWait(m_heapIdleMs))
        return true;
    const uint64_t now = NextNumber();
    if (now != seen) {
        seen = now;
        return false;
    }
    m_giveBackHeap();
    m_heapInUse = false;
    // A worker that started meanwhile may have found the flag still set: it is counted.
    if (NextNumber() != now)
        m_heapInUse = true;
    return false;
}

void WorkerManagerImpl::Dispose()
{
    uint64_t seen = NextNumber();
    while (!m_stop) {
        if (!WaitForQueue(seen))
            continue;
        // Released by a stop at once: the destructor sets the event as it stops.
        if (!m_stop)
            m_queueEvent.TimedWait(kDisposalGatherMs);
        for (;;) {
            boost::shared_ptr<WorkerImpl> next;
            {
                Common::CriticalSectionGuard hold(m_queueLock);
                if (m_queue.empty())
                    break;
                next = m_queue.front();
                m_queue.pop_front();
            }
            next.reset();
        }
    }
}

void WorkerManagerImpl::CreateWorker(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                                     std::unique_ptr<Routine>& routine, bool& gracefulCancel)
{
    Create(worker, context, routine, gracefulCancel, nullptr);
}

void WorkerManagerImpl::CreateWorkerOn(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                                       std::unique_ptr<Routine>& routine, bool& gracefulCancel,
                                       const WorkerRunner& runner)
{
    Create(worker, context, routine, gracefulCancel, &runner);
}

void WorkerManagerImpl::Create(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                               std::unique_ptr<Routine>& routine, bool gracefulCancel, const WorkerRunner* runner)
{
    uint64_t id;
    {
        Common::CriticalSectionGuard hold(m_counterLock);
        id = m_next++;
    }
    // The first worker after the heap was given back starts the watch for the calls' end.
    if (!m_heapInUse.load(std::memory_order_relaxed) && !m_heapInUse.exchange(true))
        m_queueEvent.Set();
    boost::shared_ptr<WorkerImpl> owner(new WorkerImpl(*this, id, std::move(context), std::move(routine), gracefulCancel));
    boost::shared_ptr<Worker> handle(owner.get(), WorkerDeleter{this, owner});
    {
        Common::CriticalSectionGuard hold(m_mapsLock);
        m_workers[id] = handle;
        m_owners[owner.get()] = owner;
    }
    WorkerImpl* started = owner.get();
    owner.reset();
    try {
        started->Start(runner);
    } catch (...) {
        Forget(id);
        throw;
    }
    worker = handle;
}

void WorkerManagerImpl::Release(WorkerImpl* worker)
{
    boost::shared_ptr<WorkerImpl> owner;
    {
        Common::CriticalSectionGuard hold(m_mapsLock);
        auto it = m_owners.find(worker);
        if (it == m_owners.end())
            return;
        owner = it->second;
        m_owners.erase(it);
    }
    if (worker->RunsHere()) {
        // Its own thread cannot wait for its own end; it destroys the worker once its run
        // is over, holding nothing.
        worker->DisposeAtEndOfRun(std::move(owner));
        return;
    }
    bool wake = false;
    {
        // Moved, not copied: no reference may stay on this thread, which may be the
        // worker's own.
        Common::CriticalSectionGuard hold(m_queueLock);
        wake = m_queue.empty();
        m_queue.push_back(std::move(owner));
    }
    // A queue that held workers already has the disposal thread on its way (the event
    // keeps a Set that came before the thread waits): it takes this one in the same round.
    if (wake)
        m_queueEvent.Set();
}

void WorkerManagerImpl::Forget(uint64_t worker)
{
    boost::shared_ptr<Worker> handle;
    {
        Common::CriticalSectionGuard hold(m_mapsLock);
        auto it = m_workers.find(worker);
        if (it == m_workers.end())
            return;
        handle.swap(it->second);
        m_workers.erase(it);
    }
    // Dropped outside the lock: this may be the last handle.
}

void WorkerManagerImpl::AddHandler(WorkerHandler* handler)
{
    Common::CriticalSectionGuard hold(m_handlersLock);
    m_handlers.push_back(handler);
}

void WorkerManagerImpl::RemoveHandler(WorkerHandler* handler)
{
    {
        Common::CriticalSectionGuard hold(m_handlersLock);
        auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
        if (it != m_handlers.end()) {
            m_handlers.erase(it);
            return;
        }
    }
    throw Logged(kSiteHandlerNotRegistered, DispatchErrorCode::kHandlerNotRegistered);
}

void WorkerManagerImpl::GetWorkers(std::vector<boost::shared_ptr<Worker>>& workers)
{
    workers.clear();
    Common::CriticalSectionGuard hold(m_mapsLock);
    for (const auto& entry : m_workers)
        workers.push_back(entry.second);
}

void WorkerManagerImpl::GetWorkerByID(boost::shared_ptr<Worker>& worker, const uint64_t id)
{
    Common::CriticalSectionGuard hold(m_mapsLock);
    auto it = m_workers.find(id);
    worker = it == m_workers.end() ? boost::shared_ptr<Worker>() : it->second;
}

void WorkerManagerImpl::NotifyStarted(uint64_t worker, const ParametersMap& parameters)
{
    Common::CriticalSectionGuard hold(m_handlersLock);
    for (WorkerHandler* h : m_handlers)
        h->OnStarted(worker, parameters);
}

void WorkerManagerImpl::NotifyProgress(uint64_t worker, const Progress& progress)
{
    Common::CriticalSectionGuard hold(m_handlersLock);
    for (WorkerHandler* h : m_handlers)
        h->OnProgress(worker, progress);
}

void WorkerManagerImpl::NotifyFinished(uint64_t worker, const Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_handlersLock);
    for (WorkerHandler* h : m_handlers)
        h->OnFinished(worker, result);
}

void WorkerManagerImpl::NotifyCallback(uint64_t worker, const ParametersMap& input)
{
    Common::CriticalSectionGuard hold(m_handlersLock);
    for (WorkerHandler* h : m_handlers)
        h->OnCallback(worker, input);
}

WorkerManager& GetWorkerManager()
{
    // Made once by whichever thread comes first (the language serialises it) and destroyed
    // with the module's other statics, once the runs that may still reach it have ended. A
    // run that does not end in time (a method that ignores its cancel) keeps it for the rest
    // of the process's exit: destroying it would pull it from under that thread.
    struct ProcessWorkers {
        ProcessWorkers() : manager(new WorkerManagerImpl) {}
        ~ProcessWorkers()
        {
            if (manager->WaitForRuns(kExitRunsWaitMs))
                delete manager;
        }
        WorkerManagerImpl* const manager;
    };
    static const ProcessWorkers workers;
    return *workers.manager;
}

}  // namespace Core
