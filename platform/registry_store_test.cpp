#include "platform/registry_store.h"

#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "platform/system_error.h"
#include "platform/testing/test_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace Platform::Registry;
using Platform::kErrorAccessDenied;
using Platform::kErrorDiskFull;
using Platform::kErrorFileNotFound;
using Platform::kErrorInvalidHandle;
using Platform::kErrorNoMoreItems;
using Platform::kErrorWriteProtect;

std::vector<uint8_t> Utf16Z(const std::u16string& s)
{
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Runs a program and gives its standard output.
std::string RunProgram(const std::vector<std::string>& args)
{
    return TestShell::RunProgram(args, TestShell::kErrorsInherited).output;
}

class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("regstore-"));
        ASSERT_EQ(OpenRoot(kLocalMachine, true, m_hklm), 0u);
    }
    void TearDown() override
    {
        m_hklm.Close();
    }

    std::string Db() const { return m_state.Path() + "/registry.db"; }

    CommonTesting::StateDir m_state;
    Key m_hklm;
};

TEST_F(RegistryStore, LookupsIgnoreCaseAndKeepTheFirstSpelling)
{
    Key made;
    ASSERT_EQ(CreateKey(m_hklm, u"Software\\Vornite\\Encryption\\Server", made), 0u);
    ASSERT_EQ(CreateKey(m_hklm, u"Software\\Ключ σ", made), 0u);

    struct Case {
        std::u16string path;
        uint32_t error;
        std::u16string found;  // the stored spelling
    } cases[] = {
        {u"Software\\Vornite\\Encryption\\Server", 0, u"HKEY_LOCAL_MACHINE\\Software\\Vornite\\Encryption\\Server"},
        {u"SOFTWARE\\VORNITE\\ENCRYPTION\\SERVER", 0, u"HKEY_LOCAL_MACHINE\\Software\\Vornite\\Encryption\\Server"},
        {u"software\\vornite\\encryption\\server", 0, u"HKEY_LOCAL_MACHINE\\Software\\Vornite\\Encryption\\Server"},
        {u"sOfTwArE\\vOrNiTe\\", 0, u"HKEY_LOCAL_MACHINE\\Software\\Vornite"},
        {u"SOFTWARE\\КЛЮЧ Σ", 0, u"HKEY_LOCAL_MACHINE\\Software\\Ключ σ"},
        {u"software\\ключ ς", 0, u"HKEY_LOCAL_MACHINE\\Software\\Ключ σ"},
        {u"", 0, u"HKEY_LOCAL_MACHINE"},
        {u"Software\\Vornite\\Encryption\\Client", 2, u""},
        {u"Softwar", 2, u""},
        {u"Software\\\\Vornite", kErrorBadPathname, u""},
        {u"\\Software", kErrorBadPathname, u""},
        {u"Software\\" + std::u16string(256, u'x'), kErrorBadPathname, u""},
    };
    for (const Case& c : cases) {
        Key k;
        EXPECT_EQ(OpenKey(m_hklm, c.path, false, k), c.error) << std::string(c.path.begin(), c.path.end());
        if (c.error == 0) {
            EXPECT_TRUE(k.Path() == c.found);
        }
    }

    // Creating in another case opens the existing key.
    bool created = true;
    ASSERT_EQ(CreateKey(m_hklm, u"SOFTWARE\\vornite", made, &created), 0u);
    EXPECT_FALSE(created);
    std::u16string name;
    ASSERT_EQ(EnumKey(m_hklm, 0, name), 0u);
    EXPECT_TRUE(name == u"Software");
    EXPECT_EQ(EnumKey(m_hklm, 1, name), kErrorNoMoreItems);
}

