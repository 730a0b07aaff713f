// The credential store over a fresh state directory: the four kinds, the registry layout as
// agent-reg shows it, the sealed values and every way a value or the machine key can be
// wrong, the record handles, filters, an independent reading of a value with Python's
// cryptography package, and what another user can see of it all.
#include "security/credentials/cred_store_impl.h"

#include "common/protected_data.h"
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/windows_registry.h"
#include "security/credentials/cred_api_w2k_lx.h"
#include "security/credentials/credential_error.h"
#include "security/credentials/credential_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace Credentials;

// Selects the registry tree that the tool's paths call HKCU, so direct access and the tool see the
// same keys.
const uint32_t kCurrentUser = 1;

// Cuts each UTF-16 unit to one byte, so it is right only for ASCII names.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The store's failure: its code, and the code of its reason.
struct Failure {
    uint32_t code = 0;
    uint32_t cause = 0;
    std::u16string target;
    // Stays -1 when nothing is thrown, which no record type uses.
    int64_t type = -1;
};

// Runs the call and records the store's error, with the error beneath it as the cause. A call that
// throws nothing gives the defaults, so a missing failure shows as a mismatch in the caller's
// check. Exceptions of other kinds are not caught here.
Failure FailureOf(const std::function<void()>& f)
{
    Failure failure;
    try {
        f();
    } catch (const Common::Error& e) {
        failure.code = e.Code();
        failure.cause = e.Reason().Code();
        e.GetStringParameter("targetName", failure.target);
        e.GetIntParameter("type", failure.type);
    }
    return failure;
}

// Gives each test a state directory of its own, and helpers that reach the same records by three
// routes: the store, the registry functions and the command-line tool. The last two let a test
// inspect or damage what the store has written.
class CredStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("credstore-")); }

    // Runs the tool as a separate process on the same state directory, so it sees only what has
    // really been stored. Its error output is dropped to keep the compared text exact.
    TestShell::Result Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {AGENT_REG_TOOL, "--state", m_state.Path()});
        return TestShell::RunProgram(args, TestShell::kErrorsDiscarded);
    }
    // The empty string gives the store's own key; anything else is a path below it.
    static std::string ToolKey(const std::string& below)
    {
        return "HKCU\\" + Narrow(StoreKeyPath()) + (below.empty() ? "" : "\\" + below);
    }
    // A record lives two levels down, first the target and then the type in decimal: target "a" of
    // type 1 is the key "a\1" below the store key.
    static std::u16string RecordKey(const std::u16string& target, uint32_t type)
    {
        std::string number = std::to_string(type);
        return StoreKeyPath() + u"\\" + target + u"\\" + std::u16string(number.begin(), number.end());
    }
    // Returns the raw sealed bytes from the key's unnamed value. It uses EXPECT because gtest's
    // ASSERT macros need a function that returns void.
    static std::vector<uint8_t> Value(const std::u16string& target, uint32_t type)
    {
        std::vector<uint8_t> data;
        uint32_t valueType = 0;
        EXPECT_TRUE(Windows::Registry::ReadValueBuffer(Windows::Registry::Location(kCurrentUser),
                                                       RecordKey(target, type), u"", data, valueType));
        return data;
    }
    // Overwrites a record's value without sealing it, so a test can plant any bytes or value type.
    // A failed ASSERT here leaves only this helper, not the test that called it.
    static void SetValue(const std::u16string& target, uint32_t type, const std::vector<uint8_t>& data,
                         uint32_t valueType = Common::REG_BINARY)
    {
        ASSERT_TRUE(Windows::Registry::WriteValue(Windows::Registry::Location(kCurrentUser), RecordKey(target, type),
                                                  u"", data.data(), static_cast<uint32_t>(data.size()), valueType));
    }
    // Seals bytes as the record (target, type) would be.
    static void SealAs(const std::u16string& target, uint32_t type, const std::string& plain)
    {
        // The seal is a proper one for this target and type, so what a test then sees comes from
        // the document inside.
        std::vector<uint8_t> value;
        ASSERT_TRUE(Common::ProtectData(std::vector<uint8_t>(plain.begin(), plain.end()),
                                        RecordAssociatedData(target, type), value)
                        .IsSuccess());
        SetValue(target, type, value);
    }
    // Runs the enumerator to its end and keeps its order, since some tests compare that order.
    template <class Enumerator>
    static std::vector<std::string> Targets(std::unique_ptr<Enumerator> found)
    {
        std::vector<std::string> targets;
        while (found->Next())
            targets.push_back(Narrow(found->Current()->TargetName()));
        return targets;
    }

    CommonTesting::StateDir m_state;
    // Built before SetUp has made the directory, which works because it touches nothing until its
    // first call.
    CredStoreImpl m_store;
};

