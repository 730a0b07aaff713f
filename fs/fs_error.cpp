#include "fs/fs_error.h"

#include "common/file_object.h"
#include "common/text.h"
#include "platform/directory.h"

namespace FileSystem {

Common::Error SystemError(uint64_t site, const char* call, uint32_t win32Error, const std::u16string& path)
{
    uint32_t code = 0;
    const char* text = nullptr;
    switch (win32Error) {
    case Platform::kErrorBadPathname:
        code = Common::FileError::kInvalidArgument;
        text = "the path cannot be used: it leaves its folder or names no file";
        break;
    case Platform::kErrorDirectoryInvalid:
        code = Common::FileError::kNotFound;
        text = "the path names no folder";
        break;
    case Platform::kErrorNotRegularFile:
        code = Common::FileError::kNotSupported;
        text = "the entry is not a regular file";
        break;
    default: return Common::FileError::FromSystem(site, call, win32Error, path);
    }
    Common::Error e = Common::FileError::Make(site, code, text);
    e.SetParameter("call", Common::WidenAscii(call));
    if (!path.empty())
        e.SetParameter("path", path);
    e.AttachWin32Error(win32Error);
    return e;
}

}  // namespace FileSystem
