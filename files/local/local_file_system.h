#pragma once
// The module's own file-system provider: the machine's files through the file layer's
// winnt_dir, handed to the file manager as an add-on of the module through the same
// VfsAddon interface as outside add-ons.
//
// Paths are taken in the forms of the platform's path map: drive "C:" is the root "/"
// (other drives only where AGENT_DRIVE_<L> names their folder), Linux paths stand for
// themselves, and network paths "\\server\share\..." lie under $AGENT_NETWORK_ROOT;
// relative paths and device paths are not served. Entries are named in Windows form: the
// drive root is "C:\", a path "C:\dir\file", the separator "\" (the "PathSeparator" of
// every entry). The one root is drive C (FILE_FIXED_DRIVE).
//
// Access to local files is the calling thread's: the file manager runs in the caller's
// identity, so the system's rights decide. The request's credentials are handed to the
// directory objects of network paths only (the file layer's "SPWD" request).
//
// Descriptions: "ID" and "Path" the entry's path, "FileName" and "DisplayName" its name
// ("C:" for the drive), "Size" a file's bytes, "FileType", "DriveType" (the drive only),
// "ModificationTime", "AccessTime" and "CreationTime" (the time of the last change of the
// entry's status, there being no creation time here) in milliseconds since 1970 UTC,
// "Hidden" for names starting with ".", "HasSubdirectoriesFlag".
//
// Writing: the file is made when missing; the content goes at the offset; mode 1 also cuts
// the file at the end of what was written (other modes leave the rest as it was). Names
// given to CreateDirectory and Rename are single names: no separator, not "." or "..".
#include "core/service/addon.h"
#include "files/vfs/vfs.h"

#include <boost/shared_ptr.hpp>

namespace FileManagement {
namespace LocalFileSystem {

// Write mode: cut the file after the written content.
constexpr uint32_t kWriteTruncate = 1;

Addon::VfsProviderPtr CreateProvider();
// The add-on "LocalFileSystem" that registers the provider.
boost::shared_ptr<Core::Addon> CreateAddon();

}  // namespace LocalFileSystem
}  // namespace FileManagement