TEST_F(RegistryStore, ValuesKeepTypesBytesNamesAndOrder)
{
    Key k;
    ASSERT_EQ(CreateKey(m_hklm, u"Software\\Test", k), 0u);
    std::vector<uint8_t> sz = Utf16Z(u"héllo");
    std::vector<uint8_t> dword = {0x2a, 0, 0, 0};
    std::vector<uint8_t> odd = {1, 2, 3};
    ASSERT_EQ(SetValue(k, u"Text", kSz, sz.data(), sz.size()), 0u);
    ASSERT_EQ(SetValue(k, u"Number", kDword, dword.data(), dword.size()), 0u);
    ASSERT_EQ(SetValue(k, u"", kBinary, odd.data(), odd.size()), 0u);
    ASSERT_EQ(SetValue(k, u"Empty", kBinary, nullptr, 0), 0u);
    // Rewriting in another case keeps the place and the first spelling, takes the new type.
    ASSERT_EQ(SetValue(k, u"TEXT", kExpandSz, sz.data(), sz.size()), 0u);

    const char16_t* names[] = {u"Text", u"Number", u"", u"Empty"};
    uint32_t types[] = {kExpandSz, kDword, kBinary, kBinary};
    std::vector<uint8_t> datas[] = {sz, dword, odd, {}};
    for (uint32_t i = 0; i < 4; ++i) {
        std::u16string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(EnumValue(k, i, name, &type, &data), 0u);
        EXPECT_TRUE(name == names[i]) << i;
        EXPECT_EQ(type, types[i]);
        EXPECT_EQ(data, datas[i]);
    }
    std::u16string name;
    EXPECT_EQ(EnumValue(k, 4, name), kErrorNoMoreItems);

    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(QueryValue(k, u"number", &type, &data), 0u);
    EXPECT_EQ(data, dword);
    EXPECT_EQ(QueryValue(k, u"Missing", &type, &data), kErrorFileNotFound);
    ASSERT_EQ(DeleteValue(k, u"NUMBER"), 0u);
    EXPECT_EQ(DeleteValue(k, u"Number"), kErrorFileNotFound);
    ASSERT_EQ(EnumValue(k, 1, name), 0u);
    EXPECT_TRUE(name.empty());  // the list closed up: the default value is next

    KeyInfo info;
    ASSERT_EQ(QueryInfo(k, info), 0u);
    EXPECT_EQ(info.values, 3u);
    EXPECT_EQ(info.maxValueNameLength, 5u);
    EXPECT_EQ(info.maxValueDataSize, sz.size());

    // The bytes on disk, as an independent reader sees them: "héllo" in UTF-16LE with
    // its terminating zero, type 2.
    k.Close();
    m_hklm.Close();
    std::string row = RunProgram({"sqlite3", Db(), "SELECT type, hex(data) FROM key_values WHERE name = 'Text';"});
    EXPECT_EQ(row, "2|6800E9006C006C006F000000\n");
}

TEST_F(RegistryStore, SeveralValuesAreWrittenWholeOrNotAtAll)
{
    Key k;
    ASSERT_EQ(CreateKey(m_hklm, u"Software\\Pair", k), 0u);
    std::vector<ValueWrite> old(2), fresh(2);
    old[0] = {u"First", kSz, Utf16Z(u"old-1")};
    old[1] = {u"Second", kSz, Utf16Z(u"old-2")};
    fresh[0] = {u"First", kSz, Utf16Z(u"new-1")};
    fresh[1] = {u"Second", kDword, {7, 0, 0, 0}};
    ASSERT_EQ(SetValues(k, old), 0u);

    // A failure before the second value takes back the first.
    SetValueWriteFaultForTesting([](size_t index) { return index == 1 ? kErrorCantWrite : 0u; });
    EXPECT_EQ(SetValues(k, fresh), kErrorCantWrite);
    SetValueWriteFaultForTesting(nullptr);
    std::vector<uint8_t> data;
    ASSERT_EQ(QueryValue(k, u"First", nullptr, &data), 0u);
    EXPECT_EQ(data, Utf16Z(u"old-1"));
    ASSERT_EQ(QueryValue(k, u"Second", nullptr, &data), 0u);
    EXPECT_EQ(data, Utf16Z(u"old-2"));

    // A too long name fails the whole write before anything is stored.
    std::vector<ValueWrite> bad = fresh;
    bad[1].name = std::u16string(kMaxValueNameLength + 1, u'x');
    EXPECT_EQ(SetValues(k, bad), Platform::kErrorInvalidParameter);

    ASSERT_EQ(SetValues(k, fresh), 0u);
    uint32_t type = 0;
    ASSERT_EQ(QueryValue(k, u"Second", &type, &data), 0u);
    EXPECT_EQ(type, kDword);
    EXPECT_EQ(data, fresh[1].data);
    ASSERT_EQ(QueryValue(k, u"First", nullptr, &data), 0u);
    EXPECT_EQ(data, Utf16Z(u"new-1"));

    Key ro;
    ASSERT_EQ(OpenKey(m_hklm, u"Software\\Pair", false, ro), 0u);
    EXPECT_EQ(SetValues(ro, fresh), kErrorAccessDenied);
}

