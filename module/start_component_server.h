#pragma once
// StartComponentServer: builds what the service host needs before it can serve. It sets the
// process-wide hooks of the binding layer, in this order: the routine-creation and
// routine-run hooks (the substitution-token appliers of core/dispatch/subst_token.h), then
// the create- and release-worker-token hooks (the substitute logon sessions of the same
// file); it gives the callback dispatcher the progress component's stub; it reads the
// start-up options (the first argument is the program's name and never an option), fixes
// the names of the service's three pipes ("add_qrv_pipe", "local_add_qrv_pipe",
// "add_qrv_error_pipe", whatever the arguments say), and creates the service host and the
// component-model provider, each replacing (and destroying) the one in its slot. Nothing is
// caught: a failure leaves the slots as they were, or only the host slot filled.
#include "binding/callback_dispatcher.h"
#include "binding/component_model_provider.h"
#include "binding/service_host_settings.h"
#include "binding/start_notification.h"
#include "core/service/service_host.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Core {

// The maker of the logging server's error handler that StartComponentServer hands the
// service host: Core::CreateErrorHandler (the external logger) unless another was
// installed (a test module records what arrives). Returns the previous one.
ErrorHandlerFactory SetLogHandlerFactory(ErrorHandlerFactory factory);
ErrorHandlerFactory GetLogHandlerFactory();

}  // namespace Core

extern const char kServicePipeName[];       // "add_qrv_pipe"
extern const char kLocalServicePipeName[];  // "local_add_qrv_pipe"
extern const char kErrorPipeName[];         // "add_qrv_error_pipe"

// The stubs of the callback dispatcher: the progress component's (186).
void AddCallbackStubs(Core::Dispatcher& dispatcher);

void StartComponentServer(int32_t argc, const char* const* argv, Core::StartNotification* notification,
                          const std::string& bundleName, std::unique_ptr<Core::ServiceHost>& host,
                          std::unique_ptr<Core::ComponentModelProvider>& provider, bool runAsService);
