#pragma once
// EventManagement::EventHandler: what receives events, from the event manager's
// subscriptions, a client-side event dispatcher or a remote follower. Handle is called on
// whatever thread delivers the event and returns the outcome of the handling; the event is
// shared with other receivers and must not be changed.
//
// EventManagement::EventKey: the (Type, SubType) pair under which typed handlers are
// registered, ordered by Type, then SubType.
#include "common/error.h"
#include "events/event.h"

#include <cstdint>

namespace EventManagement {

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual Common::Error Handle(const EventPtr& event) = 0;
};

struct EventKey {
    uint32_t Type = 0;
    uint32_t SubType = 0;

    EventKey() = default;
    EventKey(uint32_t type, uint32_t subType) : Type(type), SubType(subType) {}

    friend bool operator<(const EventKey& a, const EventKey& b)
    {
        return a.Type != b.Type ? a.Type < b.Type : a.SubType < b.SubType;
    }
    friend bool operator==(const EventKey& a, const EventKey& b) { return a.Type == b.Type && a.SubType == b.SubType; }
    friend bool operator!=(const EventKey& a, const EventKey& b) { return !(a == b); }
};

}  // namespace EventManagement
