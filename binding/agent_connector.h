#pragma once
// Binding::AgentConnector: reaches a service of a computer over the network, through the
// computer connector of the connection layer (connectivity/computer_connector.h), with its
// connect-time negotiation, authentication and certificate check. Each Connect opens one
// stream (a channel of the computer's session) and wraps it as a connection.
//
// A connect, on the caller's thread:
//   - asks for the service by kind: 33, 34 and 35 at versions 1 to 2; any other kind gives
//     0xAD0004;
//   - registers the credentials provider for the thread while it runs, so that the file
//     layer can ask it when the computer refuses access (binding/thread_credentials.h);
//   - with a user name and a password, a thread that impersonates connects as the process
//     and acts for its own token again afterwards, on every way out;
//   - holds the computer's guard, so that connects to one computer do not overlap;
//   - opens the computer in the computer browser and hands it the connector's user name and
//     password ("SPWD"), then connects; the credentials the computer ended with (a retry
//     may have asked for new ones) become the connector's.
// The first connect that succeeds publishes the address (GetAddress): the peer's numeric
// address, this computer's first address in place of a loopback one.
//
// Errors of Connect (the cause attached where there is one):
//   0xAD0004                    the kind has no service request
//   0xAD0003, catalogue 547     no browser, the computer could not be opened or it refused
//                               the credentials
//   0xAD0003, catalogue 548     the connect failed, the peer's address could not be had, or
//                               the stream could not be wrapped
//   0xAD0012                    interrupted (connector.h)
#include "binding/connector.h"
#include "common/sync.h"
#include "connectivity/computer_browser.h"
#include "connectivity/computer_identifier.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>

namespace Binding {

// The lock that serialises the connects and checks of one computer (re-entrant).
typedef Common::CriticalSection ComputerGuard;

// The service asked for by kind: {kind, 1, 2} for 33, 34 and 35; false for any other kind.
bool GetServiceTriple(uint32_t kind, Connectivity::ServiceTriple& triple);

// Opens the computer in the browser and hands it the user name and password ("SPWD").
// `entry` holds the opened directory object while the caller needs the computer opened.
// kNotOpened: no browser, no computer, or the browser opened none; kRefused: the computer
// refused the credentials, with the error in `refusal`.
enum class OpenResult { kOpened, kNotOpened, kRefused };
OpenResult OpenComputerWithCredentials(Connectivity::ComputerBrowser* browser,
                                       const Connectivity::ComputerIdentifier* computer, const std::u16string& user,
                                       const std::u16string& password, std::unique_ptr<i_dir>& entry,
                                       Common::Error& refusal);

class AgentConnector : public BaseConnector {
public:
    // `browser` and `guard` may be null (no browser: every connect fails with 547).
    AgentConnector(const std::u16string& name, uint32_t kind, uint32_t version, uint32_t local,
                   const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                   const boost::shared_ptr<Connectivity::ComputerIdentifier>& computer,
                   const boost::shared_ptr<ComputerGuard>& guard, const std::u16string& user,
                   const std::u16string& password, const Connectivity::ConnectionInfo& info);
    ~AgentConnector() override;

    // The address published by the first successful connect, or the empty record.
    void GetAddress(ConnectorAddress& address) override;

protected:
    void DoConnect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                   CredentialsProvider* provider, Network::CheckCertificateCallback* check) override;

private:
    Common::Error OpenStream(const Connectivity::ServiceTriple& triple, Network::CheckCertificateCallback* check,
                             std::unique_ptr<Network::StreamSocket>& stream);
    Common::Error PublishAddress(Network::StreamSocket& stream);

    const boost::shared_ptr<Connectivity::ComputerBrowser> m_browser;
    const boost::shared_ptr<Connectivity::ComputerIdentifier> m_computer;
    const boost::shared_ptr<ComputerGuard> m_guard;
    std::atomic<ConnectorAddress*> m_address{nullptr};
};

void CreateAgentConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                          uint32_t version, uint32_t local,
                          const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                          const boost::shared_ptr<Connectivity::ComputerIdentifier>& computer,
                          const boost::shared_ptr<ComputerGuard>& guard, const std::u16string& user,
                          const std::u16string& password, const Connectivity::ConnectionInfo& info);

}  // namespace Binding
