// An add-on module for tests, built in several kinds (one definition each):
//   TEST_ADDON_A, TEST_ADDON_B  a service add-on named "A" or "B" whose life cycle records
//                               "<name> start" and "<name> stop"
//   TEST_ADDON_PLAIN            an add-on that offers no service add-on
//   TEST_ADDON_EMPTY            exports LoadAddons and registers nothing
//   TEST_ADDON_NO_ENTRY         exports no LoadAddons
//   TEST_ADDON_BINDING          exports InitializeBindingLib too and registers the plain
//                               add-on "binding"; it records what it is handed and when
//                               the binder goes against its own end and its module's
#include "core/service/addon.h"
#include "core/service/service_addons.h"
#include "core/service/testing/event_log.h"

#if defined(TEST_ADDON_BINDING)
#include "binding/binder.h"

#include <boost/weak_ptr.hpp>
#endif

#include <boost/make_shared.hpp>

#include <memory>
#include <string>

namespace {

#if defined(TEST_ADDON_A)
const char kName[] = "A";
#elif defined(TEST_ADDON_B)
const char kName[] = "B";
#elif defined(TEST_ADDON_BINDING)
const char kName[] = "binding";
#else
const char kName[] = "plain";
#endif

#if defined(TEST_ADDON_BINDING)
// Watched, never held: the module's loader owns the binder.
boost::weak_ptr<Binding::Binder> g_binder;

const char* BinderState() { return g_binder.expired() ? "no binder" : "the binder"; }

// Ends when the module is unloaded.
struct UnloadWatch {
    ~UnloadWatch() { CoreTesting::RecordEvent(std::string("unload: ") + BinderState()); }
} g_unloadWatch;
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
#if defined(TEST_ADDON_BINDING)
    ~TestAddon() override { CoreTesting::RecordEvent(std::string("add-on ends: ") + BinderState()); }
#endif
    std::string GetName() const override { return kName; }
    uint32_t GetVersion() const override { return 1; }
    boost::shared_ptr<Core::ServiceAddOnLifeCycle> CreateLifeCycle(ComponentManagement::ComponentManager&) override
    {
        return boost::make_shared<LifeCycle>();
    }
};

}  // namespace

#if defined(TEST_ADDON_BINDING)
extern "C" void InitializeBindingLib(const boost::shared_ptr<Binding::Binder>& binder)
{
    g_binder = binder;
    // The binder is the service's, ready for use: a browser of this computer.
    Binding::BrowseTarget target;
    target.host = "localhost";
    Common::Error result;
    std::unique_ptr<Binding::ServiceBrowser> browser;
    if (binder)
        binder->Bind(result, target, browser);
    CoreTesting::RecordEvent(std::string("InitializeBindingLib: ") + BinderState() +
                             (result.IsSuccess() && browser ? ", a browser" : ", no browser"));
}
#endif

#if !defined(TEST_ADDON_NO_ENTRY)
extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
#if defined(TEST_ADDON_BINDING)
    CoreTesting::RecordEvent(std::string("LoadAddons: ") + BinderState());
#endif
#if !defined(TEST_ADDON_EMPTY)
    std::unique_ptr<TestAddon> addon(new TestAddon);
#if !defined(TEST_ADDON_PLAIN) && !defined(TEST_ADDON_BINDING)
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
