#include "security/certificate_use.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// "UseCertificate" in two registry views that are apart, as on the platform the setting
// was first written on; any step can be made to fail.
class TwoViews : public UseCertificateRegistry {
public:
    std::map<uint32_t, Common::RegVariant> values;  // by view: 0 the 64-bit, 3 the 32-bit view
    std::optional<uint32_t> failExists, failWrite, failDelete;
    std::vector<std::string> steps;

    Common::Error Exists(uint32_t view, bool& exists) override
    {
        steps.push_back("exists " + std::to_string(view));
        exists = false;
        if (failExists == view)
            return Common::Error(1, Common::ErrorCode::kRegistryFailure);
        exists = values.count(Canonical(view)) != 0;
        return Common::Error();
    }
    Common::Error Read(uint32_t view, std::u16string& text) override
    {
        steps.push_back("read " + std::to_string(view));
        auto found = values.find(Canonical(view));
        if (found == values.end())
            return Common::Error(2, Common::ErrorCode::kRegistryValueNotFound);
        const std::u16string* s = boost::get<std::u16string>(&found->second);
        if (!s)
            return Common::Error(3, Common::ErrorCode::kRegistryTypeMismatch);
        text = *s;
        return Common::Error();
    }
    Common::Error Write(uint32_t view, const std::u16string& text) override
    {
        steps.push_back("write " + std::to_string(view));
        if (failWrite == view)
            return Common::Error(4, Common::ErrorCode::kRegistryFailure);
        values[Canonical(view)] = text;
        return Common::Error();
    }
    Common::Error Delete(uint32_t view) override
    {
        steps.push_back("delete " + std::to_string(view));
        if (failDelete == view)
            return Common::Error(5, Common::ErrorCode::kRegistryFailure);
        values.erase(Canonical(view));
        return Common::Error();
    }

private:
    static uint32_t Canonical(uint32_t view) { return view == 3 ? 3 : 0; }
};

std::optional<std::u16string> Text(const TwoViews& r, uint32_t view)
{
    auto found = r.values.find(view);
    if (found == r.values.end())
        return std::nullopt;
    const std::u16string* s = boost::get<std::u16string>(&found->second);
    return s ? std::optional<std::u16string>(*s) : std::nullopt;
}

TEST(UseCertificate, MovesFromThe32BitViewOnceAndOnlyWhenTheOtherViewLacksIt)
{
    const std::u16string old = u"store:///LM?My#0A", current = u"store:///LM?My#0B";
    struct Case {
        const char* name;
        std::optional<std::u16string> in64, in32;
        std::optional<uint32_t> failExists, failWrite, failDelete;
        std::optional<std::u16string> out64, out32;
        std::optional<std::u16string> location;
    } cases[] = {
        {"only32", std::nullopt, old, {}, {}, {}, old, std::nullopt, old},
        {"both", current, old, {}, {}, {}, current, old, current},
        {"only64", current, std::nullopt, {}, {}, {}, current, std::nullopt, current},
        {"none", std::nullopt, std::nullopt, {}, {}, {}, std::nullopt, std::nullopt, std::nullopt},
        {"existsFails", std::nullopt, old, 0u, {}, {}, std::nullopt, old, std::nullopt},
        {"writeFails", std::nullopt, old, {}, 0u, {}, std::nullopt, old, std::nullopt},
        {"deleteFails", std::nullopt, old, {}, {}, 3u, old, old, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoViews registry;
        if (c.in64)
            registry.values[0] = *c.in64;
        if (c.in32)
            registry.values[3] = *c.in32;
        registry.failExists = c.failExists;
        registry.failWrite = c.failWrite;
        registry.failDelete = c.failDelete;
        std::unique_ptr<Network::Uri> location = GetUseCertificateLocation(registry);
        EXPECT_EQ(Text(registry, 0), c.out64);
        EXPECT_EQ(Text(registry, 3), c.out32);
        ASSERT_EQ(location != nullptr, c.location.has_value());
        if (location) {
            EXPECT_EQ(location->GetFullText(), *c.location);
            EXPECT_EQ(location->GetScheme(), u"store");
            EXPECT_EQ(location->GetPath(), u"LM");
            EXPECT_EQ(location->GetQuery(), u"My");
        }
        // A second call moves nothing more.
        std::vector<std::string> before = registry.steps;
        registry.failExists.reset();
        MigrateUseCertificate(registry);
        if (c.out64) {
            EXPECT_EQ(std::vector<std::string>(registry.steps.begin() + before.size(), registry.steps.end()),
                      std::vector<std::string>{"exists 0"});
        }
    }
}

TEST(UseCertificate, The32BitValueThatIsNoStringStaysWhereItIs)
{
    TwoViews registry;
    registry.values[3] = uint32_t(7);
    EXPECT_EQ(GetUseCertificateLocation(registry), nullptr);
    EXPECT_EQ(registry.steps, (std::vector<std::string>{"exists 0", "read 3", "read 0"}));
    EXPECT_TRUE(registry.values.count(3));
}

// The real registry store, in a fresh state directory.
class UseCertificateSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(state.Make("use-certificate-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{1227, u"Software\\Vornite\\Encryption\\Server"},
                                                  {2104, u"The value cannot be found."},
                                                  {2105, u"The specified registry value type is mismatched."}})
                        .IsSuccess());
    }
    static Common::Error Set(const Common::RegVariant& value)
    {
        return Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                     u"UseCertificate", value);
    }
    CommonTesting::StateDir state;
};

TEST_F(UseCertificateSetting, ReadFromTheRegistry)
{
    EXPECT_EQ(GetUseCertificateLocation(), nullptr);  // no key at all

    ASSERT_TRUE(Set(uint32_t(1)).IsSuccess());
    std::u16string text;
    EXPECT_EQ(Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), 0, u"UseCertificate", text)
                  .Code(),
              0xBE0083u);
    EXPECT_EQ(GetUseCertificateLocation(), nullptr);

    ASSERT_TRUE(Set(std::u16string()).IsSuccess());
    EXPECT_EQ(GetUseCertificateLocation(), nullptr);

    ASSERT_TRUE(Set(std::u16string(u"file:///etc/agent/server.pem")).IsSuccess());
    std::unique_ptr<Network::Uri> location = GetUseCertificateLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->GetFullText(), u"file:///etc/agent/server.pem");

    // The views share one tree here: the setting is in place in both, and nothing moves.
    bool exists = false;
    ASSERT_TRUE(Common::RegValueExists(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), 3, u"UseCertificate",
                                       exists)
                    .IsSuccess());
    EXPECT_TRUE(exists);
}

}  // namespace
