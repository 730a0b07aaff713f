/*
 * Interrupts a stream from the monitor's callback once an end time fixed at construction has
 * passed, so time spent before Watch counts too. Watch, Cancel and Fire share the stream pointer
 * under one lock.
 */
#include "connectivity/stream_deadline.h"

#include <algorithm>

namespace Connectivity {

StreamDeadline::StreamDeadline(uint32_t ms) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}

StreamDeadline::~StreamDeadline() { Cancel(); }

int StreamDeadline::RemainingMs() const
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void StreamDeadline::Watch(Network::StreamSocket* stream)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stream = stream;
    }
    // A time already used up, which RemainingMs gives as 0, is watched for 1 ms.
    m_monitor.Start(&StreamDeadline::Fire, this, static_cast<uint32_t>(std::max(RemainingMs(), 1)));
}

void StreamDeadline::Cancel()
{
    m_monitor.Cancel();
    std::lock_guard<std::mutex> g(m_lock);
    // A Fire that gets the lock after this finds null and interrupts nothing.
    m_stream = nullptr;
}

uint32_t StreamDeadline::Fire(void* argument)
{
    StreamDeadline* self = static_cast<StreamDeadline*>(argument);
    std::lock_guard<std::mutex> g(self->m_lock);
    self->m_fired = true;
    if (self->m_stream)
        self->m_stream->Interrupt();
    return 0;
}

}  // namespace Connectivity
