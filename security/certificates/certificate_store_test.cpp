#include "security/certificates/certificate_store.h"

#include "security/certificates/certificate_impl.h"
#include "security/certificates/certificate_location.h"
#include "security/certificates/testing/store_material.h"

#include "network/ssl/openssl_objects.h"
#include "network/test_helpers.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "platform/state_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using CommonTesting::CodeOf;
using CommonTesting::ModeOf;
using CommonTesting::NamesIn;

namespace {

const NetworkTest::OpenSslFiles& Files()
{
    return StoreTest::Material().files;
}

std::vector<uint8_t> Der(const std::string& name)
{
    return Files().Bytes(name + ".der");
}

std::vector<uint8_t> HashOf(const std::string& name)
{
    std::string hex = Files().Fingerprint(name);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Network::Uri Location(const std::u16string& text)
{
    return Network::Uri(text);
}

size_t Count(Network::CertIterator<Network::CertificateObject>& it)
{
    size_t n = 0;
    for (; it.IsValid(); it.Next())
        ++n;
    return n;
}

std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        return Common::WideToUtf8(e.Text());
    }
    return std::string();
}

class StoreTestCase : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StoreTest::Material().ok) << "the openssl command line made no material"; }
    std::string StorePath(const std::string& relative) const { return state.Path() + "/certstores/" + relative; }

    NetworkTest::StateDir state;
};

// ------------------------------------------------------------------------------------
// Store folders

TEST_F(StoreTestCase, AddedCertificateOpensByItsLocationAndUriAndLiesInItsFile)
{
    CertificateStore my(Location(u"store:///LM?My"), false);
    EXPECT_EQ(my.GetName(), u"Personal");
    EXPECT_FALSE(my.IsValid());
    std::unique_ptr<Network::CertificateObject> added = my.AddCertificate(Der("leaf"), nullptr, nullptr);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetUri(), u"");  // the added certificate has no location

    const std::string thumb = Files().Fingerprint("leaf");
    const std::u16string uri = u"store:///LM?My#" + Common::WidenAscii(thumb);
    Network::Uri named(uri);
    std::unique_ptr<Network::CertificateObject> opened = Network::OpenCertificateStore(&named);
    std::vector<uint8_t> der;
    opened->GetEncoded(der);
    EXPECT_EQ(der, Der("leaf"));
    EXPECT_EQ(opened->GetUri(), uri);
    Network::Uri again(opened->GetUri());
    std::vector<uint8_t> hash;
    Network::OpenCertificateStore(&again)->GetHash(hash);
    EXPECT_EQ(hash, HashOf("leaf"));

    // The stand-in's form: one PEM file per certificate, read by the openssl command line.
    const std::string file = StorePath("LM/My/" + thumb + ".pem");
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(StorePath("LM/My")), 0700u);
    EXPECT_EQ(ModeOf(StorePath("LM")), 0700u);
    EXPECT_EQ(Files().Output("openssl x509 -in '" + file + "' -noout -fingerprint -sha1 | cut -d= -f2 | tr -d ':\\n'"),
              thumb);
    EXPECT_EQ(NamesIn(StorePath("LM/My")), std::vector<std::string>{thumb + ".pem"});
}

TEST_F(StoreTestCase, AddingTwiceKeepsOneAndDeletingRemovesTheFile)
{
    CertificateStore my(Location(u"store:///LM?My"), false);
    my.AddCertificate(Der("leaf"), nullptr, nullptr);
    my.AddCertificate(Der("leaf"), nullptr, nullptr);
    my.AddCertificate(Der("ca"), nullptr, nullptr);
    auto all = my.EnumerateCertificates();
    EXPECT_EQ(Count(*all), 2u);
    EXPECT_EQ(NamesIn(StorePath("LM/My")).size(), 2u);

    my.DeleteCertificate(HashOf("other"));  // not there: nothing happens
    my.DeleteCertificate(HashOf("leaf"));
    all = my.EnumerateCertificates();
    ASSERT_EQ(Count(*all), 1u);
    EXPECT_EQ(NamesIn(StorePath("LM/My")), std::vector<std::string>{Files().Fingerprint("ca") + ".pem"});
    // A store opened later reads the folder as it is now.
    CertificateStore later(Location(u"store:///LM?My"), true);
    ASSERT_TRUE(later.IsValid());
    std::vector<uint8_t> hash;
    later.Current()->GetHash(hash);
    EXPECT_EQ(hash, HashOf("ca"));
}

