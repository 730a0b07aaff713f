// The agent's own server certificate in a fresh state directory: issued at the first start,
// kept at the next, set aside and issued anew when its file is damaged, never issued while
// "UseCertificate" names one; its file, key and names as the openssl command line reads them.
#include "security/server_certificate.h"

#include "security/certificates/testing/store_material.h"
#include "security/connection_trust.h"

#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/directory.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using SecurityManagement::OwnCertificatePath;

const NetworkTest::OpenSslFiles& Files()
{
    return StoreTest::Material().files;
}

uint32_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

std::string HostName()
{
    std::string host;
    Platform::HostName(host);
    return host;
}

// The fingerprints the start logged, in order.
std::vector<std::string> LoggedFingerprints(CommonTesting::RecordingSink& sink)
{
    std::vector<std::string> found;
    for (const auto& m : sink.Messages()) {
        const std::string text = Common::WideToUtf8(m.text);
        const size_t at = text.find("SHA-256 fingerprint ");
        if (m.level == Common::Trace::kInformation && at != std::string::npos)
            found.push_back(text.substr(at + 20, 95));
    }
    return found;
}

class ServerCertificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StoreTest::Material().ok);
        ASSERT_TRUE(state.Make("server-certificate-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1227, u"Software\\Vornite\\Encryption\\Server"}}).IsSuccess());
    }
    // What openssl says of a command on the certificate file.
    std::string OnFile(const std::string& command) const
    {
        return Files().Output(command + " '" + OwnCertificatePath() + "'");
    }
    std::string Fingerprint() const
    {
        const std::string out = OnFile("openssl x509 -noout -fingerprint -sha256 -in");
        const size_t at = out.find('=');
        return at == std::string::npos ? out : out.substr(at + 1, out.size() - at - 2);
    }

    CommonTesting::StateDir state;
};

TEST_F(ServerCertificate, TheFirstStartIssuesOneThatLaterStartsKeep)
{
    EXPECT_FALSE(SecurityManagement::ServerCertificateLocation());
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    SecurityManagement::PrepareServerCertificate();

    const std::string path = OwnCertificatePath();
    EXPECT_EQ(path, state.Path() + "/certificate/agent.pem");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(state.Path() + "/certificate"), 0700u);
    EXPECT_EQ(CommonTesting::ReadFile(path).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    const std::string fingerprint = Fingerprint();
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    EXPECT_EQ(LoggedFingerprints(*sink), std::vector<std::string>{fingerprint});

    // Its key is the certificate's; it verifies against itself for every name it carries.
    EXPECT_EQ(OnFile("openssl x509 -noout -pubkey -in"), OnFile("openssl pkey -pubout -in"));
    EXPECT_NE(OnFile("openssl x509 -noout -text -in").find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_EQ(OnFile("openssl x509 -noout -subject -in"), "subject=CN = " + HostName() + "\n");
    for (const std::string& name : {"-verify_hostname " + HostName(), std::string("-verify_hostname localhost"),
                                   std::string("-verify_ip 127.0.0.1"), std::string("-verify_ip ::1")}) {
        const std::string out =
            Files().Output("openssl verify -purpose sslserver -CAfile '" + path + "' " + name + " '" + path + "'");
        EXPECT_EQ(out, path + ": OK\n") << name;
    }
    EXPECT_NE(Files().Output("openssl verify -CAfile '" + path + "' -verify_hostname other.example '" + path + "'"),
              path + ": OK\n");

    // The acceptor serves it.
    ASSERT_TRUE(SecurityManagement::ServerCertificateLocation());
    boost::shared_ptr<Network::SSLCredentials> served = SecurityManagement::ReadServerCredentials();
    ASSERT_TRUE(served);
    unsigned char* der = nullptr;
    const int n = i2d_X509(served->Leaf(), &der);
    std::vector<uint8_t> leaf(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    EXPECT_EQ(SecurityManagement::Sha256Fingerprint(leaf), fingerprint);

    // The next start finds it and issues none.
    const std::string before = CommonTesting::ReadFile(path);
    SecurityManagement::PrepareServerCertificate();
    EXPECT_EQ(CommonTesting::ReadFile(path), before);
    EXPECT_EQ(LoggedFingerprints(*sink), (std::vector<std::string>{fingerprint, fingerprint}));
}

TEST_F(ServerCertificate, AFileThatCannotServeIsKeptAsideAndAnotherIssued)
{
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"not PEM", "no certificate here\n"},
        {"a damaged block", "-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END CERTIFICATE-----\n"},
        {"no key", Files().Text("leaf.pem")},
        {"another certificate's key", Files().Text("plain.key") + Files().Text("leaf.pem")},
    };
    std::filesystem::create_directories(state.Path() + "/certificate");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = OwnCertificatePath();
        CommonTesting::WriteFile(path, c.content);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        SecurityManagement::PrepareServerCertificate();
        EXPECT_EQ(CommonTesting::ReadFile(path + ".broken"), c.content);
        EXPECT_EQ(ModeOf(path + ".broken"), 0600u);
        EXPECT_EQ(ModeOf(state.Path() + "/certificate"), 0700u);
        EXPECT_TRUE(SecurityManagement::ReadServerCredentials());
        EXPECT_EQ(OnFile("openssl x509 -noout -pubkey -in"), OnFile("openssl pkey -pubout -in"));
    }
}

