#include "builder/ramdisk_registry_impl.h"

#include "builder/configuration_impl.h"
#include "builder/testing/builder_fixture.h"
#include "common/resource.h"
#include "common/stream.h"
#include "common/testing/code_of.h"
#include "fs/winnt_dir.h"
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;
namespace fs = std::filesystem;

std::unique_ptr<Builder::RamdiskRegistry> RegistryOf(const std::string& addons)
{
    std::unique_ptr<xml_parser::tag> initrd =
        BuilderTesting::Parse("<initrd><ramdisk_registry>" + addons + "</ramdisk_registry></initrd>");
    return Builder::CreateRamdiskRegistry(*initrd);
}

std::string Content(const boost::shared_ptr<ro_file>& file)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Common::Stream::ReadToEnd(*file, bytes, 1 << 20));
    return std::string(bytes.begin(), bytes.end());
}

// The add-ons copied into a product folder of their own, mode 0755, and a marker file that
// tells which were loaded.
class RamdiskRegistry : public BuilderTesting::BuilderFixture {
protected:
    void SetUp() override
    {
        BuilderTesting::BuilderFixture::SetUp();
        ASSERT_TRUE(m_base.Make("builder-addons-"));
        for (const auto& entry : fs::directory_iterator(AGENT_TEST_ADDON_DIR))
            Install(entry.path().filename().string());
        m_marker = m_base.Path() + "/loaded.log";
        ::setenv("AGENT_TEST_ADDON_MARKER", m_marker.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("AGENT_TEST_ADDON_MARKER");
        BuilderTesting::BuilderFixture::TearDown();
    }

    void Install(const std::string& fileName, const std::string& as = std::string(), fs::perms mode = fs::perms(0755))
    {
        fs::path target = AddonDir() + "/" + (as.empty() ? fileName : as);
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(AGENT_TEST_ADDON_DIR) / fileName, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, mode);
    }

    // The product folder the add-ons are loaded from, inside the test's own folder.
    std::string AddonDir() const { return m_base.Path() + "/addons"; }
    std::u16string BasePath() const { return Common::Utf8ToWide(AddonDir() + "/"); }
    int Loads() const
    {
        std::string log = CommonTesting::ReadFile(m_marker);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    // What is left of collections in the agent's temporary folder.
    std::vector<std::string> LeftOver() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Common::WideToUtf8(Common::Resource::TempDirectory()), ec))
            out.push_back(entry.path().filename().string());
        return out;
    }
    Builder::CollectedFileList Collect(const std::string& addons)
    {
        std::unique_ptr<Builder::RamdiskRegistry> registry = RegistryOf(addons);
        Builder::CollectedFileList files;
        EXPECT_TRUE(registry);
        if (registry)
            registry->CollectFiles(BasePath(), files);
        return files;
    }
    uint32_t CodeOfCollecting(const std::string& addons)
    {
        return CodeOf([&] { Collect(addons); });
    }

    CommonTesting::TempDir m_base;
    std::string m_marker;
};

TEST_F(RamdiskRegistry, FilesBelowTheDirectoryWithTheirRelativePaths)
{
    Builder::CollectedFileList files = Collect("<addon name='writes_tree'/>");
    std::vector<std::u16string> paths;
    for (const auto& f : files)
        paths.push_back(f.path);
    // Depth first, in byte order; empty folders give nothing.
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"argument.txt", u"argument.utf16", u"dir/sub/file.bin",
                                                  u"etc/addon.conf"}));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(Content(files[2].file), "payload");
    EXPECT_EQ(Content(files[3].file), "key=value\n");

    // The add-on was handed a private folder under the agent's temporary folder, ending with
    // a separator; it is gone afterwards, and the files read on from their open handles.
    std::string argument = Content(files[0].file);
    std::string temp = Common::WideToUtf8(Common::Resource::TempDirectory());
    EXPECT_TRUE(std::regex_match(argument, std::regex(std::regex_replace(temp, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                                     "/ramdisk\\.registry\\.[0-9A-F]{4}/")))
        << argument;
    EXPECT_FALSE(fs::exists(argument));
    // The argument as the add-on saw it: UTF-16LE, each ASCII character followed by a zero
    // byte, then two zero bytes.
    std::string utf16;
    for (char c : argument)
        utf16 += std::string{c, '\0'};
    utf16 += std::string(2, '\0');
    EXPECT_EQ(Content(files[1].file), utf16);
    EXPECT_TRUE(LeftOver().empty());
    struct stat st{};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RamdiskRegistry, AnAddOnThatWritesNothingGivesNothing)
{
    EXPECT_TRUE(Collect("<addon name='writes_nothing'/>").empty());
    EXPECT_EQ(Loads(), 1);
}

