/*
 * Builds senders bound to the event manager that a component manager holds, and defines the error
 * a sender without one throws.
 */
#include "events/event_sender_impl.h"

#include "binding/component.h"

namespace EventManagement {

const char kTextNoEventManager[] = "Cannot get event manager.";

namespace {

enum : uint64_t {
    kSiteNoEventManager = 0x0084011400000001ull,
};

}  // namespace

void ThrowNoEventManager() { throw Common::Error(kSiteNoEventManager, 1, kTextNoEventManager); }

std::unique_ptr<EventSender> CreateEventSender(ComponentManagement::ComponentManager& manager)
{
    // Stays null without the component; creation still succeeds, and the failure comes with the
    // first operation.
    EventManagerImpl* found = nullptr;
    if (ComponentManagement::Component* component = manager.GetComponent(kEventManagerId))
        found = component->Find<EventManagerImpl>();
    return std::unique_ptr<EventSender>(new EventSenderImpl<&EventManagerImpl::Dispatch>(found));
}

}  // namespace EventManagement
