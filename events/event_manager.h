#pragma once
// The event manager as other components and processes see it (component 132,
// "EventManager"): the interfaces it implements, the server stub that turns a method number
// into the routine of that method, and the request builders of its remote methods.
//
// Interfaces (every operation returns its Common::Error and does not throw):
//   EventSubscriber   Subscribe and Unsubscribe a handler for an event Type (0: all); local
//   EventDispatcher   Dispatch: hands an event over for asynchronous delivery    method 1
//   EventAccumulator  CreateQueue (type, out id)                                   method 2
//                     DestroyQueue (id), waking a caller waiting on the queue      method 3
//                     ConsumeQueue (id, handler); local
//                     AbsorbQueue (id, out events): waits for events, takes them   method 4
//                     CancelQueueAbsorbing (id): wakes a waiting AbsorbQueue       method 5
//   EventManager      all three
//
// Remote methods, interface versions 1 to 1, arguments by wire name and mode:
//   1 "Dispatch"              "event" (1): the shared-pointer form of events/event.h
//   2 "CreateQueue"           "type" (0), "result" (0): the queue's identifier
//   3 "DestroyQueue"          "id" (0)
//   4 "AbsorbQueue"           "id" (0), "result" (0): the list form of events/event.h
//   5 "CancelQueueAbsorbing"  "id" (0)
// An argument missing from a request keeps its starting value (0, a null event, an empty
// list). A reply holds the method's result as "result" and, on success only, the out
// argument, also named "result". A Dispatch whose event is missing or null is refused by
// the stub with code 1 "Dispatch of an empty event." and never reaches the manager. A
// method number outside 1 to 5 throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". The stub
// does not own the component, which outlives it.
#include "binding/component_info.h"
#include "binding/request.h"
#include "binding/routine.h"
#include "events/event.h"
#include "events/event_handler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace EventManagement {

class EventSubscriber {
public:
    virtual ~EventSubscriber() = default;
    virtual Common::Error Subscribe(uint32_t type, EventHandler& handler) = 0;
    virtual Common::Error Unsubscribe(uint32_t type, EventHandler& handler) = 0;
};

class EventDispatcher {
public:
    virtual ~EventDispatcher() = default;
    virtual Common::Error Dispatch(const EventPtr& event) = 0;
};

class EventAccumulator {
public:
    virtual ~EventAccumulator() = default;
    virtual Common::Error CreateQueue(uint32_t type, uint32_t& id) = 0;
    virtual Common::Error DestroyQueue(uint32_t id) = 0;
    virtual Common::Error ConsumeQueue(uint32_t id, EventHandler& handler) = 0;
    virtual Common::Error AbsorbQueue(uint32_t id, EventList& events) = 0;
    virtual Common::Error CancelQueueAbsorbing(uint32_t id) = 0;
};

class EventManager : public virtual EventSubscriber, public virtual EventDispatcher, public virtual EventAccumulator {
};

enum EventManagerMethod : uint32_t {
    kDispatch = 1,
    kCreateQueue = 2,
    kDestroyQueue = 3,
    kAbsorbQueue = 4,
    kCancelQueueAbsorbing = 5,
};

constexpr uint32_t kEventManagerId = 132;
extern const char kEventManagerName[];  // "EventManager"
// The result of a Dispatch call without an event.
extern const char kTextEmptyDispatch[];  // "Dispatch of an empty event."

// The stub of component 132: its information and its name.
class EventManagerComponentStub : public Core::ComponentStub {
public:
    EventManagerComponentStub();

    const Core::ComponentInfo& GetComponentInfo() override;
    // AbsorbQueue waits for events.
    bool MayBlock(uint32_t methodId) override { return methodId == kAbsorbQueue; }

    uint32_t ComponentId() const { return m_componentId; }
    const std::string& ComponentName() const { return m_componentName; }

private:
    uint32_t m_componentId;
    std::string m_componentName;
};

// The stub over an event manager.
class EventManagerComponentStubImpl : public EventManagerComponentStub {
public:
    explicit EventManagerComponentStubImpl(EventManager* component);

    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    // What the Dispatch routine calls: the manager's Dispatch for an event, the refusal
    // for none.
    Common::Error DispatchEvent(const EventPtr& event);

    EventManager* m_component;
};

// The requests of the remote methods, for a proxy to submit; a request that cannot be
// built is logged at level 1 and gives null. Out arguments are read back into the caller's
// variables, which must outlive the request.
std::unique_ptr<Binding::Request> MakeDispatchRequest(const EventPtr& event);
std::unique_ptr<Binding::Request> MakeCreateQueueRequest(uint32_t type, uint32_t& id);
std::unique_ptr<Binding::Request> MakeDestroyQueueRequest(uint32_t id);
std::unique_ptr<Binding::Request> MakeAbsorbQueueRequest(uint32_t id, EventList& events);
std::unique_ptr<Binding::Request> MakeCancelQueueAbsorbingRequest(uint32_t id);

}  // namespace EventManagement
