#pragma once
// MachineManagement::QRVServiceControl: the add-on that the module hands its host. Its
// interface registry answers Common::DynamicCaster and, once LoadAddons has registered it,
// MachineManagement::ServiceControl.
//
// Start builds the service host and the component-model provider through the component-
// server start-up it was made with ("-mode" "console" for the console form, no options
// for the service form, bundle name "QRV Bundle"), runs the server and returns when the
// service has ended; failures are logged, never thrown. A Start while another runs is
// refused and logged. For its run the trace goes to the system log, and in the console form
// to standard error as well. Stop asks the running service object to stop (nothing yet
// when none is built) and interrupts every blocked socket; the host repeats it once the
// start has been notified.
#include "binding/component_model_provider.h"
#include "binding/start_notification.h"
#include "core/service/addon.h"
#include "core/service/service_control.h"
#include "core/service/service_host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace MachineManagement {

// The component-server start-up: builds the service host and the provider from the
// arguments (the first is the program's name and is not an option), replacing those in
// the slots; failures are thrown.
typedef void (*ComponentServerStart)(int32_t argc, const char* const* argv, Core::StartNotification* notification,
                                     const std::string& bundleName, std::unique_ptr<Core::ServiceHost>& host,
                                     std::unique_ptr<Core::ComponentModelProvider>& provider, bool runAsService);

extern const char kBundleName[];  // "QRV Bundle"

class QRVServiceControl : public ServiceControl, public Core::AddonImpl {
public:
    explicit QRVServiceControl(ComponentServerStart start);
    // Stops what runs, then destroys the service host and the provider.
    ~QRVServiceControl() override;

    std::string GetName() const override { return "QRVServiceAddon"; }
    uint32_t GetVersion() const override { return 1; }

    void Start(int32_t console, Core::StartNotification* notification) override;
    void Stop() override;

private:
    void Run(int32_t console, Core::StartNotification* notification);

    ComponentServerStart m_start;
    std::atomic<bool> m_running{false};
    // Guards the two slots against Stop while Start fills them.
    std::mutex m_lock;
    std::unique_ptr<Core::ServiceHost> m_host;
    std::unique_ptr<Core::ComponentModelProvider> m_provider;
};

}  // namespace MachineManagement
