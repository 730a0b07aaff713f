#pragma once
// Binding::Binder: where a client starts when it wants the services of a computer given by
// an address. Bind turns a browse target into a service browser (binding/service_browser.h)
// on the process's one network computer browser.
//
// The host may end in ":" and a port: "agent.example:9876" is host "agent.example", port
// 9876. The text after the first ":" is read by the common number parser (decimal, or
// hexadecimal when it ends in "h": "h:10h" is port 16); when it is not a number, or is 0,
// the host stays whole with the target's port, so "h:", "h:0" and IPv6 literals such as
// "::1" are not split.
//
// The network computer browser is made once per process, on first use, through the
// connection layer's factory (Connectivity::CreateComputerBrowser) from the agent's network
// settings, with one change: in a management-server module ("components_behavior" "ZDM")
// the client side always asks for certificate authentication ("CertificateAuthentication"
// 2). Elsewhere a client "CertificateAuthentication" that the settings leave unset counts
// as 2 for connections that log on to another machine, and as 0 for the rest
// (connectivity/encryption_negotiation.h); set to 0, no peer's certificate is checked.
// Until a factory is installed there is no browser; Bind still gives service browsers,
// which then reach only this computer (over its pipe).
#include "binding/service_browser.h"
#include "common/error.h"
#include "connectivity/browse_target.h"
#include "network/network_settings.h"

#include <memory>

namespace Binding {

class Binder {
public:
    // On success `browser` holds the new service browser (what it held is deleted).
    virtual void Bind(Common::Error& result, const BrowseTarget& target, std::unique_ptr<ServiceBrowser>& browser) = 0;
    virtual ~Binder() = default;

protected:
    // What Bind does unless a binder does otherwise.
    virtual void DoBind(Common::Error& result, const BrowseTarget& target, std::unique_ptr<ServiceBrowser>& browser);
};

class BinderImpl : public Binder {
public:
    void Bind(Common::Error& result, const BrowseTarget& target, std::unique_ptr<ServiceBrowser>& browser) override;
};

void CreateBinder(std::unique_ptr<Binder>& binder);

// The target with a port in its host split off, as Bind does it.
BrowseTarget SplitHostPort(const BrowseTarget& target);

// The settings of the process's network computer browser (built once).
const Network::ComputerBrowserConfig& GetComputerBrowserConfig();
// The process's network computer browser; null while no factory makes one.
boost::shared_ptr<Connectivity::ComputerBrowser> GetSharedComputerBrowser();

}  // namespace Binding
