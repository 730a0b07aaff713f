#pragma once
// Workers: every request that the server dispatcher accepts runs on a worker of its own,
// which owns the request's routine and operational context and runs the routine on a pool
// thread that takes over the identity of the thread that created the worker. The worker
// is what the rest of the service talks to while the routine runs: the dispatcher cancels
// it, hands it the client's answer to a call-back and waits for it; worker handlers (the
// job manager) are told when it starts, reports progress, calls back and finishes.
//
// One process-wide worker manager numbers the workers from 0 (a number is never given
// twice), keeps each findable by number until its routine has returned and the finished
// handlers were told, and destroys it once the last handle is gone and its run is over,
// never on the thread that drops the last handle while that thread may hold locks of its
// own: a worker whose last handle goes on its own thread during its run (the usual case:
// the dispatcher lets its handle go at once) is destroyed by that thread at the end of the
// run; one whose last handle goes on another thread, on a disposal thread of the manager.
//
// Worker states, as GetState answers them:
//   0 Created, 1 Running, 2 Finished, 3 Cancelling, 4 Cancelled, 5 FinishedAfterCancel,
//   6 CallbackStarting, 7 CallbackWaiting, 8 CallbackAnswered, 9 CallbackCancelling,
//   10 CallbackCancelled.
// Errors: 0xB70003 a handler removed that is not registered (logged, thrown); 0xB7000A an
// answer with no call-back waiting; 0xB7000E a cancel of a worker that is not running or is
// already (being) cancelled; 0xB70012 a call-back after a cancel; 0xB70015 a wait that ran
// out of time.
#include "binding/properties_block.h"
#include "binding/routine.h"
#include "common/error.h"
#include "core/dispatch/operational_context.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace Core {

enum WorkerState : uint32_t {
    kWorkerCreated = 0,
    kWorkerRunning = 1,
    kWorkerFinished = 2,
    kWorkerCancelling = 3,
    kWorkerCancelled = 4,
    kWorkerFinishedAfterCancel = 5,
    kWorkerCallbackStarting = 6,
    kWorkerCallbackWaiting = 7,
    kWorkerCallbackAnswered = 8,
    kWorkerCallbackCancelling = 9,
    kWorkerCallbackCancelled = 10,
    kWorkerStateCount = 11,
};

class Worker {
public:
    virtual uint64_t GetID() = 0;
    virtual uint32_t GetState() = 0;
    // The client's answer to the pending call-back.
    virtual void CompleteCallback(Common::Error& result, uint32_t status, const ParametersMap& output) = 0;
    virtual void Cancel(Common::Error& result) = 0;
    // Waits for the routine's end and the finished handlers (0xFFFFFFFF: no limit).
    virtual void Wait(Common::Error& result, uint32_t milliseconds) = 0;
    virtual ~Worker() = default;
};

// Follows workers. Called on the thread where the event happens, with the manager's
// handler list locked: a handler must not add or remove handlers from inside.
class WorkerHandler {
public:
    virtual void OnStarted(uint64_t worker, const ParametersMap& parameters) = 0;
    virtual void OnProgress(uint64_t worker, const Progress& progress) = 0;
    virtual void OnFinished(uint64_t worker, const Common::Error& result) = 0;
    virtual void OnCallback(uint64_t worker, const ParametersMap& input) = 0;
    virtual ~WorkerHandler() = default;
};

// Runs a worker's run on a thread of the caller's choosing: true when it takes the run (it
// then runs it once, or lets it go unrun), false when the run is to go to a thread of the
// pool. The run answers false when the identity of the thread it ran on could not be given
// back afterwards: that thread must run nothing more for anyone.
typedef boost::function<bool(const boost::function<bool()>& run)> WorkerRunner;

class WorkerManager {
public:
    // Takes the context and the routine over and starts the worker's thread. The graceful-
    // cancel flag chooses the handler chain of the worker's context. Failures to make an
    // event or the thread are thrown.
    virtual void CreateWorker(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                              std::unique_ptr<Routine>& routine, bool& gracefulCancel) = 0;
    virtual void AddHandler(WorkerHandler* handler) = 0;
    virtual void RemoveHandler(WorkerHandler* handler) = 0;
    // A handle of every findable worker, in ascending number.
    virtual void GetWorkers(std::vector<boost::shared_ptr<Worker>>& workers) = 0;
    // The worker, or an empty handle when none of that number is findable.
    virtual void GetWorkerByID(boost::shared_ptr<Worker>& worker, const uint64_t id) = 0;
    virtual ~WorkerManager() = default;
    // As CreateWorker, with the worker's run offered to `runner` first; a worker made inside
    // another worker's run always runs on a thread of the pool. By default as CreateWorker.
    virtual void CreateWorkerOn(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                                std::unique_ptr<Routine>& routine, bool& gracefulCancel, const WorkerRunner& runner)
    {
        (void)runner;
        CreateWorker(worker, context, routine, gracefulCancel);
    }
};

// The process-wide manager, made on first use; it goes when the module is unloaded.
WorkerManager& GetWorkerManager();

}  // namespace Core