TEST_F(RegistryStore, HandlesAndDeletion)
{
    Key a, b, ro;
    ASSERT_EQ(CreateKey(m_hklm, u"A\\B\\C", a), 0u);
    ASSERT_EQ(OpenKey(m_hklm, u"A", false, ro), 0u);
    uint8_t one = 1;
    EXPECT_EQ(SetValue(ro, u"x", kBinary, &one, 1), kErrorAccessDenied);
    EXPECT_EQ(CreateKey(ro, u"D", b), kErrorAccessDenied);

    EXPECT_EQ(DeleteKey(m_hklm, u"A\\B"), kErrorAccessDenied);  // it has a subkey
    EXPECT_EQ(DeleteKey(m_hklm, u""), kErrorAccessDenied);      // a root key
    ASSERT_EQ(DeleteKey(m_hklm, u"a\\b\\c"), 0u);
    // A handle of a deleted key says so, also after a new key of the same name appears.
    EXPECT_EQ(SetValue(a, u"x", kBinary, &one, 1), kErrorKeyDeleted);
    ASSERT_EQ(CreateKey(m_hklm, u"A\\B\\C", b), 0u);
    std::u16string name;
    EXPECT_EQ(EnumKey(a, 0, name), kErrorKeyDeleted);

    ASSERT_EQ(SetValue(b, u"x", kBinary, &one, 1), 0u);
    ASSERT_EQ(CreateKey(m_hklm, u"A\\Sibling", a), 0u);
    ASSERT_EQ(DeleteTree(m_hklm, u"A\\B"), 0u);
    EXPECT_EQ(OpenKey(m_hklm, u"A\\B", false, b), kErrorFileNotFound);
    ASSERT_EQ(EnumKey(ro, 0, name), 0u);
    EXPECT_TRUE(name == u"Sibling");
    // An empty path clears the key's content and keeps the key.
    ASSERT_EQ(SetValue(a, u"v", kBinary, &one, 1), 0u);
    Key writableA;
    ASSERT_EQ(OpenKey(m_hklm, u"A", true, writableA), 0u);
    ASSERT_EQ(DeleteTree(writableA, u""), 0u);
    EXPECT_EQ(EnumKey(ro, 0, name), kErrorNoMoreItems);
    EXPECT_EQ(OpenKey(m_hklm, u"A", false, b), 0u);

    m_hklm.Close();
    ro.Close();
    a.Close();
    b.Close();
    writableA.Close();
    // Deleted keys take their values with them.
    EXPECT_EQ(RunProgram({"sqlite3", Db(), "SELECT count(*) FROM key_values;"}), "0\n");
}

