// An add-on module for the tests of the applier add-ons, built in several kinds (one
// definition each):
//   APPLIER_ADDON_VM     an applier for (6, 1): virtual-machine policies on type-1 instances
//   APPLIER_ADDON_FILE   an applier for (2, 1), a pair the built-in file applier serves
//   APPLIER_ADDON_PLAIN  an add-on that offers no applier
// Each applier appends its steps to the file that AGENT_TEST_EVENT_LOG names:
//   "applier K T components" when it is given a component manager,
//   "applier K T apply POLICY INSTANCE" for each plan it is handed (GUIDs as text).
#include "common/guid.h"
#include "core/service/addon.h"
#include "core/service/testing/event_log.h"
#include "policy/logic/policy_applier.h"

#include <memory>
#include <string>

namespace {

#if defined(APPLIER_ADDON_VM)
constexpr uint32_t kKind = 6;
#else
constexpr uint32_t kKind = 2;
#endif
constexpr uint32_t kType = 1;

std::string Prefix() { return "applier " + std::to_string(kKind) + " " + std::to_string(kType); }

class TestApplier : public PolicyManagement::PolicyApplier {
public:
    uint32_t GetSourceKind() override { return kKind; }
    uint32_t GetInstanceType() override { return kType; }
    void SetComponents(ComponentManagement::ComponentManager* manager) override
    {
        if (manager)
            CoreTesting::RecordEvent(Prefix() + " components");
    }
    Common::Error Apply(const PolicyManagement::Policy& policy, const Common::GUID& instanceId) override
    {
        CoreTesting::RecordEvent(Prefix() + " apply " + Common::GuidToString(policy.ID) + " " +
                                 Common::GuidToString(instanceId));
        return Common::Error();
    }
};

class ApplierAddon : public Core::AddonImpl {
public:
    ApplierAddon()
    {
#if !defined(APPLIER_ADDON_PLAIN)
        Register<PolicyManagement::PolicyApplier>(&m_applier);
#endif
    }
    std::string GetName() const override { return "test applier"; }
    uint32_t GetVersion() const override { return 1; }

private:
    TestApplier m_applier;
};

}  // namespace

extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
    registry->Register(std::unique_ptr<Core::Addon>(new ApplierAddon));
}
