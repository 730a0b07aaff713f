// The file manager (component 146) served by the real host with the agent's module, called
// over the agent's local pipe by a client of the lower layers: roots, listings, sizes,
// reading and writing, changes that `ls` sees, and the caller's rights deciding access.
#include "common/test_account.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "files/file_manager.h"
#include "files/file_manager_error.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace FileManagement;
using Binding::Detail::MakeRequest;
using EndToEnd::CallClient;

// Drives the file manager from request to disk and back. Each FileManagerClient method packs its
// arguments, with references to the caller's result variables, into a request and sends it through
// a CallClient; the tests then compare the results with what they put on disk or with what `ls`
// prints. The fixture gives each test its own running host and temporary folder, and its Client
// method chooses the user a connection speaks for. Steps inside a test build on the folder's state
// left by earlier ones, so their order matters.
Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(kFileManagerId, number, kFileManagerName, name, 2, 1);
    d.SelectedVersion = 2;
    return d;
}

// The ten calls as a management console makes them.
class FileManagerClient {
public:
    explicit FileManagerClient(CallClient& client) : m_client(client) {}

    Common::Error QueryRoots(ItemVector& items)
    {
        return Call(MakeRequest<ItemVector&>(Method(kQueryRoots, "QueryRoots"), {items, "items", 2}));
    }
    Common::Error GetFiles(const std::u16string& path, BrowseFilter filter, ItemVector& items)
    {
        // The credentials argument is named "cred" here and in GetFileInfo, but "credentials" in
        // the other calls that take one, so argument lists can't be copied between them unchanged.
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, BrowseFilter, ItemVector&>(
            Method(kGetFiles, "GetFiles"), {path, "path", 0}, {Common::Credentials(), "cred", 0}, {filter, "filter", 0},
            {items, "items", 2}));
    }
    Common::Error GetFileInfo(const std::u16string& path, bool folderSize, Item& item)
    {
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, GetFileInfoOptions, Item&>(
            Method(kGetFileInfo, "GetFileInfo"), {path, "path", 0}, {Common::Credentials(), "cred", 0},
            {GetFileInfoOptions{folderSize}, "options", 0}, {item, "item", 2}));
    }
    Common::Error ReadFile(const std::u16string& path, uint64_t offset, uint64_t size, std::vector<uint8_t>& content)
    {
        // The request's order differs from this method's own parameters: content stands third,
        // before offset and size.
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, std::vector<uint8_t>&, uint64_t,
                                uint64_t>(Method(kReadFile, "ReadFile"), {path, "path", 0},
                                          {Common::Credentials(), "credentials", 0}, {content, "content", 2},
                                          {offset, "offset", 0}, {size, "size", 0}));
    }
    Common::Error WriteFile(const std::u16string& path, const std::vector<uint8_t>& content, uint64_t offset)
    {
        // The mode is fixed at 0 and not offered to callers; the explicit uint32_t matches the
        // type in the request's list.
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, const std::vector<uint8_t>&,
                                uint32_t, uint64_t>(Method(kWriteFile, "WriteFile"), {path, "path", 0},
                                                    {Common::Credentials(), "credentials", 0}, {content, "content", 0},
                                                    {uint32_t(0), "mode", 0}, {offset, "offset", 0}));
    }
    Common::Error CreateDirectory(const std::u16string& path, const std::u16string& name, Item& created)
    {
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, const std::u16string&, Item&>(
            Method(kCreateDirectory, "CreateDirectory"), {path, "path", 0}, {Common::Credentials(), "credentials", 0},
            {name, "dirName", 0}, {created, "createdItem", 2}));
    }
    Common::Error RemoveItem(const std::u16string& path, bool recursive)
    {
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, bool>(
            Method(kRemoveItem, "RemoveItem"), {path, "path", 0}, {Common::Credentials(), "credentials", 0},
            {recursive, "deleteDirIfNotEmpty", 0}));
    }
    Common::Error RenameItem(const std::u16string& path, const std::u16string& name, Item& renamed)
    {
        return Call(MakeRequest<const std::u16string&, const Common::Credentials&, const std::u16string&, Item&>(
            Method(kRenameItem, "RenameItem"), {path, "path", 0}, {Common::Credentials(), "credentials", 0},
            {name, "newName", 0}, {renamed, "renamedItem", 2}));
    }

