// The file manager component over in-memory providers and over the module's own provider of
// local files in a temporary folder: the methods' algorithms, their errors, the limits, and
// the life cycle of the add-ons.
#include "files/file_manager_impl.h"

#include "common/file_object.h"
#include "common/registry.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "files/file_manager_error.h"
#include "files/local/local_file_system.h"
#include "files/testing/fake_provider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace FilesTesting;
using namespace FileManagement;
namespace fs = std::filesystem;

// The methods' errors are copies with the texts of the catalogue; these stand for them.
const std::map<uint32_t, std::u16string> kTexts{
    {1020, u"access denied"}, {1037, u"create failed"}, {1038, u"remove failed"},
    {1047, u"no file system"}, {1061, u"rename failed"}};

// The catalogue number whose text the error has, 0 for none of kTexts.
uint32_t TextNumber(const Common::Error& e)
{
    for (const auto& t : kTexts)
        if (e.Text() == t.second)
            return t.first;
    return 0;
}

class Component : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Made());
        ASSERT_TRUE(CommonTesting::LoadCatalogue(kTexts).IsSuccess());
        fs::create_directory(m_dir.Path() + "/tree");
    }
    // A component with the fake add-on over `worlds` and, when asked, the local file system;
    // the configuration folder is empty, so no module is loaded.
    void Make(std::vector<FakeWorldPtr> worlds, bool local = false, bool start = true)
    {
        m_addon = boost::make_shared<FakeAddon>(std::move(worlds));
        std::vector<boost::shared_ptr<Core::Addon>> builtIn{m_addon};
        if (local)
            builtIn.push_back(LocalFileSystem::CreateAddon());
        fs::create_directories(m_dir.Path() + "/addons");
        m_manager.reset(new FileManagerImplAddonLoader(builtIn, Common::Utf8ToWide(m_dir.Path() + "/addons")));
        if (start)
            m_manager->PostInitialize();
    }
    std::u16string Local(const std::string& relative = "") const
    {
        return Common::Utf8ToWide(Tree() + (relative.empty() ? "" : "/" + relative));
    }

    // The state directory too: the read limit is read from its registry store.
    CommonTesting::StateDir m_dir{"fm-"};
    // The folder the local tests work in.
    std::string Tree() const { return m_dir.Path() + "/tree"; }
    boost::shared_ptr<FakeAddon> m_addon;
    std::unique_ptr<FileManagerImplAddonLoader> m_manager;
};

TEST_F(Component, BeforeTheStartNoPathIsServedAndThereAreNoRoots)
{
    Make({MakeWorld(u"fake", A::kPrimaryProvider, u"")}, true, false);
    Item item;
    EXPECT_EQ(m_manager->GetFileInfo(Local(), {}, {}, item).Code(), ErrorCode::kNoFileSystem);
    ItemVector items;
    EXPECT_TRUE(m_manager->QueryRoots(items).IsSuccess());
    EXPECT_TRUE(items.empty());
    m_manager->PostInitialize();
    EXPECT_TRUE(m_manager->QueryRoots(items).IsSuccess());
    EXPECT_EQ(items.size(), 2u);
}

TEST_F(Component, RootsComeFromListedProvidersThatOpenInRegistrationOrder)
{
    FakeWorldPtr broken = MakeWorld(u"broken", A::kPrimaryProvider, u"B:");
    broken->openFails = true;
    FakeWorldPtr noRoot = MakeWorld(u"noroot", A::kPrimaryProvider, u"N:");
    noRoot->root.reset();
    Make({MakeWorld(u"fallback", A::kFallbackProvider, u""), broken, MakeWorld(u"unlisted", A::kUnlistedProvider, u"U:"),
          noRoot, MakeWorld(u"primary", A::kPrimaryProvider, u"P:")},
         true);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    ItemVector items;
    ASSERT_TRUE(m_manager->QueryRoots(items).IsSuccess());
    std::vector<std::u16string> names;
    for (const Item& i : items)
        names.push_back(i.FileName);
    // The module's own file system registered after the fake add-on; unlisted never shows.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"primary", u"C:", u"fallback"}));
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x40005), 1u) << "the provider that did not open";
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x40011), 1u) << "the provider without a root";
    EXPECT_EQ(items[1].FileType, FILE_FIXED_DRIVE);
    EXPECT_EQ(items[1].Path, u"C:\\");
}

