#include "security/certificates/certificate_file_store.h"

#include "network/ssl/openssl_test_files.h"
#include "network/test_helpers.h"

#include "common/bytes.h"
#include "platform/file.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

using CommonTesting::CodeOf;
using CommonTesting::ModeOf;
using CommonTesting::NamesIn;
using Network::CertificateFileStore;

namespace {

// Three self-signed RSA certificates with their keys (PKCS #1 DER), and an EC one.
NetworkTest::OpenSslMaterial& Material()
{
    static auto* m = new NetworkTest::OpenSslMaterial("filestore-test-", [](const NetworkTest::OpenSslFiles& files) {
        bool ok = true;
        for (const char* name : {"a", "b", "c"})
            ok = ok && files.SelfSigned(name, std::string("/CN=") + name) &&
                 files.Run(std::string("openssl rsa -in ") + name + ".key -traditional -outform DER -out " + name +
                           ".key.der");
        return ok &&
               files.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ec.key "
                         "-out ec.pem -days 2 -subj '/CN=ec'") &&
               files.Der("ec") && files.Run("openssl pkey -in ec.key -outform DER -out ec.key.der");
    });
    return *m;
}

// The key blob of NAME.key.der in the folder `dir`.
std::vector<uint8_t> KeyBlobIn(const std::string& dir, const std::string& name, uint32_t kind = 1)
{
    return NetworkTest::KeyBlob(kind, CommonTesting::ReadBytes(dir + "/" + name + ".key.der"));
}

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m.ok) << "openssl could not make the test material";
        ASSERT_TRUE(dir.Made());
    }
    std::u16string Location(const std::string& relative) const
    {
        return Common::Utf8ToWide("file://" + dir.Path() + "/" + relative);
    }
    std::unique_ptr<CertificateFileStore> Open(const std::string& relative, bool create = false)
    {
        Network::Uri location(Location(relative));
        return std::unique_ptr<CertificateFileStore>(new CertificateFileStore(location, create, false));
    }
    // The thumbprint texts of what a folder lists, in order, with "+key" for a private key.
    static std::vector<std::string> Listed(Network::CertIterator<Network::CertificateObject>& it)
    {
        std::vector<std::string> out;
        for (; it.IsValid(); it.Next()) {
            std::vector<uint8_t> hash;
            it.Current()->GetHash(hash);
            out.push_back(Network::ToHexText(hash) + (it.Current()->HasPrivateKey() ? "+key" : ""));
        }
        EXPECT_EQ(it.Current(), nullptr);
        return out;
    }
    std::string Thumb(const std::string& name) const { return m.files.Fingerprint(name); }
    std::vector<uint8_t> Der(const std::string& name) const { return m.files.Bytes(name + ".der"); }
    std::vector<uint8_t> KeyBlob(const std::string& name, uint32_t kind = 1) const
    {
        return KeyBlobIn(m.files.Dir(), name, kind);
    }
    std::vector<uint8_t> Thumbprint(const std::string& name) const
    {
        std::string hex = Thumb(name);
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    void Put(const std::string& relative, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.Path() + "/" + relative).parent_path());
        CommonTesting::WriteFile(dir.Path() + "/" + relative, bytes);
    }

    NetworkTest::OpenSslMaterial& m = Material();
    CommonTesting::TempDir dir{"store-"};
};

TEST_F(FileStoreTest, AddedCertificateAndKeyAreAPemFileOpenSslReads)
{
    auto folder = Open("trust/", true);
    EXPECT_FALSE(folder->IsValid()) << "a new folder holds nothing";
    Network::KeyDataImpl key(KeyBlob("a"));
    auto added = folder->AddCertificate(Der("a"), &key, nullptr);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->HasPrivateKey());

    const std::string path = dir.Path() + "/trust/" + Thumb("a") + ".pem";
    EXPECT_EQ(added->GetUri(), Common::Utf8ToWide("file://" + path + "#" + Thumb("a")));
    EXPECT_EQ(NamesIn(dir.Path() + "/trust"), std::vector<std::string>{Thumb("a") + ".pem"});
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir.Path() + "/trust"), 0700u);

    // The key block comes first, unencrypted, then the certificate.
    std::string text = CommonTesting::ReadFile(path);
    EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << text.substr(0, 40);
    EXPECT_LT(text.find("-----END PRIVATE KEY-----"), text.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(m.files.Fingerprint(path.substr(0, path.size() - 4)), Thumb("a"));
    std::string certificateKey = m.files.Output("openssl x509 -in '" + path + "' -noout -pubkey");
    std::string privateKey = m.files.Output("openssl pkey -in '" + path + "' -pubout");
    EXPECT_FALSE(certificateKey.empty());
    EXPECT_EQ(certificateKey, privateKey);

    // Read again: the certificate comes with its key.
    auto again = Open("trust/");
    EXPECT_EQ(Listed(*again), std::vector<std::string>{Thumb("a") + "+key"});
    // The folder as it was made does not change; a new enumeration sees the addition.
    EXPECT_FALSE(folder->IsValid());
    auto now = folder->EnumerateCertificates();
    EXPECT_EQ(Listed(*now).size(), 1u);
}

