#include "security/connection_trust.h"

#include "security/certificates/testing/store_material.h"

#include "connectivity/server.h"
#include "network/socket_address.h"
#include "network/ssl/ssl_stream.h"
#include "network/stream_socket.h"

#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "platform/cert_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace Store = Platform::CertStore;

const NetworkTest::OpenSslFiles& Files()
{
    return StoreTest::Material().files;
}

// What one transferred SSL socket of the answering side made of one "openssl s_client".
// (The same over the agent connection server: agent_server_trust_test.cpp.)
struct Served {
    bool served = false;     // the handshake of the answering side succeeded
    std::string suite;       // the suite it agreed
    std::string error;       // the text it failed with
    int64_t result = 0;      // the last check result: of the stream, or of its error
    bool peerVerified = false;
    bool peerCertificate = false;
    std::string said;        // what the client printed
};

// The state of a transferred socket of the answering side, verification 0, mode 0,
// preference 0, keeping the encryption and answering anonymous clients, no host (laid out
// as docs/formats.md gives it).
const std::vector<uint8_t> kServerState = {0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};

// Accepts one TCP connection and rebuilds it as the agent server does with a transferred
// SSL socket: the installed providers and the given checklist.
class TransferredServer {
public:
    explicit TransferredServer(const boost::shared_ptr<Network::CheckCertificateCallback>& checklist)
        : m_listener(Network::ParseNumericAddress("127.0.0.1"))
    {
        m_thread = std::thread([this, checklist] {
            std::unique_ptr<Network::SocketDescriptor> accepted = m_listener.Accept(15000);
            if (!accepted)
                return;
            try {
                std::unique_ptr<Network::StreamSocket> s =
                    Network::DeserializeSocket(kServerState, std::move(accepted), checklist);
                auto* ssl = dynamic_cast<Network::SSLStream*>(s.get());
                if (!ssl)
                    return;
                run.served = true;
                run.suite = ssl->CipherName();
                run.result = ssl->LastCheckResult();
                auto peer = ssl->PeerCertificate();
                run.peerCertificate = peer != nullptr;
                run.peerVerified = peer && peer->IsVerified();
                char buf[64];
                ssl->ReadAll(buf, sizeof buf, nullptr, 0, true);
            } catch (const Common::Error& e) {
                run.error = Common::WideToUtf8(e.Text());
                e.GetIntParameter("result", run.result);
            }
        });
    }
    ~TransferredServer() { Join(); }
    uint16_t Port() const { return m_listener.LocalAddress().GetPort(); }
    Served& Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return run;
    }
    Served run;

private:
    Network::TCPListener m_listener;
    std::thread m_thread;
};

Served ServeOpenSslClient(const boost::shared_ptr<Network::CheckCertificateCallback>& checklist,
                       const std::string& options, const std::string& out)
{
    TransferredServer server(checklist);
    std::string command = "timeout 15 openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) + " " +
                          options + " < /dev/null > '" + out + "' 2>&1";
    std::system(command.c_str());
    Served run = server.Join();
    run.said = CommonTesting::ReadFile(out);
    return run;
}

class ConnectionTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StoreTest::Material().ok);
        ASSERT_TRUE(state.Make("connection-trust-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1227, u"Software\\Vornite\\Encryption\\Server"}}).IsSuccess());
        SecurityManagement::InstallConnectionTrust();
    }
    void TearDown() override
    {
        Network::SetTrustedRootsProvider(Network::TrustedRootsProvider());
        Network::SetServerCredentialsProvider(Network::ServerCredentialsProvider());
        Connectivity::SetTransferChecklistHook(Connectivity::TransferChecklistHook());
    }
    static void SetUseCertificate(const std::u16string& text)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                          u"UseCertificate", Common::RegVariant(text))
                        .IsSuccess());
    }
    // Imports a PFX file into the local machine's "My" store, as an administrator would;
    // the location of its certificate with the key.
    std::u16string ImportIntoMy(const std::string& pfx)
    {
        std::vector<uint8_t> blob = Files().Bytes(pfx);
        Store::StoreHandle imported, my;
        EXPECT_EQ(Store::ImportPfx(blob.data(), blob.size(), nullptr, Store::kPfxExportable, imported), 0u);
        EXPECT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine, my), 0u);
        std::u16string location;
        for (Store::ContextHandle c = Store::EnumCertificates(imported, nullptr); c;
             c = Store::EnumCertificates(imported, c)) {
            EXPECT_EQ(Store::AddCertificate(my, c, Store::kAddReplaceExisting, nullptr), 0u);
            if (Store::AcquirePrivateKey(c) == 0) {
                uint8_t hash[20];
                size_t size = sizeof hash;
                Store::GetSha1Hash(c, hash, size);
                static const char digits[] = "0123456789ABCDEF";
                location = u"store:///LM?My#";
                for (uint8_t b : hash) {
                    location += static_cast<char16_t>(digits[b >> 4]);
                    location += static_cast<char16_t>(digits[b & 15]);
                }
            }
        }
        return location;
    }
    void Trust(const std::string& name)
    {
        std::filesystem::create_directories(state.Path() + "/trust");
        CommonTesting::WriteFile(state.Path() + "/trust/" + name + ".pem", Files().Text(name + ".pem"));
    }
    std::string Out(const std::string& name) const { return state.Path() + "/" + name + ".out"; }

    CommonTesting::StateDir state;
};