TEST_F(CredStore, FourKindsRoundTrip)
{
    // A leading zero byte and 0xFF would be lost or changed if the secret were handled as text
    // anywhere.
    const std::vector<uint8_t> secret = {0, 1, 2, 0xFF};
    std::unique_ptr<Generic> generic = m_store.CreateGeneric(u"g");
    generic->SetSecret(secret);
    // Set after the secret, so reading both back shows that a setter changes its own field and
    // keeps the rest.
    generic->SetPersist(2);
    std::unique_ptr<DomainPassword> password = m_store.CreateDomainPassword(u"p");
    password->SetUserName(u"DOMAIN\\user");
    password->SetPassword(u"pass word");
    password->SetPersist(1);
    // The persistence of this record is never set, so it also covers a document without that
    // element.
    std::unique_ptr<DomainVisiblePassword> visible = m_store.CreateDomainVisiblePassword(u"v");
    visible->SetUserName(u"ü");
    visible->SetPassword(u"abc");
    std::unique_ptr<DomainCertificate> certificate = m_store.CreateDomainCertificate(u"c");
    certificate->SetSecretText(u"pin");
    certificate->SetPersist(3);

    // Fresh handles from the enumerations read what was stored.
    std::unique_ptr<GenericEnumerator> generics = m_store.EnumerateGeneric(u"");
    ASSERT_TRUE(generics->Next());
    std::unique_ptr<Generic> g = generics->Current();
    // The old byte shows that GetSecret replaces the vector's content and does not append to it.
    std::vector<uint8_t> back = {7};
    g->GetSecret(back);
    EXPECT_EQ(back, secret);
    EXPECT_EQ(g->GetPersist(), 2u);
    // Three records of other kinds are in the store too, so this also checks that they are
    // skipped.
    EXPECT_FALSE(generics->Next());

    std::unique_ptr<DomainPasswordEnumerator> passwords = m_store.EnumerateDomainPasswords(u"*");
    ASSERT_TRUE(passwords->Next());
    std::unique_ptr<DomainPassword> p = passwords->Current();
    EXPECT_EQ(p->TargetName(), u"p");
    EXPECT_EQ(p->GetUserName(), u"DOMAIN\\user");
    EXPECT_EQ(p->GetPersist(), 1u);
    EXPECT_FALSE(passwords->Next());

    std::unique_ptr<DomainVisiblePasswordEnumerator> visibles = m_store.EnumerateDomainVisiblePasswords(u"v");
    ASSERT_TRUE(visibles->Next());
    std::unique_ptr<DomainVisiblePassword> v = visibles->Current();
    EXPECT_EQ(v->GetPassword(), u"abc");
    EXPECT_EQ(v->GetUserName(), u"ü");
    // Two bytes per character, little-endian.
    CredData stored;
    // Goes to the backend directly, past the handle's conversion to text, to see the bytes as
    // stored.
    CredApiW2kLx().Read(stored, u"v", kDomainVisiblePasswordType);
    EXPECT_EQ(stored.data, (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0}));

    std::unique_ptr<DomainCertificateEnumerator> certificates = m_store.EnumerateDomainCertificates(u"c");
    ASSERT_TRUE(certificates->Next());
    std::unique_ptr<DomainCertificate> c = certificates->Current();
    EXPECT_EQ(c->GetPersist(), 3u);
    // The registry backend keeps no certificate: the record stays as it was, and the
    // caller's reference too.
    c->SetCertificate(CertificateReference{{1, 2, 3}});
    // The 9 must still be there after GetCertificate, which shows that the call left the reference
    // alone.
    CertificateReference reference{{9}};
    c->GetCertificate(reference);
    EXPECT_EQ(reference.thumbprint, std::vector<uint8_t>{9});
    CredApiW2kLx().Read(stored, u"c", kDomainCertificateType);
    // The PIN text must survive the SetCertificate call above, still as two bytes per character.
    EXPECT_EQ(stored.data, (std::vector<uint8_t>{'p', 0, 'i', 0, 'n', 0}));
    EXPECT_EQ(stored.user_name, u"");
}