// A folder "F:" of the fake provider holding entries of the given types, named by number.
FakeEntryPtr Folder(const FakeWorldPtr& w, const std::vector<file_type>& types)
{
    FakeEntryPtr folder = boost::make_shared<FakeEntry>(u"F:\\", FILE_DIRECTORY);
    w->entries[u"F:"] = folder;
    for (size_t i = 0; i < types.size(); ++i)
        folder->Add(Common::Utf8ToWide(std::to_string(i)), types[i]);
    return folder;
}

TEST_F(Component, TheFilterPicksEntriesByTheirType)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    const std::vector<file_type> types{FILE_REGULAR, FILE_SYMBOLIC_LINK, FILE_DIRECTORY, FILE_JUNCTION,
                                       FILE_DIRECTORY_SYMBOLIC_LINK, FILE_SHELL_LINK, FILE_NET_HOST,
                                       static_cast<file_type>(-1)};
    FakeEntryPtr folder = Folder(w, types);
    folder->children.push_back(A::VfsEntryPtr());  // an empty entry is passed over
    Make({w});
    struct Case {
        BrowseFilter filter;
        std::vector<std::u16string> listed;
    } cases[] = {
        {FILES, {u"0", u"1", u"5", u"7"}},
        {FOLDERS, {u"2", u"3", u"4", u"6"}},
        {FILES_AND_FOLDERS, {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7"}},
        {FILES_AND_FOLDERS_SKIP_SYMLINKS, {u"0", u"2", u"5", u"6", u"7"}},
        {COMPUTERS, {}},
        {COMPUTERS_AND_FOLDERS, {}},
    };
    for (const Case& c : cases) {
        ItemVector items{Item()};
        ASSERT_TRUE(m_manager->GetFiles(u"F:", {}, c.filter, items).IsSuccess()) << c.filter;
        std::vector<std::u16string> names;
        for (const Item& i : items)
            names.push_back(i.FileName);
        EXPECT_EQ(names, c.listed) << c.filter;
    }
}

TEST_F(Component, AListingStopsAtTheFirstEntryWhoseTypeFails)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    FakeEntryPtr folder = Folder(w, {FILE_REGULAR, FILE_REGULAR, FILE_REGULAR});
    static_cast<FakeEntry&>(*folder->children[1]).typeError = Failure(0x40014, "denied");
    Make({w});
    ItemVector items;
    Common::Error e = m_manager->GetFiles(u"F:", {}, FILES, items);
    EXPECT_EQ(e.Code(), 0x40014u);
    EXPECT_EQ(TextNumber(e), 1020u);
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(Component, ErrorsAreNormalisedAndWrappedAsEachMethodSays)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    Make({w});
    Common::Error locked = Failure(0x12345, "outer");
    locked.SetCause(Failure(0x4000f, "locked"));

    w->removeResult = locked;
    Common::Error e = m_manager->RemoveItem(u"F:\\x", {}, false);
    EXPECT_EQ(e.Code(), 0x40014u);
    EXPECT_EQ(TextNumber(e), 1020u);
    EXPECT_EQ(e.Reason().Code(), 0x12345u) << "the provider's error is kept as the cause";
    EXPECT_EQ(e.FindCause(0x4000f).Code(), 0x4000fu);

    w->removeResult = Common::Error();
    w->throwing = Failure(0x40005, "thrown");
    struct Case {
        const char* method;
        std::function<Common::Error()> call;
        uint32_t code, text;
    } cases[] = {
        {"RemoveItem", [&] { return m_manager->RemoveItem(u"F:\\x", {}, true); }, 0x920022, 1038},
        {"CreateDirectory", [&] { Item i; return m_manager->CreateDirectory(u"F:", {}, u"n", i); }, 0x920020, 1037},
        {"RenameItem", [&] { Item i; return m_manager->RenameItem(u"F:\\x", {}, u"n", i); }, 0x920021, 1061},
        {"WriteFile", [&] { return m_manager->WriteFile(u"F:\\x", {}, {1}, 0, 0); }, 0x40005, 0},
    };
    for (const Case& c : cases) {
        Common::Error r = c.call();
        EXPECT_EQ(r.Code(), c.code) << c.method;
        EXPECT_EQ(TextNumber(r), c.text) << c.method;
        if (c.text) {
            EXPECT_EQ(r.Reason().Code(), 0x40005u) << c.method;
        }
    }
    // A path no provider serves: the method's own error caused by 0x92001e.
    Common::Error none = m_manager->RemoveItem(u"Q:\\x", {}, false);
    EXPECT_EQ(none.Code(), 0x920022u);
    EXPECT_EQ(none.Reason().Code(), ErrorCode::kNoFileSystem);
}

