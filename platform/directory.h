#pragma once
// Folders on disk: what an entry is, listing, creating with parents, removing a tree, the
// current folder, flushing a folder to the device, opening only regular files, and advisory
// locks on lock files. Paths are Linux paths in UTF-8; Windows forms are turned into them
// by platform/path_map.h first. Every call answers true/false and leaves a Win32-style
// error number for GetLastError; nothing here throws.
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// Win32 numbers of the folder calls beyond those of system_error.h and file.h.
enum : uint32_t {
    kErrorBadPathname = 161,         // a path that may not be used (it leaves its folder)
    kErrorDirectoryInvalid = 267,    // ERROR_DIRECTORY: the path names no folder
    kErrorNotRegularFile = 1920,     // ERROR_CANT_ACCESS_FILE: a FIFO, device or socket
    kErrorLinkLoop = 1921,           // ERROR_CANT_RESOLVE_FILENAME: too many links
    kErrorLockViolation = 33,        // a lock file held by another holder
};

// What an entry is. Links are told apart by what they point to.
enum class EntryKind : uint8_t {
    kFile,
    kDirectory,
    kLinkToFile,
    kLinkToDirectory,
    kMountPoint,     // a folder on another device than its parent: a mounted file system
    kOtherLink,      // a link whose target is missing, loops or is no file or folder
    kFifo,
    kCharDevice,
    kBlockDevice,
    kSocket,
};

struct EntryInfo {
    EntryKind kind = EntryKind::kFile;
    // The identity of what the entry stands for: the target of a link when it resolves,
    // otherwise the entry itself.
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    // Milliseconds since 1970-01-01 UTC.
    int64_t modifiedMs = 0;
    int64_t accessedMs = 0;
    int64_t changedMs = 0;
};

// What the path names, without following a last link for the kind (a link reports what it
// points to as its kind). False with ERROR_FILE_NOT_FOUND when nothing is there.
bool GetEntryInfo(const std::string& path, EntryInfo& info);

// True when the path names a folder, a link to one included.
bool IsDirectory(const std::string& path);

// The names in a folder (without "." and ".."), read once when opened, in byte order. The
// folder stays open, so entries are looked at where they were listed.
class DirectoryListing {
public:
    DirectoryListing() = default;
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool Open(const std::string& path);
    size_t Count() const { return m_names.size(); }
    const std::string& Name(size_t index) const { return m_names[index]; }
    // The entry at `index`, as GetEntryInfo tells it.
    bool Info(size_t index, EntryInfo& info) const;

private:
    int m_fd = -1;
    uint64_t m_device = 0;
    std::vector<std::string> m_names;
};

// Makes one folder (mode 0700, the agent's folders are its own). Fails with
// ERROR_ALREADY_EXISTS when something is there.
bool CreateDirectory(const std::string& path);
// Makes the folder and every missing parent; a folder already there is success.
bool CreateDirectories(const std::string& path);
// Removes an empty folder.
bool RemoveDirectory(const std::string& path);
// Removes everything inside the folder and, unless `keepRoot`, the folder itself. Links are
// removed, never followed; folders of another file system mounted inside are left alone.
// Entries that cannot be removed are passed over; the result is false when the folder
// could not be opened, or when something was left behind (ERROR_DIR_NOT_EMPTY).
bool RemoveTree(const std::string& path, bool keepRoot);

// The process's current folder.
bool CurrentDirectory(std::string& path);

// Flushes a folder's entries (new names, renames) to the device.
bool SyncDirectory(const std::string& path);

// Opens a file as OpenFile does, but only a regular file (a link to one included): a FIFO,
// device or socket is refused with ERROR_CANT_ACCESS_FILE without waiting for a peer, and a
// folder with ERROR_ACCESS_DENIED.
int OpenRegularFile(const std::string& path, unsigned access, FileDisposition disposition);

// An advisory lock (flock) on a lock file, created when missing (mode 0600). Held until
// Unlock or the end of the object. Two processes, or two objects of one process, that lock
// the same file exclusively wait for each other.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Lock(const std::string& path, bool exclusive);
    // The same without waiting: false with ERROR_LOCK_VIOLATION when another holder has it.
    bool TryLock(const std::string& path, bool exclusive);
    void Unlock();
    bool Held() const { return m_fd >= 0; }

private:
    bool Take(const std::string& path, int operation);
    int m_fd = -1;
};

}  // namespace Platform