TEST_F(StoreTestCase, ReadOnlyStoreRefusesChangesButAcceptsEmptyInput)
{
    CertificateStore my(Location(u"store:///LM?My"), true);
    EXPECT_EQ(my.AddCertificate({}, nullptr, nullptr), nullptr);
    EXPECT_NO_THROW(my.DeleteCertificate({}));
    EXPECT_EQ(CodeOf([&] { my.AddCertificate(Der("leaf"), nullptr, nullptr); }), 0x303edu);
    EXPECT_EQ(ErrorText([&] { my.AddCertificate(Der("leaf"), nullptr, nullptr); }),
              "Unable to add certificate to read-only store");
    EXPECT_EQ(CodeOf([&] { my.DeleteCertificate(HashOf("leaf")); }), 0x303eeu);
    EXPECT_EQ(ErrorText([&] { my.DeleteCertificate(HashOf("leaf")); }),
              "Unable to delete certificate from read-only store");
    EXPECT_TRUE(NamesIn(StorePath("LM/My")).empty());
}

TEST_F(StoreTestCase, BytesThatAreNoCertificateAreRefused)
{
    CertificateStore my(Location(u"store:///LM?My"), false);
    std::vector<uint8_t> der = Der("leaf");
    der.push_back(0);  // a trailing byte: not one whole certificate
    EXPECT_EQ(CodeOf([&] { my.AddCertificate(der, nullptr, nullptr); }), 0x303ecu);
    EXPECT_EQ(CodeOf([&] { Network::CreateStoreCertificate(der); }), 0x303ecu);
    EXPECT_EQ(CodeOf([&] { Network::CreateStoreCertificate({}); }), 0x303ecu);
    EXPECT_TRUE(NamesIn(StorePath("LM/My")).empty());
}

