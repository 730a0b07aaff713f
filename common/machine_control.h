#pragma once
// Restarting and shutting down the machine, and the network connections of a logon.
//
// Requests go through a hook. The default hook asks the init system
// (Platform::RequestMachinePower); tests install a hook of their own, so that no test can
// restart the machine.
#include "common/error.h"

#include <boost/function.hpp>

#include <cstdint>

namespace Common {

enum class MachinePowerAction { kRestart, kShutdown };

// Answers a Win32 error number, 0 when the request was taken.
typedef boost::function<uint32_t(MachinePowerAction action, bool force)> MachinePowerHook;

// Installs the hook and returns the one before; an empty hook installs the default.
MachinePowerHook SetMachinePowerHook(const MachinePowerHook& hook);

// Ask the hook; when it answers ERROR_MACHINE_LOCKED (1271) the request is made once more
// with force.
uint32_t RestartMachine(bool force);
uint32_t ShutdownMachine(bool force);

// Network connections of the current logon session (mapped drives and the like) do not
// exist here: nothing is cancelled and the result is success.
Error CancelNetworkConnections();

}  // namespace Common
