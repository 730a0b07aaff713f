/*
 * Issues certificates and lets the openssl command line judge them, so that the issuing code is
 * not checked only against its own reading. The keys and the authority are made once and kept on
 * disk for the whole run; the fixture loads them afresh for each test. A test issues into a DER
 * vector, saves it under a name and then reads it back as text, dates or a verification verdict.
 * The files share one directory, so two tests must not save under the same name.
 */
#include "security/certificates/certificate_issuer.h"

#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/openssl_test_files.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/text.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

using CommonTesting::CodeOf;

namespace {

// An authority made by "openssl req -x509 -newkey rsa:2048", the key of a subject made by
// "openssl genrsa" with its public key in PKCS #1 DER ("openssl rsa -RSAPublicKey_out"),
// and a key that belongs to neither.
NetworkTest::OpenSslMaterial& Material()
{
    // Built on the first call and kept until the process ends, because making three RSA keys is
    // slow. The && chain stops at the first command that fails, and its order matters: ca.key.der,
    // for example, is converted from the ca.key that the first command writes.
    static auto* m = new NetworkTest::OpenSslMaterial("issuer-test-", [](const NetworkTest::OpenSslFiles& files) {
        return files.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
                         "-subj '/C=DE/O=Test/CN=Issuing Authority'") &&
               files.Der("ca") && files.Run("openssl rsa -in ca.key -traditional -outform DER -out ca.key.der") &&
               files.Run("openssl genrsa -out subject.key 2048") &&
               files.Run("openssl rsa -in subject.key -RSAPublicKey_out -outform DER -out subject.pub.der") &&
               files.Run("openssl rsa -in subject.key -pubout -out subject.pub.pem") &&
               files.Run("openssl genrsa -out other.key 2048") &&
               files.Run("openssl rsa -in other.key -traditional -outform DER -out other.key.der");
    });
    return *m;
}

// Holds an authority that has its private key and a subject of which only the public key is known,
// which is all that issuing may need from the subject.
class IssueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with the
        // null pointers below.
        ASSERT_TRUE(m.ok) << "openssl could not make the test material";
        authorityKey = Network::CreateKeyData(m.files.Bytes("ca.key.der"));
        // The certificate bytes alone carry no private key. The authority needs the pair, since
        // issuing reads both its encoding and its key.
        authority = Network::RestorePrivateKey(m.files.Bytes("ca.der"), *authorityKey);
        subjectKey = Network::CreateKeyData(m.files.Bytes("subject.pub.der"));
    }

    // Writes the DER as NAME.pem for the command line.
    void Save(const std::vector<uint8_t>& der, const std::string& name)
    {
        // The file goes to the material's own directory, where the openssl commands also run; that
        // is why they can name it without a path.
        CommonTesting::WriteFile(m.files.Path(name + ".der"), der);
        // ASSERT_TRUE returns from Save only, not from the calling test, and needs a function that
        // returns void. After a failed conversion the caller goes on and its later checks fail for
        // want of the PEM file.
        ASSERT_TRUE(m.files.Run("openssl x509 -inform DER -in " + name + ".der -out " + name + ".pem"));
    }
    // Compares the whole output, so a warning or an error line beside the verdict counts as a
    // failure too.
    bool Verifies(const std::string& name)
    {
        return m.files.Output("openssl verify -CAfile ca.pem " + name + ".pem") == name + ".pem: OK\n";
    }
    std::string Text(const std::string& name) { return m.files.Output("openssl x509 -in " + name + ".pem -noout -text"); }
    // notBefore and notAfter as openssl prints them, in seconds since 1970 UTC.
    std::pair<int64_t, int64_t> Dates(const std::string& name)
    {
        // The ISO form has numeric months, so strptime does not depend on the locale's month
        // names. The "Z" that openssl prints at the end is left unread, as the format stops at the
        // seconds.
        std::string out = m.files.Output("openssl x509 -in " + name + ".pem -noout -dates -dateopt iso_8601");
        // Gives -1 when the key is missing or the date does not parse. That lies far below the
        // lower bounds in the tests, so an unreadable date fails them and cannot slip through.
        auto read = [&out](const char* key) -> int64_t {
            size_t at = out.find(key);
            if (at == std::string::npos)
                return -1;
            // Zeroed first, because strptime sets only the fields its format names and timegm
            // reads others as well. timegm takes the fields as UTC, where mktime would shift them
            // by the local time zone.
            struct tm tm = {};
            if (!strptime(out.c_str() + at + std::strlen(key), "%Y-%m-%d %H:%M:%S", &tm))
                return -1;
            return static_cast<int64_t>(timegm(&tm));
        };
        return {read("notBefore="), read("notAfter=")};
    }

    NetworkTest::OpenSslMaterial& m = Material();
    std::unique_ptr<Network::KeyData> authorityKey, subjectKey;
    std::unique_ptr<Network::CertificateObjectImpl> authority;
    // The subject for tests in which the name itself does not matter.
    const Network::SubjectEntries ticket = {{"CN", "Security ticket"}};
};

