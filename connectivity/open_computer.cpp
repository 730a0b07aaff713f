#include "connectivity/open_computer.h"

#include "fs/file_system.h"
#include "network/ssl/client_auth.h"

#include "common/installed_hook.h"

namespace Connectivity {

namespace {

// Left undestroyed: browsers may still be made by threads that outlive static destruction.
Common::InstalledHook<ComputerBrowserFactory>& Factory()
{
    static auto* factory = new Common::InstalledHook<ComputerBrowserFactory>;
    return *factory;
}

}  // namespace

ComputerBrowserFactory SetComputerBrowserFactory(const ComputerBrowserFactory& factory)
{
    return Factory().Exchange(factory);
}

namespace {

boost::shared_ptr<ComputerBrowser> Make(const Network::ComputerBrowserConfig* settings)
{
    ComputerBrowserFactory factory = Factory().Get();
    return factory ? factory(settings) : boost::shared_ptr<ComputerBrowser>();
}

}  // namespace

boost::shared_ptr<ComputerBrowser> CreateComputerBrowser() { return Make(nullptr); }

boost::shared_ptr<ComputerBrowser> CreateComputerBrowser(const Network::ComputerBrowserConfig& settings)
{
    return Make(&settings);
}

bool OpenComputerWithPassword(const Binding::BrowseTarget& target, const OpenComputerSource& source,
                              std::unique_ptr<ComputerIdentifier>& computer)
{
    boost::shared_ptr<ComputerBrowser> made;
    ComputerBrowser* browser = source.browser;
    if (!browser) {
        made = CreateComputerBrowser();
        browser = made.get();
    }
    if (!browser || target.port > 0xFFFF)
        return false;

    std::vector<Network::SocketAddress> addresses;
    if (!Network::ResolveAddress(addresses, target.host, static_cast<uint16_t>(target.port)))
        return false;
    std::unique_ptr<ComputerIdentifier> found = browser->FindComputerByAddresses(addresses);
    if (!found)
        return false;
    std::unique_ptr<i_dir> opened = browser->OpenComputer(*found);
    if (!opened)
        return false;
    FileControlPassword credentials{kFileControlPassword, target.user.c_str(), target.password.c_str(), 0};
    if (opened->Control(&credentials).IsFailure() || opened->HasError())
        return false;
    if (!source.triples.empty()) {
        if (!found->AreServicesAvailable(source.triples))
            return false;
        if (!found->Probe(source.triples, Network::GetDefaultClientAuthHandler(), nullptr))
            return false;
    }
    computer = std::move(found);
    return true;
}

std::unique_ptr<ComputerIdentifier> OpenComputer(const Binding::BrowseTarget& target, const OpenComputerSource& source)
{
    std::unique_ptr<ComputerIdentifier> computer;
    if (!OpenComputerWithPassword(target, source, computer))
        return nullptr;
    return computer;
}

}  // namespace Connectivity