// Follows two kinds that share one target from creation to deletion, as seen by the tool. They
// share the key "a" and have a subkey each, so deleting one must leave the other in place.
TEST_F(CredStore, RegistryLayoutAndDeletion)
{
    std::unique_ptr<Generic> generic = m_store.CreateGeneric(u"a");
    std::unique_ptr<DomainPassword> password = m_store.CreateDomainPassword(u"a");
    // A single line: the second record adds a type below "a", not a second target key.
    EXPECT_EQ(Tool({"list", ToolKey("")}).output, "key\ta\n");
    EXPECT_EQ(Tool({"list", ToolKey("a")}).output, "key\t1\nkey\t2\n");
    // The last argument is the empty name of the key's default value, where the record is kept.
    const std::string value = Tool({"get", ToolKey("a\\1"), ""}).output;
    EXPECT_EQ(value.substr(0, 7), "binary\t") << value;
    // One target with two kinds is one record of each kind.
    EXPECT_EQ(Targets(m_store.EnumerateGeneric(u"*")), std::vector<std::string>{"a"});
    EXPECT_EQ(Targets(m_store.EnumerateDomainPasswords(u"*")), std::vector<std::string>{"a"});
    EXPECT_TRUE(Targets(m_store.EnumerateDomainVisiblePasswords(u"*")).empty());

    m_store.Delete(std::move(generic));
    EXPECT_EQ(Tool({"list", ToolKey("a")}).output, "key\t2\n");
    m_store.Delete(std::move(password));
    // The target key goes with its last record; the store key stays.
    EXPECT_EQ(Tool({"list", ToolKey("a")}).status, 2);
    TestShell::Result store = Tool({"list", ToolKey("")});
    EXPECT_EQ(store.status, 0);
    EXPECT_EQ(store.output, "");

    // A handle can be made for a record that is not there. Deleting through it must fail, and the
    // error must name the target and type so the caller can tell which record was meant.
    Failure missing = FailureOf([&] { m_store.Delete(std::unique_ptr<Generic>(new GenericCredImpl(u"a"))); });
    EXPECT_EQ(missing.code, ErrorCode::kDeleteFailed);
    EXPECT_EQ(missing.target, u"a");
    EXPECT_EQ(missing.type, 1);
}

// Nothing has been written in this state directory yet, so each kind must give an empty list and
// not an error, whichever filter is used.
TEST_F(CredStore, EmptyStoreEnumeratesNothing)
{
    EXPECT_TRUE(Targets(m_store.EnumerateGeneric(u"")).empty());
    EXPECT_TRUE(Targets(m_store.EnumerateDomainPasswords(u"*")).empty());
    EXPECT_TRUE(Targets(m_store.EnumerateDomainVisiblePasswords(u"a")).empty());
    EXPECT_TRUE(Targets(m_store.EnumerateDomainCertificates(u"?")).empty());
}

