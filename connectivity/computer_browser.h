#pragma once
// What the connection layer needs of the network computer browser: finding a computer by
// name or by its addresses, and opening it (its directory object, which takes the
// credentials to use there through the "SPWD" control request of fs/file_system.h and
// then holds the error of that request).
//
// The browser is built by the file manager's network browsing, which installs its factory
// at start-up (SetComputerBrowserFactory). Until then there is none: finding a computer
// fails. The factory is asked either for the process's browser, on the agent's own network
// settings, or for a browser of its own on settings the caller made (the binder's, whose
// client half may differ).
#include "connectivity/computer_identifier.h"
#include "fs/i_dir.h"
#include "network/network_settings.h"
#include "network/socket_address.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Connectivity {

class ComputerBrowser {
public:
    virtual ~ComputerBrowser() = default;
    // The first computer that answers at the host (its port set when not 0), or null.
    virtual std::unique_ptr<ComputerIdentifier> FindComputer(const std::string& host, uint32_t port) = 0;
    // The same for resolved addresses.
    virtual std::unique_ptr<ComputerIdentifier> FindComputerByAddresses(
        const std::vector<Network::SocketAddress>& addresses) = 0;
    // The browser's directory object of the computer, or null.
    virtual std::unique_ptr<i_dir> OpenComputer(const ComputerIdentifier& computer) = 0;
};

// Null settings: the process's browser. Else a new browser on those settings.
typedef boost::function<boost::shared_ptr<ComputerBrowser>(const Network::ComputerBrowserConfig* settings)>
    ComputerBrowserFactory;

// Installs the factory (an empty one removes it) and returns the one installed before.
ComputerBrowserFactory SetComputerBrowserFactory(const ComputerBrowserFactory& factory);
// The process's browser from the installed factory; null when none is installed or it
// made none.
boost::shared_ptr<ComputerBrowser> CreateComputerBrowser();
// A new browser on the settings; null as above.
boost::shared_ptr<ComputerBrowser> CreateComputerBrowser(const Network::ComputerBrowserConfig& settings);

}  // namespace Connectivity