private:
    // Takes the request by value, so it is freed once the call has returned; the result variables
    // it refers to belong to the caller and must live until then.
    Common::Error Call(std::unique_ptr<Binding::Request> request) { return m_client.Call(*request); }
    CallClient& m_client;
};

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

std::u16string Wide(const std::string& text) { return Common::Utf8ToWide(text); }

// Lets a test look items up without relying on the order of the listing. If a name came twice, the
// later item would replace the earlier one.
std::map<std::u16string, Item> ByName(const ItemVector& items)
{
    std::map<std::u16string, Item> m;
    for (const Item& i : items)
        m[i.FileName] = i;
    return m;
}

// A view of the folder that does not pass through the agent, one name per line. The exit status is
// dropped, so a failed `ls` shows up only as unexpected output.
std::string Ls(const std::string& folder) { return TestShell::RunProgram({"ls", "-1", folder}).output; }

class FileManagerServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        ASSERT_TRUE(m_files.Made());
        // Others may pass through the folder to what is theirs inside it.
        ::chmod(m_files.Path().c_str(), 0755);
        m_host.UseModule(EndToEnd::AgentModule());
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        // Set only after every assertion above has held: a failed one leaves SetUp at once, yet
        // TearDown still runs and must know whether there is a host to stop.
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        // Comes after Stop, so that reports written while the host shuts down are included, and
        // also runs when the start failed.
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    // Connects as the given user. On failure it records the reason and returns null without ending
    // the test, so callers assert on the result before using it.
    std::unique_ptr<CallClient> Client(uint32_t uid)
    {
        Common::Error why;
        Connectivity::SecurityTokenPtr token(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, std::move(token));
        EXPECT_TRUE(client) << Describe(why);
        return client;
    }

    EndToEnd::CallHost m_host;
    // Destroyed before m_host, being declared after it; TearDown has stopped a started host by
    // then.
    CommonTesting::TempDir m_files{"fm-e2e-"};
    bool m_started = false;
};

TEST_F(FileManagerServed, BrowsesReadsAndChangesTheMachinesFiles)
{
    const std::string dir = m_files.Path();
    std::filesystem::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/inner") << "12345678";
    std::ofstream(dir + "/file") << "abc";
    std::unique_ptr<CallClient> client = Client(::geteuid());
    ASSERT_TRUE(client);
    FileManagerClient files(*client);

    ItemVector roots;
    ASSERT_TRUE(files.QueryRoots(roots).IsSuccess());
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].FileName, u"C:");
    EXPECT_EQ(roots[0].FileType, FILE_FIXED_DRIVE);

    ItemVector items;
    Common::Error e = files.GetFiles(Wide(dir), FILES_AND_FOLDERS, items);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    std::map<std::u16string, Item> listed = ByName(items);
    // Checked before the lookups below, because operator[] would add an empty item for a missing
    // name. Two entries also show that the listing stops at the first level: "inner" is absent.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[u"sub"].FileType, FILE_DIRECTORY);
    EXPECT_EQ(listed[u"file"].FileType, FILE_REGULAR);
    EXPECT_EQ(listed[u"file"].Size, 3u);
    // The same vector held two items, so a size of one also shows that a call replaces the old
    // contents instead of adding to them.
    ASSERT_TRUE(files.GetFiles(Wide(dir), FOLDERS, items).IsSuccess());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].FileName, u"sub");

    Item info;
    ASSERT_TRUE(files.GetFileInfo(Wide(dir), true, info).IsSuccess());
    // The whole tree is counted: 8 bytes of sub/inner and 3 of file make 11, in two files. The one
    // subdirectory is sub; the queried folder does not count itself.
    EXPECT_EQ(info.Size, 11u);
    EXPECT_EQ(info.FilesNumber, 2u);
    EXPECT_EQ(info.SubDirectoriesNumber, 1u);

    // 70000 bytes is more than a 16-bit length can hold. The pattern starts 7, 38, 69 and goes
    // through all 256 byte values before repeating, so lost or shifted data is likely to show.
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::u16string written = Wide(dir + "/written.bin");
    ASSERT_TRUE(files.WriteFile(written, bytes, 0).IsSuccess());
    std::vector<uint8_t> back;
    // Asks for 70010 bytes of a 70000-byte file: reading past the end succeeds and returns what
    // there is.
    ASSERT_TRUE(files.ReadFile(written, 0, bytes.size() + 10, back).IsSuccess());
    EXPECT_EQ(back, bytes);
    // Only 10 of the 100 bytes asked for lie between offset 69990 and the end, so the result is
    // the file's last 10 bytes.
    ASSERT_TRUE(files.ReadFile(written, 69990, 100, back).IsSuccess());
    EXPECT_EQ(back, std::vector<uint8_t>(bytes.end() - 10, bytes.end()));

    Item created, renamed;
    ASSERT_TRUE(files.CreateDirectory(Wide(dir), u"made", created).IsSuccess());
    EXPECT_EQ(created.FileType, FILE_DIRECTORY);
    // The item is given by its full path, the new name without a folder.
    ASSERT_TRUE(files.RenameItem(Wide(dir + "/file"), u"renamed", renamed).IsSuccess());
    EXPECT_EQ(renamed.FileName, u"renamed");
    EXPECT_EQ(Ls(dir), "made\nrenamed\nsub\nwritten.bin\n");
    // The refusal must leave the folder in place, as the next line removes it together with its
    // contents.
    EXPECT_TRUE(files.RemoveItem(Wide(dir + "/sub"), false).IsFailure()) << "not empty";
    ASSERT_TRUE(files.RemoveItem(Wide(dir + "/sub"), true).IsSuccess());
    ASSERT_TRUE(files.RemoveItem(Wide(dir + "/renamed"), false).IsSuccess());
    EXPECT_EQ(Ls(dir), "made\nwritten.bin\n");

    // A request without its filter fails, and so does a size outside the read limit;
    // nothing is read and the host lives on.
    std::unique_ptr<Binding::Request> noFilter =
        MakeRequest<const std::u16string&, const Common::Credentials&, ItemVector&>(
            Method(kGetFiles, "GetFiles"), {Wide(dir), "path", 0}, {Common::Credentials(), "cred", 0},
            {items, "items", 2});
    EXPECT_TRUE(client->Call(*noFilter).IsFailure());
    // 17 << 20 is 17825792 bytes, while the file has 70000: the size asked for is what gets
    // refused, not the amount that could be read.
    EXPECT_EQ(files.ReadFile(written, 0, 17u << 20, back).Code(), ErrorCode::kReadTooLarge);
    EXPECT_TRUE(files.QueryRoots(roots).IsSuccess());
}

