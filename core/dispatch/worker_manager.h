#pragma once
// The worker manager and the worker of core/dispatch/worker.h. A state change of a worker
// is made only along one of fifteen allowed pairs and only as an atomic compare-and-swap
// from the state expected; the events that order the waits are as follows: answer ready
// (auto-reset), cancel settled, call-back sent, call-back cancel settled and finished
// (manual-reset).
//
// A routine that throws something other than a Common::Error ends with 0xAD000F (text
// 554, a cause naming what was thrown); the process lives on. A thread whose identity
// could not be given back after its routine makes the run fail with that error.
#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "core/dispatch/operational_context_impl.h"
#include "core/dispatch/worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Core {

class WorkerImpl : public Worker {
public:
    WorkerImpl(WorkerManagerImpl& manager, uint64_t id, std::unique_ptr<OperationalContext> context,
               std::unique_ptr<Routine> routine, bool gracefulCancel);
    // Waits for the run of the worker's routine to end.
    ~WorkerImpl() override;
    WorkerImpl(const WorkerImpl&) = delete;
    WorkerImpl& operator=(const WorkerImpl&) = delete;

    uint64_t GetID() override { return m_id; }
    uint32_t GetState() override { return m_state.load(); }
    void CompleteCallback(Common::Error& result, uint32_t status, const ParametersMap& output) override;
    void Cancel(Common::Error& result) override;
    void Wait(Common::Error& result, uint32_t milliseconds) override;

    // Starts the run unless it has started already: offered to `runner` when there is one
    // and this thread runs no worker, else on a thread of the pool; failures are thrown.
    // The run counts with the manager until its thread has let go of it
    // (WorkerManagerImpl::WaitForRuns).
    void Start(const WorkerRunner* runner = nullptr);
    // Whether this is the worker's own thread, during its run.
    bool RunsHere() const;
    // The worker's last owner, released on its own thread during its run: the run's end
    // destroys the worker there.
    void DisposeAtEndOfRun(boost::shared_ptr<WorkerImpl> owner) { m_lastOwner = std::move(owner); }
    // The worker's side of its context's call-back: sends it and waits for the answer.
    void Callback(Common::Error& result, const ParametersMap& input, uint32_t& status, ParametersMap& output);

    // Whether (from, to) is one of the allowed pairs.
    static bool IsAllowed(uint32_t from, uint32_t to);

private:
    struct RunTicket;
    struct InlineRun;
    // The whole run on the calling thread, the disposal of a worker released during it
    // included; false when the thread's identity could not be given back.
    static bool RunHere(WorkerImpl* worker);
    // The run's thread could not take over the worker's identity: the routine never runs,
    // and the worker ends without it.
    void EndUnrun();
    uint32_t RunRoutine();
    bool Swap(uint32_t from, uint32_t to);
    // Waits a moment for the event while the state is still `state`.
    void WaitWhile(uint32_t state, Common::Event& event);
    void StoreAnswer(uint32_t status, const ParametersMap& output);

    WorkerManagerImpl& m_manager;
    const uint64_t m_id;
    std::unique_ptr<OperationalContextImpl> m_context;
    std::unique_ptr<Routine> m_routine;
    std::unique_ptr<Common::ThreadAccessor> m_thread;
    // The run a runner took, which the destructor waits for as it would for the thread.
    boost::shared_ptr<InlineRun> m_inline;
    std::atomic<uint32_t> m_state{kWorkerCreated};
    Common::Event m_answerReady{false, false};
    Common::Event m_cancelSettled{true, false};
    Common::Event m_callbackSent{true, false};
    Common::Event m_callbackCancelSettled{true, false};
    Common::Event m_finished{true, false};
    uint32_t* m_pendingStatus = nullptr;
    ParametersMap* m_pendingOutput = nullptr;
    // Only the worker's own thread touches these.
    boost::shared_ptr<WorkerImpl> m_lastOwner;
    bool m_endingOwnRun = false;
};