TEST_F(Component, AMalformedDescriptionIsAnErrorReplyNotAnException)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    FakeEntryPtr folder = Folder(w, {FILE_REGULAR});
    FakeEntryPtr noSeparator = boost::make_shared<FakeEntry>(u"n", FILE_REGULAR);
    noSeparator->properties.erase("PathSeparator");
    w->entries[u"F:\\n"] = noSeparator;
    FakeEntryPtr wrongKind = boost::make_shared<FakeEntry>(u"w", FILE_REGULAR);
    wrongKind->properties["Size"] = std::u16string(u"big");
    w->entries[u"F:\\w"] = wrongKind;
    static_cast<FakeEntry&>(*folder->children[0]).properties["PathSeparator"] = std::u16string(u"\\");
    Make({w});
    struct Case {
        const char* what;
        std::function<Common::Error()> call;
        const char* property;
    } cases[] = {
        {"Resolve without PathSeparator", [&] { SubPathVector s; return m_manager->Resolve({u"F:\\n"}, {}, s); },
         "PathSeparator"},
        {"Resolve with PathSeparator of the wrong kind",
         [&] {
             SubPathVector s;
             w->entries[u"F:\\c"] = static_cast<FakeEntry&>(*folder->children[0]).shared_from_this();
             return m_manager->Resolve({u"F:\\c"}, {}, s);
         },
         "PathSeparator"},
        {"GetFileInfo with Size of the wrong kind", [&] { Item i; return m_manager->GetFileInfo(u"F:\\w", {}, {}, i); },
         "Size"},
        {"GetFiles over an entry with Size of the wrong kind",
         [&] {
             folder->children.push_back(wrongKind);
             ItemVector items;
             return m_manager->GetFiles(u"F:", {}, FILES, items);
         },
         "Size"},
    };
    for (const Case& c : cases) {
        Common::Error e;
        ASSERT_NO_THROW(e = c.call()) << c.what;
        EXPECT_EQ(e.Code(), ErrorCode::kBadProperties) << c.what;
        const std::string text = Common::WideToUtf8(e.Text());
        EXPECT_NE(text.find(std::string("\"") + c.property + "\""), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("\"F:"), std::string::npos) << c.what << ": " << text;
    }
}

