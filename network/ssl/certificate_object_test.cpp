/*
 * Checks the certificate object, its chain and key blobs, and the free functions for hex text,
 * subject names and times, mostly against what the openssl command line produced from the same
 * input. The fixture tests share one directory of generated certificates and build a new object
 * from its DER files for each check, so nothing done to one object reaches the next. The remaining
 * tests are tables of literal bytes and texts that need no generated files. Buffers and strings
 * are often filled beforehand, to tell a result that replaces them from one that appends or leaves
 * them alone.
 */
#include "network/ssl/certificate_object_impl.h"

#include "network/ssl/openssl_test_files.h"

#include "common/bytes.h"
#include "common/testing/code_of.h"
#include "common/text.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using CommonTesting::CodeOf;
using Network::CertificateObjectImpl;

namespace {

// The characters without a terminating zero; used for input that is not DER.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An nsComment longer than 127 bytes: its inner string has a long-form length.
const std::string kLongComment = std::string(150, 'x') + " end";

// Made once: an authority with extensions, one with the long comment, a leaf without
// extensions, an EC and a DSA certificate, and a certificate with non-ASCII names.
NetworkTest::OpenSslMaterial& Material()
{
    // The static pointer makes the commands run on the first call only. The object is never
    // deleted, so references to it stay valid until the process ends.
    static auto* m = new NetworkTest::OpenSslMaterial("certobj-test-", [](const NetworkTest::OpenSslFiles& files) {
        // The steps are joined with &&, so the first failing one ends the sequence. The order
        // matters at the end: the last two commands convert ca.key and ec.key, which earlier steps
        // must have written.
        return files.SelfSigned("ca", "/O=Test/OU=Unit/CN=Authority",
                                {"nsComment=35 agent", "basicConstraints=critical,CA:TRUE"}) &&
               files.SelfSigned("long", "/CN=Long", {"nsComment=" + kLongComment}) &&
               files.Run("openssl req -new -newkey rsa:2048 -nodes -keyout plain.key -out plain.csr "
                         "-subj '/OU=Only Unit/O=Org' && openssl x509 -req -in plain.csr -signkey plain.key "
                         "-days 2 -out plain.pem") &&
               files.Der("plain") &&
               files.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                         "-keyout ec.key -out ec.pem -days 2 -subj '/CN=ec'") &&
               files.Der("ec") &&
               files.Run("openssl dsaparam -genkey -out dsa.key 2048 && openssl req -x509 -key dsa.key "
                         "-out dsa.pem -days 2 -subj '/CN=dsa'") &&
               files.Der("dsa") &&
               files.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout utf.key -out utf.pem -days 2 "
                         "-utf8 -subj '/O=Fa\xc3\xa7on/CN=Gr\xc3\xbc\xc3\x9f Gott'") &&
               files.Der("utf") &&
               files.Run("openssl rsa -in ca.key -traditional -outform DER -out ca.key.der") &&
               files.Run("openssl pkey -in ec.key -outform DER -out ec.key.der");
    });
    return *m;
}

// Every test gets a new fixture object but the same directory. A file written by one test remains
// for those after it, so new files need names that are not in use yet.
class CertificateObjectTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with files
    // that are missing.
    void SetUp() override { ASSERT_TRUE(m.ok) << "openssl could not make the test material"; }

    // Builds an object from `name`.der and, with `withKey`, the PEM key in `name`.key. `status` is
    // handed through as the verification result; no verification takes place here.
    std::unique_ptr<CertificateObjectImpl> Load(const std::string& name, bool withKey = false,
                                                const char16_t* location = nullptr, int32_t status = 0)
    {
        std::vector<uint8_t> der = m.files.Bytes(name + ".der");
        Network::X509Ptr x = Network::DecodeCertificate(der.data(), der.size());
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(x) << name;
        Network::EvpKeyPtr key;
        if (withKey) {
            BIO* b = BIO_new_file(m.files.Path(name + ".key").c_str(), "r");
            // No passphrase callback is given, so the key files have to be unencrypted; for an
            // encrypted one the library's default callback would ask at the terminal.
            key.reset(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
            BIO_free(b);
            EXPECT_TRUE(key) << name;
        }
        // Stays null without a location, which is the state GetUri has to refuse.
        std::unique_ptr<Network::Uri> uri;
        if (location)
            uri.reset(new Network::Uri(location));
        // `uri` is freed when this function returns. That is fine because the constructor keeps
        // its own copy of the location, while the certificate and key are moved in.
        return std::unique_ptr<CertificateObjectImpl>(
            new CertificateObjectImpl(std::move(x), std::move(key), uri.get(), status));
    }

    // Bound when the fixture is constructed, so the first fixture test to run also pays for
    // generating the keys.
    NetworkTest::OpenSslMaterial& m = Material();
};

