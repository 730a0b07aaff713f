#pragma once
// Test support: an event sender that keeps what it is given instead of dispatching it, so
// that a component's tests can read the events it raised without an event manager. Sent
// events carry their extra entries merged as the real sender merges them; events sent inside
// Begin/Commit are kept like the others (the real sender's async dispatch does not hold them)
// and the transaction calls are counted.
#include "events/event_sender.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace EventsTesting {

class RecordingEventSender : public EventManagement::EventSender {
public:
    void Send(const EventManagement::Event& event, const Serialization::ParametersMap& extra) override
    {
        EventManagement::Event copy = event;
        for (const auto& entry : extra)
            copy.Context.insert(entry);
        std::function<void(const EventManagement::Event&)> watch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failure.IsFailure())
                throw m_failure;
            m_events.push_back(copy);
            watch = m_watch;
        }
        if (watch)
            watch(copy);
    }
    void Begin() override { Count(m_begins); }
    void Commit() override { Count(m_commits); }
    void Rollback() override { Count(m_rollbacks); }

    // What every later Send throws (success: none).
    void FailWith(const Common::Error& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = error;
    }
    // Called with each event kept, on the sender's thread and outside the recorder's lock, so
    // that a test can look at its component's state at the moment the event was raised.
    void Watch(std::function<void(const EventManagement::Event&)> watch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watch = std::move(watch);
    }
    std::vector<EventManagement::Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t Begins() const { return Read(m_begins); }
    size_t Commits() const { return Read(m_commits); }
    size_t Rollbacks() const { return Read(m_rollbacks); }

private:
    void Count(size_t& counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
    }
    size_t Read(const size_t& counter) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return counter;
    }

    mutable std::mutex m_mutex;
    std::vector<EventManagement::Event> m_events;
    Common::Error m_failure;
    std::function<void(const EventManagement::Event&)> m_watch;
    size_t m_begins = 0;
    size_t m_commits = 0;
    size_t m_rollbacks = 0;
};

}  // namespace EventsTesting
