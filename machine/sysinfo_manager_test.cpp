// The system-information component's written forms, stub and file naming. The collections
// themselves are served through the real host (tests/machine_information_test.cpp).
#include "machine/sysinfo_manager.h"

#include "binding/binding_error.h"
#include "binding/testing/loopback.h"
#include "common/resource.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

namespace {

using namespace SysinfoManagement;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

TEST(SysinfoManager, FileTypesTravelByName)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    struct Row {
        SysinfoFileType type;
        const char* text;
        const char16_t* extension;
    } rows[] = {{TYPE_TEXT, "TYPE_TEXT", u"txt"},
                {TYPE_TAR_BZ, "TYPE_TAR_BZ", u"tar.bz2"},
                {TYPE_ZIP, "TYPE_ZIP", u"zip"},
                {SysinfoFileType(7), "7", u""}};
    for (const Row& row : rows) {
        const std::string text = WriteIn([&](Serialization::Serializer& s) { SaveSysinfoFileType(s, row.type); });
        EXPECT_EQ(text, std::string("<SysinfoFileType>") + row.text + "</SysinfoFileType>");
        SysinfoFileType back = TYPE_ZIP;
        ReadIn(text, 0, [&](Serialization::Deserializer& d) { LoadSysinfoFileType(d, back); });
        EXPECT_EQ(back, row.type);
        EXPECT_EQ(SysinfoExtension(row.type), row.extension);
    }
    EXPECT_EQ(sink->Count(3, 0x9c0008), 2u) << "the value 7 written and read";
    EXPECT_TRUE(sink->LoggedText("Invalid enum value: 7"));
}

TEST(SysinfoManager, TheStubServesMethod1Only)
{
    SysinfoManagerImpl impl;
    SysinfoManagerComponentStub stub(&impl);
    for (uint32_t method : {0u, 2u}) {
        BindingTesting::RoutineAttempt a = BindingTesting::TryCreateRoutine(stub, method, {}, 1);
        EXPECT_EQ(a.code, Binding::ErrorCode::kUnknownComponentMethod) << method;
        EXPECT_FALSE(a.made);
    }
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), 225u);
    EXPECT_EQ(stub.GetComponentInfo().GetHighestVersion(), 1u);
    EXPECT_EQ(BindingTesting::MethodInfoCode(stub.GetComponentInfo(), 2), 0xB9000Cu);
}

TEST(SysinfoManager, EachCollectionHasAFileOfItsOwn)
{
    CommonTesting::StateDir state("sysinfo-");
    const std::string a = SysinfoManagerImpl::MakeSysinfoFilePath(TYPE_ZIP);
    const std::string b = SysinfoManagerImpl::MakeSysinfoFilePath(TYPE_TEXT);
    const std::string folder = Common::WideToUtf8(Common::Resource::TempDirectory()) + "/sysinfo_";
    ASSERT_EQ(a.compare(0, folder.size(), folder), 0) << a;
    EXPECT_EQ(a.size(), folder.size() + 36 + 4);
    EXPECT_EQ(a.substr(a.size() - 4), ".zip");
    EXPECT_EQ(b.substr(b.size() - 4), ".txt");
    EXPECT_NE(a.substr(0, a.size() - 4), b.substr(0, b.size() - 4));
    const std::string guid = a.substr(folder.size(), 36);
    EXPECT_EQ(guid.find_first_of("abcdef{}"), std::string::npos) << guid;
}

TEST(SysinfoManager, WithoutTheSettingNothingRuns)
{
    CommonTesting::StateDir state("sysinfo-");
    const std::string doc = "<resource><value key=\"registry_settings\">Software\\Vornite\\PlateMarshal\\Settings</value>"
                            "<value key=\"systeminfo_exe_path\">SystemInfoPath</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    SysinfoManagerImpl impl;
    SysinfoFileType type = TYPE_TEXT;
    std::vector<uint8_t> blob{1, 2};
    Common::Error e = impl.CollectSysinfo(type, blob);
    EXPECT_EQ(e.Code(), 0xE10002u);
    EXPECT_TRUE(e.HasReason());
    EXPECT_TRUE(blob.empty());
    EXPECT_EQ(type, TYPE_ZIP);
    Common::Resource::Reset();
}

}  // namespace
