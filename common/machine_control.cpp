#include "common/machine_control.h"

#include "common/installed_hook.h"
#include "platform/machine_power.h"


namespace Common {

namespace {

const uint32_t kErrorMachineLocked = 1271;

InstalledHook<MachinePowerHook> g_hook;

uint32_t DefaultHook(MachinePowerAction action, bool force)
{
    return Platform::RequestMachinePower(
        action == MachinePowerAction::kRestart ? Platform::PowerAction::kRestart : Platform::PowerAction::kShutdown,
        force);
}

uint32_t Request(MachinePowerAction action, bool force)
{
    MachinePowerHook hook = g_hook.Get();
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
    return g_hook.Exchange(hook);
}

uint32_t RestartMachine(bool force) { return Request(MachinePowerAction::kRestart, force); }

uint32_t ShutdownMachine(bool force) { return Request(MachinePowerAction::kShutdown, force); }

Error CancelNetworkConnections() { return Error::NoError(); }

}  // namespace Common
