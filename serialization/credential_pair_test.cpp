#include "serialization/credential_pair.h"

#include "common/base64.h"
#include "common/bytes.h"
#include "common/registry.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "serialization/generic_forms.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace Serialization;
using namespace SerializationTesting;
using CommonTesting::CodeOf;

// SHA-256 of "Vornite password field", and the first half of SHA-256 of that key.
const char kDefaultKeyHex[] = "b2a2266e2701b18901c0e68de0341e645a4ed08860832376114fee54c424235b";
const char kDefaultIvHex[] = "f76f156b257557540e643ca0bef5bed4";

std::string Utf16Le(const std::u16string& text)
{
    std::vector<uint8_t> b;
    Common::PutUtf16(b, text);
    return std::string(b.begin(), b.end());
}

// What coreutils and the openssl command line make of an encoded field.
std::string Decipher(const std::u16string& field, const std::string& keyHex, const std::string& ivHex)
{
    TestShell::TempPath in("field.txt");
    in.Write(Common::NarrowAscii(field));
    TestShell::TempPath out("plain.bin");
    TestShell::Result r = TestShell::Run("base64 -d " + in.Path() + " | openssl enc -d -aes-256-cbc -K " + keyHex +
                                         " -iv " + ivHex + " -out " + out.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    return out.Read();
}

class PasswordField : public StateFixture {};

TEST_F(PasswordField, RoundTripAndTheToolsReadIt)
{
    const std::u16string passwords[] = {
        u"", u"secret", u"p\u00E4ssw\u00F6rd", u"\U0001F600", std::u16string(1000, u'x'), CustomSerialization::kMaskedPassword,
    };
    for (const std::u16string& p : passwords) {
        std::u16string field = EncodePassword(p);
        EXPECT_NE(field, p);
        EXPECT_EQ(DecodePassword(field), p);
        // The same text each time: peers compare nothing, but records stay stable.
        EXPECT_EQ(EncodePassword(p), field);
        EXPECT_EQ(Decipher(field, kDefaultKeyHex, kDefaultIvHex), Utf16Le(u"{pwd-field}" + p));
    }
    EXPECT_EQ(DecodePassword(u""), u"");
    // The example of docs/formats.md.
    EXPECT_EQ(EncodePassword(u"secret"), u"E2apxx8Ojst4GyjxVL6oQncEWCtS0JsljV5UZVTmq/hciWb3UiPDalAADBjU50N7");
}

TEST_F(PasswordField, BadFieldsAreReportedWithoutTheirContent)
{
    // Bytes that decipher but are no password field: no prefix, an odd count.
    auto cipherOf = [](const std::string& plain) {
        std::vector<uint8_t> bytes(plain.begin(), plain.end());
        return Common::WidenAscii(Common::Base64Encode(EncodePassword(bytes)));
    };
    const std::u16string fields[] = {
        u"not base64!",
        u"QUJD",                                // 3 bytes: no cipher block
        u"AAAAAAAAAAAAAAAAAAAAAA==",            // one block that does not decipher
        u"\u00FC\u00FC\u00FC\u00FC",             // no Base64 character at all
        cipherOf(Utf16Le(u"hello world!")),     // no check prefix
        cipherOf(Utf16Le(u"{pwd-fie")),         // shorter than the prefix
        cipherOf(Utf16Le(u"{pwd-field}a") + "b"),  // an odd number of bytes
    };
    CommonTesting::ScopedSink sink;
    for (const std::u16string& f : fields)
        EXPECT_EQ(CodeOf([&] { DecodePassword(f); }), 0x9c0009u) << Common::WideToUtf8(f);
    auto entries = sink->Errors();
    size_t logged = 0;
    for (const auto& e : entries) {
        if (e.error.Code() != 0x9c0009)
            continue;
        ++logged;
        EXPECT_EQ(e.level, 3u);
        EXPECT_EQ(e.error.Text().find(u"hello"), std::u16string::npos);
    }
    EXPECT_EQ(logged, sizeof fields / sizeof fields[0]);
}

TEST_F(PasswordField, KeyMaterialComesFromTheSetting)
{
    std::u16string byDefault = EncodePassword(u"secret");
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kPasswordFieldKeyPath, 0, kPasswordFieldKeyValue,
                                      std::u16string(u"other key"))
                    .IsSuccess());
    // Read once: the setting applies after a reload (at the next start of the service).
    EXPECT_EQ(EncodePassword(u"secret"), byDefault);
    ReloadPasswordFieldKey();
    std::u16string bySetting = EncodePassword(u"secret");
    EXPECT_NE(bySetting, byDefault);
    EXPECT_EQ(DecodePassword(bySetting), u"secret");
    EXPECT_EQ(CodeOf([&] { DecodePassword(byDefault); }), 0x9c0009u);

    TestShell::Result key = TestShell::Run("printf 'other key' | openssl dgst -sha256 -binary | xxd -p -c 64");
    ASSERT_EQ(key.status, 0);
    std::string keyHex = key.output.substr(0, 64);
    TestShell::Result iv = TestShell::Run("printf " + keyHex + " | xxd -r -p | openssl dgst -sha256 -binary | xxd -p -c 64");
    ASSERT_EQ(iv.status, 0);
    EXPECT_EQ(Decipher(bySetting, keyHex, iv.output.substr(0, 32)), Utf16Le(u"{pwd-field}secret"));

    // An empty setting is the default.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kPasswordFieldKeyPath, 0, kPasswordFieldKeyValue,
                                      std::u16string())
                    .IsSuccess());
    ReloadPasswordFieldKey();
    EXPECT_EQ(EncodePassword(u"secret"), byDefault);
}

