// The component plugin of the tests that need the agent's own components beside the
// outside components' test servers (the task manager running a recorded file-backup or
// conversion call), installed as libHullBundleEx.so beside a copy of the agent's module: it
// appends the scripted archive, disk, file-backup and migration managers
// (tests/outside_components/scripted_component.h); the agent's redirect manager stays. It
// also appends the in-process location manager (154), as the host's other add-on would
// register it, so that the agent's policy appliers find their destinations.
// Tests only.
#include "binding/component_model_provider.h"
#include "tests/harness/resident_plugin.h"
#include "tests/outside_components/scripted_component.h"

#include <cstdint>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT uint32_t ComponentGetPluginVersion() { return 1; }

PLUGIN_EXPORT intptr_t ComponentInitializePlugin(void* argument)
{
    EndToEnd::KeepPluginResident(reinterpret_cast<void*>(&ComponentInitializePlugin));
    auto& list = *static_cast<Core::ComponentList*>(argument);
    OutsideComponents::AppendScriptedComponents(list);
    Core::ComponentListEntry locations;
    locations.component.reset(new OutsideComponents::ScriptedLocationComponent);
    list.push_back(std::move(locations));
    return 1;
}
