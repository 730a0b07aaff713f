#pragma once
// EventManagement::ClientEventDispatcher: how a component receives typed events. The
// component owns one dispatcher, attaches it to an event manager, and registers handlers,
// each under one (Type, SubType) key; the dispatcher owns the handlers it is given. Towards
// the event manager it is one EventHandler, subscribed once per Type, and it calls the
// handlers of the event's exact key (an event whose SubType has no handler reaches none).
//
// Errors (Common::Error, thrown by Attach and Subscribe):
//   0x840005 (text 446)  Attach with a manager while attached to one; nothing changes
//   0x840001 (text 451)  Subscribe while detached (logged at level 4); the handler is deleted
//   the manager's own    its Subscribe failed (logged at level 4); nothing is recorded
// Handle returns 0x840004 (text 445) when one or more handlers failed, the reason being the
// error of the last one that failed; every handler of the key is called all the same.
// UnsubscribeAll never throws: detached it logs 0x840002 (text 448) at level 3; a failing
// Unsubscribe of the manager is logged at level 3 and the next Type is tried.
//
// Thread safety: one re-entrant lock guards the registrations and is held while handlers
// run, so one dispatcher calls its handlers for one event at a time. Subscribe calls the
// manager under the lock, UnsubscribeAll without it. The manager is not owned and must
// outlive the attachment; the destructor runs UnsubscribeAll while registrations remain,
// so an owner that unsubscribed and detached at its stop ends it silently.
#include "common/sync.h"
#include "events/event_handler.h"
#include "events/event_manager.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace EventManagement {

namespace ErrorCode {
enum : uint32_t {
    kDispatcherNotSet = 0x840001,
    kUnsubscribeNotSet = 0x840002,
    kProcessingFailed = 0x840004,
    kDispatcherResetFailed = 0x840005,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kProcessingFailed = 445,
    kDispatcherResetFailed = 446,
    kUnsubscribeNotSet = 448,
    kDispatcherNotSet = 451,
};
}  // namespace CatalogueText

class ClientEventDispatcher : public EventHandler {
public:
    ClientEventDispatcher() = default;
    ~ClientEventDispatcher() override;
    ClientEventDispatcher(const ClientEventDispatcher&) = delete;
    ClientEventDispatcher& operator=(const ClientEventDispatcher&) = delete;

    // Null detaches; subscriptions are neither made nor removed here.
    void Attach(EventManager* manager);
    void Subscribe(const EventKey& key, std::unique_ptr<EventHandler> handler);
    void UnsubscribeAll();

    Common::Error Handle(const EventPtr& event) override;

private:
    typedef std::set<boost::shared_ptr<EventHandler>> HandlerSet;

    Common::CriticalSection m_lock;
    std::map<EventKey, HandlerSet> m_handlers;
    // One entry per registration, so that the Types subscribed at the manager are known.
    std::multiset<uint32_t> m_types;
    EventManager* m_manager = nullptr;
};

}  // namespace EventManagement
