#include "common/registry.h"

#include "common/impersonation.h"
#include "common/layer_nt.h"
#include "common/registry_section.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/windows_registry.h"
#include "platform/registry_store.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace Common;

// A fresh state directory per test, and a catalogue holding the registry texts.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("registry-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{202, u"The registry section cannot be created."},
                                                  {2103, u"The subkey cannot be found."},
                                                  {2104, u"The value cannot be found."},
                                                  {2105, u"The specified registry value type is mismatched."}},
                                                 2106)
                        .IsSuccess());
    }

    // Stores a value with a raw type and bytes.
    void Raw(const std::u16string& path, const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        Windows::Registry::Location hklm(0);
        ASSERT_TRUE(Windows::Registry::WriteValue(hklm, path, name, data.data(), static_cast<uint32_t>(data.size()), type));
    }

    CommonTesting::StateDir m_state;
};

const std::u16string kServer = u"Software\\Vornite\\Encryption\\Server";

TEST_F(Registry, ValueForms)
{
    // Bytes laid out by hand as the Windows registry holds them.
    EXPECT_EQ(EncodeRegString(u"Ab"), (std::vector<uint8_t>{'A', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(EncodeRegMultiString({u"a", u"bc"}), (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(EncodeRegMultiString({}), (std::vector<uint8_t>{0, 0}));

    struct Case {
        uint32_t type;
        std::vector<uint8_t> data;
        RegVariant expected;
    } cases[] = {
        {REG_SZ, {'h', 0, 'i', 0, 0, 0}, std::u16string(u"hi")},
        {REG_SZ, {'h', 0, 'i', 0}, std::u16string(u"hi")},           // no terminator
        {REG_SZ, {'h', 0, 0, 0, 'x', 0}, std::u16string(u"h")},      // up to the first zero
        {REG_EXPAND_SZ, {'%', 0, 'A', 0, '%', 0, 0, 0}, std::u16string(u"%A%")},
        {REG_SZ, {'h', 0, 'i'}, std::u16string(u"h")},               // odd byte dropped
        {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, std::vector<std::u16string>{u"a", u"b"}},
        {REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0, 'z', 0, 0, 0}, std::vector<std::u16string>{u"a"}},
        {REG_MULTI_SZ, {'a', 0}, std::vector<std::u16string>{u"a"}},
        {REG_DWORD, {0x78, 0x56, 0x34, 0x12}, uint32_t(0x12345678)},
        {REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}, uint32_t(0x12345678)},
        {REG_DWORD, {1, 2}, std::vector<uint8_t>{1, 2}},  // not a number's size: bytes
        {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}, uint64_t(0x8000000000000001ull)},
        {REG_BINARY, {9, 8}, std::vector<uint8_t>{9, 8}},
        {REG_NONE, {}, std::vector<uint8_t>{}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(DecodeRegValue(c.type, c.data) == c.expected) << "type " << c.type;

    uint32_t type = 0;
    std::vector<uint8_t> data;
    EncodeRegValue(uint64_t(2), type, data);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(data, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Registry, KeyObjectsAndTheirErrors)
{
    RegKeyPtr root, key, ro;
    ASSERT_TRUE(WinRegKey::OpenRoot(HKEY_LOCAL_MACHINE, false, 0, root).IsSuccess());
    ASSERT_TRUE(root->CreateSubkey(kServer, key).IsSuccess());
    EXPECT_TRUE(key->Path() == u"HKEY_LOCAL_MACHINE\\" + kServer);

    RegValuePtr value;
    ASSERT_TRUE(key->CreateValue(u"List", value).IsSuccess());
    ASSERT_TRUE(value->Write(std::vector<std::u16string>{u"x", u"yz"}).IsSuccess());
    RegVariant read;
    ASSERT_TRUE(key->OpenValue(u"LIST", value).IsSuccess());
    ASSERT_TRUE(value->Read(read).IsSuccess());
    EXPECT_TRUE(read == RegVariant(std::vector<std::u16string>{u"x", u"yz"}));

    Error e = root->OpenSubkey(u"Software\\Nothing", key);
    EXPECT_EQ(e.Code(), 0xBE0081u);
    uint32_t number = 0;
    ASSERT_TRUE(e.CatalogueNumber(number));
    EXPECT_EQ(number, 2103u);
    std::u16string path, name;
    ASSERT_TRUE(e.GetStringParameter("path", path));
    EXPECT_TRUE(path == u"HKEY_LOCAL_MACHINE\\Software\\Nothing");
    EXPECT_TRUE(e.GetStringParameter("name", name));

    ASSERT_TRUE(root->OpenSubkey(kServer, key).IsSuccess());
    e = key->OpenValue(u"Missing", value);
    EXPECT_EQ(e.Code(), 0xBE0082u);
    ASSERT_TRUE(e.CatalogueNumber(number));
    EXPECT_EQ(number, 2104u);
    ASSERT_TRUE(e.GetStringParameter("name", name));
    EXPECT_TRUE(name == u"Missing");
    EXPECT_EQ(key->DeleteValue(u"Missing").Code(), 0xBE0082u);

    // A read-only key refuses writes with the store's reason attached.
    ASSERT_TRUE(WinRegKey::OpenRoot(HKEY_LOCAL_MACHINE, true, 3, ro).IsSuccess());
    ASSERT_TRUE(ro->OpenSubkey(kServer, key).IsSuccess());
    EXPECT_TRUE(key->IsReadOnly());
    e = key->CreateValue(u"x", value);
    EXPECT_EQ(e.Code(), 0xBE0080u);
    int64_t hr = 0;
    ASSERT_TRUE(e.Reason().GetIntParameter("code", hr));
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070005u);
    EXPECT_EQ(WinRegKey::OpenRoot(HKEY_CLASSES_ROOT, true, 0, ro).Code(), 0xBE0080u);

    // The root object of HKEY_LOCAL_MACHINE: a key by path, a value by name, its text.
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, u"Software\\Vornite\\PlateMarshal\\Settings", 0, u"SystemInfoPath",
                              RegVariant(std::u16string(u"/opt/collector")))
                    .IsSuccess());
    ASSERT_TRUE(OpenLocalMachineRoot(root).IsSuccess());
    EXPECT_TRUE(root->IsReadOnly());
    ASSERT_TRUE(root->OpenSubkey(u"Software\\Vornite\\PlateMarshal\\Settings", key).IsSuccess());
    ASSERT_TRUE(key->OpenValue(u"SystemInfoPath", value).IsSuccess());
    ASSERT_TRUE(value->Read(read).IsSuccess());
    const std::u16string* text = boost::get<std::u16string>(&read);
    ASSERT_TRUE(text);
    EXPECT_TRUE(*text == u"/opt/collector");
}

TEST_F(Registry, TypedValueFunctions)
{
    std::u16string text;
    bool exists = true;
    // Missing key, then missing value: both read as "does not exist" and delete fine.
    ASSERT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", exists).IsSuccess());
    EXPECT_FALSE(exists);
    EXPECT_TRUE(DeleteRegValue(HKEY_LOCAL_MACHINE, kServer, 3, u"UseCertificate").IsSuccess());
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", text).Code(), 0xBE0081u);

    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kServer, 0, u"Other", RegVariant(uint32_t(1))).IsSuccess());
    exists = true;
    ASSERT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", exists).IsSuccess());
    EXPECT_FALSE(exists);
    EXPECT_TRUE(DeleteRegValue(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate").IsSuccess());
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", text).Code(), 0xBE0082u);

    // Written in one view, found in the other: the views share one tree.
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kServer, 3, u"UseCertificate",
                              RegVariant(std::u16string(u"file:///etc/cert.pem")))
                    .IsSuccess());
    ASSERT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kServer, 0, u"usecertificate", exists).IsSuccess());
    EXPECT_TRUE(exists);
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", text).IsSuccess());
    EXPECT_TRUE(text == u"file:///etc/cert.pem");

    // A number is not a string.
    text = u"unchanged";
    Error e = ReadRegString(HKEY_LOCAL_MACHINE, kServer, 0, u"Other", text);
    EXPECT_EQ(e.Code(), 0xBE0083u);
    uint32_t number = 0;
    ASSERT_TRUE(e.CatalogueNumber(number));
    EXPECT_EQ(number, 2105u);
    EXPECT_TRUE(text == u"unchanged");
    // An expandable string is a string.
    Raw(kServer, u"Expand", REG_EXPAND_SZ, EncodeRegString(u"%HOME%"));
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kServer, 0, u"Expand", text).IsSuccess());
    EXPECT_TRUE(text == u"%HOME%");

    ASSERT_TRUE(DeleteRegValue(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate").IsSuccess());
    ASSERT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kServer, 0, u"UseCertificate", exists).IsSuccess());
    EXPECT_FALSE(exists);
}