// Milliseconds of a time text as the C library reads it: the check of our own arithmetic.
int64_t ReferenceMilliseconds(const ASN1_TIME* t)
{
    struct tm tm = {};
    // INT64_MIN marks a text the library does not read; no time in the tests comes near that
    // value.
    if (ASN1_TIME_to_tm(t, &tm) != 1)
        return INT64_MIN;
    // timegm takes the fields as UTC. mktime would apply the machine's time zone and make the
    // results depend on where the test runs.
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

std::string HexOf(const std::vector<uint8_t>& bytes) { return Network::ToHexText(bytes); }

// ---------------------------------------------------------------------------------------
// What the certificate tells, against the openssl command line

TEST_F(CertificateObjectTest, ThumbprintIsTheSha1FingerprintOpenSslPrints)
{
    auto ca = Load("ca");
    // Three bytes are put in first: a GetHash that appended would give 23 bytes instead of 20.
    std::vector<uint8_t> hash(3, 0xEE);
    ca->GetHash(hash);
    ASSERT_EQ(hash.size(), 20u);
    EXPECT_EQ(HexOf(hash), m.files.Fingerprint("ca"));
}

TEST_F(CertificateObjectTest, NamesAreInTheOneLineForm)
{
    auto ca = Load("ca");
    // Issuer and subject are equal because this certificate is signed with its own key.
    EXPECT_EQ(ca->GetSubjectName(), u"/O=Test/OU=Unit/CN=Authority");
    EXPECT_EQ(ca->GetIssuerName(), u"/O=Test/OU=Unit/CN=Authority");
    std::string printed = m.files.Output("openssl x509 -in ca.pem -noout -subject -nameopt compat");
    // The command prints a "subject=" label and a line end around the name, so both are added
    // before comparing.
    EXPECT_EQ("subject=" + Common::WideToUtf8(ca->GetSubjectName()) + "\n", printed);
    // Bytes outside ASCII are escaped, as openssl's compatible form shows them.
    auto utf = Load("utf");
    printed = m.files.Output("openssl x509 -in utf.pem -noout -subject -nameopt compat");
    EXPECT_EQ("subject=" + Common::WideToUtf8(utf->GetSubjectName()) + "\n", printed);
}

TEST_F(CertificateObjectTest, DisplayNameIsTheFirstOfCommonNameUnitAndOrganisation)
{
    // The order of preference counts, not the order in the name: "ca" lists O, OU and CN, and CN
    // at the end still wins. "plain" has no CN, so its OU is taken. Unlike the one-line names, the
    // display name holds the real characters, not escapes.
    EXPECT_EQ(Load("ca")->GetDisplayName(), u"Authority");
    EXPECT_EQ(Load("plain")->GetDisplayName(), u"Only Unit");
    EXPECT_EQ(Load("utf")->GetDisplayName(), u"Gr\u00fc\u00df Gott");
}

TEST_F(CertificateObjectTest, ValidityIsWhatOpenSslReads)
{
    auto ca = Load("ca");
    int64_t from = 0, to = 0;
    ca->GetValidity(from, to);
    EXPECT_EQ(from, ReferenceMilliseconds(X509_get0_notBefore(ca->Native())));
    EXPECT_EQ(to, ReferenceMilliseconds(X509_get0_notAfter(ca->Native())));
    // Two days are 172,800,000 ms. Both ends are parsed separately, so a slip in the day
    // arithmetic of either one shows here.
    EXPECT_EQ(to - from, 2 * 86400 * 1000LL);
    int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
    // The validity starts when the material was made, not when this test runs. The two minutes
    // allow for key generation and for tests that ran in between.
    EXPECT_LE(std::llabs(from - now), 120000);
}

TEST_F(CertificateObjectTest, ExtensionsGiveShortNamesAndTheirStringValues)
{
    Network::ExtensionList list;
    ASSERT_TRUE(Load("ca")->GetExtensions(list));
    // Captures the list by reference, so the same lambda serves after the list is refilled. The
    // pointer it returns points into the list and is void once that is cleared.
    auto find = [&list](const std::string& name) -> const std::string* {
        for (auto& e : list)
            if (e.first == name)
                return &e.second;
        return nullptr;
    };
    ASSERT_TRUE(find("nsComment"));
    // The encoded value is a string with its own tag and length byte in front of these 8
    // characters; neither may appear in the text.
    EXPECT_EQ(*find("nsComment"), "35 agent");
    // Only the presence is checked for these two, as their encoded values are not text.
    EXPECT_TRUE(find("basicConstraints"));
    EXPECT_TRUE(find("subjectKeyIdentifier"));
    // A value of more than 127 bytes: the inner string has a long-form length.
    list.clear();
    ASSERT_TRUE(Load("long")->GetExtensions(list));
    ASSERT_TRUE(find("nsComment"));
    // The text has 154 characters, so its length is encoded in two bytes, 0x81 0x9A, instead of
    // one. Skipping a fixed two bytes of header would leave 0x9A at the front of the value.
    EXPECT_EQ(*find("nsComment"), kLongComment);
}

TEST_F(CertificateObjectTest, CertificateWithoutExtensionsReportsNone)
{
    Network::ExtensionList list;
    EXPECT_FALSE(Load("plain")->GetExtensions(list));
    EXPECT_TRUE(list.empty());
}

TEST_F(CertificateObjectTest, SelfSignedAuthorityAndSignedLeaf)
{
    EXPECT_TRUE(Load("ca")->IsSelfSigned());
    // Needs ca.pem and ca.key from the shared material. The leaf's subject is "/CN=leaf" while its
    // issuer is the authority's name, so the two names differ.
    ASSERT_TRUE(m.files.Run("openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "
                            "'/CN=leaf' && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key "
                            "-CAcreateserial -days 2 -out leaf.pem") &&
                m.files.Der("leaf"));
    EXPECT_FALSE(Load("leaf")->IsSelfSigned());
}

TEST_F(CertificateObjectTest, EncodedIsTheDerItWasMadeOf)
{
    // Filled beforehand to show that GetEncoded replaces the contents.
    std::vector<uint8_t> der = {1, 2, 3};
    Load("ca")->GetEncoded(der);
    EXPECT_EQ(der, m.files.Bytes("ca.der"));
}

// ---------------------------------------------------------------------------------------
// Status, copies, keys, locations, chains

TEST_F(CertificateObjectTest, VerificationStatusTellsVerifiedAndOutOfPeriod)
{
    // The stored status alone decides: "ca" is within its validity period, yet 9 and 10 report it
    // as out of period. 18 stands for the remaining failures, which are neither verified nor out
    // of period.
    struct Case {
        int32_t status;
        bool verified, outOfPeriod;
    } cases[] = {{0, true, false}, {9, false, true}, {10, false, true}, {18, false, false}};
    for (const Case& c : cases) {
        auto x = Load("ca", false, nullptr, c.status);
        EXPECT_EQ(x->IsVerified(), c.verified) << c.status;
        EXPECT_EQ(x->IsOutOfValidityPeriod(), c.outOfPeriod) << c.status;
    }
}

TEST_F(CertificateObjectTest, CloneCopiesKeyAndLocationButNotStatusOrChain)
{
    // Starts with a failed status and a chain of one, so that the copy has both to lose.
    auto x = Load("ca", true, u"store:/2?My", 10);
    x->AddToChain(m.files.Bytes("plain.der"));
    ASSERT_TRUE(x->IsOutOfValidityPeriod());
    std::unique_ptr<Network::CertificateObject> copy = x->Clone();
    EXPECT_FALSE(copy->IsOutOfValidityPeriod());
    EXPECT_TRUE(copy->IsVerified());
    EXPECT_TRUE(copy->HasPrivateKey());
    // Without a chain the iterator is still an object, one that is invalid from the start, so
    // callers need no null check.
    EXPECT_FALSE(copy->GetChain()->IsValid());
    EXPECT_EQ(copy->GetUri(), x->GetUri());
    std::vector<uint8_t> a, b;
    copy->GetPrivateKey()->GetKey(a);
    x->GetPrivateKey()->GetKey(b);
    // The keys are compared by their encoded bytes, since the two objects need not share a key
    // handle.
    EXPECT_EQ(a, b);
}

TEST_F(CertificateObjectTest, PrivateKeyBlobsByAlgorithm)
{
    // The certificate object is a temporary that is gone after this statement; the key data can be
    // used further because it owns its bytes.
    auto rsa = Load("ca", true)->GetPrivateKey();
    EXPECT_EQ(rsa->GetType(), Network::kKeyRsa);
    std::vector<uint8_t> der;
    ASSERT_TRUE(rsa->GetKey(der));
    EXPECT_EQ(der, m.files.Bytes("ca.key.der")) << "RSA keys are PKCS #1, as openssl rsa -traditional writes them";
    std::vector<uint8_t> blob;
    rsa->Serialize(blob);
    // A blob is the kind in 4 bytes followed by the key bytes.
    ASSERT_EQ(blob.size(), der.size() + 4);
    EXPECT_EQ(Common::GetU32(blob.data()), 1u);

    EXPECT_EQ(Load("ec", true)->GetPrivateKey()->GetType(), Network::kKeyEc);
    EXPECT_EQ(Load("dsa", true)->GetPrivateKey()->GetType(), Network::kKeyDsa);
    EXPECT_EQ(CodeOf([&] { Load("ca")->GetPrivateKey(); }), 0x303f0u);
}

TEST_F(CertificateObjectTest, UriIsTheFileLocationAndTheThumbprint)
{
    std::vector<uint8_t> hash;
    Load("ca")->GetHash(hash);
    const std::u16string thumb = Common::WidenAscii(HexOf(hash));
    struct Case {
        const char16_t* location;
        std::u16string uri;
    } cases[] = {
        {u"file:///var/trust/ca.pem", u"file:///var/trust/ca.pem#" + thumb},
        {u"file:///C:/trust/", u"file:///C:/trust/#" + thumb},
        // A local path text and a store location still give a "file" location.
        {u"/var/trust/ca.pem", u"file:///var/trust/ca.pem#" + thumb},
        {u"store:///2?My", u"file:///2#" + thumb},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load("ca", false, c.location)->GetUri(), c.uri) << Common::WideToUtf8(c.location);
    std::u16string uri = Load("ca", false, u"file:///x/")->GetUri();
    // 41 is the "#" plus two hex digits for each of the 20 hash bytes. The check is fatal because
    // the subtractions below would wrap around on a shorter text.
    ASSERT_GT(uri.size(), 41u);
    EXPECT_EQ(uri[uri.size() - 41], u'#');
    for (size_t i = uri.size() - 40; i < uri.size(); ++i)
        EXPECT_TRUE((uri[i] >= u'0' && uri[i] <= u'9') || (uri[i] >= u'A' && uri[i] <= u'F'));
    EXPECT_EQ(CodeOf([&] { Load("ca")->GetUri(); }), 0x30406u);
}

TEST_F(CertificateObjectTest, ChainYieldsWhatWasAddedInOrder)
{
    auto x = Load("ca");
    x->AddToChain(m.files.Bytes("plain.der"));
    x->AddToChain(m.files.Bytes("ec.der"));
    // Taken after both additions, because the iterator works on copies made at this moment.
    auto chain = x->GetChain();
    std::vector<std::vector<uint8_t>> seen;
    for (; chain->IsValid(); chain->Next()) {
        // The iterator owns the element behind this pointer, so the loop collects encoded bytes
        // rather than pointers.
        const Network::CertificateObject* c = chain->Current();
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->HasPrivateKey());
        seen.emplace_back();
        c->GetEncoded(seen.back());
    }
    EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{m.files.Bytes("plain.der"), m.files.Bytes("ec.der")}));
    // Past the end Current gives null, and a further Next does no harm.
    EXPECT_EQ(chain->Current(), nullptr);
    chain->Next();
    EXPECT_FALSE(chain->IsValid());

    // Bytes that are no certificate are refused with an error even though OpenSSL may not
    // have said why.
    std::vector<uint8_t> der = m.files.Bytes("plain.der");
    // One byte after a complete certificate. The library's decoder stops at the end of the
    // structure and reports success, so the refusal depends on checking that all bytes were used.
    der.push_back(0);
    EXPECT_EQ(CodeOf([&] { x->AddToChain(der); }), 0x30411u);
    EXPECT_EQ(CodeOf([&] { x->AddToChain(Bytes("nonsense")); }), 0x30411u);
    // The library's error queue belongs to the thread; an entry left here could be taken for the
    // cause of a later, unrelated failure.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is left empty";
}