TEST_F(StoreTestCase, LocationsOfStores)
{
    struct Case {
        const char16_t* location;
        uint32_t code;           // of opening it read-only, 0 when it opens
        const char16_t* name;    // its localized name
    } cases[] = {
        {u"store:///LM?My", 0, u"Personal"},
        {u"store:///LM?my", 0, u"Personal"},
        {u"store:///LM?Root", 0, u"Trusted Root Certification Authorities"},
        {u"store:///CU?CA", 0, u"Intermediate Certification Authorities"},
        {u"store:///LME?My", 0, u"Personal"},
        {u"store:///lm?My", 0x30002, nullptr},      // folder codes are exact
        {u"store:///XX?My", 0x30002, nullptr},
        {u"store:///LM?Custom", 0x303e9, nullptr},  // a store that does not exist
        {u"store:///LM?Trust", 0x303e9, nullptr},
        {u"store:///LM?..", 0x303e9, nullptr},
        {u"store:///LM?", 0x303e9, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Common::WideToUtf8(c.location));
        Network::Uri location(c.location);
        EXPECT_EQ(CodeOf([&] { CertificateStore(location, true); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(CertificateStore(location, true).GetName(), c.name);
        }
    }
    EXPECT_EQ(CodeOf([] { StoreLocationFlag(u"Lm"); }), 0x30002u);
    EXPECT_EQ(StoreLocationFlag(u"CUGP"), 0x70000u);
    EXPECT_EQ(StoreLocationFlag(u"SVCS"), 0x50000u);
}

TEST_F(StoreTestCase, FoldersOfStoresAndFilesThroughOneEntryPoint)
{
    Network::Uri store(u"store:///LM?Root");
    std::unique_ptr<Network::CertificateFolder> root = Network::OpenCertificateFolder(&store, false, false);
    root->AddCertificate(Der("ca"), nullptr, nullptr);
    EXPECT_FALSE(root->EnumerateFolders()->IsValid());
    std::unique_ptr<Network::CertificateFolder> copy = root->Clone();
    EXPECT_EQ(copy->GetName(), u"Trusted Root Certification Authorities");
    EXPECT_EQ(copy->GetLocation().GetFullText(), u"store:///LM?Root");
    auto certificates = copy->EnumerateCertificates();
    EXPECT_EQ(Count(*certificates), 1u);

    Network::Uri files(Common::Utf8ToWide("file://" + state.Path() + "/trust/"));
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateFolder(&files, false, true); }), 0x303f9u);
    EXPECT_TRUE(Network::OpenCertificateFolder(&files, true, true));
    Network::Uri other(u"ftp://host/x");
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateFolder(&other, false, true); }), 0x303f8u);
    EXPECT_EQ(CodeOf([] { Network::OpenCertificateFolder(nullptr, false, true); }), 0x30406u);
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateStore(&other); }), 0x303ebu);
    EXPECT_EQ(ErrorText([&] { Network::OpenCertificateStore(&other); }), "Unsupported scheme");
    EXPECT_EQ(CodeOf([&] { Network::EnumerateCertificatesAt(&other, nullptr); }), 0x303f8u);
    EXPECT_EQ(CodeOf([] { Network::OpenCertificateStore(nullptr); }), 0x30406u);
}

TEST_F(StoreTestCase, OpeningOneCertificateOfAStore)
{
    CertificateStore my(Location(u"store:///LM?My"), false);
    Network::Uri location(u"store:///LM?My");
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateStore(&location); }), 0x303f3u);  // empty
    my.AddCertificate(Der("ca"), nullptr, nullptr);
    my.AddCertificate(Der("leaf"), nullptr, nullptr);
    std::vector<uint8_t> hash, first;
    Network::OpenCertificateStore(&location)->GetHash(hash);  // no fragment: the first listed
    CertificateStore(location, true).Current()->GetHash(first);
    EXPECT_EQ(hash, first);
    const std::string thumb = Files().Fingerprint("leaf");
    Network::Uri named(u"store:///LM?My#" + Common::WidenAscii(thumb));
    Network::OpenCertificateStore(&named)->GetHash(hash);
    EXPECT_EQ(hash, HashOf("leaf"));
    // The URI is compared as it stands: the thumbprint text is upper case.
    std::string lowerThumb = thumb;
    for (char& c : lowerThumb)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Network::Uri lower(u"store:///LM?My#" + Common::WidenAscii(lowerThumb));
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateStore(&lower); }), 0x303f3u);
    Network::Uri missing(u"store:///LM?My#" + Common::WidenAscii(Files().Fingerprint("other")));
    EXPECT_EQ(CodeOf([&] { Network::OpenCertificateStore(&missing); }), 0x303f3u);
}

// ------------------------------------------------------------------------------------
// Store certificates