TEST_F(Registry, LocationFunctions)
{
    using namespace Windows::Registry;
    Location hkcu(1, 1, u"Software\\Vornite\\CredStorage");
    EXPECT_EQ(hkcu.Root(), HKEY_CURRENT_USER);
    std::u16string name;
    // No store key yet: nothing to list.
    EXPECT_FALSE(EnumSubkeys(hkcu, 0, name));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorFileNotFound);

    const uint8_t record[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(WriteValue(hkcu, u"target-b\\1", u"", record, sizeof record, REG_BINARY));
    ASSERT_TRUE(WriteValue(hkcu, u"target-a\\2", u"", record, sizeof record, REG_BINARY));
    ASSERT_TRUE(WriteValue(hkcu, u"target-a\\1", u"", record, sizeof record, REG_BINARY));
    // Listed in creation order, ending with ERROR_NO_MORE_ITEMS.
    const char16_t* expected[] = {u"target-b", u"target-a"};
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(EnumSubkeys(hkcu, i, name));
        EXPECT_TRUE(name == expected[i]);
    }
    EXPECT_FALSE(EnumSubkeys(hkcu, 2, name));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorNoMoreItems);
    ASSERT_TRUE(EnumSubkeys(hkcu, u"TARGET-A", 0, name));
    EXPECT_TRUE(name == u"2");

    uint32_t size = 0, type = 0;
    ASSERT_TRUE(ReadValueBuffer(hkcu, u"target-a\\1", u"", nullptr, size, type));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_BINARY);
    uint8_t small[4];
    size = sizeof small;
    EXPECT_FALSE(ReadValueBuffer(hkcu, u"target-a\\1", u"", small, size, type));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorMoreData);
    EXPECT_EQ(size, 5u);
    uint8_t buffer[8] = {};
    size = sizeof buffer;
    ASSERT_TRUE(ReadValueBuffer(hkcu, u"target-a\\1", u"", buffer, size, type));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(record, record + 5));

    EXPECT_TRUE(QueryValueInfo(hkcu, u"target-a\\1", u""));
    EXPECT_FALSE(QueryValueInfo(hkcu, u"target-a\\1", u"other"));
    EXPECT_FALSE(QueryValueInfo(hkcu, u"target-c", u""));

    ASSERT_TRUE(DeleteKeyTree(hkcu, u"target-a"));
    EXPECT_FALSE(EnumSubkeys(hkcu, 1, name));
    EXPECT_FALSE(DeleteKeyTree(Location(0), u""));  // never the whole hive
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidParameter);

    Location hklm(HKEY_LOCAL_MACHINE, 1);
    const uint8_t seven[] = {7, 0, 0, 0};
    ASSERT_TRUE(WriteValue(hklm, u"SOFTWARE\\Vornite\\PlateMarshal\\Settings\\InstanceManager", u"UpdateTimeOut",
                           seven, 4, REG_DWORD));
    EXPECT_EQ(ReadDwordValue(hklm, u"Software\\Vornite\\PlateMarshal\\Settings\\InstanceManager", u"UpdateTimeOut", 60000),
              7u);
    EXPECT_EQ(ReadDwordValue(hklm, u"Software\\Vornite\\PlateMarshal\\Settings\\InstanceManager", u"Missing", 60000),
              60000u);
    ASSERT_TRUE(DeleteValue(hklm, u"Software\\Vornite\\PlateMarshal\\Settings\\InstanceManager", u"UpdateTimeOut"));
    EXPECT_FALSE(DeleteValue(hklm, u"Software\\Vornite\\PlateMarshal\\Settings\\InstanceManager", u"UpdateTimeOut"));
}

