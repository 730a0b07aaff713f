/*
 * Describes, lists, creates and removes folders, opens regular files and takes file locks. Results
 * travel through the last error: Fail translates errno into a Win32 number and Succeed clears it,
 * so errno must survive any cleanup between a failed call and Fail. A DirectoryListing must be
 * opened before Info is asked, because Info looks entries up relative to the folder descriptor
 * that Open keeps. RemoveTree works the same way, walking down from one open descriptor to the
 * next.
 */
#include "platform/directory.h"

#include "platform/open_flags.h"
#include "platform/system_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Platform {

namespace {

// Errors that mean something particular for folders are mapped here first; the rest take the
// general mapping.
uint32_t FolderErrorFromErrno(int err)
{
    switch (err) {
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ELOOP: return kErrorLinkLoop;
    case EISDIR: return kErrorAccessDenied;
    case ENAMETOOLONG: return kErrorBadPathname;
    default: return Win32FromErrno(err);
    }
}

// Reads errno, so nothing that can change it may run before this. Callers that close a descriptor
// first save errno and put it back.
bool Fail()
{
    SetLastError(FolderErrorFromErrno(errno));
    return false;
}

bool Fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

// Clears the last error as well, since an inner check may have set one: CreateDirectories succeeds
// after its first IsDirectory failed.
bool Succeed()
{
    SetLastError(kErrorSuccess);
    return true;
}

// Also holds before 1970, as tv_nsec counts forward from tv_sec: -1 s and 500000000 ns give -500.
int64_t Ms(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void FillTimes(const struct stat& st, EntryInfo& info)
{
    // Only regular files report a size; st_size of a folder or device is no content length.
    info.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    info.modifiedMs = Ms(st.st_mtim);
    info.accessedMs = Ms(st.st_atim);
    // st_ctim is the time of the last status change, not of creation.
    info.changedMs = Ms(st.st_ctim);
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

EntryKind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::kFile;
    if (S_ISDIR(mode))
        return EntryKind::kDirectory;
    if (S_ISFIFO(mode))
        return EntryKind::kFifo;
    if (S_ISCHR(mode))
        return EntryKind::kCharDevice;
    if (S_ISBLK(mode))
        return EntryKind::kBlockDevice;
    if (S_ISSOCK(mode))
        return EntryKind::kSocket;
    // Reached by a mode that none of the tests above recognises.
    return EntryKind::kOtherLink;
}

// The kind of an entry from its own status (`own`, not following a link) and, for a link,
// the status of its target (`target`, valid when `resolved`). `parentDevice` tells mount
// points from plain folders.
void Classify(const struct stat& own, bool resolved, const struct stat& target, uint64_t parentDevice,
              EntryInfo& info)
{
    if (S_ISLNK(own.st_mode)) {
        // A link whose target cannot be reached keeps its own times and identity, with size 0.
        if (!resolved) {
            info.kind = EntryKind::kOtherLink;
            FillTimes(own, info);
            info.size = 0;
            return;
        }
        info.kind = S_ISREG(target.st_mode)   ? EntryKind::kLinkToFile
                    : S_ISDIR(target.st_mode) ? EntryKind::kLinkToDirectory
                                              : EntryKind::kOtherLink;
        // Size, times, device and inode are those of the target, so a link and its target show the
        // same inode.
        FillTimes(target, info);
        return;
    }
    info.kind = KindOfMode(own.st_mode);
    // A folder on another device than its parent is where a file system is mounted.
    if (info.kind == EntryKind::kDirectory && static_cast<uint64_t>(own.st_dev) != parentDevice)
        info.kind = EntryKind::kMountPoint;
    FillTimes(own, info);
}

// Works on the text alone: "/a/b/" gives "/a", "name" gives "." and "/" gives itself, so the root
// never counts as a mount point.
std::string ParentOf(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Removes what the folder open at `fd` holds. `device` is the device of the tree's top:
// folders of other devices are mounted file systems and stay. Returns false when something
// was left behind.
bool RemoveContents(int fd, uint64_t device, int depth)
{
    // Deep enough for any real tree; deeper ones are left rather than risk the stack.
    if (depth > 256)
        return false;
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
    // `fd` open for the calls below.
    int listFd = ::dup(fd);
    if (listFd < 0)
        return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    // Names are gathered before anything is deleted, because removing entries during a readdir
    // pass leaves it unspecified what the pass returns. Closing the stream first also means each
    // level of recursion holds just one descriptor.
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    bool complete = true;
    for (const std::string& name : names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that has vanished in the meantime counts as removed.
            if (errno != ENOENT)
                complete = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (static_cast<uint64_t>(st.st_dev) != device) {
                complete = false;
                continue;
            }
            // If the entry has become a link since the fstatat, O_NOFOLLOW makes the open fail
            // instead of descending into the target.
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                complete = false;
                continue;
            }
            if (!RemoveContents(sub, device, depth + 1))
                complete = false;
            ::close(sub);
            // Tried even when the subfolder was not emptied; it then fails and the result stays
            // false.
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                complete = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            complete = false;
        }
    }
    return complete;
}

}  // namespace