TEST_F(FileStoreTest, KeyThenCertificateInOneFileIsOneCertificateWithItsKey)
{
    Put("k/pair.pem", m.files.Text("a.key") + m.files.Text("a.pem"));
    Put("k/reversed.pem", m.files.Text("b.pem") + m.files.Text("b.key"));
    Put("k/bare.pem", m.files.Text("c.pem"));
    auto folder = Open("k/");
    std::set<std::string> listed;
    for (auto& s : Listed(*folder))
        listed.insert(s);
    EXPECT_EQ(listed, (std::set<std::string>{Thumb("a") + "+key", Thumb("b") + "+key", Thumb("c")}));
}

TEST_F(FileStoreTest, FragmentSelectsByThumbprintText)
{
    Put("f/both.pem", m.files.Text("a.pem") + m.files.Text("b.pem"));
    std::string lower = Thumb("b");
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    struct Case {
        std::string fragment;
        std::vector<std::string> listed;
    } cases[] = {
        {"", {Thumb("a"), Thumb("b")}},
        {"#" + Thumb("b"), {Thumb("b")}},
        {"#" + Thumb("b") + "-more", {Thumb("b")}},
        {"#" + lower, {}},
        {"#" + Thumb("b").substr(0, 39), {}},
        {"#" + Thumb("c"), {}},
    };
    for (const Case& c : cases) {
        auto folder = Open("f/both.pem" + c.fragment);
        EXPECT_EQ(Listed(*folder), c.listed) << c.fragment;
    }
    // A wide character whose low byte is a digit is not that digit.
    std::u16string wide = Location("f/both.pem#") + Common::WidenAscii(Thumb("b"));
    wide[wide.size() - 40] = static_cast<char16_t>(0x100 + wide[wide.size() - 40]);
    CertificateFileStore folder(Network::Uri(wide), false, false);
    EXPECT_TRUE(Listed(folder).empty());
}

TEST_F(FileStoreTest, FoldersAreReadAtAnyDepthWhateverTheNames)
{
    Put("r/a.pem", m.files.Text("a.pem"));
    Put("r/sub/deeper/b.crt", m.files.Text("b.pem"));
    Put("r/sub/c", "a line before\n" + m.files.Text("c.pem"));
    Put("r/sub/notes.txt", "no PEM block here\n");
    Put("r/sub/empty", "");
    // What a writer killed in the middle leaves behind is no certificate file.
    Put("r/.~0123456789abcdef01234567.tmp", m.files.Text("a.pem").substr(0, 300));
    // A link to a folder is not followed: this one would loop.
    ASSERT_EQ(::symlink((dir.Path() + "/r").c_str(), (dir.Path() + "/r/sub/loop").c_str()), 0);
    // A link to a file is read.
    ASSERT_EQ(::symlink((dir.Path() + "/r/a.pem").c_str(), (dir.Path() + "/r/sub/a-link").c_str()), 0);

    auto folder = Open("r/");
    std::multiset<std::string> listed;
    std::set<std::u16string> uris;
    for (auto it = folder->EnumerateCertificates(); it->IsValid(); it->Next()) {
        std::vector<uint8_t> hash;
        it->Current()->GetHash(hash);
        listed.insert(Network::ToHexText(hash));
        uris.insert(it->Current()->GetUri());
    }
    EXPECT_EQ(listed, (std::multiset<std::string>{Thumb("a"), Thumb("a"), Thumb("b"), Thumb("c")}));
    EXPECT_EQ(uris.count(Common::Utf8ToWide("file://" + dir.Path() + "/r/sub/deeper/b.crt#" + Thumb("b"))), 1u);

    // Without a final separator the location names the same folder.
    EXPECT_EQ(Listed(*Open("r")).size(), 4u);
    // A folder has no folders, subdirectories or not.
    EXPECT_FALSE(folder->EnumerateFolders()->IsValid());
    EXPECT_EQ(folder->EnumerateFolders()->Current(), nullptr);
    EXPECT_EQ(folder->GetName(), Location("r/"));
}

