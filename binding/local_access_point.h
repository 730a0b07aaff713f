#pragma once
// The access point to a service of this computer, without a service browser: a pipe
// connector without credentials (it presents the calling thread's identity, elevated where
// it can be) on the name "localhost", connected at once.
#include "binding/access_point.h"
#include "common/error.h"
#include "connectivity/connection.h"

#include <cstdint>
#include <memory>

namespace Binding {

// The kind's protocol version, never above 2.
Common::Error GetServiceVersion(uint32_t kind, uint16_t& version);

// The connection information a client's connector gives its connections: no token, no
// host, access flags 1, no TLS, version bytes 0, and the client flag set when the calling
// thread's token is an administrator's (its error is returned).
Common::Error GetCallerConnectionInfo(Connectivity::ConnectionInfo& info);

// Makes the access point of the kind over the connector and connects it; then
// `accessPoint` holds it (what it held is deleted) and the status handler, when given, is
// told of it. Throws Common::Error when it cannot connect, leaving `accessPoint` as it was.
void ConnectAccessPoint(uint32_t kind, std::unique_ptr<Connector> connector, AccessPoint::StatusHandler* statusHandler,
                        std::unique_ptr<AccessPoint>& accessPoint);

// On success `accessPoint` holds the connected access point (what it held is deleted) and
// the status handler, when given, is told of it; on failure it is left as it was.
Common::Error CreateLocalAccessPoint(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                     std::unique_ptr<AccessPoint>& accessPoint);

}  // namespace Binding
