#include "security/certificate_checks.h"

#include "security/certificates/certificate_impl.h"
#include "security/certificates/certificate_store.h"
#include "security/certificates/testing/store_material.h"
#include "security/trusted_certificates.h"

#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/openssl_objects.h"

#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const NetworkTest::OpenSslFiles& Files()
{
    return StoreTest::Material().files;
}

// A certificate as the SSL layer hands it to the checks: the OpenSSL form with the
// library's verification code.
std::unique_ptr<Network::CertificateObjectImpl> Peer(const std::string& name, int32_t status = 0)
{
    std::vector<uint8_t> der = Files().Bytes(name + ".der");
    return std::unique_ptr<Network::CertificateObjectImpl>(
        new Network::CertificateObjectImpl(Network::DecodeCertificate(der.data(), der.size()), nullptr, nullptr, status));
}

class PeerChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StoreTest::Material().ok);
        ASSERT_TRUE(state.Make("peer-checks-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1227, u"Software\\Vornite\\Encryption\\Server"},
                                                  {1474, u"Не удалось получить расширение сертификата."},
                                                  {1475, u"Требуемое расширение сертификата не найдено."}})
                        .IsSuccess());
    }
    // Puts a certificate into the default trusted folder, STATE/trust/.
    void Trust(const std::string& name)
    {
        std::filesystem::create_directories(state.Path() + "/trust");
        CommonTesting::WriteFile(state.Path() + "/trust/" + name + ".pem", Files().Text(name + ".pem"));
    }
    CommonTesting::StateDir state;
};

uint32_t NumberOrCode(const Network::CertificateObject& certificate, uint32_t* catalogue)
{
    try {
        return ReadCertificateServiceNumber(certificate);
    } catch (const Common::Error& e) {
        e.CatalogueNumber(*catalogue);
        return e.Code();
    }
}

TEST_F(PeerChecks, ServiceNumberOfTheCommentInBothCertificateForms)
{
    struct Case {
        const char* name;
        uint32_t result;     // the number, or the error's code
        uint32_t catalogue;  // the error's text
    } cases[] = {
        {"leaf", 35, 0},
        {"c36", 36, 0},
        {"c35text", 35, 0},
        {"letters", 0x40014, 1475},
        {"plain", 0x40014, 1475},  // extensions, but no comment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t catalogue = 0;
        EXPECT_EQ(NumberOrCode(*Peer(c.name), &catalogue), c.result);
        EXPECT_EQ(catalogue, c.catalogue);
        catalogue = 0;
        EXPECT_EQ(NumberOrCode(*Network::CreateStoreCertificate(Files().Bytes(std::string(c.name) + ".der")),
                               &catalogue),
                  c.result);
        EXPECT_EQ(catalogue, c.catalogue);
    }
    // Without any extension the OpenSSL form reports none (1474); the store form lists none.
    uint32_t catalogue = 0;
    EXPECT_EQ(NumberOrCode(*Peer("bare"), &catalogue), 0x40014u);
    EXPECT_EQ(catalogue, 1474u);
    EXPECT_EQ(NumberOrCode(*Network::CreateStoreCertificate(Files().Bytes("bare.der")), &catalogue), 0x40014u);
    EXPECT_EQ(catalogue, 1475u);
}

// A certificate whose only extension is a comment with a given text.
class CommentOnly : public Network::CertificateObjectImpl {
public:
    explicit CommentOnly(const std::string& text)
        : CertificateObjectImpl(Network::DecodeCertificate(Files().Bytes("bare.der").data(),
                                                           Files().Bytes("bare.der").size()),
                                nullptr, nullptr, 0),
          m_text(text)
    {
    }
    bool GetExtensions(Network::ExtensionList& extensions) const override
    {
        extensions.emplace_back("nsComment", m_text);
        return true;
    }

private:
    std::string m_text;
};

TEST_F(PeerChecks, NumbersAreReadAsAnUnsignedDecimalAtTheStart)
{
    struct Case {
        const char* text;
        int64_t number;  // -1: no number
    } cases[] = {
        {"35", 35},       {" \t35", 35},         {"35 text", 35},  {"35x", 35},    {"+35", 35},
        {"035", 35},      {"4294967295", 4294967295LL},            {"4294967296", -1},
        {"-4294967261", -1},                     {"", -1},         {"QRV", -1},    {" ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t catalogue = 0;
        uint32_t got = NumberOrCode(CommentOnly(c.text), &catalogue);
        if (c.number < 0) {
            EXPECT_EQ(got, 0x40014u);
            EXPECT_EQ(catalogue, 1475u);
        } else {
            EXPECT_EQ(got, static_cast<uint32_t>(c.number));
        }
    }
}

TEST_F(PeerChecks, ProtocolCheckLooksOnlyAtThePeersOwnCertificate)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    struct Case {
        const char* name;
        int32_t depth;
        bool accepted;
        uint32_t result;  // the context's result after the check (it starts as 1)
    } cases[] = {
        {"leaf", 0, true, 1},   {"c35text", 0, true, 1}, {"c36", 0, false, 6},  {"letters", 0, false, 2},
        {"bare", 0, false, 2},  {"plain", 0, false, 2},  {"c36", -1, true, 1},  {"bare", 1, true, 1},
    };
    Network::CheckCertificateAgainstProtocol check(35);
    EXPECT_TRUE(check.IsMandatory());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(c.depth));
        Network::CertificateCheckContext context;
        context.depth = c.depth;
        context.result = 1;
        EXPECT_EQ(check.Check(*Peer(c.name), context), c.accepted);
        EXPECT_EQ(context.result, c.result);
    }
    // The unreadable number is logged at level 1.
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, 0x40014), 3u);
}

