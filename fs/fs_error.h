#pragma once
// Errors of the directory layer from the Win32 numbers of the platform's folder calls.
#include "common/error.h"

#include <cstdint>
#include <string>

namespace FileSystem {

// The error of a failed platform call on `path`: the code of the file layer that fits the
// number (a path that leaves its folder is an invalid argument, 0x40007; a path that names
// no folder where one is wanted is not found, 0x40011; a FIFO, device or socket opened as a
// file is not supported, 0x4000e), the parameters "call" and "path", and the system error
// as the reason.
Common::Error SystemError(uint64_t site, const char* call, uint32_t win32Error, const std::u16string& path);

}  // namespace FileSystem
