#include "core/dispatch/session_event_bridge.h"

namespace Core {

// What the context's session subscription calls: the end of the client's session.
class SessionEventBridge::Entry : public ConversationStatusHandler {
public:
    Entry(const boost::weak_ptr<SessionEventBridge>& bridge, DB::SessionHandler& handler, uint64_t number)
        : m_bridge(bridge), m_handler(handler), m_number(number)
    {
    }

    void OnConversationError(Common::Error& result) override
    {
        result = Common::Error();
        if (boost::shared_ptr<SessionEventBridge> bridge = m_bridge.lock())
            bridge->Deliver(m_number);
    }
    void OnSessionClosed() override {}

    void Notify() { m_handler.OnSessionStatus(DB::SessionHandler::kSessionEnded); }

    boost::shared_ptr<SessionNotifyHolder> m_holder;

private:
    boost::weak_ptr<SessionEventBridge> m_bridge;
    DB::SessionHandler& m_handler;
    const uint64_t m_number;
};

bool SessionEventBridge::Register(DB::SessionHandler& handler, uint64_t& registration)
{
    OperationalContext* context = GetOperationalContextAccessor().GetOperationalContext();
    if (!context)
        return false;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        number = m_next++;
    }
    boost::shared_ptr<Entry> entry(new Entry(weak_from_this(), handler, number));
    {
        // Entered first, so that a session that ends at once is not missed.
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.emplace(number, entry);
    }
    Common::Error result;
    boost::shared_ptr<SessionNotifyHolder> holder;
    context->RegisterStatusHandler(result, entry.get(), holder);
    if (result.IsFailure()) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.erase(number);
        throw result;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_entries.count(number))
            entry->m_holder = holder;
    }
    registration = number;
    return true;
}

boost::shared_ptr<SessionEventBridge::Entry> SessionEventBridge::Find(uint64_t registration, bool remove)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_entries.find(registration);
    if (it == m_entries.end())
        return boost::shared_ptr<Entry>();
    boost::shared_ptr<Entry> entry = it->second;
    if (remove)
        m_entries.erase(it);
    return entry;
}

void SessionEventBridge::Unregister(uint64_t registration) noexcept
{
    boost::shared_ptr<Entry> entry = Find(registration, true);
    if (!entry)
        return;
    // Ending the subscription waits, outside our lock, for a delivery in progress.
    boost::shared_ptr<SessionNotifyHolder> holder;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        holder.swap(entry->m_holder);
    }
    holder.reset();
}

void SessionEventBridge::Deliver(uint64_t registration)
{
    // The copy keeps the entry alive while its handler runs, also when the handler
    // unregisters itself.
    if (boost::shared_ptr<Entry> entry = Find(registration, false))
        entry->Notify();
}

size_t SessionEventBridge::Count()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries.size();
}

}  // namespace Core