TEST_F(StoreTestCase, NamesValidityAndExtensionsOfAStoreCertificate)
{
    std::unique_ptr<Network::CertificateObject> leaf = Network::CreateStoreCertificate(Der("leaf"));
    EXPECT_EQ(leaf->GetSubjectName(), u"C=US, O=Example, CN=agent.example");
    EXPECT_EQ(leaf->GetIssuerName(), u"O=Example, CN=Example Root");
    EXPECT_EQ(leaf->GetDisplayName(), u"agent.example");
    std::unique_ptr<Network::CertificateObject> ca = Network::CreateStoreCertificate(Der("ca"));
    EXPECT_EQ(ca->GetSubjectName(), ca->GetIssuerName());
    EXPECT_EQ(ca->GetUri(), u"");

    Network::ExtensionList extensions = {{"old", "entry"}};
    EXPECT_TRUE(leaf->GetExtensions(extensions));
    EXPECT_EQ(extensions, (Network::ExtensionList{{"nsComment", "35"}}));
    extensions = {{"old", "entry"}};
    EXPECT_TRUE(Network::CreateStoreCertificate(Der("plain"))->GetExtensions(extensions));
    EXPECT_TRUE(extensions.empty());  // extensions, none of them a comment
    extensions = {{"old", "entry"}};
    EXPECT_TRUE(Network::CreateStoreCertificate(Der("c35text"))->GetExtensions(extensions));
    EXPECT_EQ(extensions, (Network::ExtensionList{{"nsComment", "35 text"}}));

    int64_t from = 0, to = 0;
    Network::CreateStoreCertificate(Der("expired"))->GetValidity(from, to);
    EXPECT_EQ(from, 1577836800000LL);  // 2020-01-01 00:00 UTC
    EXPECT_EQ(to, 1580515200000LL);    // 2020-02-01 00:00 UTC

    std::vector<uint8_t> hash;
    leaf->GetHash(hash);
    EXPECT_EQ(hash, HashOf("leaf"));
    std::unique_ptr<Network::CertificateObject> copy = leaf->Clone();
    std::vector<uint8_t> der;
    copy->GetEncoded(der);
    EXPECT_EQ(der, Der("leaf"));
    copy->AddToChain(Der("ca"));  // does nothing
}

TEST_F(StoreTestCase, ChainStatusFromTheRootAndIntermediateStores)
{
    // Nothing trusted yet: the authority's certificate is an untrusted root, the leaf's
    // chain stops short of one.
    EXPECT_FALSE(Network::CreateStoreCertificate(Der("leaf"))->IsVerified());
    auto status = [](const std::string& name) {
        return static_cast<CertificateImpl&>(*Network::CreateStoreCertificate(Der(name))).ChainStatus();
    };
    EXPECT_EQ(status("leaf"), 0x10000u);
    EXPECT_EQ(status("ca"), 0x20u);

    // The root among the intermediates only: the chain reaches it, but it is not trusted.
    CertificateStore(Location(u"store:///LM?CA"), false).AddCertificate(Der("ca"), nullptr, nullptr);
    EXPECT_EQ(status("leaf"), 0x20u);

    CertificateStore(Location(u"store:///LM?Root"), false).AddCertificate(Der("ca"), nullptr, nullptr);
    std::unique_ptr<Network::CertificateObject> leaf = Network::CreateStoreCertificate(Der("leaf"));
    EXPECT_TRUE(leaf->IsVerified());
    EXPECT_FALSE(leaf->IsOutOfValidityPeriod());
    EXPECT_FALSE(leaf->IsSelfSigned());
    std::unique_ptr<Network::CertificateObject> expired = Network::CreateStoreCertificate(Der("expired"));
    EXPECT_TRUE(expired->IsOutOfValidityPeriod());
    EXPECT_FALSE(expired->IsVerified());
    EXPECT_EQ(status("expired"), 0x1u);
    EXPECT_EQ(status("orphan"), 0x10000u);

    // The chain: the leaf, then its authority.
    auto chain = leaf->GetChain();
    std::vector<std::vector<uint8_t>> ders;
    for (; chain->IsValid(); chain->Next()) {
        std::vector<uint8_t> der;
        chain->Current()->GetEncoded(der);
        ders.push_back(der);
    }
    EXPECT_EQ(ders, (std::vector<std::vector<uint8_t>>{Der("leaf"), Der("ca")}));
    // Without an issuer anywhere the chain still yields the certificate itself.
    auto lone = Network::CreateStoreCertificate(Der("orphan"))->GetChain();
    ASSERT_TRUE(lone->IsValid());
    std::vector<uint8_t> der;
    lone->Current()->GetEncoded(der);
    EXPECT_EQ(der, Der("orphan"));
}

