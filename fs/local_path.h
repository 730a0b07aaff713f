#pragma once
// The Linux path of a local path that a setting or an argument names. Callers write local
// paths in Windows or in Linux form, as the file manager takes them: "C:\Data\x", "C:/x",
// "/var/lib/x", "\\server\share\x" and the "\\?\" forms, mapped by the platform's path map
// (platform/path_map.h, docs/formats.md "Windows paths"), the one place where that mapping
// is made. A relative path is resolved in `base`, a Linux folder, and may not leave it.
//
// A path that cannot be used (a drive that maps to no folder, a device path, ".." above
// its anchor, an empty text) is the file layer's error of the "resolve" call, naming the
// path as written (fs_error.h); `linuxPath` is then left as it was. Nothing here touches
// the disk: the path need not exist.
#include "common/error.h"

#include <string>

namespace FileSystem {

Common::Error ResolveLocalPath(const std::u16string& text, const std::string& base, std::string& linuxPath);

// Whether the text names its place by itself: a root, a drive or a network path, in either
// form; a bare name or a relative path does not.
bool IsAnchoredPath(const std::u16string& text);

}  // namespace FileSystem
