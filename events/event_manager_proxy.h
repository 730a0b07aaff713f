#pragma once
// The event manager of another process or machine (component 132), reached through an
// access point of the binding.
//
// EventManagement::EventManager_Proxy sends Dispatch, CreateQueue, DestroyQueue, AbsorbQueue
// and CancelQueueAbsorbing as requests, each synchronously on the caller's thread, and
// returns the remote Common::Error as it comes (a request that cannot be built or sent
// gives the binding's error). Subscribe, Unsubscribe and ConsumeQueue are left to the
// implementation.
//
// EventManagement::EventManager_ProxyImpl turns each subscribed Type into one remote queue
// pulled by one loop (events/queue_table.h): every event of the queue goes to the Type's
// handlers in subscription order, on a binding thread, one event at a time. The first
// Subscribe of a Type creates the queue (its failure is returned and nothing is kept);
// removing the Type's last handler cancels the remote absorbing and destroys the queue,
// each step bounded by 500 ms so that a peer that does not answer cannot hold the caller.
// A pull that fails is retried after 100 ms, doubling to 5 s, and logged at level 3 once
// per change of error. ConsumeQueue absorbs once and hands each event to the handler.
// Handlers are not owned: each must stay alive until it is unsubscribed or the proxy is
// destroyed, and destroying the proxy stops every Type, in ascending order. A handler that
// subscribes or unsubscribes through the proxy must be the only thread doing so then: the
// table's lock would be taken under the queue's.
#include "binding/access_point.h"
#include "events/event_manager.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace EventManagement {

class EventManager_Proxy : public EventManager {
public:
    explicit EventManager_Proxy(const boost::shared_ptr<Binding::AccessPoint>& dispatcher);

    Common::Error Dispatch(const EventPtr& event) override;
    Common::Error CreateQueue(uint32_t type, uint32_t& id) override;
    Common::Error DestroyQueue(uint32_t id) override;
    Common::Error AbsorbQueue(uint32_t id, EventList& events) override;
    Common::Error CancelQueueAbsorbing(uint32_t id) override;

protected:
    const boost::shared_ptr<Binding::AccessPoint> m_dispatcher;
};

class QueueTable;

class EventManager_ProxyImpl : public EventManager_Proxy {
public:
    explicit EventManager_ProxyImpl(const boost::shared_ptr<Binding::AccessPoint>& dispatcher);
    ~EventManager_ProxyImpl() override;

    Common::Error Subscribe(uint32_t type, EventHandler& handler) override;
    // Success also for a Type or handler that is not subscribed.
    Common::Error Unsubscribe(uint32_t type, EventHandler& handler) override;
    Common::Error ConsumeQueue(uint32_t id, EventHandler& handler) override;

private:
    std::unique_ptr<QueueTable> m_queues;
};

}  // namespace EventManagement