TEST_F(RamdiskRegistry, ListedTwiceRunsTwiceInOneFolder)
{
    Builder::CollectedFileList files = Collect("<addon name='counts'/><other name='counts'/><addon name='counts'/>");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, u"calls.log");
    EXPECT_EQ(Content(files[0].file), "call\ncall\n");
    EXPECT_EQ(Loads(), 2);
}

TEST_F(RamdiskRegistry, FailuresOfAddOns)
{
    struct Case {
        const char* what;
        const char* addons;
        uint32_t code;
        int loads;
    } cases[] = {
        {"a result other than 0 stops the run", "<addon name='fails'/><addon name='counts'/>", 0x180012, 1},
        {"no export", "<addon name='no_export'/>", 0x180012, 1},
        {"no library", "<addon name='absent'/>", Common::ErrorCode::kLibraryLoad, 0},
        {"a later failure after a good one", "<addon name='counts'/><addon name='fails'/>", 0x180012, 2},
    };
    for (const Case& c : cases) {
        int before = Loads();
        EXPECT_EQ(CodeOfCollecting(c.addons), c.code) << c.what;
        EXPECT_EQ(Loads() - before, c.loads) << c.what;
        // The temporary folder went before the error reached the caller.
        EXPECT_TRUE(LeftOver().empty()) << c.what;
    }
    try {
        Collect("<addon name='fails'/>");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetTextKind(), Common::Error::TextNone);
    }
}

