#pragma once
// StartComponentServer: builds what the service host needs before it can serve: it
// installs the process-wide hooks of the binding layer, reads the start-up options (the
// first argument is the program's name and never an option), fixes the names of the
// service's three pipes ("add_qrv_pipe", "local_add_qrv_pipe", "add_qrv_error_pipe",
// whatever the arguments say), and creates the service host and the component-model
// provider, each replacing (and destroying) the one in its slot. Nothing is caught: a
// failure leaves the slots as they were, or only the host slot filled.
#include "binding/component_model_provider.h"
#include "binding/routine.h"
#include "binding/service_host_settings.h"
#include "binding/start_notification.h"
#include "binding/worker_token_hooks.h"
#include "core/service/service_host.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Core {

// The maker of the logging server's sink that StartComponentServer hands the service host;
// none (and so no logging server) until a subsystem installs one. Returns the previous one.
ErrorHandlerFactory SetLogHandlerFactory(ErrorHandlerFactory factory);
ErrorHandlerFactory GetLogHandlerFactory();

}  // namespace Core

// The four hooks that StartComponentServer installs, in this order. Each is empty (and
// the code that reads its slot skips it) until the subsystem that provides it fills it
// before the service starts.
struct ComponentServerHooks {
    Binding::Detail::RoutineCreatedHook routineCreated = nullptr;
    Binding::Detail::RoutineRunHook routineRun = nullptr;
    Core::CreateWorkerTokenHook createWorkerToken = nullptr;
    Core::ReleaseWorkerTokenHook releaseWorkerToken = nullptr;
};
ComponentServerHooks& GetComponentServerHooks();

extern const char kServicePipeName[];       // "add_qrv_pipe"
extern const char kLocalServicePipeName[];  // "local_add_qrv_pipe"
extern const char kErrorPipeName[];         // "add_qrv_error_pipe"

void StartComponentServer(int32_t argc, const char* const* argv, Core::StartNotification* notification,
                          const std::string& bundleName, std::unique_ptr<Core::ServiceHost>& host,
                          std::unique_ptr<Core::ComponentModelProvider>& provider, bool runAsService);