TEST_F(RegistryStore, CurrentUserIsTheHiveOfTheEffectiveUser)
{
    Key hkcu, users, hive, k;
    ASSERT_EQ(OpenRoot(kCurrentUser, true, hkcu), 0u);
    EXPECT_TRUE(hkcu.Path() == u"HKEY_CURRENT_USER");
    ASSERT_EQ(CreateKey(hkcu, u"Software\\Mine", k), 0u);
    ASSERT_EQ(OpenRoot(kUsers, false, users), 0u);
    std::string sid = "S-1-22-1-" + std::to_string(::geteuid()) + "\\software\\mine";
    ASSERT_EQ(OpenKey(users, std::u16string(sid.begin(), sid.end()), false, hive), 0u);
    EXPECT_EQ(OpenKey(m_hklm, u"Software\\Mine", false, hive), kErrorFileNotFound);
    EXPECT_EQ(OpenRoot(kClassesRoot, false, hive), kErrorInvalidHandle);
}

TEST_F(RegistryStore, IntegrityAfterManyWritesByTheSqliteTool)
{
    Key k;
    ASSERT_EQ(CreateKey(m_hklm, u"Load", k), 0u);
    std::vector<uint8_t> big(100000, 0x5a);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(SetValue(k, u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i)), kBinary, big.data(),
                           big.size()),
                  0u);
    EXPECT_EQ(RunProgram({"sqlite3", Db(), "PRAGMA integrity_check;"}), "ok\n");
    EXPECT_EQ(RunProgram({"sqlite3", Db(), "PRAGMA journal_mode;"}), "wal\n");
}

// Several processes at once, one of them killed in the middle of its writes.
//
// A writer child writes 8 values of 64 KiB again and again; each value's bytes all hold
// one generation's fill byte, after an 8-byte header naming writer and generation. It
// writes one byte to descriptor 3 after each committed write. A value read back must be
// whole: its header and every byte of one generation.
const size_t kValueSize = 65536;
const int kValues = 8;

std::vector<uint8_t> Pattern(uint32_t writer, uint32_t generation)
{
    std::vector<uint8_t> v(kValueSize, static_cast<uint8_t>(writer * 31 + generation * 7 + 1));
    for (int i = 0; i < 4; ++i) {
        v[i] = static_cast<uint8_t>(writer >> (8 * i));
        v[4 + i] = static_cast<uint8_t>(generation >> (8 * i));
    }
    return v;
}

TEST(RegistryStoreWriterChild, Run)
{
    const char* db = std::getenv("REGISTRY_WRITER_DB");
    if (!db)
        GTEST_SKIP() << "runs only as the child of KilledWriterLeavesWholeValues";
    uint32_t writer = static_cast<uint32_t>(std::atoi(std::getenv("REGISTRY_WRITER_ID")));
    int limit = std::atoi(std::getenv("REGISTRY_WRITER_COUNT"));
    Key root, k;
    ASSERT_EQ(OpenRoot(db, kLocalMachine, true, root), 0u);
    ASSERT_EQ(CreateKey(root, u"Shared", k), 0u);
    for (int n = 0; limit == 0 || n < limit; ++n) {
        std::vector<uint8_t> v = Pattern(writer, static_cast<uint32_t>(n));
        std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + n % kValues));
        ASSERT_EQ(SetValue(k, name, kBinary, v.data(), v.size()), 0u);
        char ack = 1;
        ASSERT_EQ(::write(3, &ack, 1), 1);
    }
}

struct Child {
    pid_t pid = -1;
    int acks = -1;  // read end of the child's descriptor 3
};

Child StartWriter(const std::string& db, int writer, int count)
{
    Child c;
    int p[2];
    if (::pipe(p) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 3);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back("REGISTRY_WRITER_DB=" + db);
    env.push_back("REGISTRY_WRITER_ID=" + std::to_string(writer));
    env.push_back("REGISTRY_WRITER_COUNT=" + std::to_string(count));
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=RegistryStoreWriterChild.Run";
    char* argv[] = {&self[0], &filter[0], nullptr};
    int rc = posix_spawn(&c.pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(devnull);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        c.pid = -1;
        return c;
    }
    c.acks = p[0];
    return c;
}

// Reads `n` acknowledgements; false on time-out or when the child went away.
bool WaitAcks(const Child& c, int n)
{
    while (n > 0) {
        struct pollfd pfd = {c.acks, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) != 1)
            return false;
        char buf[64];
        ssize_t got = ::read(c.acks, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n)));
        if (got <= 0)
            return false;
        n -= static_cast<int>(got);
    }
    return true;
}

