#include "fs/winnt_dir.h"

#include "common/impersonation.h"
#include "common/stream.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "fs/file_system.h"
#include "platform/directory.h"
#include "platform/token.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

using Common::Utf8ToWide;
using Common::WideToUtf8;
using CommonTesting::WriteFile;

std::string ReadAll(rio_file& file)
{
    std::vector<uint8_t> bytes;
    Common::Stream::ReadToEnd(file, bytes, 1 << 20);
    return std::string(bytes.begin(), bytes.end());
}

// A folder with one entry of each kind:
//   .hidden  a.txt  dl -> missing  ld -> sub  lf -> a.txt  lp -> pipe  pipe (FIFO)  sub/inner.txt
class DirFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Make("agent_dir_"));
        m_root = m_temp.Path();
        WriteFile(m_root + "/a.txt", "hello");
        WriteFile(m_root + "/.hidden", "h");
        ASSERT_EQ(::mkdir((m_root + "/sub").c_str(), 0700), 0);
        WriteFile(m_root + "/sub/inner.txt", "inner");
        ASSERT_EQ(::symlink("a.txt", (m_root + "/lf").c_str()), 0);
        ASSERT_EQ(::symlink("sub", (m_root + "/ld").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (m_root + "/dl").c_str()), 0);
        ASSERT_EQ(::mkfifo((m_root + "/pipe").c_str(), 0600), 0);
        ASSERT_EQ(::symlink("pipe", (m_root + "/lp").c_str()), 0);
        m_dir.reset(new winnt_dir(m_root));
    }
    void TearDown() override { m_dir.reset(); }

    std::u16string W(const std::string& s) const { return Utf8ToWide(s); }
    std::string PathOf(i_dir& dir) const { return static_cast<winnt_dir&>(dir).LinuxPath(); }

    CommonTesting::TempDir m_temp;
    std::string m_root;
    std::unique_ptr<winnt_dir> m_dir;
};

TEST_F(DirFixture, ListingGivesEveryEntryInNameOrderWithItsKind)
{
    i_dir::iterator_ptr it = m_dir->List();
    ASSERT_TRUE(it);
    std::vector<std::pair<std::string, int>> seen;
    for (; !it->HasError(); it->Next()) {
        ASSERT_NE(it->GetName(), nullptr);
        seen.emplace_back(WideToUtf8(it->GetName()), it->GetType());
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {".hidden", FILE_REGULAR},
        {"a.txt", FILE_REGULAR},
        {"dl", FILE_OTHER_REPARSE_POINT},      // dangling link
        {"ld", FILE_DIRECTORY_SYMBOLIC_LINK},  // link to a folder
        {"lf", FILE_SYMBOLIC_LINK},            // link to a file
        {"lp", FILE_OTHER_REPARSE_POINT},      // link to a FIFO
        {"pipe", FILE_FIFO},
        {"sub", FILE_DIRECTORY},
    };
    EXPECT_EQ(seen, expected);
    // The end is the error 0x40002, and it sticks.
    EXPECT_TRUE(it->AtEnd());
    EXPECT_EQ(it->GetErrorState().Code(), 0x40002u);
    EXPECT_FALSE(it->Next());
    EXPECT_EQ(it->GetName(), nullptr);
    EXPECT_FALSE(it->GetId());
}

