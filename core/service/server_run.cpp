#include "core/service/server_run.h"

#include "common/thread.h"
#include "common/trace.h"
#include "core/service/service.h"
#include "core/service/service_error.h"

#include <boost/bind/bind.hpp>


namespace Core {

namespace {

enum : uint64_t {
    kSiteServerRun = 0x00B9010100000001ull,
    kSiteStartServices = 0x00B9010100000002ull,
    kSiteNetworkStart = 0x00B9010100000003ull,
    kSiteStandardException = 0x00B9010100000004ull,
};

// A step of the start or the stop that failed while the service goes on: a warning, whether
// or not the host asked for "-verbose", since an operator needs it most when nobody did.
void LogFailedStep(const char* text)
{
    Common::Trace::LogMessageA(Common::Trace::kWarning, kServiceHostSource, 0, text);
}

// The line, then the error's own text (as it stands, not cut to bytes).
void LogFailedStep(const char* text, const Common::Error& error)
{
    LogFailedStep(text);
    Common::Trace::LogMessage(Common::Trace::kWarning, kServiceHostSource, 0, error.Text());
}

Common::Error ServerRunFailure(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ServiceErrorCode::kServerRun, ServiceErrorCode::kTextServerRun);
}

void StartLogging(ServiceHost& host)
{
    if (host.ErrorPipeName().empty() || !host.LogHandlerFactory())
        return;
    host.Logging() = StartLoggingServer(host.ErrorPipeName());
    if (!host.Logging())
        return;
    host.LogHandler().reset();
    host.LogHandlerFactory()(host.LogHandler(), host.Components());
    host.Logging()->AddSink(host.LogHandler().get());
    Common::Error result = host.Logging()->Start();
    if (result.IsFailure())
        LogFailedStep("Error during logging server starting.", result);
}

void StartNetwork(ServiceHost& host)
{
    if (host.PipeName().empty() || !host.Dispatcher())
        return;
    try {
        host.Dispatcher()->StartServer();
    } catch (const Common::Error& e) {
        LogFailedStep("Error during network server initialization.");
        Common::Error failure = Common::Error::FromCatalogue(kSiteNetworkStart, ServiceErrorCode::kNetworkServerStart,
                                                             ServiceErrorCode::kTextNetworkServerStart);
        throw failure.SetCause(e);
    }
}

void StopNetwork(ServiceHost& host)
{
    if (!host.PipeName().empty() && host.Dispatcher()) {
        try {
            host.Dispatcher()->StopServer();
            host.Dispatcher()->StopWorkers();
        } catch (const Common::Error& e) {
            LogFailedStep("Error during network server stopping.", e);
        }
    }
    host.Dispatcher().reset();
}

void StopLogging(ServiceHost& host)
{
    if (!host.Logging())
        return;
    Common::Error result = host.Logging()->Stop();
    if (result.IsFailure())
        LogFailedStep("Error during logging server stopping.", result);
    host.Logging().reset();
}

void FailServices(ServiceHost& host, const Common::Error& failure)
{
    Common::Trace::LogError(Common::Trace::kError, failure);
    host.FailStart();
}

}  // namespace

void StartServices(ServiceHost& host)
{
    // Any failure ends here: the notification and the started event must follow, or a stop
    // would wait for them for ever.
    try {
        ComponentManager* components = host.Components();
        if (components) {
            components->InitializeComponents();
            LoadServiceAddons(host.AddOns(), *components);
            components->PostInitializeComponents();
        }
        StartLogging(host);
        StartNetwork(host);
    } catch (...) {
        FailServices(host, ServerRunFailure(kSiteStartServices)
                               .SetCause(CurrentFailure(kSiteStandardException, ServiceErrorCode::kServerRun)));
    }
    if (StartNotification* notification = host.Notification())
        notification->Notify(1);
    host.StartedEvent().Set();
}

void ServerRun(ServiceHost& host, Common::Error& result, ComponentModelProvider& provider)
{
    result = Common::Error::NoError();
    host.StopFlag().exchange(0);
    std::unique_ptr<Common::Thread> serviceThread;
    bool servicesStarted = false;
    try {
        host.Dispatcher() = CreateServerDispatcher(host.PipeName(), host.LocalPipeName());
        serviceThread.reset(new Common::Thread(boost::function<void()>(boost::bind(&ServiceBody, boost::ref(host)))));
        std::unique_ptr<ComponentList> list;
        try {
            provider.GetComponents(list);
            if (list)
                host.RegisterComponents(*list);
        } catch (...) {
            // The services start with the components registered so far.
            list.reset();
            servicesStarted = true;
            StartServices(host);
            throw;
        }
        list.reset();
        servicesStarted = true;
        StartServices(host);
        serviceThread->Wait();
        serviceThread.reset();
    } catch (...) {
        result = ServerRunFailure(kSiteServerRun)
                     .SetCause(CurrentFailure(kSiteStandardException, ServiceErrorCode::kServerRun));
    }
    if (result.IsSuccess())
        return;
    Common::Trace::LogError(Common::Trace::kError, result);
    // The service thread uses the host: it must be gone before the host's owner may destroy
    // it, so it is stopped and waited for rather than left running.
    if (serviceThread) {
        host.FailStart();
        if (!servicesStarted)
            host.StartedEvent().Set();
        serviceThread->TimedWait(Common::kInfinite);
    }
}

void ServiceBody(ServiceHost& host)
{
    const ArgumentProcessor* arguments = host.Arguments();
    if (!arguments)
        return;
    bool verbose = host.IsVerbose();
    std::unique_ptr<BaseSvc::BaseService> object;
    if (arguments->GetArgument("-mode") != "console")
        object.reset(new Service<BaseSvc::NTBaseService>(host.Name(), verbose, &host, &ServerStop));
    else
        object.reset(new Service<BaseSvc::ConsoleBaseService>(host.Name(), verbose, &host, &ServerStop,
                                                              host.RunAsService()));
    BaseSvc::BaseService* service = host.SetServiceObject(std::move(object));
    Common::Error ignored;
    service->Run(ignored, 0, nullptr);
    ServerStop(host);
}

void ServerStop(ServiceHost& host)
{
    int32_t running = 0;
    if (!host.StopFlag().compare_exchange_strong(running, 1))
        return;
    host.StartedEvent().Wait();
    try {
        StopNetwork(host);
        StopLogging(host);
        StopServiceAddons(host.AddOns());
        if (ComponentManager* components = host.Components())
            components->DeinitializeComponents(true);
        host.DestroyComponentManager();
    } catch (const Common::Error& e) {
        LogFailedStep("Error during server stopping.", e);
    }
}

}  // namespace Core