// Waits for the child's end (its acknowledgement pipe closes first); its exit status.
int WaitEnd(Child& c)
{
    char buf[256];
    for (;;) {
        struct pollfd pfd = {c.acks, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) != 1) {
            ::kill(c.pid, SIGKILL);
            break;
        }
        if (::read(c.acks, buf, sizeof buf) <= 0)
            break;
    }
    ::close(c.acks);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return status;
}

TEST_F(RegistryStore, KilledWriterLeavesWholeValues)
{
    // A steady writer runs through all rounds; in each round another writer is killed
    // after a number of writes, while it is in the middle of the next.
    Child steady = StartWriter(Db(), 1, 150);
    ASSERT_GT(steady.pid, 0);
    for (int round = 0; round < 3; ++round) {
        Child victim = StartWriter(Db(), 2 + round, 0);
        ASSERT_GT(victim.pid, 0);
        ASSERT_TRUE(WaitAcks(victim, 10 + 7 * round));
        ::kill(victim.pid, SIGKILL);
        int status = WaitEnd(victim);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    int status = WaitEnd(steady);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    m_hklm.Close();
    EXPECT_EQ(RunProgram({"sqlite3", Db(), "PRAGMA integrity_check;"}), "ok\n");

    Key root, k;
    ASSERT_EQ(OpenRoot(Db(), kLocalMachine, false, root), 0u);
    ASSERT_EQ(OpenKey(root, u"Shared", false, k), 0u);
    for (int i = 0; i < kValues; ++i) {
        std::vector<uint8_t> data;
        uint32_t type = 0;
        ASSERT_EQ(QueryValue(k, u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i)), &type, &data), 0u);
        ASSERT_EQ(data.size(), kValueSize);
        uint32_t writer = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        uint32_t generation = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
        EXPECT_TRUE(data == Pattern(writer, generation)) << "value " << i << " is torn";
    }
    std::u16string name;
    EXPECT_EQ(EnumValue(k, kValues, name), kErrorNoMoreItems);
}

// A store on a file system of the test's own that takes no more writes: a tmpfs filled to
// its last block, or a read-only bind mount. The store is made by a writer child (above),
// so that, as after a restart, no process of the test holds it open unless the test says
// so.
class RegistryStoreOnALimitedFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("regstore-fs-"));
        m_disk = m_dir.Path() + "/disk";
        ASSERT_EQ(::mkdir(m_disk.c_str(), 0700), 0);
        if (!m_tmpfs.Tmpfs(m_disk, 8u << 20))
            GTEST_SKIP() << m_tmpfs.Why();
    }

    // The writer child's store at `file`: `count` values written and the child ended; with
    // `killed` it is killed after `count` writes, leaving its log unmerged.
    void MakeByAChild(const std::string& file, int count, bool killed)
    {
        Child child = StartWriter(file, 7, killed ? 0 : count);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitAcks(child, count));
        if (killed)
            ::kill(child.pid, SIGKILL);
        int status = WaitEnd(child);
        ASSERT_TRUE(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Every value of "Shared" is whole, and v0 is there.
    void ExpectWholeValues(const Key& root)
    {
        Key shared;
        ASSERT_EQ(OpenKey(root, u"Shared", true, shared), 0u);
        for (int i = 0; i < kValues; ++i) {
            std::vector<uint8_t> data;
            uint32_t err =
                QueryValue(shared, u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i)), nullptr, &data);
            if (i > 0 && err == kErrorFileNotFound)
                continue;
            ASSERT_EQ(err, 0u) << "value " << i;
            ASSERT_EQ(data.size(), kValueSize);
            uint32_t generation = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
            EXPECT_TRUE(data == Pattern(7, generation)) << "value " << i << " is torn";
        }
    }

    // Every kind of write through the open store answers `expected`.
    void ExpectWritesRefused(const Key& root, uint32_t expected)
    {
        Key shared, made;
        ASSERT_EQ(OpenKey(root, u"Shared", true, shared), 0u);
        std::vector<uint8_t> big(1u << 20, 0x33);
        EXPECT_EQ(SetValue(shared, u"big", kBinary, big.data(), big.size()), expected);
        EXPECT_EQ(CreateKey(root, u"New\\Key", made), expected);
        EXPECT_EQ(DeleteValue(shared, u"v0"), expected);
        EXPECT_EQ(DeleteTree(root, u"Shared"), expected);
    }

    CommonTesting::TempDir m_dir;
    std::string m_disk;
    // After the folder: the mounts go before it is removed.
    PlatformTesting::TestMount m_tmpfs;
    PlatformTesting::TestMount m_readOnly;
};

