// Calls over TCP through the acceptor that the host runs, on 127.0.0.1, by a client that
// opens the agent with the remote connector and a computer record filled by hand: the
// caller's password logon (pam_matrix) under the default options and under TLS with a
// server certificate that the client verifies, a wrong password, a certificate for another
// host, and encryption off at both ends. A relay in between keeps what travelled.
#include "common/computer_name.h"
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "network/network_settings.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using ConnectTesting::Certificates;
using EndToEnd::CallClient;
using EndToEnd::UserName;

// The account that logs on by password: the user the tests run as.
uint32_t CallerUid() { return static_cast<uint32_t>(::geteuid()); }

// Records what the certificate checks decided of the server's certificate, and accepts
// nothing that they refused.
class RecordingCheck : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext& context) override
    {
        results.push_back(context.result);
        return context.result == Network::kCertificateVerified;
    }
    std::vector<uint32_t> results;
};

struct Row {
    const char* what;
    const char* certificate;  // the server certificate named by "UseCertificate"; null: none
    int serverEncryption;     // -1: the default
    uint32_t clientEncryption;
    uint32_t clientCertificateAuthentication;  // 2: the server's certificate must verify
    const char* password;
    uint32_t connectCode;  // 0: the connection opens
    bool wrongHost;        // the checks found a certificate for another host
};

class CallsOverTcp : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Certificates::Get().ok);
        ASSERT_TRUE(m_host.Prepare());
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
    }
    void Set(const std::u16string& key, const std::u16string& name, const Common::RegVariant& value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, value).IsSuccess());
    }
    // The host, with its acceptor under a test PAM service that knows the caller.
    void StartHost(const Row& r)
    {
        if (r.certificate) {
            ASSERT_TRUE(ConnectTesting::UseServerCertificate(m_host.State(), r.certificate));
        }
        if (r.serverEncryption >= 0)
            Set(u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server", u"ServerEncryption",
                Common::RegVariant(uint32_t(r.serverEncryption)));
        std::map<std::string, std::string> env =
            NetworkTest::PamWrapperService(m_host.State(), UserName(CallerUid()) + ":secret:agent\n");
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        ASSERT_TRUE(m_host.Start(env)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_P(CallsOverTcp, ThePasswordLogonNamesTheCallerAndNothingElseRuns)
{
    const Row& r = GetParam();
    StartHost(r);
    ConnectTesting::TrustTestRoot trust;
    std::unique_ptr<ConnectTesting::Relay> relay(new ConnectTesting::Relay(m_host.Port(), "127.0.0.1"));

    Connectivity::ComputerDataPtr computer = ConnectTesting::AgentComputer(relay->Address(), 0x24 | 0x18);
    computer->userName = Common::Utf8ToWide(UserName(CallerUid()));
    computer->password = Common::Utf8ToWide(r.password);
    computer->options.ClientEncryption = r.clientEncryption;
    computer->options.ClientCertificateAuthentication = r.clientCertificateAuthentication;
    RecordingCheck check;
    std::unique_ptr<Network::StreamSocket> stream;
    uint16_t version = 0;
    Common::Error e =
        computer->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{35, 1, 2}},
                          Network::GetDefaultClientAuthHandler(), &stream, &version, r.wrongHost ? &check : nullptr);
    if (r.connectCode != 0) {
        EXPECT_FALSE(stream) << r.what;
        EXPECT_EQ(e.FindCause(r.connectCode).Code(), r.connectCode)
            << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
        if (r.connectCode == 0x40014) {
            uint32_t text = 0;
            e.FindCause(r.connectCode).CatalogueNumber(text);
            EXPECT_EQ(text, 1422u) << r.what << ": the logon's refusal says authentication failed";
        }
        if (r.wrongHost) {
            EXPECT_EQ(check.results, std::vector<uint32_t>{Network::kCertificateWrongHost}) << r.what;
        }
        const std::string seen = relay->Seen();
        EXPECT_EQ(seen.find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos) << "the password travelled clear";
        return;
    }
    ASSERT_TRUE(stream) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
    Common::Error why;
    std::unique_ptr<CallClient> client = CallClient::OverChannel(why, std::move(stream));
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));

    std::vector<uint8_t> data(100), sent;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    sent = data;
    std::u16string ranAs;
    e = EndToEnd::CallEcho(*client, data, ranAs);
    ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(data, sent);
    EXPECT_EQ(Common::WideToUtf8(ranAs), UserName(CallerUid()));
    std::u16string name, sid;
    e = EndToEnd::CallConnectedUser(*client, name, sid);
    ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(name, Common::Utf8ToWide(UserName(CallerUid())) + u"@" + Network::GetComputerName());
    EXPECT_EQ(sid, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(CallerUid())));
    const std::string seen = relay->Seen();
    EXPECT_EQ(seen.find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos) << "the password travelled clear";
    client.reset();
    computer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, CallsOverTcp,
    ::testing::Values(Row{"DefaultOptions", nullptr, -1, 1, 0, "secret", 0, false},
                      Row{"DefaultOptionsWrongPassword", nullptr, -1, 1, 0, "guess", 0x40014, false},
                      Row{"TlsWithAVerifiedCertificate", "server", -1, 1, 2, "secret", 0, false},
                      Row{"TlsWithACertificateForAnotherHost", "other", -1, 1, 2, "secret", 0x30002, true},
                      Row{"EncryptionOffAtBothEnds", nullptr, 0, 0, 0, "secret", 0x40014, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