// A check that records that it ran and answers as told.
class Recorder : public Network::CheckCertificateCallback {
public:
    Recorder(const char* name, bool mandatory, bool answer, std::vector<std::string>& ran)
        : m_name(name), m_mandatory(mandatory), m_answer(answer), m_ran(ran)
    {
    }
    bool Check(Network::Certificate&, Network::CertificateCheckContext& context) override
    {
        m_ran.push_back(m_name);
        if (!m_answer)
            context.result = 7;
        return m_answer;
    }
    bool IsMandatory() const override { return m_mandatory; }

private:
    const char* m_name;
    bool m_mandatory, m_answer;
    std::vector<std::string>& m_ran;
};

TEST_F(PeerChecks, ChecklistSkipRules)
{
    struct Member {
        bool mandatory, answer;
    };
    struct Case {
        const char* name;
        std::vector<Member> members;
        uint32_t result;  // before the check
        bool accepted;
        std::vector<std::string> ran;
        bool mandatory;
    } cases[] = {
        {"empty", {}, 3, true, {}, false},
        {"verifiedSkipsOptional", {{true, true}, {false, false}}, 1, true, {"m0"}, true},
        {"unverifiedRunsAll", {{true, true}, {false, true}}, 3, true, {"m0", "m1"}, true},
        {"firstRefusalStops", {{false, false}, {true, true}}, 3, false, {"m0"}, true},
        {"optionalOnly", {{false, true}, {false, true}}, 1, true, {}, false},
        {"mandatoryRefusesVerified", {{false, true}, {true, false}}, 1, false, {"m1"}, true},
    };
    std::unique_ptr<Network::CertificateObjectImpl> certificate = Peer("leaf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ran;
        Network::CheckCertificateAgainstChecklist list;
        for (size_t i = 0; i < c.members.size(); ++i)
            list.Add(boost::shared_ptr<Network::CheckCertificateCallback>(
                new Recorder(i == 0 ? "m0" : "m1", c.members[i].mandatory, c.members[i].answer, ran)));
        Network::CertificateCheckContext context;
        context.result = c.result;
        EXPECT_EQ(list.Check(*certificate, context), c.accepted);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(list.IsMandatory(), c.mandatory);
        if (!c.accepted) {
            EXPECT_EQ(context.result, 7u);  // the refusing member's result stays
        }
    }
}

TEST_F(PeerChecks, TrustedRootCheckAcceptsOnlyVerifiedOrTrustedSelfSignedCertificates)
{
    Trust("self");
    struct Case {
        const char* name;
        uint32_t resultBefore;  // 1 verified by the library, 3 not
        bool accepted;
        uint32_t resultAfter;
    } cases[] = {
        {"leaf", 1, true, 1},
        {"self", 3, true, 3},     // self-signed and in the folder: the context is not changed
        {"other", 3, false, 2},   // self-signed, not in the folder
        {"orphan", 3, false, 2},  // an issuer nobody trusts
        {"leaf", 3, false, 2},
    };
    Network::CheckCertificateAgainstVorniteTrusted check;
    EXPECT_FALSE(check.IsMandatory());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network::CertificateCheckContext context;
        context.result = c.resultBefore;
        context.depth = 0;
        EXPECT_EQ(check.Check(*Peer(c.name, c.resultBefore == 1 ? 0 : 18), context), c.accepted);
        EXPECT_EQ(context.result, c.resultAfter);
    }
}

TEST_F(PeerChecks, TrustedFolderComesFromTheSettingOrTheStateDirectory)
{
    EXPECT_EQ(TrustedCertificatesLocation(), Common::Utf8ToWide("file://" + state.Path() + "/trust/"));
    EXPECT_TRUE(std::filesystem::is_directory(state.Path() + "/trust"));
    EXPECT_EQ(std::filesystem::status(state.Path() + "/trust").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A store location: the self-signed certificate is found there.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"TrustedCertificates", Common::RegVariant(std::u16string(u"store:///LM?Root")))
                    .IsSuccess());
    EXPECT_EQ(TrustedCertificatesLocation(), u"store:///LM?Root");
    Network::CheckCertificateAgainstVorniteTrusted check;
    Network::CertificateCheckContext context;
    context.result = 3;
    EXPECT_FALSE(check.Check(*Peer("self", 18), context));
    EXPECT_EQ(context.result, 2u);
    CertificateStore(Network::Uri(u"store:///LM?Root"), false).AddCertificate(Files().Bytes("self.der"), nullptr,
                                                                             nullptr);
    context.result = 3;
    EXPECT_TRUE(check.Check(*Peer("self", 18), context));
    EXPECT_EQ(context.result, 3u);

    // A folder that cannot be opened refuses.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"TrustedCertificates",
                                      Common::RegVariant(Common::Utf8ToWide("file://" + state.Path() + "/none/")))
                    .IsSuccess());
    EXPECT_FALSE(check.Check(*Peer("self", 18), context));
    EXPECT_EQ(context.result, 2u);
    EXPECT_FALSE(std::filesystem::exists(state.Path() + "/none"));
}

}  // namespace