TEST_F(RegistryStoreOnALimitedFileSystem, AFullDiskReadsTheStoreAndWritesAgainOnceThereIsRoom)
{
    // The store opened after the disk filled (nothing held it: its log index is gone), and
    // one held open from before.
    for (bool heldBefore : {false, true}) {
        SCOPED_TRACE(heldBefore ? "held open before" : "opened on the full disk");
        const std::string file = m_disk + (heldBefore ? "/held.db" : "/fresh.db");
        const std::string filler = m_disk + "/filler";
        MakeByAChild(file, 3, false);
        Key root;
        if (heldBefore) {
            ASSERT_EQ(OpenRoot(file, kLocalMachine, true, root), 0u);
        }
        ASSERT_TRUE(PlatformTesting::TestMount::Fill(filler));

        if (!heldBefore) {
            ASSERT_EQ(OpenRoot(file, kLocalMachine, true, root), 0u);
        }
        ExpectWholeValues(root);
        ExpectWritesRefused(root, kErrorDiskFull);
        ExpectWholeValues(root);
        Key other;
        EXPECT_EQ(OpenRoot(m_disk + "/new.db", kLocalMachine, true, other), kErrorDiskFull)
            << "a store that is not there cannot be made";

        ASSERT_EQ(::unlink(filler.c_str()), 0);
        Key shared;
        ASSERT_EQ(OpenKey(root, u"Shared", true, shared), 0u);
        std::vector<uint8_t> later = {1, 2, 3};
        ASSERT_EQ(SetValue(shared, u"later", kBinary, later.data(), later.size()), 0u);
        std::vector<uint8_t> read;
        ASSERT_EQ(QueryValue(shared, u"later", nullptr, &read), 0u);
        EXPECT_EQ(read, later);
        ExpectWholeValues(root);
        EXPECT_EQ(RunProgram({"sqlite3", file, "PRAGMA integrity_check;"}), "ok\n");
    }
}

TEST_F(RegistryStoreOnALimitedFileSystem, AReadOnlyFileSystemReadsTheStoreAndRefusesWritesAsWriteProtected)
{
    struct Case {
        const char* what;
        bool killed;  // its log and index are left behind, the log unmerged
    } cases[] = {
        {"a store closed cleanly", false},
        {"a store whose writer was killed", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = m_disk + "/source" + std::to_string(n);
        const std::string seen = m_dir.Path() + "/read-only" + std::to_string(n++);
        ASSERT_EQ(::mkdir(source.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(seen.c_str(), 0700), 0);
        MakeByAChild(source + "/registry.db", 5, c.killed);
        ASSERT_TRUE(m_readOnly.ReadOnlyBind(source, seen)) << m_readOnly.Why();

        Key root;
        ASSERT_EQ(OpenRoot(seen + "/registry.db", kLocalMachine, true, root), 0u);
        ExpectWholeValues(root);
        ExpectWritesRefused(root, kErrorWriteProtect);
        Key other;
        EXPECT_EQ(OpenRoot(seen + "/new.db", kLocalMachine, false, other), kErrorWriteProtect);
        root.Close();
        m_readOnly.Unmount();
    }
}

}  // namespace