TEST_F(StoreTestCase, SelfSignedIsTheIssuerCheckAndTheOwnSignature)
{
    EXPECT_TRUE(Network::CreateStoreCertificate(Der("self"))->IsSelfSigned());
    EXPECT_TRUE(Network::CreateStoreCertificate(Der("ca"))->IsSelfSigned());
    EXPECT_FALSE(Network::CreateStoreCertificate(Der("leaf"))->IsSelfSigned());
    // The signature of a self-issued certificate damaged in its last byte no longer verifies.
    std::vector<uint8_t> damaged = Der("self");
    damaged.back() ^= 0x01;
    EXPECT_FALSE(Network::CreateStoreCertificate(damaged)->IsSelfSigned());
}

TEST_F(StoreTestCase, ChainOfAnEmptyEngineChainIsRefused)
{
    auto empty = std::make_shared<Platform::CertStore::Chain>();
    EXPECT_EQ(CodeOf([&] { ChainOfTrust(empty, nullptr); }), 0x30002u);
    EXPECT_EQ(ErrorText([&] { ChainOfTrust(empty, nullptr); }), "Certificate chain is empty");
}

// ------------------------------------------------------------------------------------
// PFX, certificate and PEM files

class CountingPasswords : public Network::PasswordSource {
public:
    explicit CountingPasswords(const char16_t* password) : m_password(password) {}
    bool GetPassword(std::u16string& password) override
    {
        ++asked;
        if (!m_password)
            return false;
        password = m_password;
        return true;
    }
    int asked = 0;

private:
    const char16_t* m_password;
};

Network::Uri FileLocation(const std::string& name)
{
    return Network::Uri(Common::Utf8ToWide("file://" + Files().Path(name)));
}

TEST_F(StoreTestCase, PfxFilesWithoutPasswordWithTheEmptyOneAndWithASecret)
{
    struct Case {
        const char* file;
        const char16_t* sourcePassword;
        bool opens;
        int asked;
    } cases[] = {
        {"leaf-nopass.pfx", u"s3cret", true, 0},
        {"leaf-empty.pfx", u"s3cret", true, 0},
        {"leaf-secret.pfx", u"s3cret", true, 1},
        {"leaf-secret.pfx", u"wrong", false, 1},
        {"leaf-secret.pfx", nullptr, false, 1},
        {"leaf.pem", u"s3cret", false, 0},  // no PFX file: the next reader's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Network::Uri location = FileLocation(c.file);
        CountingPasswords passwords(c.sourcePassword);
        std::unique_ptr<Network::CertIterator<Network::CertificateObject>> out;
        Common::Error e = ImportPfxFile(location, &passwords, out);
        EXPECT_EQ(passwords.asked, c.asked);
        if (!c.opens) {
            EXPECT_EQ(e.Code(), 0x303e9u);
            continue;
        }
        ASSERT_TRUE(e.IsSuccess());
        // The leaf with its key, then the authority.
        ASSERT_TRUE(out->IsValid());
        std::vector<uint8_t> der;
        out->Current()->GetEncoded(der);
        EXPECT_EQ(der, Der("leaf"));
        EXPECT_TRUE(out->Current()->HasPrivateKey());
        EXPECT_EQ(out->Current()->GetUri(), location.GetFullText() + u"#" + Common::WidenAscii(Files().Fingerprint("leaf")));
        out->Next();
        ASSERT_TRUE(out->IsValid());
        out->Current()->GetEncoded(der);
        EXPECT_EQ(der, Der("ca"));
        EXPECT_FALSE(out->Current()->HasPrivateKey());
        out->Next();
        EXPECT_FALSE(out->IsValid());
    }
    Network::Uri missing = FileLocation("none.pfx");
    std::unique_ptr<Network::CertIterator<Network::CertificateObject>> out;
    EXPECT_EQ(ImportPfxFile(missing, nullptr, out).Code(), 0x303e9u);
    CommonTesting::WriteFile(Files().Path("empty.pfx"), std::string());
    Network::Uri empty = FileLocation("empty.pfx");
    EXPECT_EQ(ImportPfxFile(empty, nullptr, out).Code(), 0x303e9u);
}

