#include "common/machine_control.h"

#include "platform/machine_power.h"

#include <mutex>

namespace Common {

namespace {

const uint32_t kErrorMachineLocked = 1271;

std::mutex g_lock;
MachinePowerHook g_hook;

uint32_t DefaultHook(MachinePowerAction action, bool force)
{
    return Platform::RequestMachinePower(
        action == MachinePowerAction::kRestart ? Platform::PowerAction::kRestart : Platform::PowerAction::kShutdown,
        force);
}

uint32_t Request(MachinePowerAction action, bool force)
{
    MachinePowerHook hook;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_hook;
    }
    if (!hook)
        hook = &DefaultHook;
    uint32_t err = hook(action, force);
    if (err == kErrorMachineLocked && !force)
        err = hook(action, true);
    return err;
}

}  // namespace

MachinePowerHook SetMachinePowerHook(const MachinePowerHook& hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    MachinePowerHook previous = g_hook;
    g_hook = hook;
    return previous;
}

uint32_t RestartMachine(bool force) { return Request(MachinePowerAction::kRestart, force); }

uint32_t ShutdownMachine(bool force) { return Request(MachinePowerAction::kShutdown, force); }

Error CancelNetworkConnections() { return Error::NoError(); }

}  // namespace Common
