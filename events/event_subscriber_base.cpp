/*
 * Keeps the handlers' addresses by event type. Changes take the lock exclusively; the two lookups
 * take none and rely on the caller holding it.
 */
#include "events/event_subscriber_base.h"

namespace EventManagement {

Common::Error EventSubscriberBase::Subscribe(uint32_t type, EventHandler& handler)
{
    m_lock.Acquire();
    // Entering a type or a handler allocates and may throw; a lock left held would block other
    // threads for good.
    try {
        m_subscribers[type].insert(&handler);
    } catch (...) {
        m_lock.Release();
        throw;
    }
    m_lock.Release();
    return Common::Error::NoError();
}

Common::Error EventSubscriberBase::Unsubscribe(uint32_t type, EventHandler& handler)
{
    m_lock.Acquire();
    auto found = m_subscribers.find(type);
    if (found != m_subscribers.end())
        found->second.erase(&handler);
    m_lock.Release();
    return Common::Error::NoError();
}

std::vector<EventSubscriberBase::Delivery> EventSubscriberBase::DeliveriesOf(uint32_t type) const
{
    std::vector<Delivery> deliveries;
    // For type 5 the selectors are 5, then 0. Each Delivery records its selector, so IsSubscribed
    // later looks in the set the handler came from.
    for (uint32_t selector : {type, 0u}) {
        auto found = m_subscribers.find(selector);
        if (found == m_subscribers.end())
            continue;
        for (EventHandler* handler : found->second)
            deliveries.push_back(Delivery{selector, handler});
    }
    return deliveries;
}

bool EventSubscriberBase::IsSubscribed(const Delivery& delivery) const
{
    auto found = m_subscribers.find(delivery.type);
    return found != m_subscribers.end() && found->second.count(delivery.handler) != 0;
}

}  // namespace EventManagement
