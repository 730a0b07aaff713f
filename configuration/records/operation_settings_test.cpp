/*
 * Checks how the archive password is stored and read. The fixture builds protection records and
 * swaps the key material in the registry; the tests write packets, edit their version or text, and
 * read them into records holding a known earlier password. That earlier value shows whether a
 * failed or dropped field touched the member.
 */
#include "configuration/records/operation_settings.h"

#include "binding/testing/xml_query.h"
#include "common/registry.h"
#include "common/testing/code_of.h"
#include "configuration/records/testing/packets.h"
#include "serialization/credential_pair.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

class ArchivePassword : public SerializationTesting::StateFixture {
protected:
    // UsePassword and Algorithm are set to true and 2, unlike the defaults of false and 0, so a
    // fresh record shows whether they were read.
    static TypedRecord<ArchiveProtectionSettings> Protection(const std::u16string& password)
    {
        ArchiveProtectionSettings r;
        r.UsePassword = true;
        r.Password = password;
        r.Algorithm = 2;
        return TypedRecord<ArchiveProtectionSettings>(r, SaveArchiveProtection, LoadArchiveProtection);
    }

    // The reload comes after the write so that later packets use the new material. A failed
    // ASSERT_TRUE returns from this helper only, before the reload, and the calling test runs on.
    static void SetKeyMaterial(const std::u16string& material)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Serialization::kPasswordFieldKeyPath, 0,
                                          Serialization::kPasswordFieldKeyValue, material)
                        .IsSuccess());
        Serialization::ReloadPasswordFieldKey();
    }
};

TEST_F(ArchivePassword, IsStoredAsThePasswordField)
{
    // The example of docs/formats.md.
    std::vector<uint8_t> packet = Packet(Protection(u"secret"), "ArchiveProtection", 3);
    // A fixed text can be expected only because the same password and key material give the same
    // result each time.
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//ArchiveProtection/Password)").value,
              "E2apxx8Ojst4GyjxVL6oQncEWCtS0JsljV5UZVTmq/hciWb3UiPDalAADBjU50N7");
    EXPECT_EQ(Text(packet).find("secret"), std::string::npos);
}

TEST_F(ArchivePassword, ReadsBackEqual)
{
    // Covers an empty password, one with XML markup, a non-ASCII letter and a character that takes
    // two UTF-16 units, and one of 300 characters.
    for (const std::u16string& password : {std::u16string(), std::u16string(u"p\u00E4ss w<o>rd&\U0001F511"),
                                            std::u16string(300, u'x')}) {
        TypedRecord<ArchiveProtectionSettings> written = Protection(password);
        std::string packet = Text(Packet(written, "ArchiveProtection", 3));
        // Starting from another password makes the empty case count: reading must replace "before"
        // with nothing.
        TypedRecord<ArchiveProtectionSettings> back = Protection(u"before");
        Read(packet, "ArchiveProtection", 3, back);
        EXPECT_TRUE(back.Equals(written));
        // The writer leaves the member as it was.
        EXPECT_EQ(written.Value.Password, password);
    }
}

TEST_F(ArchivePassword, AFieldOfOtherKeyMaterialIsRefused)
{
    SetKeyMaterial(u"the key material of another installation");
    std::vector<uint8_t> foreign = Packet(Protection(u"secret"), "ArchiveProtection", 0);
    // The material changes again after writing, so the packet is read under a key other than its
    // own.
    SetKeyMaterial(u"");

    for (uint64_t version : {1, 3}) {
        std::string packet = EditedPacket(foreign, "ArchiveProtection").SetVersion(version).Packet();
        TypedRecord<ArchiveProtectionSettings> r = Protection(u"kept");
        EXPECT_EQ(CodeOf([&] { Read(packet, "ArchiveProtection", 0, r); }), 0x9c0009u) << version;
        EXPECT_EQ(r.Value.Password, u"kept");
    }

    // At version 0 the field is dropped: the member keeps its value (not the cipher text)
    // and the fields after it are read.
    TypedRecord<ArchiveProtectionSettings> r(ArchiveProtectionSettings(), SaveArchiveProtection,
                                             LoadArchiveProtection);
    r.Value.Password = u"kept";
    EXPECT_EQ(CodeOf([&] { Read(Text(foreign), "ArchiveProtection", 0, r); }), 0u);
    // A fresh record has false and 0 here, so true and 2 come from the packet; Algorithm follows
    // Password in the field list.
    EXPECT_TRUE(r.Value.UsePassword);
    EXPECT_EQ(r.Value.Password, u"kept");
    EXPECT_EQ(r.Value.Algorithm, 2u);
}

TEST_F(ArchivePassword, ATextThatIsNoPasswordFieldFailsThatField)
{
    std::vector<uint8_t> packet = Packet(Protection(u"secret"), "ArchiveProtection", 3);
    std::string edited = EditedPacket(packet, "ArchiveProtection").SetText("Password", "secret").SetVersion(1).Packet();
    TypedRecord<ArchiveProtectionSettings> r(ArchiveProtectionSettings(), SaveArchiveProtection, LoadArchiveProtection);
    EXPECT_EQ(CodeOf([&] { Read(edited, "ArchiveProtection", 0, r); }), 0x9c0009u);
    // The raw text "secret" must not reach the member when decoding fails.
    EXPECT_TRUE(r.Value.Password.empty());
}

}  // namespace