TEST_F(Registry, LayerNtQueries)
{
    using Windows::LayerNT;
    Raw(u"SYSTEM\\Setup", u"Name", REG_SZ, EncodeRegString(u"abc"));
    LayerNT::Key key;
    EXPECT_EQ(LayerNT::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0,
                                     LayerNT::KEY_READ, key),
              Platform::kErrorFileNotFound);
    ASSERT_EQ(LayerNT::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\setup", 0, LayerNT::KEY_READ | LayerNT::KEY_WOW64_64KEY,
                                     key),
              0u);
    uint32_t type = 0, size = 0;
    ASSERT_EQ(LayerNT::RegQueryValueExW(key, u"Name", &type, nullptr, &size), 0u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);
    uint8_t small[6];
    size = sizeof small;
    EXPECT_EQ(LayerNT::RegQueryValueExW(key, u"Name", &type, small, &size), Platform::kErrorMoreData);
    EXPECT_EQ(size, 8u);
    uint8_t buf[8];
    size = sizeof buf;
    ASSERT_EQ(LayerNT::RegQueryValueExW(key, u"Name", &type, buf, &size), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), EncodeRegString(u"abc"));
    EXPECT_EQ(LayerNT::RegCloseKey(key), 0u);
    EXPECT_EQ(LayerNT::RegCloseKey(key), Platform::kErrorInvalidHandle);
}

