// The provider loader with real libraries copied into a temporary folder: which file names
// it takes, which files it refuses to trust, how often it loads one path, and what is left
// of a library that has no free export or whose provider fails to start.
#include "machine/plugin_loader.h"

#include "binding/testing/no_components.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "core/service/testing/event_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Extractor = Core::PluginObjectExtractor<InstanceManagement::InstanceProvider>;
namespace fs = std::filesystem;

class ProviderLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("providers-"));
        m_log = m_dir.Path() + "/events.log";
        ::setenv("AGENT_TEST_EVENT_LOG", m_log.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("AGENT_TEST_EVENT_LOG"); }

    // A copy of a built library under another name, with the mode given.
    std::string Plant(const char* library, const std::string& name, mode_t mode = 0755)
    {
        const std::string path = m_dir.Path() + "/" + name;
        fs::copy_file(library, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::vector<std::string> Events() { return CoreTesting::ReadEvents(m_log); }
    // Whether the process maps the file now.
    static bool Mapped(const std::string& path)
    {
        std::ifstream maps("/proc/self/maps");
        const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        return text.find(path) != std::string::npos;
    }

    CommonTesting::TempDir m_dir;
    std::string m_log;
    BindingTesting::NoComponents m_components;
};

TEST(ProviderFileNames, Table)
{
    const struct {
        const char16_t* name;
        bool candidate;
    } cases[] = {
        {u"SqlProvider.DLL", true}, {u"mailprovider.dll", true}, {u"xProvider.Dll", true},
        {u"Provider.txt", false},   {u"tools.dll", false},       {u".dll", false},
        {u"rovider.dll", true},     {u"PROVIDER.dll", false},    {u"Provider.dll.so", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Core::PluginLoader::IsProviderFileName(c.name), c.candidate)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_FALSE(Core::PluginLoader::IsLibraryFileName(u".dll"));
    EXPECT_TRUE(Core::PluginLoader::IsLibraryFileName(u"a.DlL"));
}

TEST(ProviderFolder, EmptyValueIsTheModulesOwnFolder)
{
    const std::u16string& module = Common::GetThisModulePath();
    const std::u16string folder = module.substr(0, module.find_last_of(u'/') + 1);
    EXPECT_EQ(Core::PluginLoader::PluginFolder(u""), folder);
    EXPECT_EQ(Core::PluginLoader::PluginFolder(u"providers/"), folder + u"providers/");
}

TEST_F(ProviderLoader, LoadsTheCandidatesOfTheFolder)
{
    for (const char* name : {"SqlProvider.DLL", "mailprovider.dll", "Provider.txt", "tools.dll", ".dll"})
        Plant(TEST_PROVIDER_PATH, name);
    Extractor extractor;
    extractor.LoadFolder(m_components, Common::Utf8ToWide(m_dir.Path()));
    EXPECT_EQ(extractor.LibraryCount(), 2u);
    ASSERT_EQ(extractor.Providers().size(), 2u);
    Common::GUID expected;
    ASSERT_TRUE(Common::Guid::Parse(expected, "5D1A0C33-7E29-4C8B-9A41-0F6B2E8D7C10"));
    for (InstanceManagement::InstanceProvider* p : extractor.Providers()) {
        EXPECT_EQ(p->GetProviderID(), expected);
        InstanceManagement::InstanceList list;
        EXPECT_TRUE(p->GetInstances(list).IsSuccess());
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{"reports create", "reports create"}));
    extractor.Clear();
    EXPECT_TRUE(extractor.Providers().empty());
    EXPECT_EQ(Events().size(), 4u);
    EXPECT_EQ(Events().back(), "reports free");
    EXPECT_FALSE(Mapped(m_dir.Path() + "/SqlProvider.DLL"));
}

TEST_F(ProviderLoader, AFolderThatIsNotThereLoadsNothing)
{
    Extractor extractor;
    extractor.LoadFolder(m_components, Common::Utf8ToWide(m_dir.Path() + "/missing"));
    extractor.Load(m_components, u"no such folder/");
    EXPECT_EQ(extractor.LibraryCount(), 0u);
}

TEST_F(ProviderLoader, UntrustedFilesAreRefusedAndLogged)
{
    const std::string writable = Plant(TEST_PROVIDER_PATH, "GroupProvider.dll", 0775);
    Plant(TEST_PROVIDER_PATH, "OtherProvider.dll", 0757);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Extractor extractor;
    extractor.LoadFolder(m_components, Common::Utf8ToWide(m_dir.Path()));
    EXPECT_EQ(extractor.LibraryCount(), 0u);
    EXPECT_TRUE(Events().empty()) << "no code of an untrusted file runs";
    size_t refusals = 0;
    for (const auto& entry : sink->Errors()) {
        std::u16string module;
        EXPECT_EQ(entry.level, Common::Trace::kDebug);
        EXPECT_TRUE(Common::SharedLibrary::IsUntrustedRefusal(entry.error));
        ASSERT_TRUE(entry.error.GetStringParameter("$module", module));
        refusals += module == Common::Utf8ToWide(writable);
    }
    EXPECT_EQ(sink->Errors().size(), 2u);
    EXPECT_EQ(refusals, 1u);

    // A trusted file in a folder that others may write to is refused as well.
    CommonTesting::TempDir open("open-providers-");
    ::chmod(open.Path().c_str(), 0777);
    fs::copy_file(TEST_PROVIDER_PATH, open.Path() + "/SqlProvider.dll");
    extractor.LoadFolder(m_components, Common::Utf8ToWide(open.Path()));
    EXPECT_EQ(extractor.LibraryCount(), 0u);
    EXPECT_EQ(sink->Errors().size(), 3u);
}

TEST_F(ProviderLoader, OnePathLoadsOnce)
{
    const std::u16string path = Common::Utf8ToWide(Plant(TEST_PROVIDER_PATH, "SqlProvider.dll"));
    Extractor extractor;
    extractor.LoadPlugin(m_components, path);
    extractor.LoadPlugin(m_components, path);
    extractor.LoadFolder(m_components, Common::Utf8ToWide(m_dir.Path()));
    EXPECT_EQ(extractor.LibraryCount(), 1u);
    EXPECT_EQ(extractor.Providers().size(), 1u);
    EXPECT_EQ(Events(), std::vector<std::string>{"reports create"});
}

TEST_F(ProviderLoader, ALibraryWithoutTheFreeExportIsUnloaded)
{
    const std::string path = Plant(NO_FREE_PROVIDER_PATH, "NoFreeProvider.dll");
    Extractor extractor;
    extractor.LoadPlugin(m_components, Common::Utf8ToWide(path));
    EXPECT_EQ(extractor.LibraryCount(), 0u);
    EXPECT_TRUE(extractor.Providers().empty());
    EXPECT_TRUE(Events().empty()) << "its create export is not called";
    EXPECT_FALSE(Mapped(path));
}

TEST_F(ProviderLoader, AProvidersErrorOutlivesItsLibrary)
{
    const std::string path = Plant(THROWING_PROVIDER_PATH, "ThrowingProvider.dll");
    Extractor extractor;
    Common::Error caught;
    try {
        extractor.LoadPlugin(m_components, Common::Utf8ToWide(path));
        ADD_FAILURE() << "the provider's error";
    } catch (const Common::Error& e) {
        caught = e;
    }
    EXPECT_EQ(extractor.LibraryCount(), 0u);
    EXPECT_FALSE(Mapped(path)) << "the library is gone";
    EXPECT_EQ(caught.Code(), 0x4343u);
    EXPECT_EQ(caught.Text(), u"the provider cannot start: its own text");
    EXPECT_EQ(Events(), std::vector<std::string>{"throws create"});

    // Found by the scan, the same error is logged and the scan goes on.
    Plant(TEST_PROVIDER_PATH, "SqlProvider.dll");
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    extractor.LoadFolder(m_components, Common::Utf8ToWide(m_dir.Path()));
    EXPECT_EQ(extractor.LibraryCount(), 1u);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0x4343), 1u);
}

}  // namespace
