#pragma once
// Binding::ServiceBrowser: one computer, named by a host name or address, with the
// credentials and client certificates to use there. It answers which of the three service
// kinds (33, 34, 35) the computer runs and what it calls itself, and makes connected access
// points to a service: over the local pipe when the computer is this one, else over the
// network through the agent connector (binding/agent_connector.h). The binder
// (binding/binder.h) makes browsers; StartConnect connects on a thread of its own
// (binding/connect_operation.h).
//
// The computer is found and opened in the network computer browser
// (connectivity/computer_browser.h); without one, or when it does not know the computer,
// GetAvailableServices fails with 0xAD0002 and GetAccessPoint with 0xAD0003 (text 547),
// except that a browser whose host is this computer connects over the local pipe even
// without a network browser.
//
// Whether the host is this computer is settled once, at the first operation that needs it
// (ResolveLocal): a local host becomes "localhost". A copy of a browser carries what was
// settled.
//
// Attempts on one computer are serialised by its guard (GetComputerGuard), shared by every
// browser and agent connector of the process that reaches the same computer, however it was
// named: the key is the name the system's name lookup gives for the host's first address.
//
// Every operation returns its error; none throws. Operations may run on several threads.
#include "binding/access_point.h"
#include "binding/agent_connector.h"
#include "common/error.h"
#include "common/sync.h"
#include "connectivity/browse_target.h"
#include "connectivity/computer_browser.h"
#include "connectivity/computer_identifier.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Binding {

class ServiceBrowser {
public:
    // The name the computer reports for itself; 0xAD0018 when it is not found.
    virtual Common::Error GetComputerName(std::u16string& name) = 0;
    // The kinds of the services the computer offers (33, 35, 34 in that order); the list is
    // cleared first. 0xAD0002 when the computer is not found, not opened or refuses the
    // credentials.
    virtual Common::Error GetAvailableServices(std::vector<uint32_t>& kinds) = 0;
    // A connected access point to the service of the kind: `accessPoint` holds it (what it
    // held is deleted) and the status handler, when given, is told of it
    // (OnConnectComplete); on failure `accessPoint` is left as it was. The status handler
    // is not owned and must outlive the access point.
    virtual Common::Error GetAccessPoint(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                         std::unique_ptr<AccessPoint>& accessPoint) = 0;
    // GetAccessPoint on a thread of its own, on a copy of this browser; the access point
    // goes to `result` and the status handler is told of it, a failure is dropped. Both
    // must live until the connect has ended (at the latest when the process exits).
    // 0xAD0003 (text 548) when no thread could be started.
    virtual Common::Error StartConnect(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                       std::unique_ptr<AccessPoint>* result) = 0;
    virtual ~ServiceBrowser() = default;
};

class ServiceBrowserImpl : public ServiceBrowser {
public:
    // `browser` may be null.
    ServiceBrowserImpl(const boost::shared_ptr<Connectivity::ComputerBrowser>& browser, const BrowseTarget& target);
    ServiceBrowserImpl(const ServiceBrowserImpl& other);
    ServiceBrowserImpl& operator=(const ServiceBrowserImpl&) = delete;

    Common::Error GetComputerName(std::u16string& name) override;
    Common::Error GetAvailableServices(std::vector<uint32_t>& kinds) override;
    Common::Error GetAccessPoint(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                 std::unique_ptr<AccessPoint>& accessPoint) override;
    Common::Error StartConnect(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                               std::unique_ptr<AccessPoint>* result) override;

    // Settles whether the host is this computer (once; a failure of the check leaves it
    // remote).
    void ResolveLocal();

    // The host as given, or "localhost" once found local.
    std::string Host() const;
    uint32_t Port() const { return m_port; }
    // The host (UTF-8 decoded), with ":" and the port in decimal when the port is not 0.
    const std::u16string& Name() const { return m_name; }
    bool IsLocal() const;

private:
    Common::Error FindComputer(std::unique_ptr<Connectivity::ComputerIdentifier>& computer) const;
    Common::Error ConnectPipe(uint32_t kind, const std::u16string& user, const std::u16string& password,
                              const Connectivity::ConnectionInfo& info, std::unique_ptr<Connector>& connector) const;
    boost::shared_ptr<Network::SSLCredentials> ClientObject(uint32_t kind) const;

    const boost::shared_ptr<Connectivity::ComputerBrowser> m_browser;
    std::string m_host;
    const std::u16string m_user;
    const std::u16string m_password;
    const uint32_t m_port;
    const std::map<uint32_t, boost::shared_ptr<Network::SSLCredentials>> m_clientObjects;
    const std::u16string m_name;
    uint8_t m_local = 0;
    // Guards the local check: m_host, m_local and m_resolved.
    mutable Common::CriticalSection m_lock;
    uint8_t m_resolved = 0;
};

// The key of a computer's guard: the host's first address (the port set when not 0) as the
// system's name lookup gives it (a name, else the numeric form); the host itself when it
// resolves to nothing.
std::u16string GetComputerGuardKey(const std::string& host, uint32_t port);
// The guard of the computer under the key: the live one when there is one, else a new one.
// The key's entry goes when the last reference to its guard does.
boost::shared_ptr<ComputerGuard> GetComputerGuard(const std::u16string& key);
// Whether the guards table has an entry under the key (for tests).
bool HasComputerGuardEntry(const std::u16string& key);

// The computer's version of the service of the kind (its table only; no traffic). 0xAD0003
// (text 548) with the cause 0x30431 (text 1440) when the computer does not offer it at a
// version both sides speak.
Common::Error CheckServiceAvailable(uint32_t kind, Connectivity::ComputerIdentifier& computer, uint16_t& version);

}  // namespace Binding
