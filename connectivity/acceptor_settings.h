#pragma once
// Settings of the acceptor's answering of incoming callers, under HKLM
// "SOFTWARE\Vornite\Connectivity", read when the acceptor starts. A missing value, or one
// of another type, gives the default; values out of range are taken at the nearest bound.
#include "connectivity/logon_throttle.h"

#include <cstddef>
#include <cstdint>

namespace Connectivity {

// "AcceptorCallerLimit": callers in their connect exchange at once (default 64, 1 to
// 4096). A new caller beyond it closes the one that has kept the acceptor waiting longest.
size_t AcceptorCallerLimit();
// "AcceptorConnectTimeout": seconds a caller has, from its connection, to finish its
// connect exchange, its logon included (default 10, 1 to 86400).
uint32_t AcceptorConnectTimeoutMs();

// The logon throttle's:
//   "LogonFailureLimit"     refused logons of one account or one source (default 5, 1 to
//                           1000),
//   "LogonFailureWindow"    within these seconds (default 60, 1 to 86400),
//   "LogonFailureDelay"     make each further attempt wait these seconds more (default 2,
//                           0 to 3600),
//   "LogonFailureMaxDelay"  up to these seconds (default 30, 0 to 3600).
LogonThrottleSettings ReadLogonThrottleSettings();

}  // namespace Connectivity
