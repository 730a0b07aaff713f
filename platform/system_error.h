#pragma once
// Error numbers of the platform layer. Functions here report failures the way the platform
// they stand in for does: a Win32 error number, never an exception.
#include <cstdint>
#include <string>

namespace Platform {

// Win32 error numbers that callers test for.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorWriteProtect = 19,
    kErrorGenFailure = 31,
    kErrorHandleEof = 38,
    kErrorHandleDiskFull = 39,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorModNotFound = 126,
    kErrorProcNotFound = 127,
    kErrorAlreadyExists = 183,
    kErrorMoreData = 234,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorOperationAborted = 995,
    kErrorNoToken = 1008,
    kErrorTimeout = 1460,
};

// The Win32 number that stands for an errno value (ERROR_GEN_FAILURE where none fits): a
// full file system or quota is ERROR_DISK_FULL, a read-only one ERROR_WRITE_PROTECT.
uint32_t Win32FromErrno(int err);

// The system's text for an errno value.
std::string ErrnoText(int err);

// The error number of the calling thread's last failed platform call, like GetLastError.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace Platform
