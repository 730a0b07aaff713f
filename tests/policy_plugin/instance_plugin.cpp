// The component plugin of the policy manager's end-to-end tests, installed as
// libHullBundleEx.so beside a copy of the agent's module: it takes the place of the
// module's instance manager (component 129) with one that knows the test instances
// (policy_test_ids.h) as type-1 instances and accepts every refresh but one of instance C.
// Tests only.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "core/records/instance.h"
#include "tests/harness/resident_plugin.h"
#include "tests/policy_plugin/policy_test_ids.h"

#include <algorithm>
#include <atomic>
#include <memory>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class TestInstanceManager : public InstanceManagement::InstanceManager, public ComponentManagement::Component {
public:
    TestInstanceManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<InstanceManagement::InstanceManager>(this);
    }
    uint32_t GetNumber() const override { return InstanceManagement::kInstanceManagerId; }
    std::string GetName() const override { return "InstanceManager"; }
    uint64_t GetInterfaceVersion() const override { return 5; }

    Common::Error GetList(const InstanceManagement::InstanceIdList& ids,
                          InstanceManagement::InstanceList& result) const override
    {
        for (const Common::GUID& id : ids) {
            if (id != PolicyEndToEnd::InstanceA() && id != PolicyEndToEnd::InstanceB() &&
                id != PolicyEndToEnd::InstanceC())
                continue;
            InstanceManagement::Instance instance;
            instance.ID = id;
            instance.Type = 1;
            result.push_back(instance);
        }
        return Common::Error();
    }
    Common::Error RefreshInstance(const Common::GUID& id) override
    {
        if (id == PolicyEndToEnd::InstanceC() && ++m_refreshesOfC == PolicyEndToEnd::kRefusedRefreshOfC)
            return Common::Error(0x0E00000000000002ull, PolicyEndToEnd::kRefusedRefreshCode, PolicyEndToEnd::kRefusedRefreshText);
        return Common::Error();
    }

private:
    std::atomic<unsigned> m_refreshesOfC{0};
};

}  // namespace

PLUGIN_EXPORT uint32_t ComponentGetPluginVersion() { return 1; }

PLUGIN_EXPORT intptr_t ComponentInitializePlugin(void* argument)
{
    EndToEnd::KeepPluginResident(reinterpret_cast<void*>(&ComponentInitializePlugin));
    Core::ComponentList& list = *static_cast<Core::ComponentList*>(argument);
    // The module's instance manager makes way: the first component of a number is the one
    // kept.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Core::ComponentListEntry& entry) {
                                  return entry.component &&
                                         entry.component->GetNumber() == InstanceManagement::kInstanceManagerId;
                              }),
               list.end());
    Core::ComponentListEntry entry;
    entry.component.reset(new TestInstanceManager);
    list.push_back(std::move(entry));
    return 1;
}