// What the start logged at level 3, one line each.
std::vector<std::string> Warnings(CommonTesting::RecordingSink& sink)
{
    std::vector<std::string> found;
    for (const auto& m : sink.Messages())
        if (m.level == Common::Trace::kWarning)
            found.push_back(Common::WideToUtf8(m.text));
    return found;
}

// The file and its folder as an SSH server keeps its host keys: the agent's own bits set
// back and the certificate kept (its fingerprint unchanged), anything else set aside and a
// new certificate issued; each said with the path and what was found.
TEST_F(ServerCertificate, TheFileAndItsFolderAreKeptPrivate)
{
    const bool root = ::geteuid() == 0;
    const std::string folder = state.Path() + "/certificate";
    const std::string path = OwnCertificatePath();
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool kept;              // the certificate there is kept
        std::string aside;      // where what was refused went ("" when kept)
        std::string said;       // a piece of the line
        bool rootOnly = false;
    } cases[] = {
        {"a key readable by others", [&] { ::chmod(path.c_str(), 0644); }, true, "",
         "had mode 0644; it is set back to 0600"},
        {"a key no one may read", [&] { ::chmod(path.c_str(), 0); }, true, "", "had mode 0000; it is set back to 0600"},
        {"a folder open to all", [&] { ::chmod(folder.c_str(), 0777); }, true, "",
         "folder " + folder + " had mode 0777; it is set back to 0700"},
        {"a folder others may list", [&] { ::chmod(folder.c_str(), 0755); }, true, "",
         "folder " + folder + " had mode 0755; it is set back to 0700"},
        {"a folder where the file belongs",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directories(path + "/inner");
         },
         false, path + ".broken", path + " is a folder, not a file"},
        {"a link to a certificate elsewhere",
         [&] {
             const std::string elsewhere = state.Path() + "/elsewhere.pem";
             std::filesystem::rename(path, elsewhere);
             std::filesystem::create_symlink(elsewhere, path);
         },
         false, path + ".broken", path + " is a link, not a file"},
        {"a FIFO", [&] {
             std::filesystem::remove(path);
             ::mkfifo(path.c_str(), 0600);
         },
         false, path + ".broken", path + " is a FIFO, not a file"},
        {"a file where the folder belongs",
         [&] {
             std::filesystem::remove_all(folder);
             CommonTesting::WriteFile(folder, "x");
         },
         false, folder + ".broken", "folder " + folder + " is a file, not a folder"},
        {"another user's key", [&] { ::chown(path.c_str(), 4321, 4321); }, false, path + ".broken",
         path + " belongs to user 4321 (mode 0600), not to the agent's user 0", true},
        {"another user's folder", [&] { ::chown(folder.c_str(), 4321, 4321); }, false, folder + ".broken",
         "folder " + folder + " belongs to user 4321 (mode 0700), not to the agent's user 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && !root)
            continue;
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder + ".broken");
        SecurityManagement::PrepareServerCertificate();
        const std::string before = Fingerprint();
        ASSERT_EQ(before.size(), 95u);
        c.damage();

        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        SecurityManagement::PrepareServerCertificate();
        const std::vector<std::string> warnings = Warnings(*sink);
        std::string all;
        for (const std::string& w : warnings)
            all += w + "\n";
        ASSERT_EQ(warnings.size(), 1u) << all;
        EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
        if (!c.aside.empty()) {
            EXPECT_NE(warnings[0].find("it is kept as " + c.aside + " and a new certificate is issued"), std::string::npos)
                << warnings[0];
        }
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(path), 0600u);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(Fingerprint() == before, c.kept);
        EXPECT_EQ(LoggedFingerprints(*sink), std::vector<std::string>{Fingerprint()});
        if (!c.aside.empty()) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.aside)));
        }
    }
}

