// The agent connection server with what the security subsystem installs: callers whose TCP
// connections reach the server as transferred SSL sockets (as the process that accepts
// network connections hands them over), against the server certificate of "UseCertificate",
// the trusted folder and the listening checklist.
#include "security/install.h"

#include "security/certificates/testing/store_material.h"

#include "connectivity/agent_server.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/ssl/ssl_stream.h"

#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "platform/cert_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace AgentServerTesting;
namespace Store = Platform::CertStore;

const NetworkTest::OpenSslFiles& Files()
{
    return StoreTest::Material().files;
}

// The answering side, verification 2, default suites, both flags, no host.
const Bytes kServerState = {0x02, 0x01, 0x02, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00};

// The "result" of the first record of the error's chain that has one, 0 without.
int64_t CheckResultOf(const Common::Error& error)
{
    for (Common::Error e = error; e.IsFailure(); e = e.Reason()) {
        int64_t result = 0;
        if (e.GetIntParameter("result", result))
            return result;
    }
    return 0;
}

class AgentServerTrust : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(StoreTest::Material().ok) << "the openssl command line made no material";
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1227, u"Software\\Vornite\\Encryption\\Server"},
                                                  {1474, u"Не удалось получить расширение сертификата."},
                                                  {1475, u"Требуемое расширение сертификата не найдено."}})
                        .IsSuccess());
        // Remote callers must be remote users, and the caller is none.
        MapGroup(Connectivity::kRemoteUsersGroup, kNoSuchGroup);
        SecurityManagement::Install();
    }
    void TearDown() override
    {
        Connectivity::SetTransferChecklistHook(Connectivity::TransferChecklistHook());
        Network::SetServerCredentialsProvider(Network::ServerCredentialsProvider());
        Network::SetTrustedRootsProvider(Network::TrustedRootsProvider());
        ServerFixture::TearDown();
    }

    static void SetUseCertificate(const std::u16string& text)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                          u"UseCertificate", Common::RegVariant(text))
                        .IsSuccess());
    }
    // The leaf and its authority imported from a PFX file into the local machine's "My"
    // store, as an administrator would; the location of the leaf.
    std::u16string ImportLeafIntoMy()
    {
        std::vector<uint8_t> blob = Files().Bytes("leaf-nopass.pfx");
        Store::StoreHandle imported, my;
        EXPECT_EQ(Store::ImportPfx(blob.data(), blob.size(), nullptr, Store::kPfxExportable, imported), 0u);
        EXPECT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine, my), 0u);
        for (Store::ContextHandle c = Store::EnumCertificates(imported, nullptr); c;
             c = Store::EnumCertificates(imported, c))
            EXPECT_EQ(Store::AddCertificate(my, c, Store::kAddReplaceExisting, nullptr), 0u);
        return u"store:///LM?My#" + Common::WidenAscii(Files().Fingerprint("leaf"));
    }
    void Trust(const std::string& name)
    {
        std::filesystem::create_directories(m_state.Path() + "/trust");
        CommonTesting::WriteFile(m_state.Path() + "/trust/" + name + ".pem", Files().Text(name + ".pem"));
    }

    // A caller connects to 127.0.0.2 through `connect` (given the port), and its accepted
    // connection is handed to the server in the SSL form with the caller's identity. True
    // when a session opened for it; then `whileOpen`, when given, runs before the caller is
    // waited for (a session whose caller has gone is forgotten at once).
    bool HandOver(RecordingHandler& handler, const std::function<void(uint16_t)>& connect,
                  const std::function<void()>& whileOpen = nullptr)
    {
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.2"));
        std::thread caller([&connect, &listener] { connect(listener.LocalAddress().GetPort()); });
        std::unique_ptr<Network::SocketDescriptor> accepted = listener.Accept(15000);
        bool opened = false;
        if (accepted) {
            TransferSender sender;
            sender.HandOver(*accepted, CallerUid(), kServerState);
            accepted.reset();
            EXPECT_TRUE(
                handler.rec.WaitUntil([&] { return !handler.opened.empty() || !handler.errors.empty(); }, 15000));
            EXPECT_TRUE(sender.SeesEnd());
            opened = handler.OpenedCount() == 1;
            if (opened && whileOpen)
                whileOpen();
        }
        caller.join();
        return opened;
    }
    // An "openssl s_client" caller with the options; what it printed goes to `out`.
    bool OpenSslCaller(RecordingHandler& handler, const std::string& options, const std::string& out,
                       const std::function<void()>& whileOpen = nullptr)
    {
        return HandOver(
            handler,
            [&](uint16_t port) {
                std::string command = "sleep 2 | timeout 15 openssl s_client -connect 127.0.0.2:" +
                                      std::to_string(port) + " " + options + " > '" + out + "' 2>&1";
                (void)std::system(command.c_str());
            },
            whileOpen);
    }
    std::string Out(const std::string& name) const { return m_state.Path() + "/" + name + ".out"; }
};

TEST_F(AgentServerTrust, CallersSeeTheStoreCertificateThatUseCertificateNames)
{
    SetUseCertificate(ImportLeafIntoMy());
    Connectivity::AgentServer server(kTransferPipe, nullptr);
    RecordingHandler handler;
    server.Start(&handler);
    ASSERT_TRUE(OpenSslCaller(handler, "-showcerts", Out("showcerts")));
    // The first certificate the client printed is the leaf of the PFX file.
    const std::string shown = Files().Output("openssl x509 -in '" + Out("showcerts") + "' -noout -fingerprint -sha1");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, Files().Output("openssl x509 -in leaf.pem -noout -fingerprint -sha1"));
}