TEST_F(StoreTestCase, FileLocationsReadEveryFormAndTheUriOpensTheCertificateAgain)
{
    struct Case {
        const char* file;
        size_t count;
        bool firstHasKey;
    } cases[] = {
        {"leaf-nopass.pfx", 2, true},
        {"leaf.der", 1, false},
        {"bundle.p7b", 2, false},
        {"leaf.pem", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Network::Uri location = FileLocation(c.file);
        auto all = Network::EnumerateCertificatesAt(&location, nullptr);
        ASSERT_TRUE(all->IsValid());
        EXPECT_EQ(all->Current()->HasPrivateKey(), c.firstHasKey);
        Network::Uri uri(all->Current()->GetUri());
        std::unique_ptr<Network::CertificateObject> again = Network::OpenCertificateStore(&uri);
        std::vector<uint8_t> der;
        again->GetEncoded(der);
        EXPECT_EQ(der, Der("leaf"));
        EXPECT_EQ(Count(*all), c.count);
    }

    // A PEM file with its key block reads with the key; a folder of PEM files through the
    // folder reader.
    CommonTesting::WriteFile(Files().Path("with-key.pem"), Files().Text("leaf.key") + Files().Text("leaf.pem"));
    Network::Uri withKey = FileLocation("with-key.pem");
    std::unique_ptr<Network::CertificateObject> certificate = Network::OpenCertificateStore(&withKey);
    EXPECT_TRUE(certificate->HasPrivateKey());
    std::vector<uint8_t> der;
    certificate->GetEncoded(der);
    EXPECT_EQ(der, Der("leaf"));

    const std::string folder = state.Path() + "/pem/";
    std::filesystem::create_directories(folder);
    CommonTesting::WriteFile(folder + "a.pem", Files().Text("ca.pem"));
    CommonTesting::WriteFile(folder + "b.pem", Files().Text("other.pem"));
    Network::Uri pems(Common::Utf8ToWide("file://" + folder));
    auto all = Network::EnumerateCertificatesAt(&pems, nullptr);
    EXPECT_EQ(Count(*all), 2u);
}

TEST_F(StoreTestCase, PrivateKeyOfAStoreCertificateReadsInTheOpenSslCommandLine)
{
    Network::Uri location = FileLocation("leaf-nopass.pfx");
    auto all = Network::EnumerateCertificatesAt(&location, nullptr);
    ASSERT_TRUE(all->IsValid());
    std::unique_ptr<Network::KeyData> key = all->Current()->GetPrivateKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetType(), 1u);
    std::vector<uint8_t> blob;
    key->Serialize(blob);
    ASSERT_GT(blob.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    CommonTesting::WriteFile(Files().Path("exported.der"), std::vector<uint8_t>(blob.begin() + 4, blob.end()));
    // The same key as the one the PFX was made from: the public halves agree.
    EXPECT_EQ(Files().Output("openssl pkey -inform DER -in exported.der -pubout"),
              Files().Output("openssl pkey -in leaf.key -pubout"));
    EXPECT_FALSE(Files().Output("openssl pkey -inform DER -in exported.der -pubout").empty());

    // The authority of the file has no key: null, not a failure.
    all->Next();
    ASSERT_TRUE(all->IsValid());
    EXPECT_EQ(all->Current()->GetPrivateKey(), nullptr);
    EXPECT_EQ(Network::CreateStoreCertificate(Der("leaf"))->GetPrivateKey(), nullptr);
}

}  // namespace
