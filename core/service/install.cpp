#include "core/service/install.h"

#include "binding/request.h"
#include "common/error.h"
#include "common/trace.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/server_dispatcher.h"
#include "core/dispatch/session_event_bridge.h"
#include "core/service/server_dispatcher_base.h"
#include "core/service/service_error.h"
#include "fs/uri/uri_components.h"
#include "network/network_settings.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <vector>

namespace Core {

namespace {

const uint64_t kSiteStep = 0x00B9010100000010ull;

std::mutex g_lock;
bool g_installed = false;

std::vector<ServiceStartStep>& Steps()
{
    static std::vector<ServiceStartStep>* steps = new std::vector<ServiceStartStep>;
    return *steps;
}

std::vector<ServiceStartStep>& StopSteps()
{
    static std::vector<ServiceStartStep>* steps = new std::vector<ServiceStartStep>;
    return *steps;
}

void RunSteps(std::vector<ServiceStartStep>& list)
{
    std::vector<ServiceStartStep> steps;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        steps = list;
    }
    for (ServiceStartStep step : steps) {
        try {
            step();
        } catch (...) {
            Common::Trace::LogError(Common::Trace::kError, CurrentFailure(kSiteStep, ServiceErrorCode::kServerRun));
        }
    }
}

}  // namespace

void Install()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_installed)
            return;
        g_installed = true;
    }
    AddServiceStartStep(&ApplyNetworkSettings);
    // A module that brought a dispatcher of its own (a test module) keeps it.
    InstallServerDispatcherFactory(&ServerDispatcher::Make);
    // Calls made while a request runs carry that request's start-up parameters.
    Binding::SetOperationalContextHook(&ReadCurrentContextParameters);
    // Session events of the record store end with the client's session of the request
    // that made them.
    DB::SetOperationalContextBridge(boost::make_shared<SessionEventBridge>());
}

void AddServiceStartStep(ServiceStartStep step)
{
    if (!step)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    Steps().push_back(step);
}

void RunServiceStartSteps()
{
    RunSteps(Steps());
}

void AddServiceStopStep(ServiceStartStep step)
{
    if (!step)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    StopSteps().push_back(step);
}

void RunServiceStopSteps()
{
    RunSteps(StopSteps());
}

void ApplyNetworkSettings()
{
    Network::ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, false);
    Network::SetBspDefaultPort(config.ServerTCPPort);
    Network::SetSSLHandshakeTimeout(config.SSLHandshakeTimeoutMs);
}

}  // namespace Core
