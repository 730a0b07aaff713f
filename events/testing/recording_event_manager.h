#pragma once
// Test support: an event manager that delivers nothing. It keeps each dispatched event and
// the handler subscribed for each Type, so that a test can read what a component raised and
// hand the component's own handlers the events it wants them to see; queues do nothing.
// Tests only.
#include "events/event_manager.h"

#include <map>
#include <mutex>
#include <vector>

namespace EventsTesting {

class RecordingEventManager : public virtual EventManagement::EventManager {
public:
    Common::Error Subscribe(uint32_t type, EventManagement::EventHandler& handler) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        handlers[type] = &handler;
        return Common::Error();
    }
    Common::Error Unsubscribe(uint32_t type, EventManagement::EventHandler&) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        handlers.erase(type);
        return Common::Error();
    }
    Common::Error Dispatch(const EventManagement::EventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dispatched.push_back(event);
        return Common::Error();
    }
    Common::Error CreateQueue(uint32_t, uint32_t&) override { return Common::Error(); }
    Common::Error DestroyQueue(uint32_t) override { return Common::Error(); }
    Common::Error ConsumeQueue(uint32_t, EventManagement::EventHandler&) override { return Common::Error(); }
    Common::Error AbsorbQueue(uint32_t, EventManagement::EventList&) override { return Common::Error(); }
    Common::Error CancelQueueAbsorbing(uint32_t) override { return Common::Error(); }

    std::vector<EventManagement::EventPtr> Dispatched()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return dispatched;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dispatched.clear();
    }

    // The handler of each Type, and every event dispatched, in order.
    std::map<uint32_t, EventManagement::EventHandler*> handlers;
    std::vector<EventManagement::EventPtr> dispatched;

private:
    std::mutex m_lock;
};

}  // namespace EventsTesting
