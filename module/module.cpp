// The agent's module (libagent.so): its static start-up and its one export, LoadAddons.
//
// Loading the module loads the message catalogue from the resource bundle appended to
// this file and checks it. LoadAddons then installs what each subsystem hooks into the
// layers below it, and hands the host the service-control add-on.
#include "common/error.h"
#include "common/module_startup.h"
#include "common/text.h"
#include "common/trace.h"
#include "core/service/addon.h"
#include "core/service/install.h"
#include "core/service/qrv_service_control.h"
#include "core/service/service_error.h"
#include "core/zul/dispatcher_context_source.h"
#include "files/install.h"
#include "logs/install.h"
#include "machine/install.h"
#include "module/start_component_server.h"
#include "platform/file.h"
#include "policy/appliers/built_in_appliers.h"
#include "policy/component/install.h"
#include "security/install.h"

#include <memory>
#include <string>

namespace {

// Runs while the loader maps the module, before the host sees any export.
const Common::Error g_startup = Common::ModuleStartup::Run();

// Each subsystem that installs hooks or start steps, in ascending order; a later
// subsystem adds its line here.
void InstallSubsystems()
{
    Core::Install();
    SecurityManagement::Install();
    ZUL::Install();
    LogViewManagement::Install();
    FileManagement::Install();
    MachineManagement::Install();
    // Before any component starts: a stored policy that carries a backup source can only be
    // read once its class has a factory.
    PolicyManagement::Install();
    // The policy logic takes its built-in appliers when the policy manager starts.
    PolicyManagement::SetBuiltInAppliersFactory(&PolicyManagement::MakeBuiltInAppliers);
}

const uint64_t kSiteEntry = 0x00B9010100000030ull;

}  // namespace

extern "C" void LoadAddons(Core::AddonRegistry* registry)
{
    Common::Error failure = Common::ModuleStartup::Failure();
    if (failure.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kDebug, failure);
        std::string text = Common::WideToUtf8(Common::ErrorLongText(failure)) + "\n";
        size_t done;
        Platform::WriteFile(2, text.data(), text.size(), done);
        return;
    }
    if (!registry)
        return;
    // Nothing may be thrown into a host that does not know our types.
    try {
        InstallSubsystems();
        std::unique_ptr<MachineManagement::QRVServiceControl> addon(
            new MachineManagement::QRVServiceControl(&StartComponentServer));
        addon->Register<MachineManagement::ServiceControl>(addon.get());
        registry->Register(std::move(addon));
    } catch (...) {
        Common::Trace::LogError(Common::Trace::kError,
                                Core::CurrentFailure(kSiteEntry, Core::ServiceErrorCode::kServerRun));
    }
}