TEST_F(CredStore, FiltersPickTargetsInRegistryOrder)
{
    // Created out of alphabetical order on purpose, so that the expected lists below can show
    // which order is kept.
    for (const char16_t* target : {u"abc", u"a", u"ba", u"ab", u"abb"})
        m_store.CreateGeneric(target);
    // Keys that hold no record of this store are passed over.
    ASSERT_TRUE(Windows::Registry::WriteValue(Windows::Registry::Location(kCurrentUser),
                                              StoreKeyPath() + u"\\a\\notes", u"", "x", 1, Common::REG_BINARY));
    // The four matches come in the order of creation, with "ba" left out.
    EXPECT_EQ(Targets(m_store.EnumerateGeneric(u"a*")), (std::vector<std::string>{"abc", "a", "ab", "abb"}));
    // "abb" is missing because the star stops at its first "b", which leaves one character over.
    EXPECT_EQ(Targets(m_store.EnumerateGeneric(u"*b")), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(Targets(m_store.EnumerateGeneric(u"a?c")), (std::vector<std::string>{"abc"}));
}

// Shows that a handle names a record and keeps no copy of it: a change through one handle is seen
// by another, and a record that is replaced or deleted changes what older handles give.
TEST_F(CredStore, RecordHandles)
{
    std::unique_ptr<DomainPassword> one = m_store.CreateDomainPassword(u"t");
    EXPECT_EQ(one->GetPersist(), 0u);
    // Made directly and not through the store, so the record is not written again.
    std::unique_ptr<DomainPassword> two(new DomainPasswordCredImpl(u"t"));
    one->SetUserName(u"first");
    EXPECT_EQ(two->GetUserName(), u"first");
    two->SetPersist(3);
    EXPECT_EQ(one->GetPersist(), 3u);
    // A persistence the reader would refuse is never written.
    Failure refused = FailureOf([&] { one->SetPersist(4); });
    EXPECT_EQ(refused.code, ErrorCode::kWriteFailed);
    // The refused write must leave the stored record whole, both the old persistence and the user
    // name.
    EXPECT_EQ(two->GetPersist(), 3u);
    EXPECT_EQ(two->GetUserName(), u"first");
    // Creating again empties the record.
    m_store.CreateDomainPassword(u"t");
    // The handle from before the second creation now reads the new, empty record.
    EXPECT_EQ(one->GetUserName(), u"");
    EXPECT_EQ(one->GetPersist(), 0u);
    // A handle whose record went fails on its next use.
    m_store.Delete(std::move(two));
    Failure gone = FailureOf([&] { one->GetUserName(); });
    EXPECT_EQ(gone.code, ErrorCode::kReadFailed);
    EXPECT_EQ(gone.target, u"t");
    EXPECT_EQ(gone.type, 2);
}

// A backslash separates key names, so a target containing one would reach a deeper key, and an
// empty target names no key of its own. Create, read and delete must each refuse such targets with
// their own error code.
TEST_F(CredStore, TargetsThatAreNotKeyNamesAreRefused)
{
    for (const char16_t* target : {u"", u"x\\1", u"\\"}) {
        EXPECT_EQ(FailureOf([&] { m_store.CreateGeneric(target); }).code, ErrorCode::kWriteFailed);
        EXPECT_EQ(FailureOf([&] { GenericCredImpl(target).GetPersist(); }).code, ErrorCode::kReadFailed);
        EXPECT_EQ(FailureOf([&] { m_store.Delete(std::unique_ptr<Generic>(new GenericCredImpl(target))); }).code,
                  ErrorCode::kDeleteFailed);
    }
    // Not even the store key exists, so the refused creations left nothing behind.
    EXPECT_EQ(Tool({"list", ToolKey("")}).status, 2);
}

// The bytes stay the same and only the registry type changes. The error is the one for reading and
// not the one for deciphering, which separates a wrong kind of value from a broken seal.
TEST_F(CredStore, ValueThatIsNotBinaryIsRefused)
{
    std::unique_ptr<Generic> record = m_store.CreateGeneric(u"a");
    const std::vector<uint8_t> value = Value(u"a", 1);
    SetValue(u"a", 1, value, Common::REG_SZ);
    Failure f = FailureOf([&] { record->GetPersist(); });
    EXPECT_EQ(f.code, ErrorCode::kReadFailed);
    EXPECT_EQ(f.target, u"a");
    EXPECT_EQ(f.type, 1);
    // Restoring the type makes the record readable again, so the type alone was the cause.
    SetValue(u"a", 1, value);
    EXPECT_EQ(record->GetPersist(), 0u);
}

// A sealed value is its document and 29 bytes; any change to it, a value moved to another
// target or type, or another machine's key, and nothing comes back.
TEST_F(CredStore, SealedValuesRefuseEveryChange)
{
    std::unique_ptr<Generic> a = m_store.CreateGeneric(u"a");
    a->SetSecret({'s', 'e', 'c', 'r', 'e', 't'});
    CredData record;
    CredApiW2kLx().Read(record, u"a", 1);
    std::vector<uint8_t> document;
    // Writing the record that was read gives the plaintext again, and with it the length the seal
    // started from.
    ASSERT_TRUE(WriteCredDocument(record, document).IsSuccess());
    const std::vector<uint8_t> value = Value(u"a", 1);
    // The 29 bytes are 1 for the version, 12 for the nonce and 16 for the authentication tag; the
    // ciphertext is as long as the document.
    ASSERT_EQ(value.size(), document.size() + 29);
    EXPECT_EQ(value[0], 1);
    // These two records lend values and places for the swaps below: another target of the same
    // type, and the same target with another type.
    m_store.CreateGeneric(u"b");
    m_store.CreateDomainPassword(u"a");
    const std::vector<uint8_t> b = Value(u"b", 1);

    // Checks the store's code and its cause, and that the caller's vector still holds 42, so a
    // failed read gives out no partial plaintext.
    auto expectRefused = [&](const std::string& what, uint32_t cause) {
        std::vector<uint8_t> out = {42};
        Failure f = FailureOf([&] { a->GetSecret(out); });
        EXPECT_EQ(f.code, ErrorCode::kDecipherFailed) << what;
        EXPECT_EQ(f.cause, cause) << what;
        EXPECT_EQ(out, std::vector<uint8_t>{42}) << what;
    };
    // Changes one bit in each position in turn, so the version, nonce, ciphertext and tag are all
    // covered. The original is copied afresh each time, so exactly one byte is wrong.
    for (size_t i = 0; i < value.size(); ++i) {
        std::vector<uint8_t> changed = value;
        changed[i] ^= 0x20;
        SetValue(u"a", 1, changed);
        expectRefused("byte " + std::to_string(i), Common::ErrorCode::kProtectedDataInvalid);
    }
    // One byte short of the 29 that even an empty document needs, so the length alone rules it
    // out.
    SetValue(u"a", 1, std::vector<uint8_t>(value.begin(), value.begin() + 28));
    expectRefused("28 bytes", Common::ErrorCode::kProtectedDataInvalid);
    std::vector<uint8_t> version2 = value;
    // Everything but the version byte is still the valid value.
    version2[0] = 2;
    SetValue(u"a", 1, version2);
    expectRefused("version 2", Common::ErrorCode::kProtectedDataInvalid);
    SetValue(u"a", 1, b);
    expectRefused("from target b", Common::ErrorCode::kProtectedDataInvalid);
    SetValue(u"a", 1, value);
    // Now the valid value of target "a", type 1, is put in two wrong places. Its bytes are intact,
    // so only the associated data, built from the place it is read from, can refuse it.
    SetValue(u"b", 1, value);
    EXPECT_EQ(FailureOf([&] { GenericCredImpl(u"b").GetPersist(); }).code, ErrorCode::kDecipherFailed);
    SetValue(u"a", 2, value);
    EXPECT_EQ(FailureOf([&] { DomainPasswordCredImpl(u"a").GetPersist(); }).code, ErrorCode::kDecipherFailed);
    // The value in place again reads; under another machine's key it does not.
    std::vector<uint8_t> out;
    // Checks that the earlier refusals came from the planted values and that the handle itself
    // still works.
    a->GetSecret(out);
    EXPECT_EQ(out.size(), 6u);
    // The value stays and the key file changes. The cause is the same as for a damaged value,
    // because a wrong key also fails the authentication tag.
    CommonTesting::WriteFile(Common::MachineKeyPath(), std::vector<uint8_t>(32, 0xA5));
    expectRefused("another key", Common::ErrorCode::kProtectedDataInvalid);
}

// The seals here open, but what they hold is no valid record. The code must therefore be the one
// for reading and not the one for deciphering, and the error must still name the target.
TEST_F(CredStore, EmptyAndUnparsableDocumentsAreUnreadable)
{
    struct Case {
        const char* what;
        std::string plain;
    } cases[] = {
        {"empty plaintext", ""},
        {"not a document", "cred_data"},
        {"persist 4", "<cred_data><target>a</target><type>1</type><persist>4</persist></cred_data>"},
        {"data not Base64", "<cred_data><data>?</data></cred_data>"},
    };
    m_store.CreateGeneric(u"a");
    for (const Case& c : cases) {
        SealAs(u"a", 1, c.plain);
        // The seal adds 29 bytes whatever the content, so the empty plaintext gives a value of
        // exactly 29.
        EXPECT_EQ(Value(u"a", 1).size(), c.plain.size() + 29) << c.what;
        Failure f = FailureOf([&] { GenericCredImpl(u"a").GetPersist(); });
        EXPECT_EQ(f.code, ErrorCode::kReadFailed) << c.what;
        EXPECT_EQ(f.target, u"a") << c.what;
    }
}

TEST_F(CredStore, MachineKeyFileRefusedAndLeftAlone)
{
    // Creating a record needs a key to seal with, so the key file exists from here on.
    std::unique_ptr<Generic> record = m_store.CreateGeneric(u"a");
    const std::string key = Common::MachineKeyPath();
    const std::string bytes = CommonTesting::ReadFile(key);
    // With mode 0644 other users could read the key, so it must be refused for reading and for
    // writing.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    Failure reading = FailureOf([&] { record->GetPersist(); });
    EXPECT_EQ(reading.code, ErrorCode::kDecipherFailed);
    EXPECT_EQ(reading.cause, Common::ErrorCode::kProtectedDataUnsafeKey);
    Failure writing = FailureOf([&] { m_store.CreateGeneric(u"b"); });
    EXPECT_EQ(writing.code, ErrorCode::kEncipherFailed);
    EXPECT_EQ(writing.cause, Common::ErrorCode::kProtectedDataUnsafeKey);
    // The refusal must neither repair the mode nor replace the bytes: a new key would make every
    // value sealed with the old one unreadable.
    EXPECT_EQ(CommonTesting::ModeOf(key), 0644u);
    EXPECT_EQ(CommonTesting::ReadFile(key), bytes);
    // No key for "b" means that the sealing failed before anything was written to the registry.
    EXPECT_EQ(Tool({"list", ToolKey("b")}).status, 2);

    // Only root can give a file to another user. The mode is put back to 0600 first, so that the
    // owner is the only thing wrong.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
        EXPECT_EQ(FailureOf([&] { record->GetPersist(); }).cause, Common::ErrorCode::kProtectedDataUnsafeKey);
        EXPECT_EQ(FailureOf([&] { m_store.CreateGeneric(u"b"); }).code, ErrorCode::kEncipherFailed);
        ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
    }
    // A missing key is not made again by reading.
    std::filesystem::remove(key);
    // A missing key has a cause of its own, and reading must not make a new one, since that could
    // not open the existing value anyway.
    Failure missing = FailureOf([&] { record->GetPersist(); });
    EXPECT_EQ(missing.code, ErrorCode::kDecipherFailed);
    EXPECT_EQ(missing.cause, Common::ErrorCode::kProtectedDataNoKey);
    EXPECT_FALSE(std::filesystem::exists(key));
}