TEST_F(PasswordField, ByteForm)
{
    EXPECT_TRUE(EncodePassword(std::vector<uint8_t>()).empty());
    EXPECT_TRUE(DecodePassword(std::vector<uint8_t>()).empty());
    for (size_t n : {1, 15, 16, 17, 300}) {
        std::vector<uint8_t> key(n);
        for (size_t i = 0; i < n; ++i)
            key[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> sealed = EncodePassword(key);
        EXPECT_NE(sealed, key);
        EXPECT_EQ(sealed.size() % 16, 0u);
        EXPECT_EQ(DecodePassword(sealed), key);
    }
    EXPECT_EQ(CodeOf([] { DecodePassword(std::vector<uint8_t>(5, 1)); }), 0x9c0009u);
}

// ---- the credential pair ------------------------------------------------------------------

std::string Packet(const std::function<void(Serializer&)>& write)
{
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    write(*w);
    std::vector<uint8_t> out = w->GetOutput();
    return std::string(out.begin(), out.end());
}

std::unique_ptr<Deserializer> Reader(const std::string& packet)
{
    return CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
}

class CredentialPair : public StateFixture {};

TEST_F(CredentialPair, Forms)
{
    const Common::Credentials pair{u"admin", u"secret"};
    const std::string enc = Common::NarrowAscii(EncodePassword(u"secret"));
    const std::string encUser = Common::NarrowAscii(EncodePassword(u"admin"));

    std::string plain = Packet([&](Serializer& s) { SerializeCredentialPair(s, pair); });
    EXPECT_EQ(plain, "<XML_SERIALIZER><UserName>admin</UserName><Password>" + enc +
                         "</Password></XML_SERIALIZER>\r\n");
    Common::Credentials back;
    DeserializeCredentialPair(*Reader(plain), back);
    EXPECT_EQ(back.UserName, u"admin");
    EXPECT_EQ(back.Password, u"secret");

    std::string both = Packet([&](Serializer& s) { SerializeEncodedCredentialPair(s, pair); });
    EXPECT_EQ(both, "<XML_SERIALIZER><UserName>" + encUser + "</UserName><Password>" + enc +
                        "</Password></XML_SERIALIZER>\r\n");
    Common::Credentials back2;
    DeserializeEncodedCredentialPair(*Reader(both), back2);
    EXPECT_EQ(back2.UserName, u"admin");
    EXPECT_EQ(back2.Password, u"secret");
}

TEST_F(CredentialPair, AFailedReadLeavesTheCredentials)
{
    const std::string bodies[] = {
        "<UserName>u</UserName>",
        "<UserName>u</UserName><Password>garbage</Password>",
        "<Password>x</Password>",
    };
    for (const std::string& body : bodies) {
        Common::Credentials c{u"old", u"pw"};
        auto d = Reader("<XML_SERIALIZER>" + body + "</XML_SERIALIZER>");
        EXPECT_NE(CodeOf([&] { DeserializeCredentialPair(*d, c); }), 0u) << body;
        EXPECT_EQ(c.UserName, u"old");
        EXPECT_EQ(c.Password, u"pw");
    }
}

// Three pairs as a record would hold them, one with an empty password.
std::string PackThree(const std::vector<Common::Credentials>& pairs)
{
    return Packet([&](Serializer& s) {
        for (const auto& p : pairs)
            SaveField(s, "Pair", p);
    });
}

std::vector<Common::Credentials> UnpackThree(const std::string& packet)
{
    std::vector<Common::Credentials> pairs(3);
    auto d = Reader(packet);
    for (auto& p : pairs)
        LoadField(*d, "Pair", p);
    return pairs;
}

std::vector<std::u16string> Passwords(const std::vector<Common::Credentials>& pairs)
{
    std::vector<std::u16string> out;
    for (const auto& p : pairs)
        out.push_back(p.Password);
    return out;
}

TEST_F(CredentialPair, Handlers)
{
    using namespace CustomSerialization;
    const std::u16string masked = kMaskedPassword;
    ASSERT_EQ(masked, std::u16string(2, u'\u0001'));
    std::vector<Common::Credentials> pairs = {{u"a", u"p1"}, {u"b", u""}, {u"c", u"p3"}};

    PasswordCollector collector;
    std::string packed;
    {
        CredentialsHandlerScope scope(collector);
        packed = PackThree(pairs);
    }
    EXPECT_EQ(GetCredentialsHandler(), nullptr);
    EXPECT_EQ(collector.Passwords(), (PasswordMap{{u"1", u"p1"}, {u"3", u"p3"}}));
    EXPECT_EQ(pairs[0].Password, u"p1");  // the caller's pairs are not changed
    // Without a handler the stored passwords read as masked.
    EXPECT_EQ(Passwords(UnpackThree(packed)), (std::vector<std::u16string>{masked, u"", masked}));

    {
        FullAccessReader reader(collector.Passwords());
        CredentialsHandlerScope scope(reader);
        EXPECT_EQ(Passwords(UnpackThree(packed)), (std::vector<std::u16string>{u"p1", u"", u"p3"}));
    }
    {
        SafeReader reader;
        CredentialsHandlerScope scope(reader);
        FullAccessReader inner(PasswordMap{{u"1", u"clear"}});
        {
            CredentialsHandlerScope innerScope(inner);
            EXPECT_EQ(GetCredentialsHandler(), &inner);
        }
        EXPECT_EQ(GetCredentialsHandler(), &reader);
        std::string clear = PackThree({{u"a", u"x"}, {u"b", u""}, {u"c", u"y"}});
        EXPECT_EQ(Passwords(UnpackThree(clear)), (std::vector<std::u16string>{masked, u"", masked}));
    }

    // An update: the first kept (masked), the second new, the third cleared.
    PasswordMerger merger(collector.Passwords());
    std::string updated;
    {
        CredentialsHandlerScope scope(merger);
        updated = PackThree({{u"a", masked}, {u"b", u"new2"}, {u"c", u""}});
    }
    EXPECT_EQ(merger.Passwords(), (PasswordMap{{u"1", u"p1"}, {u"2", u"new2"}}));
    EXPECT_EQ(Passwords(UnpackThree(updated)), (std::vector<std::u16string>{masked, masked, u""}));

    // The slot belongs to the thread.
    CredentialsHandlerScope scope(merger);
    CredentialsHandler* seen = &merger;
    std::thread([&] { seen = GetCredentialsHandler(); }).join();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(CredentialPair, NullOptionalsKeepTheNumbering)
{
    using namespace CustomSerialization;
    auto write = [](Serializer& s) {
        SerializeOptionalCredentials(s, Core::Optional<Common::Credentials>());
        SerializeOptionalCredentials(s, Core::Optional<Common::Credentials>(Common::Credentials{u"u", u"pw"}));
    };
    PasswordCollector collector;
    std::string packed;
    {
        CredentialsHandlerScope scope(collector);
        packed = Packet(write);
    }
    EXPECT_EQ(collector.Passwords(), (PasswordMap{{u"2", u"pw"}}));
    EXPECT_EQ(packed.find("<optional_type><is_null>1</is_null></optional_type><optional_type><is_null>0</is_null>"
                          "<value><UserName>u</UserName><Password>"),
              std::string("<XML_SERIALIZER>").size());

    FullAccessReader reader(collector.Passwords());
    CredentialsHandlerScope scope(reader);
    auto d = Reader(packed);
    Core::Optional<Common::Credentials> none = Common::Credentials{u"x", u"y"}, some;
    DeserializeOptionalCredentials(*d, none);
    DeserializeOptionalCredentials(*d, some);
    EXPECT_TRUE(none.IsNull());
    ASSERT_FALSE(some.IsNull());
    EXPECT_EQ(some.Value().UserName, u"u");
    EXPECT_EQ(some.Value().Password, u"pw");
}

}  // namespace
