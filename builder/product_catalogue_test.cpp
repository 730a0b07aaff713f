/*
 * Tests the catalogue and setting readers against a registry store that the fixture provides. Each
 * test writes raw value bytes under the builder's key with the helpers, then calls the public
 * functions, which open the key for themselves. Wide text is compared, since that is what the
 * readers are given and what they return.
 */
#include "builder/product_catalogue.h"

#include "builder/testing/builder_fixture.h"
#include "common/registry.h"
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace Store = Platform::Registry;

const std::u16string kBuilderKey = u"SOFTWARE\\Vornite\\MediaBuilder";

class ProductCatalogue : public BuilderTesting::BuilderFixture {
protected:
    // Opens the root anew and creates the key at the path, so a test can name a key without
    // preparing it first.
    Store::Key Key(const std::u16string& path)
    {
        Store::Key root, key;
        EXPECT_EQ(Store::OpenRoot(Store::kLocalMachine, true, root), 0u);
        EXPECT_EQ(Store::CreateKey(root, path, key), 0u);
        return key;
    }
    // The data goes in as encoded bytes, so an empty vector stores a value that exists but holds
    // no data.
    void Set(const std::u16string& path, const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        EXPECT_EQ(Store::SetValue(Key(path), name, type, data.data(), data.size()), 0u);
    }

    static std::vector<std::u16string> Texts(const std::vector<Processor::String>& list)
    {
        std::vector<std::u16string> out;
        for (const Processor::String& s : list)
            out.push_back(s.ToWide());
        return out;
    }
};

TEST_F(ProductCatalogue, NoKeyNoProductsAndNoSettings)
{
    EXPECT_TRUE(Builder::ReadProductCatalogue().empty());
    // A preset text shows that a failed lookup leaves the output argument alone.
    Processor::String value(u"unchanged");
    EXPECT_FALSE(Builder::ReadBuilderSetting("builder_exe_path", value));
    EXPECT_EQ(value.ToWide(), u"unchanged");
}

TEST_F(ProductCatalogue, TheListEndsAtItsFirstEmptyStringAndTheSubkeyFollows)
{
    Set(kBuilderKey, u"Products", Store::kMultiSz, Common::EncodeRegMultiString({u"a", u"b", u"", u"c"}));
    Set(kBuilderKey + u"\\Products", u"1", Store::kSz, Common::EncodeRegString(u"x"));
    Set(kBuilderKey + u"\\Products", u"2", Store::kSz, Common::EncodeRegString(u"y"));
    Set(kBuilderKey + u"\\Products", u"3", Store::kSz, {});  // no data: not a path
    EXPECT_EQ(Texts(Builder::ReadProductCatalogue()), (std::vector<std::u16string>{u"a", u"b", u"x", u"y"}));
}

TEST_F(ProductCatalogue, PathsStandAsTheyAreAndTwiceWhenListedTwice)
{
    // The blanks around the first path must survive, and the second path is listed again in the
    // subkey to show that the two sources are not compared.
    Set(kBuilderKey, u"Products", Store::kMultiSz, Common::EncodeRegMultiString({u" C:\\p\\one.xml ", u"/p/two.xml"}));
    Set(kBuilderKey + u"\\Products", u"again", Store::kSz, Common::EncodeRegString(u"/p/two.xml"));
    EXPECT_EQ(Texts(Builder::ReadProductCatalogue()),
              (std::vector<std::u16string>{u" C:\\p\\one.xml ", u"/p/two.xml", u"/p/two.xml"}));
}

TEST_F(ProductCatalogue, TheSubkeyAlone)
{
    // Creating the subkey also creates the builder's key above it, but no "Products" value there;
    // the reader must pass over the missing list and go on to the subkey.
    Set(kBuilderKey + u"\\Products", u"only", Store::kSz, Common::EncodeRegString(u"/p/only.xml"));
    EXPECT_EQ(Texts(Builder::ReadProductCatalogue()), std::vector<std::u16string>{u"/p/only.xml"});
}

TEST_F(ProductCatalogue, SettingsAreFoundByTheirResourceName)
{
    Set(kBuilderKey, u"ExePath", Store::kSz, Common::EncodeRegString(u"/opt/builder/mb"));
    Processor::String value;
    EXPECT_TRUE(Builder::ReadBuilderSetting("builder_exe_path", value));
    EXPECT_EQ(value.ToWide(), u"/opt/builder/mb");

    // A value without data, and a resource key the resource file does not have.
    Set(kBuilderKey, u"ExePath", Store::kSz, {});
    // One preset string serves both failures: the value now without data, and then the unknown
    // resource key, which fails before any value is looked up.
    Processor::String kept(u"kept");
    EXPECT_FALSE(Builder::ReadBuilderSetting("builder_exe_path", kept));
    EXPECT_FALSE(Builder::ReadBuilderSetting("no_such_resource_key", kept));
    EXPECT_EQ(kept.ToWide(), u"kept");
}

}  // namespace