// The limit applies to the document, where Base64 turns 3 bytes into 4 characters, so a secret
// well below 1 MiB can already be too large.
TEST_F(CredStore, DocumentsOverOneMebibyteAreNotWritten)
{
    std::unique_ptr<Generic> record = m_store.CreateGeneric(u"a");
    record->SetSecret({1, 2, 3});
    // 819200 bytes become 1092268 characters of Base64, more than the 1048576 bytes a document may
    // have.
    Failure f = FailureOf([&] { record->SetSecret(std::vector<uint8_t>(800 * 1024, 7)); });
    EXPECT_EQ(f.code, ErrorCode::kEncipherFailed);
    std::vector<uint8_t> back;
    // The refused write must leave the earlier secret in place.
    record->GetSecret(back);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
    // Just under the limit is kept whole.
    record->SetSecret(std::vector<uint8_t>(700 * 1024, 9));
    record->GetSecret(back);
    // 716800 bytes become 955736 characters, which leaves room for the other elements.
    EXPECT_EQ(back.size(), 700u * 1024);
}

// Python's cryptography package reads a value as agent-reg prints it, with the machine key
// and the associated data as documented, into a document that xmllint accepts.
TEST_F(CredStore, ValueOpensWithAnIndependentReader)
{
    std::unique_ptr<Generic> record = m_store.CreateGeneric(u"a");
    record->SetSecret({'x', 'y', 'z'});
    const std::string printed = Tool({"get", ToolKey("a\\1"), ""}).output;
    ASSERT_EQ(printed.substr(0, 7), "binary\t");
    // Takes the hexadecimal digits between the seven characters of the prefix and the end of the
    // line.
    const std::string hex = printed.substr(7, printed.find('\n') - 7);
    CommonTesting::TempDir dir("credcheck-");
    const std::string script = dir.Path() + "/open.py";
    const std::string out = dir.Path() + "/cred_data.xml";
    // Rebuilds the seal's format without any of the store's code: a version byte, a 12-byte nonce,
    // then the ciphertext with its tag, under AES-GCM with a 32-byte key. The associated data has
    // "A" and not "a" because the target is folded to upper case.
    CommonTesting::WriteFile(script,
                             "import sys\n"
                             "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                             "key = open(sys.argv[1], 'rb').read()\n"
                             "value = bytes.fromhex(sys.argv[2])\n"
                             "assert value[0] == 1 and len(key) == 32\n"
                             "aad = b'cred_data' + (1).to_bytes(4, 'little') + 'A'.encode('utf-16-le')\n"
                             "plain = AESGCM(key).decrypt(value[1:13], value[13:], aad)\n"
                             "open(sys.argv[3], 'wb').write(plain)\n");
    // Captures error output as well, so a Python traceback shows up in the failure message.
    TestShell::Result python =
        TestShell::RunProgram({"python3", script, Common::MachineKeyPath(), hex, out}, TestShell::kErrorsCaptured);
    // decrypt raises an exception when the tag does not match, so status 0 means that key, nonce
    // and associated data were all right.
    ASSERT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(TestShell::RunProgram({"xmllint", "--noout", out}).status, 0);
    const std::string document = CommonTesting::ReadFile(out);
    EXPECT_NE(document.find("<target>a</target>"), std::string::npos) << document;
    EXPECT_NE(document.find("<data>eHl6</data>"), std::string::npos) << document;
}