TEST_F(DirFixture, EntryDetails)
{
    i_dir::iterator_ptr it = m_dir->Stat(u"a.txt");
    ASSERT_TRUE(it);
    EXPECT_EQ(it->GetSize(), 5u);
    EXPECT_EQ(it->GetSubdirExistence(), SUBDIR_ABSENT);
    EXPECT_FALSE(it->IsHidden());
    int64_t m = 0, a = 0, c = 0;
    EXPECT_TRUE(it->GetTimes(m, a, c));
    EXPECT_GT(m, 1500000000000);
    EXPECT_TRUE(m_dir->Stat(u".hidden")->IsHidden());
    EXPECT_EQ(m_dir->Stat(u"sub")->GetSubdirExistence(), SUBDIR_MAYBE);
    // A single-entry iterator ends after its entry.
    EXPECT_FALSE(it->Next());
    EXPECT_TRUE(it->AtEnd());
    // Stat takes relative paths inside the folder.
    i_dir::iterator_ptr inner = m_dir->Stat(u"sub\\inner.txt");
    ASSERT_TRUE(inner);
    EXPECT_EQ(std::u16string(inner->GetName()), u"inner.txt");
    EXPECT_FALSE(m_dir->Stat(u"missing"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
}

TEST_F(DirFixture, MountPointsAndDevicesHaveTheirKinds)
{
    std::unique_ptr<i_dir> cur = OpenCurrentDirectory();
    i_dir::iterator_ptr dev = cur->Stat(u"/dev/null");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->GetType(), FILE_CHARACTER_DEVICE);
    struct stat root{}, proc{};
    if (::stat("/", &root) != 0 || ::stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
        GTEST_SKIP() << "/proc is no mount point here";
    i_dir::iterator_ptr mount = cur->Stat(u"/proc");
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->GetType(), FILE_JUNCTION);
}

TEST_F(DirFixture, FilesOpenAtEntriesByNameAndThroughLinks)
{
    i_dir::iterator_ptr it = m_dir->Stat(u"lf");
    ASSERT_TRUE(it);
    i_dir::file_ptr f = m_dir->OpenFileAt(it.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(*f), "hello");
    EXPECT_FALSE(f->HasError());

    i_dir::file_ptr byName = m_dir->OpenFile(u"sub/inner.txt");
    ASSERT_TRUE(byName);
    EXPECT_EQ(ReadAll(*byName), "inner");
    EXPECT_EQ(WideToUtf8(byName->GetPath()), m_root + "/sub/inner.txt");

    // Read-only opens refuse writes; OPEN_WRITE takes an existing file only.
    byName->write("x", 1);
    EXPECT_EQ(byName->GetErrorState().Code(), 0x4000eu);
    EXPECT_FALSE(m_dir->OpenFile(u"new.txt", i_dir::OPEN_WRITE));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);

    i_dir::file_ptr created = m_dir->CreateFile(u"new.txt");
    ASSERT_TRUE(created);
    created->write_checked("abc", 3);
    created->rewind();
    EXPECT_EQ(ReadAll(*created), "abc");
    // Creating again empties the file.
    i_dir::file_ptr again = m_dir->CreateFile(u"new.txt");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 0u);
    EXPECT_FALSE(m_dir->HasError());
}

