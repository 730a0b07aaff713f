/*
 * Forwards the event manager's remote operations through an access point and leaves subscriptions
 * to a table of queues. Each forwarding method gives SubmitThrough its own site constant and a
 * lambda that builds the request; the lambdas capture by reference, so results land in the
 * caller's own variables. ConsumeQueue builds on AbsorbQueue and calls the handler on the calling
 * thread, whereas Subscribe and Unsubscribe go to the QueueTable.
 */
#include "events/event_manager_proxy.h"

#include "binding/request_sender.h"
#include "events/queue_table.h"

#include <boost/make_shared.hpp>

namespace EventManagement {

namespace {
enum : uint64_t {
    kSiteDispatch = 0x0084012100000001ull,
    kSiteCreateQueue = 0x0084012100000002ull,
    kSiteDestroyQueue = 0x0084012100000003ull,
    kSiteAbsorbQueue = 0x0084012100000004ull,
    kSiteCancelQueueAbsorbing = 0x0084012100000005ull,
};
}  // namespace

EventManager_Proxy::EventManager_Proxy(const boost::shared_ptr<Binding::AccessPoint>& dispatcher)
    : m_dispatcher(dispatcher)
{
}

Common::Error EventManager_Proxy::Dispatch(const EventPtr& event)
{
    return Binding::Detail::SubmitThrough(m_dispatcher.get(), kSiteDispatch,
                                          [&] { return MakeDispatchRequest(event); });
}

Common::Error EventManager_Proxy::CreateQueue(uint32_t type, uint32_t& id)
{
    return Binding::Detail::SubmitThrough(m_dispatcher.get(), kSiteCreateQueue,
                                          [&] { return MakeCreateQueueRequest(type, id); });
}

Common::Error EventManager_Proxy::DestroyQueue(uint32_t id)
{
    return Binding::Detail::SubmitThrough(m_dispatcher.get(), kSiteDestroyQueue,
                                          [&] { return MakeDestroyQueueRequest(id); });
}

Common::Error EventManager_Proxy::AbsorbQueue(uint32_t id, EventList& events)
{
    return Binding::Detail::SubmitThrough(m_dispatcher.get(), kSiteAbsorbQueue,
                                          [&] { return MakeAbsorbQueueRequest(id, events); });
}

Common::Error EventManager_Proxy::CancelQueueAbsorbing(uint32_t id)
{
    return Binding::Detail::SubmitThrough(m_dispatcher.get(), kSiteCancelQueueAbsorbing,
                                          [&] { return MakeCancelQueueAbsorbingRequest(id); });
}

// The base is built first, so the table receives a this whose m_dispatcher is already set.
EventManager_ProxyImpl::EventManager_ProxyImpl(const boost::shared_ptr<Binding::AccessPoint>& dispatcher)
    : EventManager_Proxy(dispatcher), m_queues(new QueueTable(this, dispatcher))
{
}

// Defined here because the header only forward declares QueueTable, and unique_ptr needs the
// complete type to delete it.
EventManager_ProxyImpl::~EventManager_ProxyImpl() { m_queues.reset(); }

Common::Error EventManager_ProxyImpl::Subscribe(uint32_t type, EventHandler& handler)
{
    return m_queues->Subscribe(type, handler);
}

Common::Error EventManager_ProxyImpl::Unsubscribe(uint32_t type, EventHandler& handler)
{
    return m_queues->Unsubscribe(type, handler);
}

Common::Error EventManager_ProxyImpl::ConsumeQueue(uint32_t id, EventHandler& handler)
{
    EventList received;
    Common::Error result = AbsorbQueue(id, received);
    // Every event is copied into an object of its own, so a handler may keep the pointer after the
    // local list is gone. What Handle returns is ignored; the caller sees the absorb's result.
    for (const Event& event : received)
        handler.Handle(boost::make_shared<Event>(event));
    return result;
}

}  // namespace EventManagement
