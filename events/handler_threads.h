#pragma once
// Where the event manager runs its subscribers' handlers: each handler call on a pool thread
// (one that ran handlers before, when one is idle), at most a bounded number (10 in the
// manager) at once.
//
// EventManagement::ThreadingModel hands out handler threads. LimitedPoolModel is the bounded
// one: RunThread waits for a free slot and runs the routine on a reused pool thread
// (common/thread.h); a slot is given back only once its thread has left the model's books,
// so that no more than the bound are ever between their start and their end. Its Stop refuses
// further threads for good, wakes every caller waiting for a slot (they get no thread) and
// returns once every running handler thread has ended. The slot is split from the start
// (AcquireSlot, RunOnSlot, ReleaseSlot) so that a caller can wait for a slot without holding
// its own locks and check, after the wait, that the work is still wanted.
//
// EventManagement::Dispatcher runs one handler call. ThreadedDispatcher does so on a thread
// of its model and returns once that thread has been handed the call; it never waits for the
// handler and never sees its result (a failure, returned or thrown, stays on that thread).
// Before Start and after Stop it drops every call. Its Stop stops the model for good: a later
// Start runs nothing.
//
// Failures of the primitives (starting a thread, the semaphore) are thrown as Common::Error.
// Every operation may be called from any thread.
#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "events/event_handler.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace EventManagement {

class ThreadingModel {
public:
    typedef uint32_t (*Routine)(void* context);

    virtual ~ThreadingModel() = default;
    // Waits for a free slot, starts a thread running routine(context) and gives its accessor;
    // empty when the model is stopping (no thread was started).
    virtual boost::shared_ptr<Common::ThreadAccessor> RunThread(Routine routine, void* context) = 0;
    virtual void Stop() = 0;
};

class LimitedPoolModel : public ThreadingModel {
public:
    // At most `bound` handler threads run at once.
    explicit LimitedPoolModel(uint32_t bound);
    ~LimitedPoolModel() override;
    LimitedPoolModel(const LimitedPoolModel&) = delete;
    LimitedPoolModel& operator=(const LimitedPoolModel&) = delete;

    boost::shared_ptr<Common::ThreadAccessor> RunThread(Routine routine, void* context) override;
    void Stop() override;

    // Waits (at most `milliseconds`, Common::kInfinite: no limit) for a free slot and takes
    // it; false on time-out or when the model is stopping (nothing taken then).
    bool AcquireSlot(uint32_t milliseconds = Common::kInfinite);
    // Starts the thread on a slot taken by AcquireSlot; empty when the model stopped
    // meanwhile (the slot is spent: the model never runs again).
    boost::shared_ptr<Common::ThreadAccessor> RunOnSlot(Routine routine, void* context);
    // Gives back a slot taken by AcquireSlot and not used.
    void ReleaseSlot();

    // How many handler threads have started and not yet ended their routine.
    size_t Running();
    bool Stopping() const { return m_stopping; }

private:
    struct StartRecord;
    static uint32_t ThreadBody(void* record);
    void ThreadEnded(uint64_t key);

    Common::Semaphore m_slots;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint32_t> m_waiting{0};
    // Under m_lock.
    void DropFinished();

    // By the key of each start.
    std::map<uint64_t, boost::shared_ptr<Common::ThreadAccessor>> m_running;
    uint64_t m_lastKey = 0;
    // Threads whose routine ended and that are leaving the thread code; Stop waits for them
    // as well, so that nothing of a stopped model still runs.
    std::vector<boost::shared_ptr<Common::ThreadAccessor>> m_finishing;
    Common::CriticalSection m_lock;  // guards m_running and the decision to start a thread
};

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void Dispatch(EventHandler& handler, const EventPtr& event) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class ThreadedDispatcher : public Dispatcher {
public:
    // Over a LimitedPoolModel of `bound` threads; created not running.
    explicit ThreadedDispatcher(uint32_t bound);
    ~ThreadedDispatcher() override;
    ThreadedDispatcher(const ThreadedDispatcher&) = delete;
    ThreadedDispatcher& operator=(const ThreadedDispatcher&) = delete;

    void Dispatch(EventHandler& handler, const EventPtr& event) override;
    void Start() override;
    void Stop() override;

    // What the event manager's event thread uses: waits (at most `milliseconds`) for a
    // slot with no lock held; false on time-out, when not running or when stopping.
    bool AcquireSlot(uint32_t milliseconds = Common::kInfinite);
    // Runs the handler on the slot taken; returns once its thread has taken the arguments.
    void DispatchOnSlot(EventHandler& handler, const EventPtr& event);
    void ReleaseSlot();
    // Running and its model not stopping: a slot may still come.
    bool Accepting() const { return m_running && !m_model->Stopping(); }

    LimitedPoolModel& Model() { return *m_model; }

private:
    struct Handoff;
    static uint32_t HandlerRoutine(void* handoff);

    std::unique_ptr<LimitedPoolModel> m_model;
    std::atomic<bool> m_running{false};
};

}  // namespace EventManagement