TEST_F(FileManagerServed, TheCallersRightsDecideWhatItMayList)
{
    // Making accounts, giving files away and connecting as another user all need root, so other
    // users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the callers are test users";
    TestSupport::TestAccount a("fa"), b("fb");
    ASSERT_TRUE(a.made && b.made);
    uint32_t uidA = 0, uidB = 0;
    ASSERT_TRUE(Platform::LookupUserId(a.user, uidA));
    ASSERT_TRUE(Platform::LookupUserId(b.user, uidB));
    const std::string secret = m_files.Path() + "/a-only";
    std::filesystem::create_directory(secret);
    std::ofstream(secret + "/note") << "x";
    // A group of -1 leaves the group unchanged. With mode 0700 set below, only the new owner,
    // apart from root, can enter the folder.
    ASSERT_EQ(::chown(secret.c_str(), uidA, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown((secret + "/note").c_str(), uidA, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);

    std::unique_ptr<CallClient> asB = Client(uidB);
    ASSERT_TRUE(asB);
    ItemVector items;
    Common::Error refused = FileManagerClient(*asB).GetFiles(Wide(secret), FILES_AND_FOLDERS, items);
    EXPECT_EQ(refused.Code(), ErrorCode::kAccessDenied) << Describe(refused);
    // Compares the exact Russian text for "access denied", so a change of the message or its
    // language fails here even if the code stays the same.
    EXPECT_EQ(Common::WideToUtf8(refused.Text()), "В доступе отказано.");
    EXPECT_TRUE(items.empty());

    // The same folder and the same request, with only the user changed: success here shows that
    // the refusal above came from the caller's rights and not from the path.
    std::unique_ptr<CallClient> asA = Client(uidA);
    ASSERT_TRUE(asA);
    Common::Error listed = FileManagerClient(*asA).GetFiles(Wide(secret), FILES_AND_FOLDERS, items);
    ASSERT_TRUE(listed.IsSuccess()) << Describe(listed);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].FileName, u"note");
}

}  // namespace