// Another user reaches neither the key, nor the registry, nor the state directory, and the
// secret is nowhere in the registry's files.
TEST_F(CredStore, NothingForOtherUsersToRead)
{
    // Both the change of user in the child and the meaning of its result depend on starting as
    // root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string secret = "Unmistakable-S3cret";
    std::unique_ptr<Generic> record = m_store.CreateGeneric(u"a");
    record->SetSecret(std::vector<uint8_t>(secret.begin(), secret.end()));
    std::unique_ptr<DomainVisiblePassword> password = m_store.CreateDomainVisiblePassword(u"p");
    password->SetPassword(u"Unmistakable-Password");

    const std::string db = m_state.Path() + "/registry.db";
    // Recent writes may still be in the "-wal" file and not yet in the database, so both are
    // searched.
    std::string files = CommonTesting::ReadFile(db) + CommonTesting::ReadFile(db + "-wal");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.find(secret), std::string::npos);
    // Twelve characters fill whole Base64 groups, so this text would appear whatever follows them
    // in the secret.
    EXPECT_EQ(files.find("VW5taXN0YWthYmxl"), std::string::npos);  // its Base64
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end: 14 characters of two bytes make 28.
    const std::string wide = std::string("U\0n\0m\0i\0s\0t\0a\0k\0a\0b\0l\0e\0-\0P\0", 28);
    EXPECT_EQ(files.find(wide), std::string::npos);

    const std::vector<std::string> paths = {m_state.Path(), db, Common::MachineKeyPath()};
    // The check runs in a child process because giving up root cannot be undone, and the parent
    // still needs its rights afterwards.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        // The group has to change first, since the process loses the right to do so with its user.
        // Real, effective and saved ids are all set, so root cannot be regained. Status 100 stands
        // apart from a count of failed paths.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        for (const std::string& path : paths) {
            errno = 0;
            int fd = ::open(path.c_str(), O_RDONLY);
            // Only EACCES counts as refused: a missing file would also fail to open but would
            // prove nothing about its protection.
            if (fd >= 0 || errno != EACCES)
                ++failures;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "paths another user could open, or not refused with EACCES";
    // The child tried one user only; the modes show that group and others have no access at all.
    EXPECT_EQ(CommonTesting::ModeOf(m_state.Path()), 0700u);
    EXPECT_EQ(CommonTesting::ModeOf(db), 0600u);
    EXPECT_EQ(CommonTesting::ModeOf(Common::MachineKeyPath()), 0600u);
}

}  // namespace
