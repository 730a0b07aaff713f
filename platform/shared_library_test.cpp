#include "platform/shared_library.h"

#include "common/testing/temp_dir.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class LibraryFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Make("platform-library-")); }

    std::string Make(const std::string& name, mode_t mode)
    {
        std::string path = m_dir.Path() + "/" + name;
        std::ofstream(path) << "not really a library";
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(LibraryFiles, OnlyFilesNoOtherUserCouldHaveWrittenAreLoadable)
{
    struct Case {
        const char* name;
        mode_t mode;
        uint32_t result;
    } cases[] = {
        {"plain.dll", 0644, Platform::kErrorSuccess},
        {"private.dll", 0700, Platform::kErrorSuccess},
        {"readonly.dll", 0444, Platform::kErrorSuccess},
        {"group.dll", 0664, Platform::kErrorAccessDenied},
        {"others.dll", 0646, Platform::kErrorAccessDenied},
        {"everyone.dll", 0777, Platform::kErrorAccessDenied},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::CheckLibraryFile(Make(c.name, c.mode)), c.result) << c.name;

    EXPECT_EQ(Platform::CheckLibraryFile(m_dir.Path()), Platform::kErrorAccessDenied) << "a folder";
    EXPECT_EQ(Platform::CheckLibraryFile(m_dir.Path() + "/missing.dll"), Platform::kErrorFileNotFound);
    EXPECT_EQ(Platform::CheckLibraryFile(""), Platform::kErrorInvalidParameter);

    // A link is judged by what it points to.
    std::string link = m_dir.Path() + "/link.dll";
    ASSERT_EQ(::symlink((m_dir.Path() + "/group.dll").c_str(), link.c_str()), 0);
    EXPECT_EQ(Platform::CheckLibraryFile(link), Platform::kErrorAccessDenied);
}

TEST_F(LibraryFiles, AFileOfAnotherUserIsNotLoadable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    std::string path = Make("theirs.dll", 0644);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Platform::CheckLibraryFile(path), Platform::kErrorAccessDenied);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    EXPECT_EQ(Platform::CheckLibraryFile(path), Platform::kErrorSuccess);
}

}  // namespace
