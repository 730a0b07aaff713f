#pragma once
// Access points to services for components that build client proxies of other components:
// to a service of this computer by its kind, or through a binder to the agent service of
// another computer.
//
// No error is thrown: a failure gives an empty access point, logs 0xAD0003 at level 1 with
// the failure as its cause and, when the caller gives an output, hands it the underlying
// error (the no-error result on success).
#include "binding/access_point.h"
#include "connectivity/browse_target.h"
#include "common/error.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>

namespace ZUL {

typedef std::shared_ptr<Binding::AccessPoint> SharedAccessPoint;

// The service kinds.
constexpr uint32_t kStorageServerService = 34;
constexpr uint32_t kAgentService = 35;

// Connects to the service of a kind on this computer, handing it the status handler (the
// connection argument); Binding::CreateLocalAccessPoint is the usual one.
typedef boost::function<Common::Error(uint32_t kind, Binding::AccessPoint::StatusHandler* statusHandler,
                                      std::unique_ptr<Binding::AccessPoint>& accessPoint)>
    LocalConnector;

SharedAccessPoint ConnectToLocalService(const LocalConnector& connector, uint32_t kind,
                                        Binding::AccessPoint::StatusHandler* statusHandler,
                                        Common::Error* error = nullptr);
// This computer's agent service (kind 35), through Binding::CreateLocalAccessPoint.
SharedAccessPoint ConnectToLocalAgent(Binding::AccessPoint::StatusHandler* statusHandler,
                                      Common::Error* error = nullptr);
// This computer's storage server (kind 34); a failure is only logged.
SharedAccessPoint ConnectToLocalStorageServer(Binding::AccessPoint::StatusHandler* statusHandler);
// The agent service (kind 35) of the target computer, through a new binder
// (Binding::CreateBinder) and its service browser.
SharedAccessPoint ConnectToRemoteAgent(const Binding::BrowseTarget& target,
                                       Binding::AccessPoint::StatusHandler* statusHandler,
                                       Common::Error* error = nullptr);

}  // namespace ZUL
