// The pin check of outgoing connections (SecurityManagement::TrustedCertificatesChecker)
// on a real TLS connection over TCP: this process pins a host's certificate with the
// security manager's AddTrustedCertificate and connects to a second agent through the
// remote connector, with the check as the connection's extra certificate check, and calls
// it. The access points that will carry the check for the remote launch and the policy
// appliers hand the connector the same check.
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "security/security_manager_impl.h"
#include "security/trusted_certificates_checker.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/pin_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using ConnectTesting::Certificates;
using SecurityManagement::SecurityManagerImpl;

struct Pin {
    const char16_t* address;
    uint32_t service;
};

struct Row {
    const char* what;
    const char16_t* hostName;  // the name the connection is made to
    std::vector<Pin> pins;
    bool connects;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

class PinnedConnections : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Certificates::Get().ok);
        ASSERT_TRUE(m_tables.Make("pin-tables-"));
        ASSERT_TRUE(m_host.Prepare());
        // The second agent serves with a certificate of a root that this process does not
        // trust: only a pin can let the connection through.
        ASSERT_TRUE(ConnectTesting::UseServerCertificate(m_host.State(), "server"));
        std::map<std::string, std::string> env = NetworkTest::PamWrapperService(
            m_host.State(), EndToEnd::UserName(static_cast<uint32_t>(::geteuid())) + ":secret:agent\n");
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        ASSERT_TRUE(m_host.Start(env)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
    }
    std::unique_ptr<SecurityManagerImpl> Manager() { return EndToEnd::PinManager(m_tables.Path()); }

    CommonTesting::TempDir m_tables;
    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_P(PinnedConnections, OnlyAPinForTheAddressAndServiceLetsTheConnectionThrough)
{
    const Row& r = GetParam();
    std::unique_ptr<SecurityManagerImpl> manager = Manager();
    {
        EndToEnd::AsAdministrator admin;
        for (const Pin& p : r.pins) {
            Common::Error e = manager->AddTrustedCertificate(p.address, p.service, Certificates::Get().Der("server"));
            ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
        }
    }
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.1");
    Connectivity::ComputerDataPtr computer = ConnectTesting::AgentComputer(relay.Address(), 0x24 | 0x18);
    computer->hostName = r.hostName;
    computer->userName = Common::Utf8ToWide(EndToEnd::UserName(static_cast<uint32_t>(::geteuid())));
    computer->password = u"secret";
    computer->options.ClientEncryption = 1;
    computer->options.ClientCertificateAuthentication = 2;
    boost::shared_ptr<Network::CheckCertificateCallback> check = SecurityManagement::CreateAccessPointCheck(manager.get());
    std::unique_ptr<Network::StreamSocket> stream;
    uint16_t version = 0;
    Common::Error e = computer->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{35, 1, 2}},
                                        Network::GetDefaultClientAuthHandler(), &stream, &version, check.get());
    if (!r.connects) {
        EXPECT_FALSE(stream) << r.what;
        EXPECT_TRUE(e.IsFailure()) << r.what;
        return;
    }
    ASSERT_TRUE(stream) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
    Common::Error why;
    std::unique_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverChannel(why, std::move(stream));
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
    std::vector<uint8_t> data = {1, 2, 3}, sent = data;
    std::u16string ranAs;
    e = EndToEnd::CallEcho(*client, data, ranAs);
    ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(data, sent);
    client.reset();
    computer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PinnedConnections,
    ::testing::Values(Row{"Pinned", u"agent.test", {{u"Agent.Test", 35}}, true},
                      Row{"NotPinned", u"agent.test", {}, false},
                      Row{"PinnedForAnotherService", u"agent.test", {{u"agent.test", 36}}, false},
                      Row{"PinnedForAnotherAddress", u"agent.test", {{u"other.test", 35}}, false},
                      Row{"LocalhostNotPinned", u"localhost", {}, false},
                      Row{"LocalhostPinnedWhateverNamesTheCertificateHolds", u"localhost", {{u"localhost", 35}}, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
