#pragma once
// The events of one Type that a served agent's event manager (component 132) delivers to a
// subscriber in the test process, through the event manager's proxy over a local access
// point (CreateLocalAccessPoint(35, ...)), and the backup-plan events among them by their
// context. Every wait is bounded. Tests only.
#include "binding/access_point.h"
#include "binding/local_access_point.h"
#include "common/error.h"
#include "common/text.h"
#include "events/event.h"
#include "events/event_handler.h"
#include "events/event_manager_proxy.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace EndToEnd {

class EventWatch : public EventManagement::EventHandler {
public:
    explicit EventWatch(uint32_t type) : m_type(type)
    {
        std::unique_ptr<Binding::AccessPoint> point;
        subscribed = Binding::CreateLocalAccessPoint(35, nullptr, point);
        if (subscribed.IsFailure())
            return;
        m_proxy.reset(new EventManagement::EventManager_ProxyImpl(
            boost::shared_ptr<Binding::AccessPoint>(std::move(point))));
        subscribed = m_proxy->Subscribe(type, *this);
    }
    ~EventWatch() override
    {
        if (m_proxy)
            m_proxy->Unsubscribe(m_type, *this);
    }
    Common::Error Handle(const EventManagement::EventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(*event);
        m_changed.notify_all();
        return Common::Error();
    }
    // The events seen once `done` holds for them (at most 30 s), else those seen then.
    std::vector<EventManagement::Event> WaitFor(
        const std::function<bool(const std::vector<EventManagement::Event>&)>& done)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return done(m_seen); });
        return m_seen;
    }
    // Hands an event to the host's event manager.
    Common::Error Dispatch(const EventManagement::EventPtr& event) { return m_proxy->Dispatch(event); }

    Common::Error subscribed;

private:
    uint32_t m_type;
    std::unique_ptr<EventManagement::EventManager_ProxyImpl> m_proxy;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<EventManagement::Event> m_seen;
};

// The (SubType, policy, instance) of a backup-plan event, from its context.
struct PlanEvent {
    uint32_t subType;
    std::u16string policy, instance;
    bool operator==(const PlanEvent& o) const
    {
        return subType == o.subType && policy == o.policy && instance == o.instance;
    }
};
inline std::ostream& operator<<(std::ostream& out, const PlanEvent& e)
{
    return out << "(6," << e.subType << ") " << Common::WideToUtf8(e.policy) << " on "
               << Common::WideToUtf8(e.instance);
}

// The backup-plan events (Type 6) among the events, in order.
inline std::vector<PlanEvent> PlanEvents(const std::vector<EventManagement::Event>& events)
{
    std::vector<PlanEvent> plans;
    for (const EventManagement::Event& e : events) {
        if (e.Type != 6)
            continue;
        auto policy = e.Context.find("PolicyID"), instance = e.Context.find("InstanceID");
        plans.push_back({e.SubType, policy == e.Context.end() ? u"" : policy->second,
                         instance == e.Context.end() ? u"" : instance->second});
    }
    return plans;
}

}  // namespace EndToEnd
