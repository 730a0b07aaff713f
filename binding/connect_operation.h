#pragma once
// Connect operations: connecting work that runs on a pool thread of its own, so that a
// service browser can connect without blocking its caller (ServiceBrowser::StartConnect).
// The thread runs the operation and then deletes it.
//
// Every started operation is recorded in a process-wide registry until it has ended; when
// the process exits (or the module is unloaded) the registry waits for every operation
// still running. That wait is bounded by the operations themselves: a remote connect ends
// within the remote connector's time limit ("ConnectTimeout", connectivity/
// connector_settings.h) and the access point's wait for the version report.
//
// The remote connect operation asks its copy of the service browser for an access point,
// which goes to the caller's result slot; the status handler is told of it by the browser
// (OnConnectComplete). A failure is dropped: the caller hears of it only through OnError of
// the access point's connection, if it got that far.
#include "binding/access_point.h"
#include "binding/service_browser.h"
#include "common/error.h"

#include <cstdint>
#include <memory>

namespace Binding {

class ConnectOperation {
public:
    ConnectOperation() = default;
    ConnectOperation(const ConnectOperation&) = delete;
    ConnectOperation& operator=(const ConnectOperation&) = delete;
    // The result is not looked at.
    virtual Common::Error Run() = 0;
    // Removes the operation's record from the registry (unless the process is exiting).
    virtual ~ConnectOperation();
};

class RemoteConnectOperation : public ConnectOperation {
public:
    // The status handler and the result slot are not owned; either may be null.
    RemoteConnectOperation(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                           std::unique_ptr<AccessPoint>* result, const ServiceBrowserImpl& browser);
    Common::Error Run() override;

private:
    const uint32_t m_kind;
    AccessPoint::StatusHandler* const m_statusHandler;
    std::unique_ptr<AccessPoint>* const m_result;
    ServiceBrowserImpl m_browser;
};

// Takes the operation and runs it on a new pool thread, under the calling thread's
// identity. 0xAD0003 (text 548, the thread's failure as the cause) when no thread could be
// started; the operation is deleted then.
void StartConnectOperation(Common::Error& result, std::unique_ptr<ConnectOperation> operation);

// A remote connect operation on a copy of `browser`.
void CreateRemoteConnectOperation(std::unique_ptr<ConnectOperation>& operation, const ServiceBrowserImpl& browser,
                                  uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                  std::unique_ptr<AccessPoint>* result);

// Waits up to `milliseconds` until no operation is running; true when none is (tests).
bool WaitForConnectOperations(uint32_t milliseconds);

}  // namespace Binding
