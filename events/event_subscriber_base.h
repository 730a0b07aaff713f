#pragma once
// EventManagement::EventSubscriberBase: the event manager's subscriber table, event Type to
// the handlers subscribed to it (0: every event), under a re-entrant reader/writer lock.
//
// Subscribe and Unsubscribe always succeed: subscribing a handler twice to one type keeps
// one entry, removing what is not there changes nothing. The table does not own or keep
// alive its handlers; a subscriber unsubscribes before it is destroyed. Delivery takes the
// lock shared (ReadGuard): a thread that holds it may subscribe and unsubscribe itself,
// another thread's change waits until the delivery in hand has been handed out.
#include "common/wait_queue.h"
#include "events/event_manager.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace EventManagement {

class EventSubscriberBase : public virtual EventSubscriber {
public:
    EventSubscriberBase() = default;
    ~EventSubscriberBase() override = default;
    EventSubscriberBase(const EventSubscriberBase&) = delete;
    EventSubscriberBase& operator=(const EventSubscriberBase&) = delete;

    Common::Error Subscribe(uint32_t type, EventHandler& handler) override;
    Common::Error Unsubscribe(uint32_t type, EventHandler& handler) override;

protected:
    // Holds the subscriber lock shared for its lifetime.
    class ReadGuard {
    public:
        explicit ReadGuard(EventSubscriberBase& table) : m_lock(table.m_lock) { m_lock.Wait(); }
        ~ReadGuard() { m_lock.Notify(); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        Common::WaitQueue& m_lock;
    };

    // One delivery of an event: a handler and the type it was subscribed under.
    struct Delivery {
        uint32_t type;
        EventHandler* handler;
    };

    // Who receives an event of `type`: the handlers of the type, then those of type 0 (an
    // event of type 0 reaches a type-0 handler twice). Under the lock, shared or exclusive.
    std::vector<Delivery> DeliveriesOf(uint32_t type) const;
    // Whether the handler is still subscribed under the type. Under the lock.
    bool IsSubscribed(const Delivery& delivery) const;

private:
    typedef std::set<EventHandler*> HandlerSet;  // ordered by address

    std::map<uint32_t, HandlerSet> m_subscribers;  // a type once entered keeps its set
    Common::WaitQueue m_lock;
};

}  // namespace EventManagement