TEST_F(Registry, SectionsListUntilTheFirstMissingIndexAndNeverRaise)
{
    using Utils::RegistrySectionWin;
    const std::u16string agents = u"Software\\Vornite\\QRV\\Settings\\MachineManager\\Agents";
    Utils::RegistrySectionPtr section = RegistrySectionWin::Open(agents, 0);
    EXPECT_TRUE(section->ListValueNames().empty());  // no key: no names, no error
    EXPECT_TRUE(section->ReadString(u"A").empty());
    EXPECT_FALSE(section->ValueExists(u"A"));

    Raw(agents, u"B", REG_SZ, EncodeRegString(u"2.5"));
    Raw(agents, u"A", REG_SZ, EncodeRegString(u"1.0"));
    Raw(agents, u"Num", REG_DWORD, {1, 0, 0, 0});
    Raw(agents, u"Odd", REG_BINARY, {'x', 0, 'y'});
    Raw(agents, u"Empty", REG_SZ, {});
    std::vector<std::u16string> names = section->ListValueNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_TRUE(names[0] == u"B" && names[1] == u"A" && names[2] == u"Num");

    // A deleted value closes the gap: the list still ends at the first missing index.
    Windows::Registry::DeleteValue(Windows::Registry::Location(0), agents, u"A");
    names = section->ListValueNames();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(names[1] == u"Num");

    // Data taken as UTF-16 whatever the type, one trailing zero unit dropped.
    EXPECT_TRUE(section->ReadString(u"b") == u"2.5");
    EXPECT_TRUE(section->ReadString(u"Num") == std::u16string(u"\x0001", 1));
    EXPECT_TRUE(section->ReadString(u"Odd") == u"x");
    EXPECT_TRUE(section->ReadString(u"Empty").empty());
    uint32_t n = 0;
    EXPECT_TRUE(section->ReadDword(u"Num", n));
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(section->ReadDword(u"B", n));

    // The shared form creates its key and writes strings as REG_SZ.
    Utils::RegistrySectionPtr shared = RegistrySectionWin::OpenShared(u"Software\\Vornite\\Sync", 0);
    EXPECT_TRUE(Windows::Registry::QueryValueInfo(Windows::Registry::Location(0), u"Software\\Vornite\\Sync", u"") ==
                false);
    ASSERT_TRUE(shared->WriteString(u"MachineId", u"0A1B"));
    std::u16string text;
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Sync", 0, u"MachineId", text).IsSuccess());
    EXPECT_TRUE(text == u"0A1B");
    try {
        RegistrySectionWin::OpenShared(u"Software", 7);
        ADD_FAILURE() << "a section of no hive was made";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), 1u);
        uint32_t number = 0;
        ASSERT_TRUE(e.CatalogueNumber(number));
        EXPECT_EQ(number, 202u);
    }
}

TEST_F(Registry, SectionOperationsRestoreTheThreadsImpersonation)
{
    Windows::TokenHandle self = Windows::OpenProcessToken();
    ASSERT_TRUE(self);
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::Open(u"Software\\X", 1);
    {
        TokenImpersonationScope scope(self);
        ASSERT_TRUE(section->WriteString(u"v", u"w"));
        EXPECT_TRUE(section->ReadString(u"v") == u"w");
        EXPECT_EQ(Windows::OpenThreadToken(), self);
    }
    EXPECT_FALSE(Windows::OpenThreadToken());
}

}  // namespace