bool GetEntryInfo(const std::string& path, EntryInfo& info)
{
    if (path.empty())
        return Fail(kErrorInvalidParameter);
    struct stat own{};
    if (::lstat(path.c_str(), &own) != 0)
        return Fail();
    struct stat target{};
    bool resolved = S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) == 0;
    // Starting from the entry's own device means a parent that cannot be read leaves a plain
    // folder, not a mount point.
    uint64_t parentDevice = own.st_dev;
    if (S_ISDIR(own.st_mode)) {
        struct stat parent{};
        if (::stat(ParentOf(path).c_str(), &parent) == 0)
            parentDevice = parent.st_dev;
    }
    Classify(own, resolved, target, parentDevice, info);
    return Succeed();
}

// Follows links, so a link to a folder passes.
bool IsDirectory(const std::string& path)
{
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return Fail();
    if (!S_ISDIR(st.st_mode))
        return Fail(kErrorDirectoryInvalid);
    return Succeed();
}

DirectoryListing::~DirectoryListing()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Can be called again on the same object. The previous folder is dropped first, so a failure
// leaves an empty, closed listing.
bool DirectoryListing::Open(const std::string& path)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_names.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOTDIR ? Fail(kErrorDirectoryInvalid) : Fail();
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return Fail();
    }
    int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        int err = errno;
        // A failed fdopendir has not taken the duplicate over, so it is closed here.
        if (listFd >= 0)
            ::close(listFd);
        ::close(fd);
        errno = err;
        return Fail();
    }
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            m_names.push_back(std::move(name));
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared each round because storing the name may have changed it.
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) {
        ::close(fd);
        m_names.clear();
        errno = err;
        return Fail();
    }
    // readdir gives no fixed order; sorting makes an index independent of the file system.
    std::sort(m_names.begin(), m_names.end());
    m_fd = fd;
    m_device = st.st_dev;
    return Succeed();
}