TEST_F(Component, FolderSizesAreAddedOnlyForFoldersAndOnlyWhenAsked)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    FakeEntryPtr folder = Folder(w, {});
    folder->properties["Size"] = uint64_t(10);
    folder->folderBytes = 90;
    folder->folderFiles = 3;
    folder->folderSubdirectories = 2;
    FakeEntryPtr file = boost::make_shared<FakeEntry>(u"f", FILE_REGULAR);
    w->entries[u"F:\\f"] = file;
    Make({w});
    Item item;
    ASSERT_TRUE(m_manager->GetFileInfo(u"F:", {}, GetFileInfoOptions{true}, item).IsSuccess());
    EXPECT_EQ(item.Size, 100u);
    EXPECT_EQ(item.FilesNumber, 3u);
    EXPECT_EQ(item.SubDirectoriesNumber, 2u);
    ASSERT_TRUE(m_manager->GetFileInfo(u"F:", {}, GetFileInfoOptions{false}, item).IsSuccess());
    EXPECT_EQ(item.Size, 10u);
    ASSERT_TRUE(m_manager->GetFileInfo(u"F:\\f", {}, GetFileInfoOptions{true}, item).IsSuccess());
    EXPECT_EQ(folder->folderSizeCalls, 1);
    EXPECT_EQ(file->folderSizeCalls, 0);
}

TEST_F(Component, ResolveSplitsPathsFromTheTopAndDropsATrailingSeparatorOfTheEntrysOwnName)
{
    FakeWorldPtr w = MakeWorld(u"R:\\", A::kPrimaryProvider, u"R:");
    FakeEntryPtr dir = w->root->Add(u"dir\\", FILE_DIRECTORY);
    w->entries[u"R:\\dir"] = dir;
    w->entries[u"R:\\dir\\"] = dir;
    Make({w});
    SubPathVector sub{{u"stale"}};
    ASSERT_TRUE(m_manager->Resolve({}, {}, sub).IsSuccess());
    EXPECT_TRUE(sub.empty());
    ASSERT_TRUE(m_manager->Resolve({u"R:", u"R:\\dir", u"R:\\dir\\"}, {}, sub).IsSuccess());
    EXPECT_EQ(sub, (SubPathVector{{u"R:"}, {u"R:\\", u"dir"}, {u"R:\\", u"dir\\"}}));
    Common::Error e = m_manager->Resolve({u"R:", u"R:\\missing", u"R:"}, {}, sub);
    EXPECT_EQ(e.Code(), 0x40011u);
    EXPECT_EQ(sub.size(), 1u) << "the lists made before the failure stay";
}

TEST_F(Component, NormalizeUriIsResolvedWithEmptyCredentials)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    Make({w});
    std::u16string normal;
    ASSERT_TRUE(m_manager->NormalizeUri(u"F:\\x", normal).IsSuccess());
    EXPECT_EQ(normal, u"fake:F:\\x");
    for (const Common::Credentials& c : w->opened)
        EXPECT_TRUE(c.IsEmpty());
}

TEST_F(Component, ReadFileRefusesASizeAboveTheLimitBeforeReadingAnything)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    Make({w});
    std::vector<uint8_t> content{1};
    Common::Error e = m_manager->ReadFile(u"F:\\f", {}, content, 0, (17ull << 20));
    EXPECT_EQ(e.Code(), ErrorCode::kReadTooLarge);
    int64_t size = 0;
    EXPECT_TRUE(e.GetIntParameter("Size", size) && size == int64_t(17) << 20);
    EXPECT_EQ(w->reads, 0);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(m_manager->ReadFile(u"F:\\f", {}, content, 0, ~0ull).Code(), ErrorCode::kReadTooLarge);
    ASSERT_TRUE(m_manager->ReadFile(u"F:\\f", {}, content, 0, 16ull << 20).IsSuccess());
    EXPECT_EQ(content.size(), 16ull << 20);
    EXPECT_EQ(w->reads, 1);
}

TEST_F(Component, TheReadLimitIsASettingBoundedBelowThePacketCap)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    struct Case {
        uint32_t setting;
        uint64_t limit;
    } cases[] = {{1024, 1024}, {0, 0}, {0xFFFFFFFF, kHighestReadLimit}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kFileManagerSettingsKey, 0, u"MaxReadSize",
                                          Common::RegVariant(c.setting))
                        .IsSuccess());
        Make({w});
        EXPECT_EQ(m_manager->ReadLimit(), c.limit) << c.setting;
    }
}

