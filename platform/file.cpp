#include "platform/file.h"

#include "platform/open_flags.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace Platform {

namespace {

uint32_t FileErrorFromErrno(int err)
{
    switch (err) {
    case EFBIG: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EISDIR: return kErrorAccessDenied;
    default: return Win32FromErrno(err);
    }
}

bool Fail()
{
    SetLastError(FileErrorFromErrno(errno));
    return false;
}

// One read or write call moves at most this much; larger requests loop.
constexpr size_t kMaxChunk = size_t(1) << 30;

// Reads until `size` bytes are read or the file ends: at the file position, or at
// `*offset` without moving it.
bool ReadLoop(int fd, const uint64_t* offset, void* buffer, size_t size, size_t& done)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < size) {
        size_t want = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t n = offset ? ::pread(fd, p + done, want, static_cast<off_t>(*offset + done))
                           : ::read(fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace

bool Detail::OpenFlags(unsigned access, FileDisposition disposition, int& flags)
{
    flags = O_CLOEXEC;
    if ((access & kFileReadWrite) == kFileReadWrite)
        flags |= O_RDWR;
    else if (access & kFileWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
    case kOpenExisting: break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kOpenAlways: flags |= O_CREAT; break;
    }
    if ((access & kFileReadWrite) == 0)
        return false;
    // Emptying a file writes it.
    return !(flags & O_TRUNC) || (access & kFileWrite) != 0;
}

int OpenFile(const std::string& path, unsigned access, FileDisposition disposition)
{
    int flags = 0;
    if (path.empty() || !Detail::OpenFlags(access, disposition, flags)) {
        SetLastError(kErrorInvalidParameter);
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Fail();
        return -1;
    }
    // A directory opens read-only on Linux; a file object over it would fail later and less
    // clearly, so it is refused here as Windows does.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(kErrorAccessDenied);
        return -1;
    }
    SetLastError(kErrorSuccess);
    return fd;
}

bool CloseFile(int fd)
{
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // The descriptor is gone after close even when it reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR)
        return Fail();
    return true;
}

bool ReadFile(int fd, void* buffer, size_t size, size_t& done)
{
    done = 0;
    return ReadLoop(fd, nullptr, buffer, size, done);
}

bool ReadFileAt(int fd, uint64_t offset, void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    return ReadLoop(fd, &offset, buffer, size, done);
}

bool WriteFile(int fd, const void* data, size_t size, size_t& done)
{
    done = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    while (done < size) {
        size_t want = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t n = ::write(fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        if (n == 0) {
            // A device that takes nothing and reports nothing: call it full.
            SetLastError(kErrorDiskFull);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    SetLastError(kErrorSuccess);
    return true;
}

bool SeekFile(int fd, int64_t offset, FileOrigin origin, uint64_t& position)
{
    int whence = origin == kFromBegin ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (r < 0)
        return Fail();
    position = static_cast<uint64_t>(r);
    SetLastError(kErrorSuccess);
    return true;
}

bool GetFileSize(int fd, uint64_t& size)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return Fail();
    size = static_cast<uint64_t>(st.st_size);
    SetLastError(kErrorSuccess);
    return true;
}

bool SetFileSize(int fd, uint64_t size)
{
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return Fail();
    SetLastError(kErrorSuccess);
    return true;
}

bool SyncFile(int fd)
{
    if (::fsync(fd) != 0) {
        // Pipes and character devices cannot be synced; there is nothing to lose there.
        if (errno == EINVAL || errno == EROFS) {
            SetLastError(kErrorSuccess);
            return true;
        }
        return Fail();
    }
    SetLastError(kErrorSuccess);
    return true;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Fail();
    SetLastError(kErrorSuccess);
    return true;
}

bool DeleteFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return Fail();
    SetLastError(kErrorSuccess);
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env == '/' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace Platform
