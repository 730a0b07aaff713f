// The path transformer and the base64 text of "CurrentConfiguration".
#include "configuration/configuration_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ConfigurationManagement;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ConfigurationPathTransformer, OnlyThePrefixOfTheCategoryBodyIsTaken)
{
    const std::string prefix = "SerializedConfig.ConfigurationBase.impl.";
    ASSERT_EQ(prefix.size(), 40u);
    struct Row {
        std::string in, out;
    } rows[] = {
        {prefix + "LogCleanupRules.MaxSize", "LogCleanupRules.MaxSize"},
        {prefix + "DatabasePath", "DatabasePath"},
        {"SerializedConfig.ConfigurationBase.polyType", "SerializedConfig.ConfigurationBase.polyType"},
        {"SerializedConfig.ConfigurationBase.impl", "SerializedConfig.ConfigurationBase.impl"},
        {"Short.Path", "Short.Path"},
        {"", ""},
        {prefix, ""},
        {"serializedconfig.ConfigurationBase.impl.X", "serializedconfig.ConfigurationBase.impl.X"},
    };
    Utils::ConfigurationPathTransformer t;
    for (const Row& row : rows)
        EXPECT_EQ(t.Transform(row.in), row.out) << row.in;
}

TEST(ConfigurationBase64, EncodesGroupsWithPadding)
{
    EXPECT_EQ(Base64Encode(Bytes("abc")), u"YWJj");
    EXPECT_EQ(Base64Encode(Bytes("ab")), u"YWI=");
    EXPECT_EQ(Base64Encode(Bytes("a")), u"YQ==");
    EXPECT_EQ(Base64Encode({}), u"");
    EXPECT_EQ(Base64Encode({0xFB, 0xFF, 0xBF}), u"+/+/");
}

TEST(ConfigurationBase64, DecodesWithWhiteSpaceAndRejectsMalformedTexts)
{
    struct Row {
        std::u16string text;
        bool valid;
        std::string bytes;
    } rows[] = {
        {u"YWJj", true, "abc"},
        {u"YWI=", true, "ab"},
        {u"YQ==", true, "a"},
        {u"", true, ""},
        {u" Y W\r\nJ\tj ", true, "abc"},
        {u"YWJjYQ =\n=", true, "abca"},
        {u"YWI= \n", true, "ab"},
        {u"YQ=", false, ""},
        {u"YWJ", false, ""},
        {u"YWI==", false, ""},
        {u"Y-I=", false, ""},
        {u"YWJj=", false, ""},
        {u"YWJjYQ==YQ==", false, ""},
        {u"=YWJ", false, ""},
        {u"Y===", false, ""},
        {u"YW\u00C9j", false, ""},
        {u"YW\u0159j", false, ""},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> out = Base64Decode(row.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), row.bytes)
            << std::string(row.text.begin(), row.text.end()) << (row.valid ? " valid" : " malformed");
    }
}

TEST(ConfigurationBase64, EveryByteValueComesBack)
{
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    for (size_t n = 0; n <= all.size(); n += 85) {
        std::vector<uint8_t> part(all.begin(), all.begin() + n);
        EXPECT_EQ(Base64Decode(Base64Encode(part)), part) << n;
    }
}

}  // namespace