TEST_F(ServerCertificate, NoneIsIssuedWhileUseCertificateNamesOne)
{
    const std::string chosen = state.Path() + "/chosen.pem";
    CommonTesting::WriteFile(chosen, Files().Text("leaf.key") + Files().Text("leaf.pem"));
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"UseCertificate", Common::RegVariant(Common::Utf8ToWide("file://" + chosen)))
                    .IsSuccess());
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    SecurityManagement::PrepareServerCertificate();
    EXPECT_FALSE(Platform::FileExists(OwnCertificatePath()));
    std::unique_ptr<Network::Uri> location = SecurityManagement::ServerCertificateLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(Common::WideToUtf8(location->GetFullText()), "file://" + chosen);
    const std::string fingerprint = Files().Output("openssl x509 -noout -fingerprint -sha256 -in leaf.pem");
    EXPECT_EQ(LoggedFingerprints(*sink), std::vector<std::string>{fingerprint.substr(fingerprint.find('=') + 1, 95)});
}

// The start step prepares the certificate on a thread of its own: it returns at once, the
// lock file says "being prepared" to other processes meanwhile, a wait for the end returns
// once the certificate is there and its fingerprint logged, and the stop step joins.
TEST_F(ServerCertificate, TheStartStepPreparesItOffTheStartPath)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    SecurityManagement::StartServerCertificate();
    EXPECT_TRUE(SecurityManagement::AwaitServerCertificate(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_FALSE(SecurityManagement::ServerCertificatePending());
    EXPECT_TRUE(Platform::FileExists(OwnCertificatePath()));
    EXPECT_EQ(LoggedFingerprints(*sink), std::vector<std::string>{Fingerprint()});
    Platform::FileLock other;
    EXPECT_TRUE(other.TryLock(SecurityManagement::CertificateLockPath(), true)) << "the lock is let go at the end";
    other.Unlock();
    SecurityManagement::FinishServerCertificate();
    SecurityManagement::FinishServerCertificate();

    // A second start finds it and issues none.
    const std::string before = CommonTesting::ReadFile(OwnCertificatePath());
    SecurityManagement::StartServerCertificate();
    SecurityManagement::FinishServerCertificate();
    EXPECT_EQ(CommonTesting::ReadFile(OwnCertificatePath()), before);
    EXPECT_EQ(LoggedFingerprints(*sink).size(), 2u);
}

// Another holder of the lock file (the preparation of another process, as the acceptor sees
// it) is waited for within the time given, or until the waiter gives up; the preparation of
// this process goes on without the lock.
TEST_F(ServerCertificate, AWaitForTheCertificateEndsWithThePreparationOrItsTime)
{
    Platform::FileLock holder;
    ASSERT_TRUE(holder.TryLock(SecurityManagement::CertificateLockPath(), true));
    EXPECT_TRUE(SecurityManagement::ServerCertificatePending());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(SecurityManagement::AwaitServerCertificate(begin + std::chrono::milliseconds(300)));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    int asked = 0;
    EXPECT_FALSE(SecurityManagement::AwaitServerCertificate(std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                                            [&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);

    SecurityManagement::StartServerCertificate();
    SecurityManagement::FinishServerCertificate();
    EXPECT_TRUE(Platform::FileExists(OwnCertificatePath()));
    EXPECT_TRUE(SecurityManagement::ServerCertificatePending()) << "the other holder holds it still";

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Unlock();
    });
    EXPECT_TRUE(SecurityManagement::AwaitServerCertificate(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    release.join();
    EXPECT_FALSE(SecurityManagement::ServerCertificatePending());
}

TEST(ServerCertificateNames, AHostNameThatIsNoDnsNameIsLeftOut)
{
    struct Case {
        const char* host;
        const char* cn;
        const char* names;
    } cases[] = {
        {"agent-1.example", "agent-1.example", "DNS:agent-1.example,DNS:localhost,IP:127.0.0.1,IP:::1"},
        {"build_host", "build_host", "DNS:build_host,DNS:localhost,IP:127.0.0.1,IP:::1"},
        {"localhost", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1"},
        {"", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1"},
        // The names are configuration text: a comma would add a name of the host's choosing.
        {"x,IP:10.0.0.1", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1"},
        {"h\xc3\xa9te", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(SecurityManagement::OwnCertificateSubject(c.host), (Network::SubjectEntries{{"CN", c.cn}}));
        std::string names;
        for (const auto& e : SecurityManagement::OwnCertificateExtensions(c.host))
            if (e.first == "subjectAltName")
                names = e.second;
        EXPECT_EQ(names, c.names);
    }
}

}  // namespace
