// An add-on module for tests, built in several kinds (one definition each):
//   TEST_ADDON_A, TEST_ADDON_B  a service add-on named "A" or "B" whose life cycle records
//                               "<name> start" and "<name> stop"
//   TEST_ADDON_PLAIN            an add-on that offers no service add-on
//   TEST_ADDON_EMPTY            exports LoadAddons and registers nothing
//   TEST_ADDON_NO_ENTRY         exports no LoadAddons
#include "core/service/addon.h"
#include "core/service/service_addons.h"
#include "core/service/testing/event_log.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <string>

namespace {

#if defined(TEST_ADDON_A)
const char kName[] = "A";
#elif defined(TEST_ADDON_B)
const char kName[] = "B";
#else
const char kName[] = "plain";
#endif

class LifeCycle : public Core::ServiceAddOnLifeCycle {
public:
    Common::Error Start() override
    {
        CoreTesting::RecordEvent(std::string(kName) + " start");
        return Common::Error();
    }
    Common::Error Stop() override
    {
        CoreTesting::RecordEvent(std::string(kName) + " stop");
        return Common::Error();
    }
};

class TestAddon : public Core::AddonImpl, public Core::ServiceAddOn {
public:
    std::string GetName() const override { return kName; }
    uint32_t GetVersion() const override { return 1; }
    boost::shared_ptr<Core::ServiceAddOnLifeCycle> CreateLifeCycle(ComponentManagement::ComponentManager&) override
    {
        return boost::make_shared<LifeCycle>();
    }
};

}  // namespace

#if !defined(TEST_ADDON_NO_ENTRY)
extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
#if !defined(TEST_ADDON_EMPTY)
    std::unique_ptr<TestAddon> addon(new TestAddon);
#if !defined(TEST_ADDON_PLAIN)
    addon->Register<Core::ServiceAddOn>(addon.get());
#endif
    registry->Register(std::move(addon));
#else
    (void)registry;
#endif
}
#else
extern "C" void SomethingElse() {}
#endif
