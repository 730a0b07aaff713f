#pragma once
// EventManagement::EventSenderImpl: the event sender over the event manager of the process,
// sending through the manager operation `Send` (the asynchronous Dispatch). It holds a plain
// reference to the manager, which lives as long as the component manager, or none when the
// component manager had no event manager: then every operation throws code 1 "Cannot get
// event manager.". No state besides the reference; usable from any thread.
#include "events/event_manager_impl.h"
#include "events/event_sender.h"

namespace EventManagement {

extern const char kTextNoEventManager[];  // "Cannot get event manager."
[[noreturn]] void ThrowNoEventManager();

template <Common::Error (EventManagerImpl::*SendOperation)(const EventPtr&)>
class EventSenderImpl : public EventSender {
public:
    explicit EventSenderImpl(EventManagerImpl* manager) : m_manager(manager) {}

    void Send(const Event& event, const Serialization::ParametersMap& extra) override
    {
        EventPtr copy(new Event(event));
        // insert keeps a name already there: the event's own value wins.
        copy->Context.insert(extra.begin(), extra.end());
        Common::Error sent = (Manager().*SendOperation)(copy);
        if (sent.IsFailure())
            throw sent;
    }
    void Begin() override { Manager().Begin(); }
    void Commit() override { Manager().Commit(); }
    void Rollback() override { Manager().Rollback(); }

private:
    EventManagerImpl& Manager() const
    {
        if (!m_manager)
            ThrowNoEventManager();
        return *m_manager;
    }

    EventManagerImpl* m_manager;
};

}  // namespace EventManagement