// One row of the serial table. The name becomes both the file name and the suffix of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct SerialCase {
    const char* name;
    int32_t serial;
    int32_t days;
    const char* printed;  // how openssl prints the serial
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing row; without it
// the output would be the raw bytes of the struct.
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.serial << ", " << c.days << " days"; }

class Serials : public IssueTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(Serials, IssuedCertificateIsWhatOpenSslReads)
{
    const SerialCase& c = GetParam();
    std::vector<uint8_t> der;
    // The issuer reads the clock somewhere between the two readings, so the expected dates are a
    // range from "before" to "after", not one value.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    Common::Error e = IssueCaSignedCertificate(der, *authority, *subjectKey, ticket,
                                               {{"nsComment", "35 ticket data"}}, c.days, c.serial);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_FALSE(der.empty());
    Save(der, c.name);
    // With 0 days the validity ends at the moment of issuing, so by the time openssl looks the
    // certificate may have expired. Such a row checks the contents only.
    if (c.days > 0) {
        EXPECT_TRUE(Verifies(c.name)) << m.files.Output(std::string("openssl verify -CAfile ca.pem ") + c.name + ".pem");
    }
    std::string text = Text(c.name);
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Serial Number: ") + c.printed), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: C = DE, O = Test, CN = Issuing Authority"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Security ticket"), std::string::npos) << text;
    // openssl prints the value on a line of its own, indented by 16 spaces; the blank after the
    // colon is part of its output.
    EXPECT_NE(text.find("Netscape Comment: \n                35 ticket data"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
    // Compares complete PEM texts. The key went in as PKCS #1 and must come out as the same key
    // that openssl derived from subject.key.
    EXPECT_EQ(m.files.Output(std::string("openssl x509 -in ") + c.name + ".pem -noout -pubkey"),
              m.files.Text("subject.pub.pem"));
    auto dates = Dates(c.name);
    // The start is one day (86400 seconds) back, the end `days` days ahead, each with a minute of
    // slack. For the row with 30 days, notAfter must lie between before + 2592000 - 60 and after +
    // 2592000 + 60. The int64_t keeps the product from being computed in 32 bits.
    EXPECT_GE(dates.first, before - 86400 - 60);
    EXPECT_LE(dates.first, after - 86400 + 60);
    EXPECT_GE(dates.second, before + int64_t(c.days) * 86400 - 60);
    EXPECT_LE(dates.second, after + int64_t(c.days) * 86400 + 60);
}

// Covers zero, a negative serial and both ends of the int32_t range. The lowest value is the
// delicate one: its magnitude, 2147483648, does not fit in an int32_t, so code that negates it in
// 32 bits would fail this row.
INSTANTIATE_TEST_SUITE_P(Table, Serials,
                         ::testing::Values(SerialCase{"zero", 0, 30, "0 (0x0)"},
                                           SerialCase{"negative", -5, 1, "-5 (-0x5)"},
                                           SerialCase{"large", 0x7fffffff, 3650, "2147483647 (0x7fffffff)"},
                                           SerialCase{"lowest", INT32_MIN, 2, "-2147483648 (-0x80000000)"},
                                           SerialCase{"noDays", 17, 0, "17 (0x11)"}),
                         [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

TEST_F(IssueTest, SubjectEntriesInOrderByShortLongAndDottedNames)
{
    std::vector<uint8_t> der;
    Network::SubjectEntries entries = {
        {"C", "DE"}, {"organizationName", "Test Org"}, {"2.5.4.11", "Unit"}, {"CN", "Gr\xc3\xbc\xc3\x9f Gott"}};
    ASSERT_TRUE(IssueCaSignedCertificate(der, *authority, *subjectKey, entries, {}, 1, 1).IsSuccess());
    Save(der, "names");
    // -esc_msb turns off the escaping of bytes above 127; otherwise the UTF-8 bytes would be
    // printed as backslash sequences and not match.
    EXPECT_EQ(m.files.Output("openssl x509 -in names.pem -noout -subject -nameopt oneline,-esc_msb"),
              "subject=C = DE, O = Test Org, OU = Unit, CN = Gr\xc3\xbc\xc3\x9f Gott\n");
    EXPECT_TRUE(Verifies("names"));
}

TEST_F(IssueTest, EmptySubjectGivesAnEmptyName)
{
    std::vector<uint8_t> der;
    // An empty entry list is no error: the result is a name without any parts.
    ASSERT_TRUE(IssueCaSignedCertificate(der, *authority, *subjectKey, {}, {}, 1, 1).IsSuccess());
    Save(der, "empty");
    EXPECT_EQ(m.files.Output("openssl x509 -in empty.pem -noout -subject"), "subject=\n");
}

TEST_F(IssueTest, ExtensionsResolveAgainstIssuerAndSubject)
{
    std::vector<uint8_t> der;
    // Two of the six cannot be built: the unknown name and the second basicConstraints, whose
    // value does not parse. The valid nsComment stands after them to show that issuing goes on
    // past a failure. keyid:always makes OpenSSL refuse the extension when the authority has no
    // key identifier, so its presence proves that the authority was consulted.
    Network::ExtensionList extensions = {{"basicConstraints", "critical,CA:FALSE"},
                                         {"subjectKeyIdentifier", "hash"},
                                         {"authorityKeyIdentifier", "keyid:always"},
                                         {"noSuchExtension", "value"},
                                         {"basicConstraints", "not the syntax"},
                                         {"nsComment", "kept"}};
    ASSERT_TRUE(IssueCaSignedCertificate(der, *authority, *subjectKey, ticket, extensions, 1, 2).IsSuccess());
    Save(der, "extensions");
    EXPECT_TRUE(Verifies("extensions"));
    std::string text = Text("extensions");
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("Netscape Comment: \n                kept"), std::string::npos) << text;
    // The two that cannot be built are left out.
    Network::ExtensionList seen;
    // Counts the extensions through the project's own reader, as the text search above would not
    // notice an extra one: 6 requested less 2 dropped leaves 4.
    Network::CertificateObjectImpl issued(Network::DecodeCertificate(der.data(), der.size()), nullptr, nullptr, 0);
    issued.GetExtensions(seen);
    EXPECT_EQ(seen.size(), 4u);
    // OpenSSL keeps its errors in a queue per thread. Reasons left over from the two dropped
    // extensions would turn up in some later, unrelated failure on this thread.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(IssueTest, Failures)
{
    // The authority's certificate with a foreign key. Pairing them succeeds here; the mismatch
    // must come to light when issuing.
    auto otherKey = Network::CreateKeyData(m.files.Bytes("other.key.der"));
    auto mismatched = Network::RestorePrivateKey(m.files.Bytes("ca.der"), *otherKey);
    // A blob with nothing after its first four bytes, and below it one whose remaining bytes are
    // well-formed DER but no RSA key.
    Network::KeyDataImpl noKey(std::vector<uint8_t>{1, 0, 0, 0});
    Network::KeyDataImpl notAKey(std::vector<uint8_t>{1, 0, 0, 0, 0x30, 0x03, 0x02, 0x01, 0x05});
    // The text is the expected start of the error. In the row "badValue" the attribute is known
    // but its value is not allowed, since a country name has exactly two characters; this reaches
    // a later step than the unknown attribute does.
    struct Case {
        const char* name;
        const Network::CertificateObject* authority;
        const Network::KeyData* key;
        Network::SubjectEntries subject;
        const char* text;
    } cases[] = {
        {"mismatch", mismatched.get(), subjectKey.get(), ticket, "authority certificate and its private key don't match!"},
        {"unknownName", authority.get(), subjectKey.get(), {{"notAnAttribute", "x"}},
         "Failed finding NID for subjectName entry!"},
        {"badValue", authority.get(), subjectKey.get(), {{"C", "too long for a country"}},
         "Failed to create an entry by NID!"},
        {"noPublicKey", authority.get(), &noKey, ticket, "KeyDeserializer: failed restore public key from DER data!"},
        {"notAPublicKey", authority.get(), &notAKey, ticket, "KeyDeserializer: failed restore public key from DER data!"},
    };
    for (const Case& c : cases) {
        // Starts with a marker byte, so that clearing or partly filling the output on failure
        // would show.
        std::vector<uint8_t> der = {0xAA};
        Common::Error e = IssueCaSignedCertificate(der, *c.authority, *c.key, c.subject, {}, 1, 1);
        EXPECT_EQ(e.Code(), 0x30411u) << c.name;
        // rfind with position 0 matches only at the very start, so this is a prefix test;
        // OpenSSL's own reasons may follow the text.
        EXPECT_EQ(e.NarrowText().rfind(c.text, 0), 0u) << c.name << ": " << e.NarrowText();
        EXPECT_EQ(der, std::vector<uint8_t>{0xAA}) << c.name << ": the output is untouched";
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }
    // The authority's own failures pass through: it has no private key.
    Network::CertificateObjectImpl keyless(Network::ShareX509(authority->Native()), nullptr, nullptr, 0);
    std::vector<uint8_t> der;
    // This failure is thrown and not returned, unlike those in the table, so the code is taken
    // from the exception.
    EXPECT_EQ(CodeOf([&] { IssueCaSignedCertificate(der, keyless, *subjectKey, ticket, {}, 1, 1); }), 0x303f0u);
    EXPECT_TRUE(der.empty());
    // A certificate of a store answers "no key" with null.
    struct StoreLike : Network::CertificateObjectImpl {
        using CertificateObjectImpl::CertificateObjectImpl;
        std::unique_ptr<Network::KeyData> GetPrivateKey() const override { return nullptr; }
    } storeLike(Network::ShareX509(authority->Native()), nullptr, nullptr, 0);
    // A null key must end in the same code as a thrown "no key", and must not be dereferenced.
    EXPECT_EQ(CodeOf([&] { IssueCaSignedCertificate(der, storeLike, *subjectKey, ticket, {}, 1, 1); }), 0x303f0u);
    EXPECT_TRUE(der.empty());
}

// A certificate of a key made here, as a server presents it to clients that trust it alone:
// openssl reads its key back, finds it issued by itself, and verifies it against itself for
// each of its names.
TEST_F(IssueTest, SelfSignedCertificateOfANewKeyVerifiesAgainstItself)
{
    std::unique_ptr<Network::KeyData> key = GenerateRsaKey(2048);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetType(), 1u);
    std::vector<uint8_t> keyDer;
    // GetKey must yield plain DER, since the file written from it is read by openssl directly.
    ASSERT_TRUE(key->GetKey(keyDer));
    CommonTesting::WriteFile(m.files.Path("own.key.der"), keyDer);
    // The bracket is left open in the search text because openssl may print the number of primes
    // after the size.
    EXPECT_NE(m.files.Output("openssl rsa -inform DER -in own.key.der -noout -text").find("Private-Key: (2048 bit"),
              std::string::npos);

    std::vector<uint8_t> der;
    // The certificate is its own authority here, so subjectKeyIdentifier comes before
    // authorityKeyIdentifier, which takes its value from it. The last entry reads as "IP:"
    // followed by the address ::1.
    const Network::ExtensionList extensions = {{"basicConstraints", "critical,CA:FALSE"},
                                               {"subjectKeyIdentifier", "hash"},
                                               {"authorityKeyIdentifier", "keyid:always"},
                                               {"extendedKeyUsage", "serverAuth"},
                                               {"subjectAltName", "DNS:agent.test,DNS:localhost,IP:127.0.0.1,IP:::1"}};
    const int32_t serial = RandomCertificateSerial();
    EXPECT_GT(serial, 0);
    Common::Error e = IssueSelfSignedCertificate(der, *key, {{"CN", "agent.test"}}, extensions, 30, serial);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    Save(der, "own");
    const std::string text = Text("own");
    EXPECT_NE(text.find("Issuer: CN = agent.test"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = agent.test"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:agent.test, DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"),
              std::string::npos)
        << text;
    // Both commands print the public key as PEM, one from the certificate and one from the private
    // key, so equal output means that the certificate carries the right half of the pair.
    EXPECT_EQ(m.files.Output("openssl x509 -in own.pem -noout -pubkey"),
              m.files.Output("openssl rsa -inform DER -in own.key.der -pubout"));
    // Tries every subjectAltName entry, host names and addresses by their own options. The purpose
    // sslserver also makes openssl check the extended key usage.
    for (const char* name : {"-verify_hostname agent.test", "-verify_hostname localhost", "-verify_ip 127.0.0.1",
                             "-verify_ip ::1"})
        EXPECT_EQ(m.files.Output(std::string("openssl verify -purpose sslserver -CAfile own.pem ") + name + " own.pem"),
                  "own.pem: OK\n")
            << name;
    // The counter-check: if the name options had no effect, the loop above would pass for any
    // certificate.
    EXPECT_NE(m.files.Output("openssl verify -CAfile own.pem -verify_hostname other.test own.pem"), "own.pem: OK\n");

    // A blob that holds no RSA key issues nothing.
    Network::KeyDataImpl notAKey(std::vector<uint8_t>{1, 0, 0, 0, 0x30, 0x03, 0x02, 0x01, 0x05});
    std::vector<uint8_t> untouched = {0xAA};
    e = IssueSelfSignedCertificate(untouched, notAKey, {{"CN", "agent.test"}}, {}, 1, 1);
    EXPECT_EQ(e.Code(), 0x30411u);
    EXPECT_EQ(untouched, std::vector<uint8_t>{0xAA});
}

// The authority and the subject key are shared between the threads and only read; each round has
// its own output vector.
TEST_F(IssueTest, IssuingOnSeveralThreadsAtOnce)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::vector<uint8_t> der;
                // Serials do not collide, as i stays below 100: thread 3 in its third round uses
                // 302.
                Common::Error e = IssueCaSignedCertificate(der, *authority, *subjectKey, ticket,
                                                           {{"nsComment", "35"}}, 1, t * 100 + i);
                // Decoding is tried only after success, when der holds something. The threads
                // count failures and leave the assertion to the main thread.
                if (e.IsFailure() || !Network::DecodeCertificate(der.data(), der.size()))
                    ++failures;
            }
        });
    }
    // Joining comes before reading the counter, and a std::thread destroyed while still joinable
    // would end the process.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