TEST_F(AgentServerTrust, WithoutAServerCertificateOnlyAnonymousCallersAreServed)
{
    SetUseCertificate(u"");
    Connectivity::AgentServer server(kTransferPipe, nullptr);
    {
        RecordingHandler handler;
        server.Start(&handler);
        EXPECT_FALSE(
            OpenSslCaller(handler, "-brief -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", Out("authenticated")));
        EXPECT_EQ(CommonTesting::ReadFile(Out("authenticated")).find("CONNECTION ESTABLISHED"), std::string::npos);
        EXPECT_TRUE(OpenSslCaller(handler, "-brief -tls1_2 -cipher aNULL:@SECLEVEL=0", Out("anonymous")) ||
                    handler.OpenedCount() == 1);
        const std::string said = CommonTesting::ReadFile(Out("anonymous"));
        EXPECT_NE(said.find("CONNECTION ESTABLISHED"), std::string::npos) << said;
        EXPECT_TRUE(said.find("Ciphersuite: ADH-") != std::string::npos ||
                    said.find("Ciphersuite: AECDH-") != std::string::npos)
            << said;
        server.Stop();
    }
}

TEST_F(AgentServerTrust, AClientOfOursVerifiesTheAgentAgainstTheTrustedFolder)
{
    SetUseCertificate(ImportLeafIntoMy());
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "authority trusted" : "authority not trusted");
        std::filesystem::remove_all(m_state.Path() + "/trust");
        if (trusted)
            Trust("ca");
        Connectivity::AgentServer server(kTransferPipe, nullptr);
        RecordingHandler handler;
        server.Start(&handler);
        std::string error;
        bool verified = false;
        const bool opened = HandOver(handler, [&](uint16_t port) {
            Network::TCPSocket tcp(Network::ParseNumericAddress("127.0.0.2", port), 15000);
            if (!tcp.IsConnected())
                return;
            Network::SSLParameters p;
            p.verification = 2;
            p.cipherMode = Network::kCipherModeAuthenticated;
            try {
                std::unique_ptr<Network::SSLClient> client =
                    Network::StartSSLClient(p, Network::CreateInterruptibleSocket(tcp.TakeDescriptor()));
                auto peer = client->PeerCertificate();
                verified = peer && peer->IsVerified();
                // Held open until the session is there.
                handler.rec.WaitUntil([&] { return !handler.opened.empty(); }, 15000);
            } catch (const Common::Error& e) {
                error = Common::WideToUtf8(e.Text());
            }
        });
        if (trusted) {
            EXPECT_TRUE(error.empty()) << error;
            EXPECT_TRUE(verified);
            EXPECT_TRUE(opened);
        } else {
            EXPECT_NE(error.find("certificate"), std::string::npos) << error;
            EXPECT_FALSE(opened) << "no call reaches the agent";
        }
        server.Stop();
    }
}

TEST_F(AgentServerTrust, ListeningChecklistDecidesWhoIsServedAsTheService)
{
    SetUseCertificate(ImportLeafIntoMy());
    Trust("ca");
    struct Case {
        const char* name;  // the caller's certificate; "" for none
        bool trustFirst;   // the certificate itself is put into the trusted folder first
        bool served;
        int tls;
        int64_t result;  // of the refusal
    } cases[] = {
        {"leaf", false, true, 1, 0},       // "35" by a trusted authority
        {"c36", false, false, 0, 6},       // a certificate of another service
        {"c35text", false, true, 1, 0},
        {"letters", false, false, 0, 2},
        {"bare", false, false, 0, 2},
        {"self", false, false, 0, 2},      // self-signed, not trusted
        {"self", true, true, 1, 0},        // ... then in the folder
        {"orphan", false, false, 0, 2},    // "35" by an authority nobody trusts
        {"", false, true, 0, 0},           // no certificate: the caller is who its token says
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.name ? c.name : "no certificate") + (c.trustFirst ? " (trusted)" : ""));
        if (c.trustFirst)
            Trust(c.name);
        Connectivity::AgentServer server(kTransferPipe, nullptr);
        RecordingHandler handler;
        server.Start(&handler);
        std::string options = "-brief";
        if (*c.name)
            options += " -cert '" + Files().Path(std::string(c.name) + ".pem") + "' -key '" +
                       Files().Path(std::string(c.name) + ".key") + "'";
        Connectivity::ConnectionInfo info;
        const bool opened = OpenSslCaller(handler, options, Out(std::string("caller-") + c.name),
                                          [&] { info = FirstSessionInfo(server.Sessions(), handler); });
        EXPECT_EQ(opened, c.served);
        if (opened) {
            EXPECT_EQ(info.tls, c.tls);
            ASSERT_TRUE(info.token);
            if (c.tls == 1) {
                // Served as the service itself, with no access rule applied.
                EXPECT_EQ(info.token->GetSidString(),
                          u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
                EXPECT_EQ(info.accessFlags, 0u);
            } else {
                EXPECT_EQ(info.token->GetSidString(), CallerSid());
                EXPECT_EQ(info.accessFlags, 1u);
            }
        } else {
            ASSERT_GE(handler.ErrorCount(), 1u);
            EXPECT_EQ(CheckResultOf(handler.Error(0)), c.result) << handler.Error(0).NarrowText();
        }
        server.Stop();
    }
}

}  // namespace