TEST_F(FileStoreTest, DamagedBlockEndsTheRead)
{
    std::string pem = m.files.Text("a.pem");
    pem[pem.find("\n") + 10] = '*';
    Put("d/bad.pem", pem);
    EXPECT_EQ(CodeOf([&] { Open("d/"); }), 0x303e9u);
}

TEST_F(FileStoreTest, DeleteRemovesOnlyExactThumbprints)
{
    auto folder = Open("del/", true);
    folder->AddCertificate(Der("a"), nullptr, nullptr);
    folder->AddCertificate(Der("b"), nullptr, nullptr);
    Put("del/sub/also-a.pem", m.files.Text("a.pem") + m.files.Text("c.pem"));
    std::vector<uint8_t> a = Thumbprint("a");
    ASSERT_EQ(a.size(), 20u);

    std::vector<std::vector<uint8_t>> removeNothing = {
        {}, std::vector<uint8_t>(a.begin(), a.begin() + 4), std::vector<uint8_t>(a.begin(), a.begin() + 19)};
    removeNothing.push_back(a);
    removeNothing.back().push_back(0);
    removeNothing.push_back(a);
    removeNothing.back()[19] ^= 1;
    for (auto& t : removeNothing) {
        folder->DeleteCertificate(t);
        EXPECT_EQ(Listed(*Open("del/")).size(), 4u) << t.size();
    }

    folder->DeleteCertificate(a);
    // Both files that held it are gone, the second with the other certificate in it.
    EXPECT_EQ(NamesIn(dir.Path() + "/del"), (std::vector<std::string>{Thumb("b") + ".pem", "sub"}));
    EXPECT_TRUE(NamesIn(dir.Path() + "/del/sub").empty());
    EXPECT_EQ(Listed(*Open("del/")), std::vector<std::string>{Thumb("b")});
}

TEST_F(FileStoreTest, AddingRefusesWhatItCannotStore)
{
    auto folder = Open("add/", true);
    Network::KeyDataImpl ec(KeyBlob("ec", 6));
    EXPECT_EQ(CodeOf([&] { folder->AddCertificate(Der("ec"), &ec, nullptr); }), 0x303fcu);
    EXPECT_EQ(CodeOf([&] { folder->AddCertificate({1, 2, 3}, nullptr, nullptr); }), 0x303ecu);
    Network::KeyDataImpl wrong(KeyBlob("a", 3));
    EXPECT_EQ(CodeOf([&] { folder->AddCertificate(Der("a"), &wrong, nullptr); }), 0x307d2u);
    for (const char16_t* name : {u"../escape.pem", u"sub/x.pem", u"..\\x.pem", u"..", u"", u"a#b.pem"})
        EXPECT_EQ(CodeOf([&] { folder->AddCertificate(Der("a"), nullptr, name); }), 0x30406u)
            << Common::WideToUtf8(name);
    EXPECT_TRUE(NamesIn(dir.Path() + "/add").empty()) << "no file is left behind";
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"add"});
}

TEST_F(FileStoreTest, GivenFileNameAndReplacingAFile)
{
    auto folder = Open("named/", true);
    folder->AddCertificate(Der("a"), nullptr, u"mine.pem");
    Network::KeyDataImpl key(KeyBlob("b"));
    auto second = folder->AddCertificate(Der("b"), &key, u"mine.pem");
    EXPECT_EQ(second->GetUri(), Common::Utf8ToWide("file://" + dir.Path() + "/named/mine.pem#" + Thumb("b")));
    EXPECT_EQ(NamesIn(dir.Path() + "/named"), std::vector<std::string>{"mine.pem"});
    EXPECT_EQ(Listed(*Open("named/")), std::vector<std::string>{Thumb("b") + "+key"});
}

TEST_F(FileStoreTest, LocationsThatServeAndThatDoNot)
{
    // A missing folder is made with its parents only when asked.
    EXPECT_EQ(CodeOf([&] { Open("missing/"); }), 0x303f9u);
    Open("made/deeper/", true);
    EXPECT_EQ(ModeOf(dir.Path() + "/made/deeper"), 0700u);
    // A location that names one file reads that file only.
    Put("one/a.pem", m.files.Text("a.pem"));
    Put("one/b.pem", m.files.Text("b.pem"));
    EXPECT_EQ(Listed(*Open("one/a.pem")), std::vector<std::string>{Thumb("a")});

    struct Case {
        std::u16string location;
        uint32_t code;
    } cases[] = {
        {u"ftp://host/trust/", 0x30406},
        {u"relative/trust/", 0x30406},
        {u"store:///2?My", 0x30406},
    };
    for (const Case& c : cases) {
        Network::Uri location(c.location);
        EXPECT_EQ(CodeOf([&] { CertificateFileStore(location, true, false); }), c.code)
            << Common::WideToUtf8(c.location);
    }
    EXPECT_EQ(CodeOf([&] { LoadCertificates(nullptr); }), 0x303e9u);
    Network::Uri gone(Location("one/gone.pem"));
    EXPECT_FALSE(LoadCertificates(&gone)->IsValid());
}

