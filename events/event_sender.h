#pragma once
// How components inside the agent raise events: each creates one EventSender from the
// component manager and sends through it. The sender finds the event manager (component 132)
// in process, dispatches a copy of each event with the caller's extra context entries, and
// forwards the transaction operations to the manager for the calling thread.
//
// Send throws the Common::Error of a failed dispatch; Commit and Rollback without a Begin on
// the same thread throw the manager's 0x840008.
#include "events/event.h"
#include "serialization/db/transactable.h"

#include <memory>

namespace ComponentManagement {
class ComponentManager;
}

namespace EventManagement {

class EventSender : public DB::Transactable {
public:
    ~EventSender() override = default;
    // Dispatches a copy of the event; an extra entry whose name the event's Context already
    // holds is not added (the event's own value wins). The caller's event is not changed.
    virtual void Send(const Event& event, const Serialization::ParametersMap& extra) = 0;
};

// A new sender bound to the event manager of the component manager.
std::unique_ptr<EventSender> CreateEventSender(ComponentManagement::ComponentManager& manager);

}  // namespace EventManagement
