// The components behaviour from the resource setting against the catalogue's kind texts.
#include "core/zul/components_behavior.h"

#include "common/error.h"
#include "common/resource.h"
#include "common/testing/test_catalogue.h"
#include "core/zul/zul_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void LoadResource(const std::string& values)
{
    std::string doc = "<resource>" + values + "</resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
}

class ComponentsBehavior : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}}).IsSuccess());
    }
    void TearDown() override { Common::Resource::Reset(); }
};

TEST_F(ComponentsBehavior, SettingGivesItsCodeOrAClearError)
{
    struct Case {
        const char* resource;  // the "value" elements of the resource file
        uint32_t code;         // 0: an error is thrown
        const char* error;
    } cases[] = {
        {"<value key=\"components_behavior\">QRV</value>", 1, nullptr},
        {"<value key=\"components_behavior\">ZDM</value>", 2, nullptr},
        {"<value key=\"components_behavior\">KTP</value>", 3, nullptr},
        {"<value key=\"components_behavior\">xyz</value>", 0, "Components behavior not defined"},
        // Compared exactly, as the texts stand.
        {"<value key=\"components_behavior\">qrv</value>", 0, "Components behavior not defined"},
        {"<value key=\"components_behavior\">QRV </value>", 0, "Components behavior not defined"},
        {"<value key=\"components_behavior\"></value>", 0, "Components behavior not defined"},
        {"<value key=\"other\">QRV</value>", 0, "Components behavior not defined in resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        LoadResource(c.resource);
        try {
            ZUL::ComponentsBehavior behavior = ZUL::GetComponentsBehavior();
            EXPECT_EQ(behavior.Code(), c.code);
            EXPECT_TRUE(behavior == ZUL::ComponentsBehavior(c.code));
        } catch (const Common::Error& e) {
            ASSERT_TRUE(c.error) << "unexpected error " << e.Code();
            EXPECT_EQ(e.Code(), ZUL::ErrorCode::kComponentsBehavior);
            EXPECT_EQ(e.NarrowText(), c.error);
        }
    }
}

TEST_F(ComponentsBehavior, KindsAreTheCatalogueTexts)
{
    // Another catalogue, other texts: the setting is compared with what the catalogue says.
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"QRV"}, {2210, u"KTP"}, {2212, u"Z"}}).IsSuccess());
    LoadResource("<value key=\"components_behavior\">QRV</value>");
    EXPECT_TRUE(ZUL::GetComponentsBehavior() == ZUL::kBehaviorZdm);
}

TEST(ComponentsBehaviorValue, EqualWhenTheCodesAre)
{
    EXPECT_TRUE(ZUL::kBehaviorQrv == ZUL::ComponentsBehavior(1));
    EXPECT_TRUE(ZUL::kBehaviorZdm != ZUL::kBehaviorKtp);
    EXPECT_EQ(ZUL::kBehaviorKtp.Code(), 3u);
}

}  // namespace
