#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SystemError, ErrnoValuesStandForTheirWin32Numbers)
{
    struct Case {
        int err;
        uint32_t win32;
    } cases[] = {
        {0, 0},
        {ENOENT, Platform::kErrorFileNotFound},
        {EACCES, Platform::kErrorAccessDenied},
        {EPERM, Platform::kErrorAccessDenied},
        // A file system that takes no writes says so: not a refusal of the caller.
        {EROFS, Platform::kErrorWriteProtect},
        {ENOSPC, Platform::kErrorDiskFull},
        {EDQUOT, Platform::kErrorDiskFull},
        {ETIMEDOUT, Platform::kErrorTimeout},
        {EIO, Platform::kErrorGenFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::Win32FromErrno(c.err), c.win32) << c.err;
}

}  // namespace