TEST_F(CertificateObjectTest, RestorePrivateKeyPairsCertificateAndRsaKey)
{
    auto key = Network::CreateKeyData(m.files.Bytes("ca.key.der"));
    auto restored = Network::RestorePrivateKey(m.files.Bytes("ca.der"), *key);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->HasPrivateKey());
    // Compares the public key in the certificate with the one belonging to the private key, so a
    // key that merely decodes is not enough.
    EXPECT_EQ(X509_check_private_key(restored->Native(), restored->NativeKey()), 1);

    // Kind 1 with nothing behind it: accepted, and the result simply has no key.
    Network::KeyDataImpl empty(std::vector<uint8_t>{1, 0, 0, 0});
    EXPECT_FALSE(Network::RestorePrivateKey(m.files.Bytes("ca.der"), empty)->HasPrivateKey());

    EXPECT_EQ(CodeOf([&] { Network::RestorePrivateKey(Bytes("no certificate"), *key); }), 0x30411u);
    // An EC key is not an RSA key.
    auto ec = Network::CreateKeyData(m.files.Bytes("ec.key.der"));
    // Caught by hand instead of with CodeOf because the text is checked as well as the code. If
    // nothing is thrown, `e` keeps its default state.
    Common::Error e;
    try {
        Network::RestorePrivateKey(m.files.Bytes("ca.der"), *ec);
    } catch (const Common::Error& thrown) {
        e = thrown;
    }
    EXPECT_EQ(e.Code(), 0x30411u);
    // rfind with position 0 can match only at the start, so this is a prefix test and the message
    // may continue with details.
    EXPECT_EQ(e.NarrowText().rfind("KeyDeserializer: failed restore private key from DER data!", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(CertificateForms, HexText)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {{{}, ""}, {{0x0A, 0xFF}, "0AFF"}, {{0x00, 0x01, 0x9F, 0xA0}, "00019FA0"}};
    for (const Case& c : cases) {
        // The check below reads index 2 * size + 1, so with 16 characters a row may have at most 7
        // bytes.
        char out[16];
        std::memset(out, 'z', sizeof out);
        Network::ToHexText(c.bytes.size(), c.bytes.data(), out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(out[2 * c.bytes.size()], 0);
        EXPECT_EQ(out[2 * c.bytes.size() + 1], 'z') << "nothing written past the terminating zero";
    }
}

TEST(CertificateForms, KeyBlobs)
{
    EXPECT_EQ(Network::CreateKeyData({}), nullptr);
    // Neither row is a complete DER structure: the key bytes are wrapped without being parsed, and
    // errors in them surface only when the key is decoded.
    struct Case {
        std::vector<uint8_t> der;
    } cases[] = {{{0x30}}, {{0x30, 0x82, 0x01, 0x00, 0x02}}};
    for (const Case& c : cases) {
        auto key = Network::CreateKeyData(c.der);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->GetType(), 1u);
        std::vector<uint8_t> blob, der;
        key->Serialize(blob);
        ASSERT_EQ(blob.size(), c.der.size() + 4);
        EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
        ASSERT_TRUE(key->GetKey(der));
        EXPECT_EQ(der, c.der);
    }
    // Blobs read field by field: the kind little-endian, no key bytes means no key.
    Network::KeyDataImpl dh(std::vector<uint8_t>{5, 0, 0, 0});
    // Must still hold its 9 afterwards: when there are no key bytes, GetKey returns false and
    // leaves the output alone.
    std::vector<uint8_t> untouched = {9};
    EXPECT_EQ(dh.GetType(), 5u);
    EXPECT_FALSE(dh.GetKey(untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
    EXPECT_EQ(Network::KeyDataImpl(std::vector<uint8_t>{6, 1}).GetType(), 0u);
    // All four bytes count towards the kind: 0x06 + 0x01 * 256 = 0x106. Reading just the first
    // byte would take this blob for an elliptic curve key.
    EXPECT_EQ(Network::KeyDataImpl(std::vector<uint8_t>{0x06, 0x01, 0x00, 0x00}).GetType(), 0x106u);
}

TEST_F(CertificateObjectTest, DecodePrivateKeyByKind)
{
    std::vector<uint8_t> rsa = m.files.Bytes("ca.key.der");
    auto blob = NetworkTest::KeyBlob;
    // Kinds 1 and 2 both decode as RSA from the same bytes.
    for (uint32_t kind : {1u, 2u}) {
        std::vector<uint8_t> b = blob(kind, rsa);
        Network::EvpKeyPtr key = Network::DecodePrivateKey(b.data(), b.size());
        ASSERT_TRUE(key) << kind;
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    }
    // An RSA key read as DSA does not decode.
    std::vector<uint8_t> asDsa = blob(3, rsa);
    EXPECT_FALSE(Network::DecodePrivateKey(asDsa.data(), asDsa.size()));
    // The failed decoding may leave entries in the thread's error queue, which outlives this test.
    ERR_clear_error();
    // An unsupported kind throws, whereas undecodable bytes of a supported kind and a blob too
    // short for its kind give a null key. Kind 6 is refused here although GetPrivateKey produces
    // it.
    for (uint32_t kind : {0u, 6u, 7u, 0x100u}) {
        std::vector<uint8_t> b = blob(kind, rsa);
        Common::Error e;
        try {
            Network::DecodePrivateKey(b.data(), b.size());
        } catch (const Common::Error& thrown) {
            e = thrown;
        }
        EXPECT_EQ(e.Code(), 0x303FCu) << kind;
        uint32_t number = 0;
        EXPECT_TRUE(e.CatalogueNumber(number));
        EXPECT_EQ(number, 702u);
    }
    const uint8_t shortBlob[] = {1, 0};
    EXPECT_FALSE(Network::DecodePrivateKey(shortBlob, sizeof shortBlob));
}

TEST(CertificateForms, CommonNameOfOneLineSubjects)
{
    // In the first row nothing follows the name, so it runs to the end of the text. "/O=CN/OU=x"
    // is not found because "CN" must be followed by "=", and "/CN=" is found with an empty value,
    // which differs from not found.
    struct Case {
        const char16_t* subject;
        bool found;
        const char16_t* name;
    } cases[] = {
        {u"/O=Test/CN=server.example", true, u"server.example"},
        {u"/CN=host/O=Org", true, u"host"},
        // A "," later in the text ends the value instead, "/" included.
        {u"/CN=host/O=Org,Inc", true, u"host/O=Org"},
        {u"CN=a,O=b", true, u"a"},
        {u"/CN=", true, u""},
        {u"/O=Test/OU=Unit", false, u"kept"},
        {u"/O=CN/OU=x", false, u"kept"},
        {u"", false, u"kept"},
    };
    for (const Case& c : cases) {
        // Set anew for each row: it has to survive a failed search and be overwritten by a
        // successful one, even with an empty name.
        std::u16string name = u"kept";
        EXPECT_EQ(Network::GetCommonName(c.subject, name), c.found) << Common::WideToUtf8(c.subject);
        EXPECT_EQ(name, c.name) << Common::WideToUtf8(c.subject);
    }
}

// One row of the table: a time text of a given ASN.1 type and the result it must give.
struct TimeCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits.
    const char* name;
    int type;  // V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME
    const char* text;
    int64_t expected;  // milliseconds; INT64_MIN: refused with 0x30002
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase. Failures then show the time text instead of the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.text; }

class TimeTexts : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTexts, AgainstTheCLibrary)
{
    const TimeCase& c = GetParam();
    // Built as a plain string of the wanted type, because the library's functions for setting a
    // time refuse malformed text, and the refusal by our own parser is what some rows test.
    ASN1_TIME* t = ASN1_STRING_type_new(c.type);
    ASSERT_TRUE(t);
    ASSERT_EQ(ASN1_STRING_set(t, c.text, static_cast<int>(std::strlen(c.text))), 1);
    if (c.expected == INT64_MIN) {
        EXPECT_EQ(CodeOf([&] { Network::AsnTimeToMilliseconds(t); }), 0x30002u);
    } else {
        int64_t ms = Network::AsnTimeToMilliseconds(t);
        EXPECT_EQ(ms, c.expected);
        // Where the C library reads the text too, both agree.
        int64_t reference = ReferenceMilliseconds(t);
        // Texts that our parser takes and the library does not are checked against the table
        // alone.
        if (reference != INT64_MIN) {
            EXPECT_EQ(ms, reference);
        }
    }
    ASN1_TIME_free(t);
}

// Some rows worked out: 1972-03-01 is 365 + 365 + 31 + 29 = 790 days after the epoch, or
// 68,256,000 s, so it fails if the leap day is missed. 01:00 at +0100 and 22:00 of the day before
// at -0200 both mean midnight UTC on 2026-03-01, since an eastern offset is subtracted and a
// western one added. The fraction ".123" is dropped, not turned into milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTexts,
    ::testing::Values(
        TimeCase{"Epoch", V_ASN1_UTCTIME, "700101000000Z", 0},
        TimeCase{"LeapYear1972", V_ASN1_UTCTIME, "720301000000Z", 68256000000LL},
        TimeCase{"Year49IsIn2049", V_ASN1_UTCTIME, "491231235959Z", 2524607999000LL},
        TimeCase{"Year50IsIn1950", V_ASN1_UTCTIME, "500101000000Z", -631152000000LL},
        TimeCase{"ElevenCharactersHaveNoSeconds", V_ASN1_UTCTIME, "2603011230Z", 1772368200000LL},
        TimeCase{"Month13", V_ASN1_UTCTIME, "261301000000Z", INT64_MIN},
        TimeCase{"Month0", V_ASN1_UTCTIME, "260001000000Z", INT64_MIN},
        TimeCase{"NineCharacters", V_ASN1_UTCTIME, "260301123", INT64_MIN},
        TimeCase{"LetterAmongDigits", V_ASN1_UTCTIME, "2603A1000000Z", INT64_MIN},
        TimeCase{"Generalized", V_ASN1_GENERALIZEDTIME, "20991231235959Z", 4102444799000LL},
        TimeCase{"GeneralizedBefore1970", V_ASN1_GENERALIZEDTIME, "19691231235959Z", -1000},
        TimeCase{"GeneralizedFraction", V_ASN1_GENERALIZEDTIME, "20260301000000.123Z", 1772323200000LL},
        TimeCase{"GeneralizedTooShort", V_ASN1_GENERALIZEDTIME, "20260301000", INT64_MIN},
        TimeCase{"OffsetEastOfUtc", V_ASN1_UTCTIME, "260301010000+0100", 1772323200000LL},
        TimeCase{"OffsetWestOfUtc", V_ASN1_GENERALIZEDTIME, "20260228220000-0200", 1772323200000LL},
        TimeCase{"NoZoneCountsAsUtc", V_ASN1_UTCTIME, "260301000000", 1772323200000LL},
        TimeCase{"OtherType", V_ASN1_IA5STRING, "260301000000Z", INT64_MIN}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

}  // namespace