TEST_F(RamdiskRegistry, AnAddOnFileOthersCouldChangeIsNotLoaded)
{
    Install("writes_tree.dll", "group.dll", fs::perms(0775));
    Install("writes_tree.dll", "world.dll", fs::perms(0757));
    for (const char* name : {"group", "world"}) {
        EXPECT_EQ(CodeOfCollecting(std::string("<addon name='") + name + "'/>"), 0x180012u) << name;
        EXPECT_EQ(Loads(), 0) << name;
    }
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(RamdiskRegistry, NamesMustBePlainFileNames)
{
    // A library one level up that a path in the name would reach.
    Install("writes_tree.dll", "../x.dll");
    struct Case {
        const char* addons;
        uint32_t code;
    } cases[] = {
        {"<addon name='../x'/>", 0x180010},
        {"<addon name='a/b'/>", 0x180010},
        {"<addon name='a\\b'/>", 0x180010},
        {"<addon name='..'/>", 0x180010},
        {"<addon/>", 0x180010},
        {"<addon name='counts'/><addon/>", 0x180010},
        {"<addon name='x.y'/>", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf([&] { RegistryOf(c.addons); }), c.code) << c.addons;
    EXPECT_EQ(Loads(), 0);
    try {
        RegistryOf("<addon/>");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Text(), u"Недопустимая конфигурация RAMDISK.");
    }
    EXPECT_FALSE(RegistryOf(""));
    EXPECT_FALSE(Builder::CreateRamdiskRegistry(*BuilderTesting::Parse("<initrd/>")));
}

TEST_F(RamdiskRegistry, LinksAreNeitherFollowedNorTheirTargetsRemoved)
{
    CommonTesting::TempDir outside("builder-outside-");
    CommonTesting::WriteFile(outside.Path() + "/keep.txt", "outside");
    ::setenv("AGENT_TEST_OUTSIDE_DIR", outside.Path().c_str(), 1);

    Builder::CollectedFileList files = Collect("<addon name='links'/>");
    ::unsetenv("AGENT_TEST_OUTSIDE_DIR");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, u"own.txt");

    // The targets are still there. (The account database may change meanwhile: tests that
    // make accounts run beside this one, so only its presence is checked.)
    struct stat after{};
    ASSERT_EQ(::lstat("/etc/passwd", &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_GT(after.st_size, 0);
    EXPECT_EQ(CommonTesting::ReadFile(outside.Path() + "/keep.txt"), "outside");
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(RamdiskRegistry, AFolderThatIsThereAlreadyIsNeverReused)
{
    std::unique_ptr<Builder::RamdiskRegistry> registry = RegistryOf("<addon name='writes_nothing'/>");
    auto* impl = dynamic_cast<Builder::RamdiskRegistryImpl*>(registry.get());
    ASSERT_TRUE(impl);
    std::u16string first = impl->DirectoryName();
    EXPECT_TRUE(std::regex_match(Common::WideToUtf8(first), std::regex("ramdisk\\.registry\\.[0-9A-F]{4}")));
    std::string taken = Common::WideToUtf8(Common::Resource::TempDirectory() + u"/" + first);
    ASSERT_TRUE(Platform::CreateDirectories(taken));
    CommonTesting::WriteFile(taken + "/planted.bin", "planted");

    Builder::CollectedFileList files;
    registry->CollectFiles(BasePath(), files);
    EXPECT_TRUE(files.empty());
    EXPECT_NE(impl->DirectoryName(), first);
    EXPECT_EQ(CommonTesting::ReadFile(taken + "/planted.bin"), "planted");
    EXPECT_EQ(LeftOver(), std::vector<std::string>{Common::WideToUtf8(first)});
}

TEST_F(RamdiskRegistry, RamdiskEntriesStartWithTheAddOnFiles)
{
    CommonTesting::WriteFile(AddonDir() + "/listed.bin", "listed");
    CommonTesting::WriteFile(AddonDir() + "/extra.bin", "extra");
    winnt_dir product(AddonDir());
    Processor::AutoRef<BuilderTesting::TestProduct> owner = Processor::Create<BuilderTesting::TestProduct>(1);
    Processor::AutoRef<Builder::DisplayableConfigurationImpl> c = BuilderTesting::ReadConfiguration(
        BuilderTesting::ConfigurationXml("<initrd name='i.gz' src='base.gz'>"
                                         "<ramdisk_registry><addon name='counts'/></ramdisk_registry>"
                                         "<ramdisk_files><file src='listed.bin'>etc/listed</file></ramdisk_files>"
                                         "</initrd>"),
        owner.Get(), &product);
    Builder::ConfigurationFileList extra(1);
    extra[0].Path = Processor::String(u"extra.bin");
    extra[0].Name = Processor::String(u"etc/extra");
    c->SetExtraFiles(extra);

    LinuxEx::RamdiskFileList entries;
    Builder::AddRamdiskEntries(nullptr, BuilderTesting::AsConfiguration(c), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "calls.log");
    EXPECT_EQ(Content(entries[0].first), "call\n");
    EXPECT_EQ(entries[1].second, "etc/listed");
    EXPECT_EQ(entries[2].second, "etc/extra");
    EXPECT_EQ(Content(entries[2].first), "extra");

    // Without a base directory the add-ons have nowhere to come from.
    Processor::AutoRef<Builder::DisplayableConfigurationImpl> homeless = BuilderTesting::ReadConfiguration(
        BuilderTesting::ConfigurationXml(
            "<initrd name='i' src='s'><ramdisk_registry><addon name='counts'/></ramdisk_registry></initrd>"),
        owner.Get());
    LinuxEx::RamdiskFileList none;
    EXPECT_EQ(CodeOf([&] { Builder::AddRamdiskEntries(nullptr, BuilderTesting::AsConfiguration(homeless), none); }),
              0x180010u);
    EXPECT_TRUE(none.empty());
}

}  // namespace
