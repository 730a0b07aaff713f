// The tests' own file helpers, where they meet files that open but cannot be read.
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// A directory opens for reading but every read fails (EISDIR), as a /proc file of a process
// that ended after its open fails with ESRCH: the helper says "nothing" rather than
// throwing out of the caller's scan.
TEST(TestingFiles, AFileThatOpensButCannotBeReadReadsAsEmpty)
{
    CommonTesting::TempDir dir("testing-files-");
    ASSERT_TRUE(dir.Made());
    EXPECT_EQ(CommonTesting::ReadFile(dir.Path()), "");
    EXPECT_EQ(CommonTesting::ReadFile(dir.Path() + "/absent"), "");
    CommonTesting::WriteFile(dir.Path() + "/f", std::string("a\0b", 3));
    EXPECT_EQ(CommonTesting::ReadFile(dir.Path() + "/f"), std::string("a\0b", 3));
}

}  // namespace