TEST_F(Component, UnloadingReleasesEveryProviderBeforeTheAddOns)
{
    FakeWorldPtr w = MakeWorld(u"fake", A::kPrimaryProvider, u"F:");
    Make({w});
    ASSERT_EQ(m_addon->providers.size(), 1u);
    EXPECT_FALSE(m_addon->providers[0].expired());
    m_manager->Deinitialize();
    EXPECT_TRUE(m_addon->providers[0].expired());
    Item item;
    EXPECT_EQ(m_manager->GetFileInfo(u"F:", {}, {}, item).Code(), ErrorCode::kNoFileSystem);
}

// ---- the module's own provider over a temporary folder ------------------------------------

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Component, LocalFilesAreListedWithTheirKinds)
{
    fs::create_directory(Tree() + "/sub");
    WriteBytes(Tree() + "/file", "12345");
    WriteBytes(Tree() + "/.hidden", "");
    fs::create_symlink(Tree() + "/file", Tree() + "/link");
    fs::create_directory_symlink(Tree() + "/sub", Tree() + "/dirlink");
    Make({}, true);
    ItemVector items;
    ASSERT_TRUE(m_manager->GetFiles(Local(), {}, FILES_AND_FOLDERS, items).IsSuccess());
    std::map<std::u16string, Item> byName;
    for (const Item& i : items)
        byName[i.FileName] = i;
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName[u"sub"].FileType, FILE_DIRECTORY);
    EXPECT_EQ(byName[u"file"].FileType, FILE_REGULAR);
    EXPECT_EQ(byName[u"file"].Size, 5u);
    EXPECT_EQ(byName[u"link"].FileType, FILE_SYMBOLIC_LINK);
    EXPECT_EQ(byName[u"dirlink"].FileType, FILE_DIRECTORY_SYMBOLIC_LINK);
    EXPECT_TRUE(byName[u".hidden"].Hidden);
    std::string windowsPath = "C:" + Tree() + "/file";
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    EXPECT_EQ(byName[u"file"].Path, Common::Utf8ToWide(windowsPath));
    EXPECT_GT(byName[u"file"].ModificationTime, 0);
    ASSERT_TRUE(m_manager->GetFiles(Local(), {}, FILES_AND_FOLDERS_SKIP_SYMLINKS, items).IsSuccess());
    EXPECT_EQ(items.size(), 3u);
}

TEST_F(Component, ALocalListingStopsAtFiveThousandEntries)
{
    fs::create_directory(Tree() + "/many");
    for (int i = 0; i < 6000; ++i)
        WriteBytes(Tree() + "/many/" + std::to_string(i), "");
    Make({}, true);
    ItemVector items;
    ASSERT_TRUE(m_manager->GetFiles(Local("many"), {}, FILES, items).IsSuccess());
    EXPECT_EQ(items.size(), kMaxListedEntries);
}

