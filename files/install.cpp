#include "files/install.h"

#include "common/trace.h"
#include "connectivity/computer_browser.h"
#include "files/network/computer_browser.h"
#include "network/network_settings.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <new>

namespace FileManagement {

namespace {

boost::shared_ptr<ComputerBrowser> MakeBrowser(const Network::ComputerBrowserConfig& settings)
{
    try {
        return boost::make_shared<ComputerBrowser>(settings);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::bad_alloc&) {
    }
    return boost::shared_ptr<ComputerBrowser>();
}

// Lives as long as the process: the browser's threads may still run at its end.
boost::shared_ptr<ComputerBrowser> ProcessBrowser()
{
    static std::mutex* lock = new std::mutex;
    static boost::shared_ptr<ComputerBrowser>* browser = new boost::shared_ptr<ComputerBrowser>;
    std::lock_guard<std::mutex> g(*lock);
    if (!*browser) {
        Network::ComputerBrowserConfig settings;
        try {
            Network::LoadNetworkSettings(settings, true);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
            return *browser;
        }
        *browser = MakeBrowser(settings);
    }
    return *browser;
}

boost::shared_ptr<Connectivity::ComputerBrowser> Browser(const Network::ComputerBrowserConfig* settings)
{
    if (settings)
        return MakeBrowser(*settings);
    return ProcessBrowser();
}

}  // namespace

void Install() { Connectivity::SetComputerBrowserFactory(&Browser); }

}  // namespace FileManagement
