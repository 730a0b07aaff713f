// Transferred SSL sockets: an "openssl s_client" caller whose TCP connection is handed to
// the agent in the SSL form of a transferred socket. The agent runs the handshake with its
// checklist, from the installed hook or, without one, refusing every certificate.
#include "connectivity/agent_server.h"

#include "common/text.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/ssl/certificate.h"
#include "network/ssl/openssl_test_files.h"
#include "network/ssl/ssl_stream.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace AgentServerTesting;
using Connectivity::AgentServer;

const NetworkTest::OpenSslMaterial& Certificates()
{
    static NetworkTest::OpenSslMaterial m("agent-ssl-", [](const NetworkTest::OpenSslFiles& f) {
        return f.SelfSigned("server", "/CN=server.example") && f.SelfSigned("trusted", "/CN=trusted-client") &&
               f.SelfSigned("other", "/CN=other-client");
    });
    return m;
}

// Accepts the certificates whose subject names the trusted client.
class TestChecklist : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate& certificate, Network::CertificateCheckContext&) override
    {
        return certificate.GetSubjectName().find(u"CN=trusted-client") != std::u16string::npos;
    }
};

// The answering side, verification 2, default suites, both flags, no host.
const Bytes kServerState = {0x02, 0x01, 0x02, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00};

class TransferredSslTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(Certificates().ok) << "the openssl command line made no certificates";
        const NetworkTest::OpenSslFiles& f = Certificates().files;
        auto credentials = Network::SSLCredentials::FromPem(f.Text("server.pem"), f.Text("server.key"));
        ASSERT_TRUE(credentials);
        Network::SetServerCredentialsProvider([credentials] { return credentials; });
        // Remote callers must be remote users, and the caller is none.
        LoadResource("1", "0");
        MapGroup(Connectivity::kRemoteUsersGroup, kNoSuchGroup);
    }
    void TearDown() override
    {
        TearDownClient();
        Connectivity::SetTransferChecklistHook(Connectivity::TransferChecklistHook());
        ServerFixture::TearDown();
    }

    void InstallHook()
    {
        Connectivity::SetTransferChecklistHook([this](uint32_t kind) {
            hookKind = kind;
            return boost::make_shared<TestChecklist>();
        });
    }

    // An s_client with the certificate (none: empty) connects to 127.0.0.2 and is handed over;
    // true when a session opened for it.
    bool Connect(const std::string& certificate)
    {
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.2"));
        const std::string port = std::to_string(listener.LocalAddress().GetPort());
        const NetworkTest::OpenSslFiles& f = Certificates().files;
        std::string command = "sleep 3 | timeout 15 openssl s_client -connect 127.0.0.2:" + port + " -brief";
        if (!certificate.empty())
            command += " -cert '" + f.Path(certificate + ".pem") + "' -key '" + f.Path(certificate + ".key") + "'";
        command += " >/dev/null 2>&1";
        client = std::thread([command] { (void)std::system(command.c_str()); });
        std::unique_ptr<Network::SocketDescriptor> accepted = listener.Accept(15000);
        if (!accepted)
            return false;
        TransferSender sender;
        sender.HandOver(*accepted, CallerUid(), kServerState);
        accepted.reset();
        EXPECT_TRUE(handler.rec.WaitUntil([&] { return !handler.opened.empty() || !handler.errors.empty(); }, 15000));
        EXPECT_TRUE(sender.SeesEnd());
        return handler.OpenedCount() == 1;
    }
    Connectivity::ConnectionInfo SessionInfo(AgentServer& server) { return FirstSessionInfo(server.Sessions(), handler); }
    void TearDownClient()
    {
        if (client.joinable())
            client.join();
    }

    RecordingHandler handler;
    std::thread client;
    uint32_t hookKind = 0;
};

TEST_F(TransferredSslTest, ACallerWhoseCertificateIsAcceptedIsServedAsTheService)
{
    InstallHook();
    AgentServer server(kTransferPipe, nullptr);
    EXPECT_EQ(hookKind, 35u) << "the hook is asked for this module's kind";
    server.Start(&handler);
    ASSERT_TRUE(Connect("trusted"));
    Connectivity::ConnectionInfo info = SessionInfo(server);
    ASSERT_TRUE(info.token);
    EXPECT_EQ(info.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_EQ(info.accessFlags, 0u) << "no rule applies to it";
    EXPECT_EQ(info.tls, 1);
    EXPECT_EQ(info.peerHost, u"127.0.0.1");
    EXPECT_EQ(handler.ErrorCount(), 0u);
}

TEST_F(TransferredSslTest, ARefusedCertificateDropsTheConnection)
{
    InstallHook();
    AgentServer server(kTransferPipe, nullptr);
    server.Start(&handler);
    EXPECT_FALSE(Connect("other"));
    ASSERT_EQ(handler.ErrorCount(), 1u);
    EXPECT_EQ(handler.Error(0).Code(), 0x30002u) << handler.Error(0).NarrowText();
}

TEST_F(TransferredSslTest, WithoutAClientCertificateTheRulesApply)
{
    InstallHook();
    AgentServer server(kTransferPipe, nullptr);
    server.Start(&handler);
    ASSERT_TRUE(Connect(""));
    Connectivity::ConnectionInfo info = SessionInfo(server);
    ASSERT_TRUE(info.token);
    EXPECT_EQ(info.token->GetSidString(), CallerSid()) << "the caller is who its token says";
    EXPECT_EQ(info.tls, 0);
    EXPECT_EQ(info.accessFlags, 1u) << "a remote caller outside the remote users";
    ASSERT_TRUE(handler.WaitErrors(1));
    EXPECT_EQ(handler.Error(0).Code(), 0xAF0009u);
}

TEST_F(TransferredSslTest, WithoutAHookEveryCertificateIsRefused)
{
    AgentServer server(kTransferPipe, nullptr);
    server.Start(&handler);
    EXPECT_FALSE(Connect("trusted"));
    ASSERT_EQ(handler.ErrorCount(), 1u);
    EXPECT_EQ(handler.Error(0).Code(), 0x30002u);
}

}  // namespace
