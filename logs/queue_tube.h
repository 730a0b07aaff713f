#pragma once
// LogViewManagement::QueueTube: the log view's pump from one event queue of the event
// manager into an event handler, on a thread of its own.
//
// The pump thread asks the queue source for the queue's next batch (AbsorbQueue, which
// waits for events) and hands each event of it, in order and one at a time, to the
// handler as a shared copy. A handler that fails (by its result or by throwing a
// Common::Error) is traced at level 1 and the next event follows. A fetch that fails ends
// the thread: the queue is gone or its waiting was cancelled.
//
// Stop releases the queue (CancelQueueAbsorbing, which ends a pending fetch; a failure is
// traced at level 1 and the stop goes on), then waits for the thread without a limit.
// A release that comes while the thread hands events to the handler ends no fetch, so the
// thread also tests, before each fetch, whether a stop was asked. Stop always succeeds;
// on a pump that does not run it does nothing. The pump is stopped at its destruction too,
// so that no thread is left reading a pump that is gone.
//
// The source and the handler are not owned and must outlive the running pump. Start and
// Stop are called by the owner's thread.
#include "common/error.h"
#include "common/thread.h"
#include "core/zul/life_cycle.h"
#include "events/event_handler.h"
#include "events/event_manager.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace LogViewManagement {

class QueueTube : public ZUL::LifeCycle {
public:
    QueueTube(EventManagement::EventAccumulator* source, uint32_t queueId, EventManagement::EventHandler* handler);
    ~QueueTube() override;
    QueueTube(const QueueTube&) = delete;
    QueueTube& operator=(const QueueTube&) = delete;

    // Starts the pump thread; a pump that runs already is left as it is. The error of a
    // thread that cannot be made is returned.
    Common::Error Start() override;
    Common::Error Stop() override;
    bool IsRunning() const override { return static_cast<bool>(m_thread); }

private:
    void Pump();
    void Deliver(const EventManagement::Event& event);

    EventManagement::EventAccumulator* const m_source;
    const uint32_t m_queueId;
    EventManagement::EventHandler* const m_handler;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<Common::Thread> m_thread;
};

}  // namespace LogViewManagement
