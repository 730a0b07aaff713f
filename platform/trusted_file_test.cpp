/*
 * Exercises the trust rules on real files in a temporary folder, and the file lock between two
 * holders. The fixture creates files and folders with exact modes, and its Open helper turns each
 * result into one string, either the content or the error number with its reason, so that a test
 * compares text. The part that gives a file to another owner runs only as root.
 */
#include "platform/trusted_file.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "platform/directory.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class TrustedFile : public ::testing::Test {
protected:
    // The root folder gets a mode that passes the trust check, because some tests open files lying
    // directly in it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("trusted-"));
        ::chmod(m_dir.Path().c_str(), 0755);
    }
    // The mode is set by chmod after writing, since the umask would strip bits from a mode given
    // at creation.
    std::string Make(const std::string& relative, mode_t mode)
    {
        std::string path = m_dir.Path() + "/" + relative;
        CommonTesting::WriteFile(path, "content");
        ::chmod(path.c_str(), mode);
        return path;
    }
    // chmod sets the final mode for the same reason: under a umask of 022, mkdir with 0777 would
    // give 0755 and the group-writable and world-writable cases would test nothing.
    std::string Folder(const std::string& relative, mode_t mode)
    {
        std::string path = m_dir.Path() + "/" + relative;
        ::mkdir(path.c_str(), 0700);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The descriptor's content, or the error number and why.
    std::string Open(const std::string& path)
    {
        std::string why;
        int fd = Platform::OpenTrustedFile(path, &why);
        if (fd < 0)
            return "error " + std::to_string(Platform::GetLastError()) + ": " + why;
        char buffer[16] = {};
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        // A failed read also gives "empty", which matches neither the expected content nor an
        // expected error.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "empty";
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(TrustedFile, OwnerAndModeDecide)
{
    // Each refused row has one part, the file or its folder, that others may write to, so the
    // refusal can be put down to that part.
    struct Case {
        const char* what;
        mode_t fileMode;
        mode_t folderMode;
        bool trusted;
    } cases[] = {
        {"private file, private folder", 0600, 0700, true},
        {"readable by all", 0644, 0755, true},
        {"executable module", 0755, 0755, true},
        {"group-writable file", 0664, 0755, false},
        {"world-writable file", 0646, 0755, false},
        {"group-writable folder", 0644, 0775, false},
        {"world-writable folder", 0644, 0757, false},
        {"sticky world-writable folder", 0644, 01777, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case gets a folder of its own, f0 to f7, so no mode carries over to the next.
        std::string folder = Folder("f" + std::to_string(n++), c.folderMode);
        std::string path = folder + "/x.config";
        CommonTesting::WriteFile(path, "content");
        ::chmod(path.c_str(), c.fileMode);
        std::string got = Open(path);
        if (c.trusted) {
            EXPECT_EQ(got, "content") << c.what;
        } else {
            // rfind with position 0 matches only at the start, so this tests for a prefix.
            EXPECT_EQ(got.rfind("error 5: ", 0), 0u) << c.what << ": " << got;
            EXPECT_NE(got.find("may be changed by others"), std::string::npos) << c.what << ": " << got;
        }
    }
}

TEST_F(TrustedFile, ALinkIsJudgedByWhereItLeads)
{
    std::string open = Folder("open", 0777);
    std::string target = open + "/real.config";
    CommonTesting::WriteFile(target, "content");
    ::chmod(target.c_str(), 0644);
    std::string safe = Folder("safe", 0755);
    ASSERT_EQ(::symlink(target.c_str(), (safe + "/link.config").c_str()), 0);
    std::string got = Open(safe + "/link.config");
    // The target is 0644 and the link's folder 0755, so the folder the target lies in is the one
    // reason left to refuse it.
    EXPECT_NE(got.find("folder " + open + " may be changed by others"), std::string::npos) << got;

    // This target lies in the fixture's root, not beside its link, so the check of the real folder
    // runs here as well and passes.
    std::string good = Make("good.config", 0644);
    ASSERT_EQ(::symlink(good.c_str(), (safe + "/good-link.config").c_str()), 0);
    EXPECT_EQ(Open(safe + "/good-link.config"), "content");
}

TEST_F(TrustedFile, OnlyRegularFilesOpen)
{
    std::string fifo = m_dir.Path() + "/fifo";
    // Mode 0600 would pass the owner and mode check, so the refusal comes from the file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Refused at once, not after waiting for a writer.
    EXPECT_EQ(Open(fifo).rfind("error 1920", 0), 0u);
    EXPECT_EQ(Open(m_dir.Path() + "/missing").rfind("error 2", 0), 0u);
}

TEST_F(TrustedFile, AnotherOwnerIsRefused)
{
    // These calls need no files and no root, as the owner, mode and user are plain arguments.
    // 0100644 carries the regular-file type bits, which the check ignores.
    EXPECT_TRUE(Platform::IsTrustedOwnerAndMode(1000, 0100644, 1000));
    EXPECT_TRUE(Platform::IsTrustedOwnerAndMode(0, 0100644, 1000));
    EXPECT_FALSE(Platform::IsTrustedOwnerAndMode(1001, 0100644, 1000));
    EXPECT_FALSE(Platform::IsTrustedOwnerAndMode(0, 0100664, 1000));
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    std::string path = Make("theirs.config", 0644);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_NE(Open(path).find("owner 4242"), std::string::npos);
}

TEST(FileLock, ASecondHolderDoesNotWaitWhenTrying)
{
    CommonTesting::TempDir dir("lock-");
    std::string path = dir.Path() + "/agent.lock";
    // Declared after the folder, so both locks are destroyed before the folder that holds their
    // file.
    Platform::FileLock first;
    Platform::FileLock second;
    ASSERT_TRUE(first.TryLock(path, true));
    EXPECT_FALSE(second.TryLock(path, true));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorLockViolation);
    EXPECT_FALSE(second.Held());
    // The second holder gets the lock once the first lets go, which shows that its failed try left
    // it usable.
    first.Unlock();
    EXPECT_TRUE(second.TryLock(path, true));
}

}  // namespace
