#include "binding/binder.h"

#include "common/sync.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/computer_browser.h"
#include "connectivity/service_kind.h"

namespace Binding {

namespace {

// Built once each under their own start-up locks, kept until the process ends.
Common::RecursiveLock g_configLock;
Common::RecursiveLock g_browserLock;

Network::ComputerBrowserConfig BuildConfig()
{
    Network::ComputerBrowserConfig config;
    try {
        Network::LoadNetworkSettings(config, true);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    uint32_t kind = 0;
    if (Connectivity::GetServiceKind(kind).IsSuccess() && kind == Connectivity::kManagementServerKind) {
        config.options.ClientCertificateAuthentication = 2;
        config.options.ClientCertificateAuthenticationSet = true;
    }
    return config;
}

}  // namespace

BrowseTarget SplitHostPort(const BrowseTarget& target)
{
    BrowseTarget adjusted = target;
    const size_t colon = target.host.find(':');
    if (colon == std::string::npos || colon + 1 == target.host.size())
        return adjusted;
    uint64_t port = 0;
    if (Common::ParseNumber(port, target.host.substr(colon + 1)) && port != 0) {
        adjusted.host = target.host.substr(0, colon);
        adjusted.port = static_cast<uint32_t>(port);
    }
    return adjusted;
}

const Network::ComputerBrowserConfig& GetComputerBrowserConfig()
{
    static Network::ComputerBrowserConfig* config = nullptr;
    Common::RecursiveLockGuard g(g_configLock);
    if (!config)
        config = new Network::ComputerBrowserConfig(BuildConfig());
    return *config;
}

boost::shared_ptr<Connectivity::ComputerBrowser> GetSharedComputerBrowser()
{
    static boost::shared_ptr<Connectivity::ComputerBrowser>* browser = nullptr;
    Common::RecursiveLockGuard g(g_browserLock);
    if (!browser) {
        // No browser yet is not kept: a factory installed later still gives one.
        boost::shared_ptr<Connectivity::ComputerBrowser> made =
            Connectivity::CreateComputerBrowser(GetComputerBrowserConfig());
        if (!made)
            return made;
        browser = new boost::shared_ptr<Connectivity::ComputerBrowser>(made);
    }
    return *browser;
}

void Binder::DoBind(Common::Error& result, const BrowseTarget& target, std::unique_ptr<ServiceBrowser>& browser)
{
    const BrowseTarget adjusted = SplitHostPort(target);
    browser.reset(new ServiceBrowserImpl(GetSharedComputerBrowser(), adjusted));
    result = Common::Error();
}

void BinderImpl::Bind(Common::Error& result, const BrowseTarget& target, std::unique_ptr<ServiceBrowser>& browser)
{
    DoBind(result, target, browser);
}

void CreateBinder(std::unique_ptr<Binder>& binder) { binder.reset(new BinderImpl); }

}  // namespace Binding
