// The add-on module of the binder's end-to-end test: it exports InitializeBindingLib beside
// LoadAddons, as a module that calls components does, and its service add-on asks the
// agent's machine manager (145) for the machine's identifier through the binder that the
// agent handed it, over the agent's own local pipe. What happens goes to the file that
// AGENT_TEST_EVENT_LOG names. Tests only.
#include "binding/access_point.h"
#include "binding/binder.h"
#include "binding/method_descriptor.h"
#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/text.h"
#include "connectivity/service_kind.h"
#include "core/service/addon.h"
#include "core/service/service_addons.h"
#include "core/service/testing/event_log.h"
#include "tests/harness/resident_plugin.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Handed by InitializeBindingLib to the add-on that the next LoadAddons makes.
boost::shared_ptr<Binding::Binder> g_handed;

class Caller : public Core::ServiceAddOnLifeCycle {
public:
    explicit Caller(const boost::shared_ptr<Binding::Binder>& binder) : m_binder(binder) {}

    Common::Error Start() override
    {
        m_thread = std::thread([this] { Run(); });
        return Common::Error();
    }
    Common::Error Stop() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return Common::Error();
    }

private:
    // The service listens only once its add-ons have started: asked until it answers
    // (bounded).
    void Run()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Common::Error last;
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            Common::GUID id;
            last = AskMachineId(id);
            if (last.IsSuccess()) {
                CoreTesting::RecordEvent("machine id " + Common::GuidToString(id));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        CoreTesting::RecordEvent("no answer: " + Common::WideToUtf8(Common::ErrorLongText(last)));
    }

    Common::Error AskMachineId(Common::GUID& id)
    {
        Binding::BrowseTarget target;
        target.host = "localhost";
        Common::Error e;
        std::unique_ptr<Binding::ServiceBrowser> browser;
        m_binder->Bind(e, target, browser);
        if (e.IsFailure() || !browser)
            return e;
        std::unique_ptr<Binding::AccessPoint> point;
        e = browser->GetAccessPoint(Connectivity::kAgentServiceKind, nullptr, point);
        if (e.IsFailure() || !point)
            return e;
        Binding::Detail::MethodDescriptor d(145, 1, "MachineManager", "GetMachineID", 3, 1);
        Binding::Detail::SubmitRequest(e, *point, Binding::Detail::MakeRequest<Common::GUID&>(d, {id, "id", 2}));
        return e;
    }

    boost::shared_ptr<Binding::Binder> m_binder;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CallingAddon : public Core::AddonImpl, public Core::ServiceAddOn {
public:
    explicit CallingAddon(const boost::shared_ptr<Binding::Binder>& binder) : m_binder(binder)
    {
        Register<Core::ServiceAddOn>(this);
    }
    std::string GetName() const override { return "binder caller"; }
    uint32_t GetVersion() const override { return 1; }
    boost::shared_ptr<Core::ServiceAddOnLifeCycle> CreateLifeCycle(ComponentManagement::ComponentManager&) override
    {
        return boost::make_shared<Caller>(m_binder);
    }

private:
    boost::shared_ptr<Binding::Binder> m_binder;
};

}  // namespace

extern "C" void InitializeBindingLib(const boost::shared_ptr<Binding::Binder>& binder) { g_handed = binder; }

extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
    // The errors it hands out may outlive the loader's reference.
    EndToEnd::KeepPluginResident(reinterpret_cast<void*>(&LoadAddons));
    CoreTesting::RecordEvent(g_handed ? "LoadAddons: a binder" : "LoadAddons: no binder");
    if (!g_handed)
        return;
    registry->Register(std::unique_ptr<Core::Addon>(new CallingAddon(g_handed)));
    g_handed.reset();
}
