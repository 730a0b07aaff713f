#include "module/start_component_server.h"

#include "binding/argument_processor.h"
#include "binding/callback_dispatcher.h"
#include "binding/external_logger.h"
#include "binding/routine.h"
#include "binding/service_host_settings.h"
#include "binding/worker_token_hooks.h"
#include "core/dispatch/subst_token.h"
#include "core/progress/progresses.h"
#include "module/qrv_component_model_provider.h"

#include <atomic>

const char kServicePipeName[] = "add_qrv_pipe";
const char kLocalServicePipeName[] = "local_add_qrv_pipe";
const char kErrorPipeName[] = "add_qrv_error_pipe";

namespace Core {

namespace {
std::atomic<ErrorHandlerFactory> g_logHandlerFactory{&CreateErrorHandler};
}  // namespace

ErrorHandlerFactory SetLogHandlerFactory(ErrorHandlerFactory factory) { return g_logHandlerFactory.exchange(factory); }
ErrorHandlerFactory GetLogHandlerFactory() { return g_logHandlerFactory.load(); }

}  // namespace Core

void AddCallbackStubs(Core::Dispatcher& dispatcher)
{
    dispatcher.RegisterComponent(std::unique_ptr<Core::ComponentStub>(new Core::ProgressesComponentStub));
}

void StartComponentServer(int32_t argc, const char* const* argv, Core::StartNotification* notification,
                          const std::string& bundleName, std::unique_ptr<Core::ServiceHost>& host,
                          std::unique_ptr<Core::ComponentModelProvider>& provider, bool runAsService)
{
    Binding::Detail::SetRoutineCreatedHook(&Core::ApplySubstitutionTokenOnce);
    Binding::Detail::SetRoutineRunHook(&Core::ApplyRoutineSubstitutionToken);
    Core::SetCreateWorkerTokenHook(&Core::CreateSubstituteLogonSession);
    Core::SetReleaseWorkerTokenHook(&Core::ReleaseSubstituteLogonSession);
    // Before any call job exists: the dispatcher takes its stubs when it is first used.
    Core::SetCallbackStubsHook(&AddCallbackStubs);

    // The program's name is never an option.
    const char* const* options = argv && argc > 0 ? argv + 1 : nullptr;
    Core::ServiceHostSettings settings;
    settings.bundleName = bundleName;
    settings.pipeName = kServicePipeName;
    settings.localPipeName = kLocalServicePipeName;
    settings.errorPipeName = kErrorPipeName;
    settings.arguments.reset(new Core::ArgumentProcessorImpl(argc - 1, options));
    settings.notification = notification;
    settings.errorHandlerFactory = Core::GetLogHandlerFactory();
    settings.runAsService = runAsService;
    // Each slot is written only once its new object is complete.
    std::unique_ptr<Core::ServiceHost> newHost(new Core::ServiceHost(settings));
    host = std::move(newHost);
    std::unique_ptr<Core::ComponentModelProvider> newProvider(new QRVComponentModelProvider);
    provider = std::move(newProvider);
}