TEST_F(FileStoreTest, CopiesKeepLocationAndFlags)
{
    Put("copy/a.pem", m.files.Text("a.pem"));
    Network::Uri location(Location("copy/"));
    CertificateFileStore folder(location, false, true);
    auto copy = folder.Clone();
    EXPECT_EQ(copy->GetLocation().GetFullText(), location.GetFullText());
    EXPECT_TRUE(dynamic_cast<CertificateFileStore&>(*copy).IsReadOnly());
    auto folders = folder.EnumerateFolders();
    EXPECT_TRUE(dynamic_cast<CertificateFileFolderIterator&>(*folders).IsReadOnly());
    auto listed = copy->EnumerateCertificates();
    EXPECT_EQ(Listed(*listed).size(), 1u);
}

// ---------------------------------------------------------------------------------------
// A writer killed in the middle

// Adds the certificates a and b, with their keys, to one file name over and over.
int WriterRole()
{
    const char* folderText = std::getenv("AGENT_TEST_FOLDER");
    const char* material = std::getenv("AGENT_TEST_MATERIAL");
    if (!folderText || !material)
        return 2;
    Network::Uri location(Common::Utf8ToWide(folderText));
    CertificateFileStore folder(location, true, false);
    Network::KeyDataImpl keyA(KeyBlobIn(material, "a")), keyB(KeyBlobIn(material, "b"));
    std::vector<uint8_t> a = CommonTesting::ReadBytes(std::string(material) + "/a.der");
    std::vector<uint8_t> b = CommonTesting::ReadBytes(std::string(material) + "/b.der");
    for (unsigned i = 0;; ++i) {
        bool first = i % 2 == 0;
        folder.AddCertificate(first ? a : b, first ? &keyA : &keyB, u"same.pem");
        folder.AddCertificate(first ? b : a, nullptr, nullptr);
    }
}

static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"certificate-writer", &WriterRole}}));

TEST(NetworkRoles, Child)
{
    SUCCEED();
}

TEST_F(FileStoreTest, KilledWriterLeavesEveryFileWhole)
{
    (void)roles;
    const std::string folder = dir.Path() + "/killed/";
    std::set<std::string> sameContents;
    for (int round = 0; round < 3; ++round) {
        NetworkTest::Child writer = NetworkTest::StartRole(
            "certificate-writer", {{"AGENT_TEST_FOLDER", "file://" + folder}, {"AGENT_TEST_MATERIAL", m.files.Dir()}});
        ASSERT_GT(writer.Pid(), 0);
        // Both certificates written once at least, however slowly the writer starts on a
        // loaded machine: the folder must list two after the kill.
        ASSERT_TRUE(NetworkTest::WaitFor([&] {
            size_t whole = 0;
            for (const std::string& name : NamesIn(folder))
                whole += name.rfind(".~", 0) != 0;
            return Platform::FileExists(folder + "same.pem") && whole >= 2;
        }, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 70 * round));
        ::kill(writer.Pid(), SIGKILL);
        EXPECT_EQ(writer.Wait(10000), -1);

        // Every file parses, with its key belonging to its certificate.
        for (const std::string& name : NamesIn(folder)) {
            if (name.rfind(".~", 0) == 0)
                continue;
            std::string path = folder + name;
            std::string fingerprint = m.files.Fingerprint(path.substr(0, path.size() - 4));
            EXPECT_TRUE(fingerprint == Thumb("a") || fingerprint == Thumb("b")) << name << ": " << fingerprint;
            if (name == "same.pem") {
                EXPECT_EQ(m.files.Output("openssl pkey -in '" + path + "' -pubout"),
                          m.files.Output("openssl x509 -in '" + path + "' -noout -pubkey"));
                sameContents.insert(fingerprint);
            }
        }
        // And the folder reads: temporaries left behind are passed over.
        auto read = Open("killed/");
        EXPECT_GE(Listed(*read).size(), 2u);
    }
    EXPECT_FALSE(sameContents.empty());
}

}  // namespace
