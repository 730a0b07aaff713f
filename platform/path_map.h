#pragma once
// The one place where the paths that the agent's callers write in Windows form become
// Linux paths (docs/formats.md, "Windows paths").
//
//   /var/lib/x          a Linux path, as it stands
//   C:\Data\x, C:/x     drive C is the root "/"; another drive letter L is the folder
//                       named by the environment variable AGENT_DRIVE_L, and no folder
//                       when that is not set (ERROR_PATH_NOT_FOUND)
//   C:x                 as C:\x (there is no per-drive current folder)
//   \\server\share\x    AGENT_NETWORK_ROOT (default "/net", where the automounter shows
//                       network shares) / server / share / x
//   \\?\C:\x            as C:\x; \\?\UNC\server\share\x as \\server\share\x
//   \\.\...             devices and pipes: not a file path (ERROR_BAD_PATHNAME)
//
// Both "/" and "\" separate components; two separators at the start make a network path
// only when at least one of them is a backslash ("//x" is the Linux path "/x"). Empty and
// "." components are dropped; ".." steps back one component but never above the path's
// anchor (the root, the drive's folder, the share) nor, for a relative path, above the
// folder it is resolved in: such a path is refused with ERROR_BAD_PATHNAME.
// Paths are UTF-8 here; callers convert wide text first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {
namespace PathMap {

enum class AnchorKind {
    kRelative,  // no anchor: resolved in a folder
    kRoot,      // "/"
    kDrive,     // "C:\", "C:" and the "\\?\" forms of them
    kNetwork,   // "\\server\share"
};

struct Anchor {
    AnchorKind kind = AnchorKind::kRelative;
    // The Linux folder the anchor stands for (empty for a relative path).
    std::string root;
    // Bytes of the text that the anchor takes, separators after it included.
    size_t length = 0;
};

bool IsSeparator(char c);

// Reads the anchor at the start of `text`. Returns a Win32 error number: ERROR_PATH_NOT_FOUND
// for a drive that maps to no folder, ERROR_BAD_PATHNAME for a malformed network path or a
// device path.
uint32_t ParseAnchor(const std::string& text, Anchor& anchor);

// Resolves `text` into a Linux path: an anchored text from its anchor's folder, a relative
// one in `base` (a Linux path). The result has no "." or ".." components, no doubled and no
// trailing separator (but "/" itself). `network` (may be null) tells whether the text was a
// network path. Returns a Win32 error number.
uint32_t Resolve(const std::string& text, const std::string& base, std::string& out, bool* network = nullptr);

// Appends one component to a resolved path.
std::string Join(const std::string& folder, const std::string& name);

// The stand-in for the Windows directory: the folder "windows" in the state directory,
// made on first use. The agent keeps there what it keeps in the Windows directory.
std::string WindowsDirectory();

}  // namespace PathMap
}  // namespace Platform
