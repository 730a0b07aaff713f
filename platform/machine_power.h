#pragma once
// Restarting and shutting down the machine: a request to the init system.
#include <cstdint>
#include <string>

namespace Platform {

enum class PowerAction { kRestart, kShutdown };

// Asks systemd to restart or power off the machine ("systemctl reboot" or "poweroff",
// started with posix_spawn; with force, inhibitor locks are ignored) and waits for the
// request to be taken. When the environment variable AGENT_MACHINE_POWER_LOG names a file,
// nothing is asked: one line ("restart force=0") is appended to that file instead, so
// that tests of the whole agent can see the request without restarting the machine.
uint32_t RequestMachinePower(PowerAction action, bool force);

// The text of an action in that line: "restart" or "shutdown".
const char* PowerActionName(PowerAction action);

}  // namespace Platform