// Beside disposing of workers, the manager's disposal thread hands the freed memory that
// the calls kept back to the system once no worker has started for `heapIdleMs` (the load
// has fallen), once after each burst: while calls come, the process keeps what it freed
// for the next ones (platform/heap.h).
class WorkerManagerImpl : public WorkerManager {
public:
    static constexpr uint32_t kHeapIdleMs = 1000;

    // Starts the disposal thread; its failure is thrown. `giveBackHeap` (null:
    // Platform::GiveBackFreedHeap) is what hands the memory back.
    explicit WorkerManagerImpl(std::function<void()> giveBackHeap = nullptr, uint32_t heapIdleMs = kHeapIdleMs);
    // Waits for the runs in progress (a run that ends now destroys its worker on its own
    // thread, and that may still reach the manager), then stops the disposal thread and
    // destroys what is still queued. Workers must be gone, or end by themselves.
    ~WorkerManagerImpl() override;
    WorkerManagerImpl(const WorkerManagerImpl&) = delete;
    WorkerManagerImpl& operator=(const WorkerManagerImpl&) = delete;

    void CreateWorker(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                      std::unique_ptr<Routine>& routine, bool& gracefulCancel) override;
    void CreateWorkerOn(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                        std::unique_ptr<Routine>& routine, bool& gracefulCancel, const WorkerRunner& runner) override;
    void AddHandler(WorkerHandler* handler) override;
    void RemoveHandler(WorkerHandler* handler) override;
    void GetWorkers(std::vector<boost::shared_ptr<Worker>>& workers) override;
    void GetWorkerByID(boost::shared_ptr<Worker>& worker, const uint64_t id) override;

    // The notices of the workers and their contexts.
    void NotifyStarted(uint64_t worker, const ParametersMap& parameters);
    void NotifyProgress(uint64_t worker, const Progress& progress);
    void NotifyFinished(uint64_t worker, const Common::Error& result);
    void NotifyCallback(uint64_t worker, const ParametersMap& input);
    // The worker is no longer findable by number.
    void Forget(uint64_t worker);

    // True once no worker's run is in progress within the time (Common::kInfinite: no
    // limit): no worker thread touches the manager any more unless a new worker starts.
    bool WaitForRuns(uint32_t milliseconds);
    // A worker's run begins, and its thread has let go of it (or it never ran).
    void RunBegins();
    void RunEnded();

private:
    struct WorkerDeleter;
    void Create(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                std::unique_ptr<Routine>& routine, bool gracefulCancel, const WorkerRunner* runner);
    void Release(WorkerImpl* worker);
    static uint32_t DisposalMain(void* manager);
    void Dispose();
    // Waits for the queue's event; false when the calls have stopped for the idle time.
    bool WaitForQueue(uint64_t& seen);
    uint64_t NextNumber();

    Common::CriticalSection m_mapsLock;
    std::map<uint64_t, boost::shared_ptr<Worker>> m_workers;
    std::map<WorkerImpl*, boost::shared_ptr<WorkerImpl>> m_owners;
    Common::CriticalSection m_handlersLock;
    std::vector<WorkerHandler*> m_handlers;
    Common::CriticalSection m_counterLock;
    uint64_t m_next = 0;
    Common::CriticalSection m_queueLock;
    std::deque<boost::shared_ptr<WorkerImpl>> m_queue;
    Common::Event m_queueEvent{false, false};
    std::atomic<bool> m_stop{false};
    // Workers started since the heap was last given back.
    std::atomic<bool> m_heapInUse{false};
    const std::function<void()> m_giveBackHeap;
    const uint32_t m_heapIdleMs;
    std::unique_ptr<Common::ThreadAccessor> m_disposal;
    std::mutex m_runsLock;
    std::condition_variable m_runsEnded;
    size_t m_runs = 0;
};

}  // namespace Core