// The names are those found by Open, but the status is read now. An entry deleted since then
// fails, while a renamed folder is still reached through its descriptor.
bool DirectoryListing::Info(size_t index, EntryInfo& info) const
{
    if (m_fd < 0 || index >= m_names.size())
        return Fail(kErrorInvalidParameter);
    const char* name = m_names[index].c_str();
    struct stat own{};
    if (::fstatat(m_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail();
    struct stat target{};
    bool resolved = S_ISLNK(own.st_mode) && ::fstatat(m_fd, name, &target, 0) == 0;
    Classify(own, resolved, target, m_device, info);
    return Succeed();
}

bool CreateDirectory(const std::string& path)
{
    if (path.empty())
        return Fail(kErrorInvalidParameter);
    if (::mkdir(path.c_str(), 0700) != 0)
        return Fail();
    return Succeed();
}

bool CreateDirectories(const std::string& path)
{
    if (path.empty())
        return Fail(kErrorInvalidParameter);
    if (IsDirectory(path))
        return Succeed();
    // Makes each prefix in turn: "/a/b" tries "/a", then "/a/b". Starting at 1 skips the leading
    // slash, which would give an empty name.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        // EEXIST is accepted whatever stands there; the check after the loop finds out whether the
        // last part is a folder.
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        return Fail();
    }
    // Something that is not a folder may stand where one was wanted.
    return IsDirectory(path) ? Succeed() : Fail(kErrorAlreadyExists);
}

bool RemoveDirectory(const std::string& path)
{
    if (path.empty())
        return Fail(kErrorInvalidParameter);
    if (::rmdir(path.c_str()) != 0)
        return Fail();
    return Succeed();
}

// Removes as much as it can and does not stop at the first entry that resists. With `keepRoot` the
// folder itself stays.
bool RemoveTree(const std::string& path, bool keepRoot)
{
    if (path.empty())
        return Fail(kErrorInvalidParameter);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link to a folder is removed itself; its target is not touched.
        struct stat st{};
        if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The link stands for the root here, so it stays and its target's contents are left
            // alone.
            if (keepRoot)
                return Succeed();
            return ::unlink(path.c_str()) == 0 ? Succeed() : Fail();
        }
        return errno == ENOTDIR ? Fail(kErrorDirectoryInvalid) : Fail();
    }
    struct stat st{};
    bool complete = ::fstat(fd, &st) == 0 && RemoveContents(fd, st.st_dev, 0);
    ::close(fd);
    // When something was left inside, this rmdir fails and its error is reported; with `keepRoot`
    // the line below reports the leftovers.
    if (!keepRoot && ::rmdir(path.c_str()) != 0)
        return Fail();
    return complete ? Succeed() : Fail(kErrorDirNotEmpty);
}

bool CurrentDirectory(std::string& path)
{
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            path = buf.data();
            return Succeed();
        }
        // ERANGE means the buffer was too small. It doubles from 4096 bytes up to 1 MiB, eight
        // times at most.
        if (errno != ERANGE || buf.size() >= (1u << 20))
            return Fail();
        buf.resize(buf.size() * 2);
    }
}

// Syncing a folder makes its entries durable, such as a file just created or renamed in it;
// syncing the file alone does not cover its name.
bool SyncDirectory(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail();
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        errno = err;
        return Fail();
    }
    return Succeed();
}

int OpenRegularFile(const std::string& path, unsigned access, FileDisposition disposition)
{
    int flags = 0;
    if (path.empty() || !Detail::OpenFlags(access, disposition, flags)) {
        SetLastError(kErrorInvalidParameter);
        return -1;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a peer that may never come.
    int fd;
    do {
        // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one. The mode
        // 0600 counts only when the flags create the file.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Opening a FIFO for writing without a reader fails with ENXIO.
        if (errno == ENXIO)
            SetLastError(kErrorNotRegularFile);
        else
            Fail();
        return -1;
    }
    struct stat st{};
    // The check is made on the open descriptor, so it is about the very file that is returned,
    // whatever the path names by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // `st` starts zeroed, so a failed fstat is reported as not a regular file.
        bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        SetLastError(dir ? static_cast<uint32_t>(kErrorAccessDenied) : static_cast<uint32_t>(kErrorNotRegularFile));
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was wanted for the opening only; the caller gets a descriptor in blocking mode.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        Fail();
        return -1;
    }
    SetLastError(kErrorSuccess);
    return fd;
}

FileLock::~FileLock() { Unlock(); }

// Waits as long as another holder keeps the lock, unlike TryLock, which fails at once with
// kErrorLockViolation.
bool FileLock::Lock(const std::string& path, bool exclusive) { return Take(path, exclusive ? LOCK_EX : LOCK_SH); }

bool FileLock::TryLock(const std::string& path, bool exclusive)
{
    return Take(path, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
}

// The old lock is given up first, so changing from shared to exclusive leaves a moment when
// another can take it, and a failure leaves no lock at all. A missing lock file is created.
bool FileLock::Take(const std::string& path, int operation)
{
    Unlock();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Fail();
    int rc;
    do {
        // flock ties the lock to this opening of the file, so two FileLock objects on one path
        // exclude each other even within one process.
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Fail(kErrorLockViolation);
        errno = err;
        return Fail();
    }
    m_fd = fd;
    return Succeed();
}

// Closing the descriptor releases the lock. The file itself stays on disk, and a second call does
// nothing.
void FileLock::Unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace Platform