TEST_F(DirFixture, FifosAndFoldersAreNotOpenedAsFiles)
{
    // A FIFO would block an open for reading until a writer came; it is refused at once.
    for (const char16_t* name : {u"pipe", u"lp"}) {
        EXPECT_FALSE(m_dir->OpenFile(name)) << WideToUtf8(name);
        EXPECT_EQ(m_dir->GetError().Code(), 0x4000eu);
        EXPECT_FALSE(m_dir->OpenFile(name, i_dir::OPEN_WRITE));
        EXPECT_EQ(m_dir->GetError().Code(), 0x4000eu);
    }
    i_dir::iterator_ptr it = m_dir->Stat(u"pipe");
    ASSERT_TRUE(it);
    EXPECT_FALSE(m_dir->OpenFileAt(it.get()));
    EXPECT_FALSE(m_dir->OpenFile(u"sub"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40014u);
    EXPECT_FALSE(m_dir->OpenFile(u"dl"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
}

TEST_F(DirFixture, DirectoriesOpenAtEntriesByNameAndByFullPath)
{
    i_dir::iterator_ptr it = m_dir->Stat(u"ld");
    ASSERT_TRUE(it);
    i_dir::dir_ptr viaLink = m_dir->OpenDirAt(it.get());
    ASSERT_TRUE(viaLink);
    EXPECT_TRUE(viaLink->Stat(u"inner.txt"));

    i_dir::dir_ptr self = m_dir->OpenDir(u".");
    ASSERT_TRUE(self);
    EXPECT_EQ(PathOf(*self), m_root);
    EXPECT_EQ(m_dir->Relation(*self), 0);

    i_dir::dir_ptr full = m_dir->OpenDir(W(m_root + "/sub"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->GetPathText(), W(m_root + "/sub/"));
    EXPECT_EQ(std::u16string(full->GetName()), u"sub");
    EXPECT_EQ(full->GetType(), FILE_DIRECTORY);
    EXPECT_EQ(full->Self()->GetType(), FILE_DIRECTORY);

    struct Refusal {
        const char16_t* path;
        uint32_t code;
    };
    const Refusal refusals[] = {
        {u"a.txt", 0x40011},   // a file is no folder
        {u"missing", 0x40011},
        {u"..", 0x40007},      // leaves the folder
        {u"sub/../../x", 0x40007},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(m_dir->OpenDir(r.path)) << WideToUtf8(r.path);
        EXPECT_EQ(m_dir->GetError().Code(), r.code) << WideToUtf8(r.path);
    }
    // The error state tells the last operation only.
    EXPECT_TRUE(m_dir->OpenDir(u"sub"));
    EXPECT_FALSE(m_dir->HasError());
    // A null iterator, or one at its end, stands on no entry.
    EXPECT_FALSE(m_dir->OpenDirAt(nullptr));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, ContainingDirectoryTable)
{
    struct Case {
        const char16_t* path;
        const char* folder;  // relative to the fixture's root, "/" prefix for absolute
        const char16_t* rest;
    };
    const Case cases[] = {
        {u"name.txt", "", u"name.txt"},
        {u"sub\\inner.txt", "sub", u"inner.txt"},
        {u"a/b\\c.txt", "a/b", u"c.txt"},
        {u"a/b/", "a/b", u""},
        {u"ab:c.txt", "ab:", u"c.txt"},
        {u"C:file.txt", "//", u"file.txt"},
        {u"C:\\dir\\f.txt", "//dir", u"f.txt"},
        {u"/etc/hosts", "//etc", u"hosts"},
    };
    for (const Case& c : cases) {
        const char16_t* p = c.path;
        i_dir::dir_ptr d = m_dir->OpenContainingDir(p);
        ASSERT_TRUE(d) << WideToUtf8(c.path);
        std::string folder = c.folder;
        std::string expected = folder.empty()             ? m_root
                               : folder.compare(0, 2, "//") == 0 ? (folder.size() == 2 ? "/" : folder.substr(1))
                                                               : m_root + "/" + folder;
        EXPECT_EQ(PathOf(*d), expected) << WideToUtf8(c.path);
        EXPECT_EQ(std::u16string(p), c.rest) << WideToUtf8(c.path);
    }
    // A folder that leaves the directory is refused and the path stays.
    const char16_t* up = u"..\\x.txt";
    const char16_t* before = up;
    EXPECT_FALSE(m_dir->OpenContainingDir(up));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
    EXPECT_EQ(up, before);
}

TEST_F(DirFixture, OpenPathStopsAtTheDeepestFolder)
{
    struct Case {
        std::u16string path;
        std::string folder;
        std::u16string rest;
    };
    const Case cases[] = {
        {u"sub/inner.txt", m_root + "/sub", u"inner.txt"},
        {u"sub", m_root + "/sub", u""},
        {u"sub\\\\", m_root + "/sub", u""},
        {u"ld/inner.txt", m_root + "/ld", u"inner.txt"},
        {u"missing/x", m_root, u"missing/x"},
        {u"./sub/./inner.txt", m_root + "/sub", u"inner.txt"},
        {u"sub/../a.txt", m_root, u"a.txt"},
        {W(m_root) + u"/sub/x/y", m_root + "/sub", u"x/y"},
        {u"C:\\", "/", u""},
    };
    for (const Case& c : cases) {
        const char16_t* p = c.path.c_str();
        i_dir::dir_ptr d = m_dir->OpenPath(p);
        ASSERT_TRUE(d) << WideToUtf8(c.path);
        EXPECT_EQ(PathOf(*d), c.folder) << WideToUtf8(c.path);
        EXPECT_EQ(std::u16string(p), c.rest) << WideToUtf8(c.path);
    }
    const char16_t* up = u"../etc";
    EXPECT_FALSE(m_dir->OpenPath(up));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, CreateMakesMissingParents)
{
    const char16_t* p = u"n1/n2\\n3/file.bin";
    i_dir::dir_ptr d = m_dir->OpenContainingDir(p);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Exists());
    EXPECT_EQ(d->GetError().Code(), 0x40011u);
    EXPECT_TRUE(d->Create());
    EXPECT_TRUE(d->Exists());
    EXPECT_FALSE(d->HasError());
    EXPECT_TRUE(Platform::IsDirectory(m_root + "/n1/n2/n3"));
    // Creating what exists is fine.
    EXPECT_TRUE(d->Create());

    i_dir::dir_ptr made = m_dir->CreateDir(u"m1/m2");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->Exists());
    EXPECT_FALSE(m_dir->CreateDir(u"a.txt"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40013u);
    EXPECT_FALSE(m_dir->CreateDir(u"a.txt/below"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
    EXPECT_FALSE(m_dir->CreateDir(u"../outside"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, RemoveTreeRemovesLinksNotTheirTargets)
{
    CommonTesting::TempDir outsideDir("agent_outside_");
    ASSERT_TRUE(outsideDir.Made());
    std::string outside = outsideDir.Path();
    WriteFile(outside + "/keep.txt", "keep");
    ASSERT_EQ(::mkdir((m_root + "/sub/deep").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_root + "/sub/deep/er").c_str(), 0700), 0);
    WriteFile(m_root + "/sub/deep/er/f", "f");
    ASSERT_EQ(::symlink(outside.c_str(), (m_root + "/sub/out").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (m_root + "/sub/outfile").c_str()), 0);

    i_dir::dir_ptr sub = m_dir->OpenDir(u"sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->RemoveTree(i_dir::REMOVE_CONTENTS_ONLY));
    EXPECT_TRUE(Platform::IsDirectory(m_root + "/sub"));
    i_dir::iterator_ptr empty = sub->List();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->AtEnd());
    EXPECT_TRUE(Platform::IsDirectory(outside));
    EXPECT_TRUE(Platform::FileExists(outside + "/keep.txt"));

    EXPECT_TRUE(m_dir->RemoveTree(i_dir::REMOVE_WITH_SELF));
    EXPECT_FALSE(Platform::IsDirectory(m_root));
    EXPECT_FALSE(m_dir->RemoveTree(i_dir::REMOVE_WITH_SELF));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
    EXPECT_TRUE(Platform::FileExists(outside + "/keep.txt"));

    winnt_dir root("/");
    EXPECT_FALSE(root.RemoveTree(i_dir::REMOVE_CONTENTS_ONLY));
    EXPECT_EQ(root.GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, DeleteFile)
{
    EXPECT_TRUE(m_dir->DeleteFile(u"a.txt"));
    EXPECT_FALSE(Platform::FileExists(m_root + "/a.txt"));
    EXPECT_TRUE(m_dir->DeleteFile(u"lf"));  // the link goes, not what it pointed to
    EXPECT_FALSE(m_dir->DeleteFile(u"a.txt"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
    EXPECT_FALSE(m_dir->DeleteFile(u"sub"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40014u);
    EXPECT_FALSE(m_dir->DeleteFile(u"..\\x"));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, IdentifiersFollowTheEntryNotTheName)
{
    i_dir::iterator_ptr it = m_dir->Stat(u"a.txt");
    ASSERT_TRUE(it);
    std::unique_ptr<file_identifier> id = it->GetId();
    ASSERT_TRUE(id);
    std::unique_ptr<file_identifier> copy = id->Clone();
    EXPECT_EQ(m_dir->CompareIds(id.get(), copy.get()), 0);
    std::unique_ptr<file_identifier> other = m_dir->Stat(u"sub")->GetId();
    EXPECT_NE(m_dir->CompareIds(id.get(), other.get()), 0);
    EXPECT_EQ(m_dir->CompareIds(id.get(), other.get()), -m_dir->CompareIds(other.get(), id.get()));
    EXPECT_EQ(m_dir->CompareIds(nullptr, nullptr), 0);
    EXPECT_LT(m_dir->CompareIds(nullptr, id.get()), 0);

    i_dir::file_ptr f = m_dir->OpenFileById(id.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(*f), "hello");
    EXPECT_TRUE(m_dir->StatById(id.get()));
    EXPECT_TRUE(m_dir->OpenDirById(other.get()));

    // Another file under the same name is another entry.
    ASSERT_EQ(::unlink((m_root + "/a.txt").c_str()), 0);
    WriteFile(m_root + "/a.txt", "other");
    EXPECT_FALSE(m_dir->OpenFileById(id.get()));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40011u);
    EXPECT_FALSE(m_dir->StatById(id.get()));
    EXPECT_FALSE(m_dir->OpenFileById(nullptr));
    EXPECT_EQ(m_dir->GetError().Code(), 0x40007u);
}

TEST_F(DirFixture, Relation)
{
    i_dir::dir_ptr sub = m_dir->OpenDir(u"sub");
    i_dir::dir_ptr link = m_dir->OpenDir(u"ld");
    ASSERT_TRUE(sub && link);
    EXPECT_EQ(m_dir->Relation(*sub), 1);
    EXPECT_EQ(sub->Relation(*m_dir), 2);
    EXPECT_EQ(sub->Relation(*link), 0);  // the same folder under two names
    winnt_dir root("/");
    EXPECT_EQ(root.Relation(*m_dir), 1);
    i_dir plain;
    EXPECT_EQ(m_dir->Relation(plain), 2);
}

TEST(Directory, BaseAnswersNotSupported)
{
    i_dir base;
    EXPECT_FALSE(base.OpenFile(u"x"));
    EXPECT_EQ(base.GetError().Code(), 0x4000eu);
    EXPECT_FALSE(base.List());
    EXPECT_EQ(base.GetType(), FILE_UNKNOWN_DRIVE);
    EXPECT_EQ(base.GetSeparator(), u'\\');
    EXPECT_TRUE(base.IsSeparator(u'/'));
    EXPECT_TRUE(base.IsSeparator(u'\\'));
    EXPECT_FALSE(base.IsSeparator(u':'));
    i_dir::iterator it;
    EXPECT_FALSE(it.Next());
    EXPECT_EQ(it.GetErrorState().Code(), 0x4000eu);
    EXPECT_EQ(it.GetSubdirExistence(), SUBDIR_MAYBE);
    EXPECT_EQ(it.GetType(), FILE_REGULAR);
}

TEST(Directory, CurrentAndTemporaryFolders)
{
    std::unique_ptr<i_dir> cur = OpenCurrentDirectory();
    ASSERT_TRUE(cur);
    std::string cwd;
    ASSERT_TRUE(Platform::CurrentDirectory(cwd));
    EXPECT_EQ(WideToUtf8(cur->GetPathText()), cwd == "/" ? cwd : cwd + "/");
    EXPECT_EQ(cur->GetSeparator(), u'/');
    i_dir::dir_ptr tmp = cur->OpenSpecialDir(FILE_TEMP_DIRECTORY);
    ASSERT_TRUE(tmp);
    EXPECT_EQ(WideToUtf8(tmp->GetPathText()), Platform::TempDirectory() + "/");
    EXPECT_FALSE(cur->OpenSpecialDir(FILE_USER_DESKTOP));
    EXPECT_EQ(cur->GetError().Code(), 0x4000eu);
    EXPECT_GT(GetCurrentTimeMs(), 1500000000000);
}

// Counts calls and lets the test wait for them.
class CountingHandler : public i_dir::notification {
public:
    explicit CountingHandler(bool* destroyed = nullptr, bool rearm = false) : m_destroyed(destroyed), m_rearm(rearm) {}
    ~CountingHandler() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    void Notify(i_dir& changed) override
    {
        if (m_rearm)
            changed.RearmChangeNotification();
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
        m_cv.notify_all();
    }
    bool WaitFor(int calls)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_cv.wait_for(guard, std::chrono::seconds(10), [&] { return m_calls >= calls; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    bool* m_destroyed;
    bool m_rearm;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_calls = 0;
};

TEST_F(DirFixture, ChangeNotificationIsOneShotUntilRearmed)
{
    bool destroyed = false;
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler(&destroyed));
    m_dir->SetChangeHandler(handler.get());
    ASSERT_FALSE(m_dir->HasError());
    WriteFile(m_root + "/c1", "1");
    ASSERT_TRUE(handler->WaitFor(1));
    // Not armed: these changes call nothing.
    WriteFile(m_root + "/c2", "2");
    ASSERT_EQ(::unlink((m_root + "/c2").c_str()), 0);
    m_dir->RearmChangeNotification();
    WriteFile(m_root + "/c3", "3");
    ASSERT_TRUE(handler->WaitFor(2));
    m_dir->SetChangeHandler(nullptr);
    EXPECT_EQ(handler->Calls(), 2);
    // The directory gave its reference back.
    handler.reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(DirFixture, HandlerMayRearmFromItsCallAndDirectoryMayGo)
{
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler(nullptr, true));
    {
        i_dir::dir_ptr sub = m_dir->OpenDir(u"sub");
        ASSERT_TRUE(sub);
        sub->SetChangeHandler(handler.get());
        WriteFile(m_root + "/sub/x1", "1");
        ASSERT_TRUE(handler->WaitFor(1));
        WriteFile(m_root + "/sub/x2", "2");
        ASSERT_TRUE(handler->WaitFor(2));
        // Destroying the directory ends notification.
    }
    int calls = handler->Calls();
    WriteFile(m_root + "/sub/x3", "3");
    // A directory watching the same folder proves the event came and went.
    boost::intrusive_ptr<CountingHandler> probe(new CountingHandler);
    i_dir::dir_ptr again = m_dir->OpenDir(u"sub");
    again->SetChangeHandler(probe.get());
    WriteFile(m_root + "/sub/x4", "4");
    ASSERT_TRUE(probe->WaitFor(1));
    EXPECT_EQ(handler->Calls(), calls);
    again.reset();
    // A folder that cannot be watched is an error of the directory.
    winnt_dir missing(m_root + "/missing");
    missing.SetChangeHandler(probe.get());
    EXPECT_EQ(missing.GetError().Code(), 0x40011u);
    missing.RearmChangeNotification();
    EXPECT_EQ(missing.GetError().Code(), 0x40007u);
}

// The credentials callback and the open-computer hook: per thread, else per process.
bool CallbackA(file_object*, const std::u16string&) { return true; }
bool CallbackB(file_object*, const std::u16string&) { return false; }
bool HookA(i_dir*, const char16_t*) { return true; }
bool HookB(i_dir*, const char16_t*) { return false; }

TEST(Directory, CallbackAndHookScopes)
{
    EXPECT_EQ(SetCredentialsCallback(&CallbackA, CREDENTIALS_CALLBACK_PROCESS), nullptr);
    EXPECT_EQ(GetCredentialsCallback(), &CallbackA);
    EXPECT_EQ(SetCredentialsCallback(&CallbackB, CREDENTIALS_CALLBACK_THREAD), nullptr);
    EXPECT_EQ(GetCredentialsCallback(), &CallbackB);
    CredentialsCallback onOtherThread = &CallbackB;
    std::thread([&] { onOtherThread = GetCredentialsCallback(); }).join();
    EXPECT_EQ(onOtherThread, &CallbackA);
    EXPECT_EQ(SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_THREAD), &CallbackB);
    EXPECT_EQ(GetCredentialsCallback(), &CallbackA);
    EXPECT_EQ(SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_PROCESS), &CallbackA);
    EXPECT_EQ(GetCredentialsCallback(), nullptr);

    EXPECT_EQ(SetOpenComputerHook(&HookA, true), nullptr);
    EXPECT_EQ(SetOpenComputerHook(&HookB, false), nullptr);
    EXPECT_EQ(GetOpenComputerHook(), &HookB);
    OpenComputerHook other = nullptr;
    std::thread([&] { other = GetOpenComputerHook(); }).join();
    EXPECT_EQ(other, &HookA);
    EXPECT_EQ(SetOpenComputerHook(nullptr, false), &HookB);
    EXPECT_EQ(SetOpenComputerHook(nullptr, true), &HookA);
    EXPECT_EQ(GetOpenComputerHook(), nullptr);
}

// Network paths: a share below AGENT_NETWORK_ROOT whose folder "secret" the thread may not
// read (the test acts as the user nobody when it runs as root).
class NetworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        m_nobody = Platform::AccountToken(65534);
        if (!m_nobody)
            GTEST_SKIP() << "no user nobody";
        ASSERT_TRUE(m_temp.Make("agent_net_"));
        m_root = m_temp.Path();
        ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
        ASSERT_TRUE(Platform::CreateDirectories(m_root + "/srv/share/secret"));
        ASSERT_EQ(::chmod((m_root + "/srv").c_str(), 0755), 0);
        ASSERT_EQ(::chmod((m_root + "/srv/share").c_str(), 0755), 0);
        WriteFile(m_root + "/srv/share/secret/s.txt", "secret");
        ::setenv("AGENT_NETWORK_ROOT", m_root.c_str(), 1);
        s_asks = 0;
        s_handOver = false;
    }
    void TearDown() override
    {
        ::unsetenv("AGENT_NETWORK_ROOT");
        SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_THREAD);
        FileSystem::SetNetworkLogon(FileSystem::NetworkLogon());
    }

    static bool Ask(file_object* object, const std::u16string& user)
    {
        ++s_asks;
        EXPECT_TRUE(user.empty());
        EXPECT_EQ(object->GetPath(), u"\\\\srv\\share\\secret");
        if (s_handOver) {
            FileControlPassword record = {kFileControlPassword, u"backup", u"pass word", 0};
            EXPECT_TRUE(object->Control(&record).IsSuccess());
        }
        return true;
    }

    static int s_asks;
    static bool s_handOver;
    CommonTesting::TempDir m_temp;
    std::string m_root;
    Platform::TokenRef m_nobody;
};
int NetworkFixture::s_asks = 0;
bool NetworkFixture::s_handOver = false;

TEST_F(NetworkFixture, RefusalAsksForCredentialsAndTriesAgainWithThem)
{
    std::u16string seenUser, seenPassword;
    FileSystem::SetNetworkLogon([&](const std::u16string& user, const std::u16string& password, Common::Error&) {
        seenUser = user;
        seenPassword = password;
        return Platform::ProcessToken();
    });
    SetCredentialsCallback(&NetworkFixture::Ask, CREDENTIALS_CALLBACK_THREAD);
    s_handOver = true;
    Common::ImpersonationGuard asNobody(m_nobody);
    Common::Error error;
    std::unique_ptr<winnt_dir> share = winnt_dir::ForPath(u"\\\\srv\\share", "/", error);
    ASSERT_TRUE(share) << WideToUtf8(error.Text());
    EXPECT_TRUE(share->IsNetwork());
    EXPECT_EQ(share->GetPathText(), u"\\\\srv\\share\\");
    // The share itself is readable; its folder "secret" is not.
    EXPECT_TRUE(share->List());
    EXPECT_EQ(s_asks, 0);
    i_dir::dir_ptr secret = share->OpenDir(u"secret");
    ASSERT_TRUE(secret);
    i_dir::iterator_ptr it = secret->List();
    ASSERT_TRUE(it) << WideToUtf8(secret->GetError().Text());
    EXPECT_EQ(s_asks, 1);
    // Its entries are read under the handed credentials too, so the listing is whole.
    ASSERT_NE(it->GetName(), nullptr);
    EXPECT_EQ(std::u16string(it->GetName()), u"s.txt");
    EXPECT_EQ(it->GetSize(), 6u);
    EXPECT_FALSE(it->Next());
    EXPECT_EQ(seenUser, u"backup");
    EXPECT_EQ(seenPassword, u"pass word");
    // The handed credentials stay with the directory: no second request.
    i_dir::file_ptr f = secret->OpenFile(u"s.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(*f), "secret");
    EXPECT_EQ(s_asks, 1);
}

TEST_F(NetworkFixture, RequestsAreBoundedAndRefusalStaysAccessDenied)
{
    SetCredentialsCallback(&NetworkFixture::Ask, CREDENTIALS_CALLBACK_THREAD);
    Common::ImpersonationGuard asNobody(m_nobody);
    winnt_dir::Location location;
    location.path = m_root + "/srv/share/secret";
    location.network = true;
    location.shareRoot = m_root + "/srv/share";
    location.shareText = u"\\\\srv\\share";
    winnt_dir secret(location);
    // A callback that always answers true without handing anything over is asked a bounded
    // number of times.
    EXPECT_FALSE(secret.List());
    EXPECT_EQ(secret.GetError().Code(), 0x40014u);
    EXPECT_EQ(s_asks, kMaxCredentialRequests);
    // Without a callback the refusal is final at once.
    SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_THREAD);
    s_asks = 0;
    EXPECT_FALSE(secret.List());
    EXPECT_EQ(secret.GetError().Code(), 0x40014u);
    EXPECT_EQ(s_asks, 0);
    // A local folder never asks.
    SetCredentialsCallback(&NetworkFixture::Ask, CREDENTIALS_CALLBACK_THREAD);
    winnt_dir local(m_root + "/srv/share/secret");
    EXPECT_FALSE(local.List());
    EXPECT_EQ(local.GetError().Code(), 0x40014u);
    EXPECT_EQ(s_asks, 0);
}

TEST(Directory, PasswordRequestOnlyOnNetworkFolders)
{
    FileControlPassword record = {kFileControlPassword, u"u", nullptr, 0};
    winnt_dir local("/tmp");
    EXPECT_EQ(local.Control(&record).Code(), 0x4000eu);
    EXPECT_EQ(local.GetError().Code(), 0x4000eu);
    winnt_dir::Location location;
    location.path = "/net/h/s";
    location.network = true;
    location.shareRoot = "/net/h/s";
    location.shareText = u"\\\\h\\s";
    winnt_dir net(location);
    EXPECT_TRUE(net.Control(&record).IsSuccess());
    uint32_t other[4] = {0x41424344, 0, 0, 0};
    EXPECT_EQ(net.Control(other).Code(), 0x4000eu);
    // A logon that refuses the credentials leaves its error in the object.
    FileSystem::SetNetworkLogon([](const std::u16string&, const std::u16string&, Common::Error& e) {
        e = Common::Error(1, 0x40014, "refused");
        return Windows::TokenHandle();
    });
    EXPECT_EQ(net.Control(&record).Code(), 0x40014u);
    FileSystem::SetNetworkLogon(FileSystem::NetworkLogon());
}

}  // namespace