TEST_F(ConnectionTrust, ServerCredentialsNeedACertificateWithItsKey)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());  // no setting

    // The authority's certificate in "My" has no key.
    const std::u16string withKey = ImportIntoMy("leaf-nopass.pfx");
    std::u16string caLocation = u"store:///LM?My#" + Common::WidenAscii(Files().Fingerprint("ca"));
    SetUseCertificate(caLocation);
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());
    SetUseCertificate(u"store:///LM?My#" + Common::WidenAscii(Files().Fingerprint("other")));  // not there
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());
    SetUseCertificate(u"no location at all");
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());

    SetUseCertificate(withKey);
    boost::shared_ptr<Network::SSLCredentials> credentials = SecurityManagement::ReadServerCredentials();
    ASSERT_TRUE(credentials);
    unsigned char* der = nullptr;
    int n = i2d_X509(credentials->Leaf(), &der);
    std::vector<uint8_t> leaf(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    EXPECT_EQ(leaf, Files().Bytes("leaf.der"));

    // A PEM file with its key block serves as well.
    CommonTesting::WriteFile(state.Path() + "/server.pem", Files().Text("leaf.key") + Files().Text("leaf.pem"));
    SetUseCertificate(Common::Utf8ToWide("file://" + state.Path() + "/server.pem"));
    EXPECT_TRUE(SecurityManagement::ReadServerCredentials());

    size_t notes = 0;
    for (const auto& m : sink->Messages())
        notes += m.level == Common::Trace::kInformation;
    EXPECT_EQ(notes, 4u);  // none set, no key (once), not there, no location
}

// The acceptor asks for every caller: a file's certificate is decoded once while the file
// stays as it was, and again as soon as another file stands there.
TEST_F(ConnectionTrust, AServerCertificateFileIsReadAgainOnlyWhenItChanges)
{
    auto leafOf = [](const boost::shared_ptr<Network::SSLCredentials>& c) {
        unsigned char* der = nullptr;
        const int n = c ? i2d_X509(c->Leaf(), &der) : 0;
        std::vector<uint8_t> leaf(der, der + (n > 0 ? n : 0));
        OPENSSL_free(der);
        return leaf;
    };
    const std::string path = state.Path() + "/server.pem";
    CommonTesting::WriteFile(path, Files().Text("leaf.key") + Files().Text("leaf.pem"));
    SetUseCertificate(Common::Utf8ToWide("file://" + path));
    boost::shared_ptr<Network::SSLCredentials> first = SecurityManagement::ReadServerCredentials();
    ASSERT_TRUE(first);
    EXPECT_EQ(SecurityManagement::ReadServerCredentials(), first);

    // Replaced as writers replace files: a new file renamed over the old.
    CommonTesting::WriteFile(path + ".new", Files().Text("plain.key") + Files().Text("plain.pem"));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    boost::shared_ptr<Network::SSLCredentials> second = SecurityManagement::ReadServerCredentials();
    ASSERT_TRUE(second);
    EXPECT_EQ(leafOf(second), Files().Bytes("plain.der"));
    EXPECT_EQ(leafOf(first), Files().Bytes("leaf.der"));

    // Gone: none, however recently it was read.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(SecurityManagement::ReadServerCredentials());
}

TEST_F(ConnectionTrust, ListeningChecklistAgainstOpenSslClientCertificates)
{
    SetUseCertificate(ImportIntoMy("leaf-nopass.pfx"));
    Trust("ca");
    struct Case {
        const char* name;  // the client's certificate, none for ""
        bool trustFirst;   // the certificate itself is put into the trusted folder first
        bool served;
        int64_t result;
    } cases[] = {
        {"leaf", false, true, 1},      // "35" by a trusted authority
        {"c36", false, false, 6},      // another service
        {"c35text", false, true, 1},
        {"letters", false, false, 2},
        {"bare", false, false, 2},
        {"self", false, false, 2},     // self-signed, not trusted
        {"self", true, true, 1},       // ... then in the folder
        {"orphan", false, false, 2},   // "35" by an authority nobody trusts
        {"", false, true, 0},          // no certificate: no check, the access rules decide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.trustFirst ? " (trusted)" : ""));
        if (c.trustFirst)
            Trust(c.name);
        std::string options = "-brief";
        if (*c.name)
            options += " -cert " + Files().Path(std::string(c.name) + ".pem") + " -key " +
                       Files().Path(std::string(c.name) + ".key");
        Served run = ServeOpenSslClient(SecurityManagement::CreateListeningChecklist(35), options,
                                     Out(std::string("client-") + c.name));
        EXPECT_EQ(run.served, c.served) << run.error << "\n" << run.said;
        EXPECT_EQ(run.result, c.result);
        if (run.served) {
            EXPECT_EQ(run.peerCertificate, *c.name != 0);
            EXPECT_EQ(run.peerVerified, *c.name != 0);
        }
    }
}

TEST_F(ConnectionTrust, TrustedRootsAreTheCertificatesOfTheTrustedFolder)
{
    EXPECT_TRUE(SecurityManagement::ReadTrustedRoots().empty());
    Trust("ca");
    Trust("other");
    std::vector<std::vector<uint8_t>> roots = SecurityManagement::ReadTrustedRoots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_TRUE((roots[0] == Files().Bytes("ca.der") && roots[1] == Files().Bytes("other.der")) ||
                (roots[1] == Files().Bytes("ca.der") && roots[0] == Files().Bytes("other.der")));
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"TrustedCertificates",
                                      Common::RegVariant(Common::Utf8ToWide("file://" + state.Path() + "/none/")))
                    .IsSuccess());
    EXPECT_TRUE(SecurityManagement::ReadTrustedRoots().empty());
}

}  // namespace
