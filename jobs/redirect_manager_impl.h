#pragma once
// The redirect manager, component 219 "RedirectManager": RemoteLaunch takes a recorded
// request (a Binding::RequestScript) and a target, connects to the target's service through
// an access point with the target's credentials and client certificate, runs the request
// there as a job of the target's job manager, forwards that job's events to the local event
// manager and answers when the remote job has ended.
//
// The launch, on the caller's thread:
//   - the access point's status handler is the security manager's (it checks the peer's
//     certificate against the pins of component 205) around one that remembers the last
//     error the access point reports;
//   - the call job that carries the request names itself to the target under the job-ID
//     property, so that its ID is the remote job's ID; the request also says "Business" as
//     its kind and carries the caller's task ID;
//   - the target's job events (Type 4) whose job is the remote job are copied, given the
//     caller's job ID (the job-ID property of the caller's context; the remote job's ID
//     for a caller that runs as no job) as their JobID and dispatched locally; a dispatch
//     that fails is logged at level 3. The target's event manager is asked with the remote
//     job's ID and the caller's job ID as properties. After the remote job has answered,
//     the launch waits at most kFinalEventWaitMs for the remote job's final status event,
//     so that the last events are not cut off, unless it came already or the target follows
//     no such job (a request of an infrastructural component); a wait that runs out is
//     logged at level 3;
//   - a cancel of the caller's operation, or the loss of its client, asks the target's job
//     manager to cancel the remote job; the target's refusal is the answer to the cancel
//     (after the loss of the client it is logged at level 3). A call-back of the
//     remote job is answered by the launcher's progress component (component 186) as for
//     every call job, so the caller's operation never pauses for it.
// The remote job may run without a time limit; a lost connection ends it through the
// access point.
//
// Errors: 0xDB0001 (text 714, "Manager" the missing one: "ComponentManager",
// "EventManager", "SecurityManager") thrown by Initialize and returned by a launch before
// it; 0xDB0002 (text 609) without an operational context; 0xDB0003 (text 695, "Parameter"
// "Script") without a recorded request; 0xDB0004 (text 811) over the launch's error.
#include "binding/access_point.h"
#include "binding/component.h"
#include "connectivity/browse_target.h"
#include "events/event_manager.h"
#include "jobs/redirect_manager.h"
#include "security/security_manager.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>

namespace RedirectManagement {

namespace ErrorCode {
enum : uint32_t {
    kNoManager = 0xDB0001,
    kNoOperationalContext = 0xDB0002,
    kBadParameter = 0xDB0003,
    kLaunchFailed = 0xDB0004,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kNoOperationalContext = 609,
    kBadParameter = 695,
    kNoManager = 714,
    kLaunchFailed = 811,
};
}  // namespace CatalogueText

// The request property under which the target's event manager learns the caller's job.
extern const char kCallerJobIdProperty[];  // "{567C35BC-AF7B-408c-8C39-158D65EE0478}"

constexpr uint32_t kFinalEventWaitMs = 5000;

// The access point to a target: `address` bound through the binder, the service `service`.
typedef boost::function<Common::Error(const Binding::BrowseTarget& address, uint32_t service,
                                      Binding::AccessPoint::StatusHandler* statusHandler,
                                      std::unique_ptr<Binding::AccessPoint>& accessPoint)>
    TargetConnector;

// Through Binding::CreateBinder and the service browser it makes.
Common::Error ConnectThroughBinder(const Binding::BrowseTarget& address, uint32_t service,
                                   Binding::AccessPoint::StatusHandler* statusHandler,
                                   std::unique_ptr<Binding::AccessPoint>& accessPoint);

// The access-point address of a target: the address in UTF-8, the credentials when present,
// and the client certificate (the first item with its key, the others as its chain) under
// the service number when the list holds an item. A certificate that does not parse throws.
Binding::BrowseTarget AddressOf(const Target& target);

class RedirectManagerImpl : public RedirectManager, public ComponentManagement::Component {
public:
    RedirectManagerImpl();
    // For tests: targets reached through `connect`.
    explicit RedirectManagerImpl(const TargetConnector& connect);

    // ComponentManagement::Component
    uint32_t GetNumber() const override { return kRedirectManagerId; }
    std::string GetName() const override { return kRedirectManagerName; }
    uint64_t GetInterfaceVersion() const override { return kRedirectManagerHighestVersion; }
    uint64_t GetSecondVersion() const override { return kRedirectManagerLowestVersion; }
    void Initialize(ComponentManagement::ComponentManager* manager) override;
    void Deinitialize() override;

    // RedirectManager
    Common::Error RemoteLaunch(const Target& target, const Core::ScriptPtr& script) override;

    class StatusHandler;
    class JobHandler;
    class JobEventHandler;

private:
    Common::Error Launch(const Target& target, std::unique_ptr<Binding::Request> request);

    TargetConnector m_connect;
    EventManagement::EventManager* m_events = nullptr;
    SecurityManagement::SecurityManager* m_security = nullptr;
};

}  // namespace RedirectManagement
