#pragma once
// Test support: an event sender that hands what it is given to another sender, which
// outlives it; for a component that owns the sender it is given (a sender factory) while
// the test keeps the one recording sender. Tests only.
#include "events/event_sender.h"

namespace EventsTesting {

class ForwardingEventSender : public EventManagement::EventSender {
public:
    explicit ForwardingEventSender(EventManagement::EventSender& target) : m_target(target) {}
    void Send(const EventManagement::Event& event, const Serialization::ParametersMap& extra) override
    {
        m_target.Send(event, extra);
    }
    void Begin() override { m_target.Begin(); }
    void Commit() override { m_target.Commit(); }
    void Rollback() override { m_target.Rollback(); }

private:
    EventManagement::EventSender& m_target;
};

}  // namespace EventsTesting
