/*
 * Runs the pump thread and ends it through two signals that work together: an atomic stop flag and
 * the release of the queue. The thread pointer doubles as the running state, so Start and Stop
 * decide by it whether there is anything to do. Pump alternates between one fetch and the delivery
 * of that whole batch.
 */
#include "logs/queue_tube.h"

#include "common/sync.h"
#include "common/trace.h"

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

namespace LogViewManagement {

QueueTube::QueueTube(EventManagement::EventAccumulator* source, uint32_t queueId,
                     EventManagement::EventHandler* handler)
    : m_source(source), m_queueId(queueId), m_handler(handler)
{
}

QueueTube::~QueueTube() { Stop(); }

Common::Error QueueTube::Start()
{
    if (m_thread)
        return Common::Error::NoError();
    // Cleared before the thread is made: a flag left true by an earlier Stop would end the new
    // loop before its first fetch.
    m_stopping = false;
    try {
        m_thread.reset(new Common::Thread(boost::function<void()>([this] { Pump(); })));
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

Common::Error QueueTube::Stop()
{
    // A loop that ended on a failed fetch still has its thread object, so it counts as running
    // until Stop has joined it.
    if (!m_thread)
        return Common::Error::NoError();
    // Raised before the release. In the other order, a release that found no fetch waiting could
    // be followed by a test that still reads false, and by a fetch with nothing left to end it.
    m_stopping = true;
    Common::Error released = m_source->CancelQueueAbsorbing(m_queueId);
    if (released.IsFailure())
        Common::Trace::LogError(Common::Trace::kDebug, released);
    m_thread->TimedWait(Common::kInfinite);
    m_thread.reset();
    return Common::Error::NoError();
}

void QueueTube::Pump()
{
    EventManagement::EventList batch;
    while (!m_stopping) {
        batch.clear();
        Common::Error fetched = m_source->AbsorbQueue(m_queueId, batch);
        if (fetched.IsFailure())
            break;
        for (const EventManagement::Event& event : batch)
            Deliver(event);
    }
}

void QueueTube::Deliver(const EventManagement::Event& event)
{
    try {
        Common::Error handled = m_handler->Handle(boost::make_shared<EventManagement::Event>(event));
        if (handled.IsFailure())
            Common::Trace::LogError(Common::Trace::kDebug, handled);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
}

}  // namespace LogViewManagement
