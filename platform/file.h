#pragma once
// Files on disk, by file descriptor: open, read, write, seek, size, truncate, sync, rename,
// delete. Every call answers true/false (or -1) and leaves a Win32-style error number for
// GetLastError (platform/system_error.h); nothing here throws.
#include "platform/system_error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// Win32 numbers of the file calls beyond those of system_error.h.
enum : uint32_t {
    kErrorDirNotEmpty = 145,
};

enum FileAccess : unsigned {
    kFileRead = 1,
    kFileWrite = 2,
    kFileReadWrite = 3,
};

enum FileDisposition {
    kOpenExisting,   // fails when the file does not exist
    kCreateAlways,   // creates or empties the file
    kCreateNew,      // fails when the file exists
    kOpenAlways,     // opens, creating the file when it does not exist
};

enum FileOrigin {
    kFromBegin,
    kFromCurrent,
    kFromEnd,
};

// Opens a file (close-on-exec; new files get mode 0600, since everything the agent writes
// is its own). Returns the descriptor, or -1.
int OpenFile(const std::string& path, unsigned access, FileDisposition disposition);
bool CloseFile(int fd);

// Reads up to `size` bytes, retrying after interrupts and partial reads until `size` bytes
// are read or the file ends. `done` receives the count; false only on a failure, with
// `done` holding what was read before it.
bool ReadFile(int fd, void* buffer, size_t size, size_t& done);
// The same at an offset, without moving the file position.
bool ReadFileAt(int fd, uint64_t offset, void* buffer, size_t size, size_t& done);
// Writes all `size` bytes unless a failure stops it; `done` receives the count written.
bool WriteFile(int fd, const void* data, size_t size, size_t& done);

bool SeekFile(int fd, int64_t offset, FileOrigin origin, uint64_t& position);
bool GetFileSize(int fd, uint64_t& size);
bool SetFileSize(int fd, uint64_t size);
// Flushes the file's data to the device.
bool SyncFile(int fd);

// Replaces `to` by `from` in one step.
bool RenameFile(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);
bool FileExists(const std::string& path);

// The folder for temporary files: $TMPDIR when it names an absolute path, else /tmp.
std::string TempDirectory();

}  // namespace Platform
