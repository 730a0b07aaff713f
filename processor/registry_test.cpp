#include "processor/registry.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Processor::AutoRef;
using Processor::RegistryKey;
using Processor::RegistryValue;
using Processor::String;
using Processor::Variant;
namespace Store = Platform::Registry;

const std::u16string kPath = u"Software\\Vornite\\Test";

class RegistryObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("processor-registry-"));
        Store::Key root;
        ASSERT_EQ(Store::OpenRoot(Store::kLocalMachine, true, root), 0u);
        ASSERT_EQ(Store::CreateKey(root, kPath, m_key), 0u);
    }
    void TearDown() override
    {
        m_key.Close();
    }

    void Set(const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        ASSERT_EQ(Store::SetValue(m_key, name, type, data.data(), data.size()), 0u);
    }

    CommonTesting::StateDir m_state;
    Store::Key m_key;
};

TEST_F(RegistryObjects, ValuesReadAsVariants)
{
    Set(u"Text", Store::kSz, Common::EncodeRegString(u"abc"));
    Set(u"Unterminated", Store::kSz, {'x', 0, 'y', 0});
    Set(u"Expand", Store::kExpandSz, Common::EncodeRegString(u"%HOME%"));
    Set(u"Multi", Store::kMultiSz, Common::EncodeRegMultiString({u"a", u"bc"}));
    Set(u"Dword", Store::kDword, {5, 0, 0, 0});
    Set(u"Qword", Store::kQword, {1, 0, 0, 0, 0, 0, 0, 0x80});
    Set(u"Bytes", Store::kBinary, {1, 2, 3});
    Set(u"ShortDword", Store::kDword, {1, 2, 3});
    Set(u"NoData", Store::kSz, {});
    Set(u"EmptyText", Store::kSz, {0, 0});

    AutoRef<RegistryKey> key = Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, String(kPath), true,
                                                          Processor::kKeyRead);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetPath().ToWide(), u"HKEY_LOCAL_MACHINE\\" + kPath);

    struct Case {
        const char16_t* name;
        uint32_t kind;
        std::u16string text;
    } cases[] = {
        {u"Text", Variant::TString, u"abc"},
        {u"Unterminated", Variant::TString, u"xy"},
        {u"Expand", Variant::TString, u"%HOME%"},
        {u"Multi", Variant::TString, std::u16string(u"a\0bc", 4)},
        {u"Dword", Variant::TULong, u"5"},
        {u"Qword", Variant::TULong64, u"9223372036854775809"},
        {u"Bytes", Variant::TBinary, u"AQID"},
        {u"ShortDword", Variant::TBinary, u"AQID"},
        {u"NoData", Variant::TEmpty, u""},
        {u"EmptyText", Variant::TString, u""},
        {u"text", Variant::TString, u"abc"},  // names ignore letter case
    };
    for (const Case& c : cases) {
        AutoRef<RegistryValue> value = key->GetValue(String(c.name));
        ASSERT_TRUE(value) << Common::WideToUtf8(c.name);
        Variant v = value->Read();
        EXPECT_EQ(v.GetType(), c.kind) << Common::WideToUtf8(c.name);
        EXPECT_EQ(v.ToWide(), c.text) << Common::WideToUtf8(c.name);
    }
    EXPECT_FALSE(key->GetValue(String(u"Missing")));

    // A value that goes away afterwards reads as the empty value.
    AutoRef<RegistryValue> text = key->GetValue(String(u"Text"));
    ASSERT_EQ(Store::DeleteValue(m_key, u"Text"), 0u);
    EXPECT_TRUE(text->Read().IsEmpty());
}

TEST_F(RegistryObjects, SubkeysAndValueIteration)
{
    Store::Key products;
    ASSERT_EQ(Store::CreateKey(m_key, u"Products", products), 0u);
    Set(u"Zeta", Store::kSz, Common::EncodeRegString(u"1"));
    Set(u"Alpha", Store::kSz, Common::EncodeRegString(u"2"));
    Set(u"Mid", Store::kDword, {3, 0, 0, 0});

    AutoRef<RegistryKey> key = Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, String(kPath), true, 0);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->GetSubkey(String(u"products")));
    EXPECT_FALSE(key->GetSubkey(String(u"Missing")));
    EXPECT_FALSE(key->GetSubkey(String()));

    std::vector<std::u16string> seen;
    std::unique_ptr<Processor::InterfaceIterator> it = key->CreateValueIterator();
    for (; it->IsValid(); it->Next()) {
        AutoRef<RegistryValue> v = Processor::Cast<RegistryValue>(Processor::CurrentItem(*it));
        ASSERT_TRUE(v);
        seen.push_back(v->GetName().ToWide() + u"=" + v->Read().ToWide());
    }
    // The order in which the values were made.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Zeta=1", u"Alpha=2", u"Mid=3"}));

    AutoRef<RegistryKey> sub = key->GetSubkey(String(u"Products"));
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->CreateValueIterator()->IsValid());
}

TEST_F(RegistryObjects, OpeningAndCreating)
{
    const String missing(u"Software\\Vornite\\Missing\\Deeper");
    EXPECT_FALSE(Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, missing, true, Processor::kKeyRead));
    EXPECT_TRUE(Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, missing, false, Processor::kKeyRead));
    EXPECT_TRUE(Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, missing, true, Processor::kKeyRead));
    EXPECT_TRUE(Processor::OpenRegistryKey(Common::HKEY_CURRENT_USER, String(u"Software\\Own"), false,
                                           Processor::kKeySetValue));
    EXPECT_FALSE(Processor::OpenRegistryKey(0x12345678u, String(u"Software"), true, Processor::kKeyRead));
}

}  // namespace
