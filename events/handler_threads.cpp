#include "events/handler_threads.h"

#include "common/trace.h"
#include "platform/thread_id.h"

#include <vector>

namespace EventManagement {

struct LimitedPoolModel::StartRecord {
    LimitedPoolModel* model;
    Routine routine;
    void* context;
    // Its entry in the running map: known before the thread runs, so that the starter need
    // not wait for the thread to learn its id.
    uint64_t key;
};

LimitedPoolModel::LimitedPoolModel(uint32_t bound) : m_slots(bound) {}

LimitedPoolModel::~LimitedPoolModel() { Stop(); }

boost::shared_ptr<Common::ThreadAccessor> LimitedPoolModel::RunThread(Routine routine, void* context)
{
    if (!AcquireSlot())
        return boost::shared_ptr<Common::ThreadAccessor>();
    return RunOnSlot(routine, context);
}

bool LimitedPoolModel::AcquireSlot(uint32_t milliseconds)
{
    ++m_waiting;
    if (m_stopping) {
        --m_waiting;
        return false;
    }
    const bool taken = milliseconds == Common::kInfinite ? (m_slots.Wait(), true) : m_slots.TimedWait(milliseconds);
    --m_waiting;
    if (!taken)
        return false;
    if (m_stopping)
        // Woken by Stop (or taken as it began): the slot is not given back.
        return false;
    return true;
}

boost::shared_ptr<Common::ThreadAccessor> LimitedPoolModel::RunOnSlot(Routine routine, void* context)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (m_stopping)
        return boost::shared_ptr<Common::ThreadAccessor>();
    const uint64_t key = ++m_lastKey;
    std::unique_ptr<StartRecord> record(new StartRecord{this, routine, context, key});
    boost::shared_ptr<Common::ThreadAccessor> thread;
    try {
        // A thread that ran handlers before, when one is idle: a delivery then costs a wake-up,
        // not a thread's start and end.
        thread.reset(Common::ThreadAccessor::CreateReusedPoolThread(&ThreadBody, record.get()).release());
    } catch (...) {
        m_slots.Release();
        throw;
    }
    record.release();  // the thread frees it
    // Recorded under the lock that the thread's own removal takes, so that it finds its entry.
    m_running[key] = thread;
    DropFinished();
    return thread;
}

void LimitedPoolModel::DropFinished()
{
    for (auto it = m_finishing.begin(); it != m_finishing.end();) {
        if ((*it)->TimedWait(0))
            it = m_finishing.erase(it);
        else
            ++it;
    }
}

void LimitedPoolModel::ReleaseSlot() { m_slots.Release(); }

size_t LimitedPoolModel::Running()
{
    Common::CriticalSectionGuard hold(m_lock);
    return m_running.size();
}

uint32_t LimitedPoolModel::ThreadBody(void* argument)
{
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
    const uint32_t result = record->routine(record->context);
    record->model->ThreadEnded(record->key);
    return result;
}

void LimitedPoolModel::ThreadEnded(uint64_t key)
{
    {
        Common::CriticalSectionGuard hold(m_lock);
        auto found = m_running.find(key);
        if (found != m_running.end()) {
            // Still on its way out of the thread code: Stop waits for it too.
            m_finishing.push_back(found->second);
            m_running.erase(found);
        }
    }
    // Only now: a slot given back before this thread had its turn at the lock let the next
    // thread start while this one still waited, so that under a stream of events the threads
    // that had ended their handlers piled up without bound.
    m_slots.Release();
}

void LimitedPoolModel::Stop()
{
    m_stopping = true;
    const uint32_t waiting = m_waiting;
    if (waiting != 0)
        m_slots.Release(waiting);
    std::vector<boost::shared_ptr<Common::ThreadAccessor>> running;
    {
        Common::CriticalSectionGuard hold(m_lock);
        for (const auto& entry : m_running)
            running.push_back(entry.second);
        running.insert(running.end(), m_finishing.begin(), m_finishing.end());
        m_finishing.clear();
    }
    const uint32_t self = Platform::CurrentThreadId();
    for (const auto& thread : running)
        // A handler that stops the manager from its own thread cannot wait for itself.
        if (thread->Id() != self)
            thread->TimedWait(Common::kInfinite);
}

struct ThreadedDispatcher::Handoff {
    EventPtr event;
    EventHandler* handler;
};

ThreadedDispatcher::ThreadedDispatcher(uint32_t bound) : m_model(new LimitedPoolModel(bound)) {}

ThreadedDispatcher::~ThreadedDispatcher() { Stop(); }

void ThreadedDispatcher::Start() { m_running = true; }

void ThreadedDispatcher::Stop()
{
    if (m_running.exchange(false))
        m_model->Stop();
}

void ThreadedDispatcher::Dispatch(EventHandler& handler, const EventPtr& event)
{
    if (!AcquireSlot())
        return;
    DispatchOnSlot(handler, event);
}

bool ThreadedDispatcher::AcquireSlot(uint32_t milliseconds)
{
    if (!m_running)
        return false;
    return m_model->AcquireSlot(milliseconds);
}

void ThreadedDispatcher::ReleaseSlot() { m_model->ReleaseSlot(); }

void ThreadedDispatcher::DispatchOnSlot(EventHandler& handler, const EventPtr& event)
{
    if (!m_running) {
        ReleaseSlot();
        return;
    }
    // The thread owns the record, so that the event thread goes on to the next delivery
    // without waiting for this one's thread to run.
    std::unique_ptr<Handoff> handoff(new Handoff{event, &handler});
    if (m_model->RunOnSlot(&HandlerRoutine, handoff.get()))
        handoff.release();
}

uint32_t ThreadedDispatcher::HandlerRoutine(void* argument)
{
    const std::unique_ptr<Handoff> handoff(static_cast<Handoff*>(argument));
    const EventPtr event = handoff->event;
    EventHandler* handler = handoff->handler;
    try {
        return handler->Handle(event).Code();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return e.Code();
    } catch (...) {
        Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, "an event handler failed");
        return 1;
    }
}

}  // namespace EventManagement
