#include "core/service/install.h"

#include "common/error.h"
#include "common/trace.h"
#include "core/service/service_error.h"
#include "fs/uri/uri_components.h"
#include "network/network_settings.h"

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
    std::vector<ServiceStartStep> steps;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        steps = Steps();
    }
    for (ServiceStartStep step : steps) {
        try {
            step();
        } catch (...) {
            Common::Trace::LogError(Common::Trace::kError, CurrentFailure(kSiteStep, ServiceErrorCode::kServerRun));
        }
    }
}

void ApplyNetworkSettings()
{
    Network::ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, false);
    Network::SetBspDefaultPort(config.ServerTCPPort);
    Network::SetSSLHandshakeTimeout(config.SSLHandshakeTimeoutMs);
}

}  // namespace Core
