#pragma once
// Expiration events bound to the session of the calling thread's operational context.
//
// The operational contexts belong to the service host, a higher layer; it installs the
// bridge below at start-up. Until then no thread has a context, and CreateSessionEvent
// answers none.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace DB {

// What runs, at most once, when its event fires. Owned by the event.
class ExpirationAction {
public:
    virtual ~ExpirationAction();
    virtual void Invoke() = 0;
};

// A registered event. Cancel drops the registration, so that the event never fires;
// destroying the event does the same.
class ExpirationEvent {
public:
    virtual ~ExpirationEvent();
    virtual void Cancel() = 0;
};

// Receives the session status from an operational context; 0 tells that the session ended.
class SessionHandler {
public:
    static constexpr uint32_t kSessionEnded = 0;
    virtual ~SessionHandler();
    virtual void OnSessionStatus(uint32_t status) = 0;
};

// The bridge to the operational contexts of the service host.
class OperationalContextBridge {
public:
    virtual ~OperationalContextBridge();
    // Registers the handler with the calling thread's operational context and gives the
    // registration's number; false when the thread has no context. A failure to register is
    // thrown as Common::Error.
    virtual bool Register(SessionHandler& handler, uint64_t& registration) = 0;
    // Ends a registration. When it returns, the handler is not being called (unless it is
    // called from within the handler's own call) and will not be called again.
    virtual void Unregister(uint64_t registration) noexcept = 0;
};

// Installs the bridge (null: none) and returns the one installed before.
boost::shared_ptr<OperationalContextBridge> SetOperationalContextBridge(
    const boost::shared_ptr<OperationalContextBridge>& bridge);

// An event whose action runs once when the session of the context it was created in ends.
class SessionEvent : public ExpirationEvent, private SessionHandler {
public:
    SessionEvent(std::unique_ptr<ExpirationAction> action, boost::shared_ptr<OperationalContextBridge> bridge);
    ~SessionEvent() override;
    SessionEvent(const SessionEvent&) = delete;
    SessionEvent& operator=(const SessionEvent&) = delete;

    // Registers with the calling thread's context; false when it has none.
    bool Bind();
    void Cancel() override;

private:
    void OnSessionStatus(uint32_t status) override;

    struct State;
    std::unique_ptr<State> m_state;
};

// An event bound to the calling thread's operational context, or none when the thread has
// none (the action is then destroyed). A failure to register is thrown.
std::unique_ptr<ExpirationEvent> CreateSessionEvent(std::unique_ptr<ExpirationAction> action);

}  // namespace DB
