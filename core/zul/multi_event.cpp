#include "core/zul/multi_event.h"

#include <boost/make_shared.hpp>

namespace ZUL {

void MultiEvent::AddEvent(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_manual.insert(id);
}

void MultiEvent::ResetEvent(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.erase(id);
}

bool MultiEvent::IsSignaled(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pending.count(id) != 0;
}

void MultiEvent::Wake(const WaiterPtr& waiter, uint32_t id)
{
    waiter->id = id;
    waiter->woken = true;
    waiter->event.notify_one();
}

void MultiEvent::Signal(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_manual.count(id)) {
        m_pending.insert(id);
        for (const WaiterPtr& waiter : m_waiters)
            Wake(waiter, id);
        m_waiters.clear();
        return;
    }
    if (m_waiters.empty()) {
        m_pending.insert(id);
        return;
    }
    // Handed straight to the longest waiter: the id is consumed by that wake-up.
    Wake(m_waiters.front(), id);
    m_waiters.pop_front();
}

uint32_t MultiEvent::Wait()
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_pending.empty()) {
        uint32_t id = *m_pending.begin();
        if (!m_manual.count(id))
            m_pending.erase(m_pending.begin());
        return id;
    }
    WaiterPtr waiter = boost::make_shared<WaiterDescriptor>();
    m_waiters.push_back(waiter);
    // The lock is left while the thread sleeps; only Wake, under the lock, sets `woken`.
    waiter->event.wait(hold, [&] { return waiter->woken; });
    return waiter->id;
}

}  // namespace ZUL