TEST_F(Component, LocalFilesAreWrittenReadCreatedRenamedAndRemoved)
{
    Make({}, true);
    const std::u16string file = Local("data.bin");
    ASSERT_TRUE(m_manager->WriteFile(file, {}, {'a', 'b', 'c', 'd'}, 0, 0).IsSuccess());
    ASSERT_TRUE(m_manager->WriteFile(file, {}, {'X'}, 0, 1).IsSuccess());
    EXPECT_EQ(ReadBytes(Tree() + "/data.bin"), "aXcd");
    ASSERT_TRUE(m_manager->WriteFile(file, {}, {'Y'}, LocalFileSystem::kWriteTruncate, 2).IsSuccess());
    EXPECT_EQ(ReadBytes(Tree() + "/data.bin"), "aXY");
    EXPECT_TRUE(m_manager->WriteFile(Local("empty"), {}, {}, 0, 0).IsSuccess());
    EXPECT_TRUE(fs::exists(Tree() + "/empty")) << "opened for writing, nothing written";

    std::vector<uint8_t> content;
    ASSERT_TRUE(m_manager->ReadFile(file, {}, content, 1, 100).IsSuccess());
    EXPECT_EQ(std::string(content.begin(), content.end()), "XY");
    ASSERT_TRUE(m_manager->ReadFile(file, {}, content, 10, 5).IsSuccess());
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(m_manager->ReadFile(Local("missing"), {}, content, 0, 1).Code(), 0x40011u);

    Item created;
    ASSERT_TRUE(m_manager->CreateDirectory(Local(), {}, u"made", created).IsSuccess());
    EXPECT_TRUE(fs::is_directory(Tree() + "/made"));
    EXPECT_EQ(created.FileName, u"made");
    EXPECT_EQ(created.FileType, FILE_DIRECTORY);
    // The provider's own answers, normalised, not wrapped: only thrown errors are.
    EXPECT_EQ(m_manager->CreateDirectory(Local(), {}, u"made", created).Code(), Common::FileError::kExists)
        << "one already there";
    for (const char16_t* bad : {u"a\\b", u"..", u"", u"x/y"})
        EXPECT_EQ(m_manager->CreateDirectory(Local(), {}, bad, created).Code(), Common::FileError::kInvalidArgument);

    Item renamed;
    ASSERT_TRUE(m_manager->RenameItem(file, {}, u"renamed.bin", renamed).IsSuccess());
    EXPECT_EQ(ReadBytes(Tree() + "/renamed.bin"), "aXY");
    EXPECT_FALSE(fs::exists(Tree() + "/data.bin"));
    EXPECT_EQ(renamed.FileName, u"renamed.bin");
    EXPECT_EQ(m_manager->RenameItem(Local("renamed.bin"), {}, u"made", renamed).Code(), Common::FileError::kExists)
        << "an entry under the new name stays";

    WriteBytes(Tree() + "/made/inner", "1");
    EXPECT_TRUE(m_manager->RemoveItem(Local("made"), {}, false).IsFailure());
    EXPECT_TRUE(fs::exists(Tree() + "/made/inner"));
    ASSERT_TRUE(m_manager->RemoveItem(Local("made"), {}, true).IsSuccess());
    EXPECT_FALSE(fs::exists(Tree() + "/made"));
    ASSERT_TRUE(m_manager->RemoveItem(Local("renamed.bin"), {}, false).IsSuccess());
    EXPECT_FALSE(fs::exists(Tree() + "/renamed.bin"));
}

TEST_F(Component, ALocalFolderSizeCountsEverythingBelowWithoutFollowingLinks)
{
    fs::create_directories(Tree() + "/top/a/b");
    WriteBytes(Tree() + "/top/one", "123");
    WriteBytes(Tree() + "/top/a/two", "4567");
    WriteBytes(Tree() + "/top/a/b/three", "89");
    fs::create_directory_symlink("/usr", Tree() + "/top/usr");
    Make({}, true);
    Item item;
    ASSERT_TRUE(m_manager->GetFileInfo(Local("top"), {}, GetFileInfoOptions{true}, item).IsSuccess());
    EXPECT_EQ(item.Size, 9u);
    EXPECT_EQ(item.FilesNumber, 3u);
    EXPECT_EQ(item.SubDirectoriesNumber, 3u);
}

TEST_F(Component, LocalPathsAreSplitFromTheDrive)
{
    Make({}, true);
    SubPathVector sub;
    ASSERT_TRUE(m_manager->Resolve({u"C:", u"C:\\", u"/usr/lib"}, {}, sub).IsSuccess());
    EXPECT_EQ(sub, (SubPathVector{{u"C:"}, {u"C:\\"}, {u"C:\\", u"usr", u"lib"}}));
    std::u16string normal;
    ASSERT_TRUE(m_manager->NormalizeUri(u"/usr/./lib/../bin", normal).IsSuccess());
    EXPECT_EQ(normal, u"C:\\usr\\bin");
    EXPECT_EQ(m_manager->NormalizeUri(u"relative\\path", normal).Code(), ErrorCode::kNoFileSystem);
}

}  // namespace
