#include "serialization/db/session_event.h"

#include "common/error.h"
#include "common/trace.h"
#include "serialization/db/transactable.h"

#include <mutex>

namespace DB {

Transactable::~Transactable() = default;
ExpirationAction::~ExpirationAction() = default;
ExpirationEvent::~ExpirationEvent() = default;
SessionHandler::~SessionHandler() = default;
OperationalContextBridge::~OperationalContextBridge() = default;

namespace {

std::mutex g_bridgeLock;
boost::shared_ptr<OperationalContextBridge> g_bridge;

boost::shared_ptr<OperationalContextBridge> CurrentBridge()
{
    std::lock_guard<std::mutex> guard(g_bridgeLock);
    return g_bridge;
}

}  // namespace

boost::shared_ptr<OperationalContextBridge> SetOperationalContextBridge(
    const boost::shared_ptr<OperationalContextBridge>& bridge)
{
    std::lock_guard<std::mutex> guard(g_bridgeLock);
    boost::shared_ptr<OperationalContextBridge> previous = g_bridge;
    g_bridge = bridge;
    return previous;
}

struct SessionEvent::State {
    std::mutex lock;
    std::unique_ptr<ExpirationAction> action;
    boost::shared_ptr<OperationalContextBridge> bridge;
    uint64_t registration = 0;
    bool registered = false;
};

SessionEvent::SessionEvent(std::unique_ptr<ExpirationAction> action, boost::shared_ptr<OperationalContextBridge> bridge)
    : m_state(new State)
{
    m_state->action = std::move(action);
    m_state->bridge = std::move(bridge);
}

SessionEvent::~SessionEvent() { Cancel(); }

bool SessionEvent::Bind()
{
    if (!m_state->bridge)
        return false;
    uint64_t registration = 0;
    if (!m_state->bridge->Register(*this, registration))
        return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->registration = registration;
    m_state->registered = true;
    return true;
}

void SessionEvent::Cancel()
{
    boost::shared_ptr<OperationalContextBridge> bridge;
    uint64_t registration = 0;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->registered)
            return;
        m_state->registered = false;
        bridge = m_state->bridge;
        registration = m_state->registration;
    }
    // Outside the lock: a notification under way may be waiting for it.
    bridge->Unregister(registration);
}

void SessionEvent::OnSessionStatus(uint32_t status)
{
    if (status != kSessionEnded)
        return;
    std::unique_ptr<ExpirationAction> action;
    boost::shared_ptr<OperationalContextBridge> bridge;
    uint64_t registration = 0;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->registered)
            return;
        m_state->registered = false;
        action = std::move(m_state->action);
        bridge = m_state->bridge;
        registration = m_state->registration;
    }
    // From here on only what was taken out is used: the event may be destroyed meanwhile.
    bridge->Unregister(registration);
    if (!action)
        return;
    try {
        action->Invoke();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    } catch (...) {
        Common::Trace::LogMessageA(Common::Trace::kError, 0, 0, "an expiration action failed");
    }
}

std::unique_ptr<ExpirationEvent> CreateSessionEvent(std::unique_ptr<ExpirationAction> action)
{
    boost::shared_ptr<OperationalContextBridge> bridge = CurrentBridge();
    if (!bridge)
        return std::unique_ptr<ExpirationEvent>();
    std::unique_ptr<SessionEvent> event(new SessionEvent(std::move(action), bridge));
    if (!event->Bind())
        return std::unique_ptr<ExpirationEvent>();
    return std::unique_ptr<ExpirationEvent>(std::move(event));
}

}  // namespace DB
