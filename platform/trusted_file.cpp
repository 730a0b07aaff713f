/*
 * Decides whether a file may be trusted and opens it. OpenTrustedFile checks the folder named in
 * the path, opens the file, judges type, owner and mode on the descriptor, then checks the folder
 * the descriptor really lies in if that differs. Failures leave a last error and, when the caller
 * passed a string, a text saying why.
 */
#include "platform/trusted_file.h"

#include "platform/directory.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Platform {

namespace {

// Works on the text alone: "x.config" gives ".", "/x.config" gives "/" and "/etc/app/x.config"
// gives "/etc/app".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The mask drops the file type bits: a regular file's 0100664 prints as "mode 0664".
std::string OwnerAndModeText(const struct stat& st)
{
    char text[64];
    std::snprintf(text, sizeof text, "owner %u, mode %04o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// Takes over the descriptor and closes it; -1 stands for none. It returns false so that a check
// can end with it.
bool Refuse(int fd, std::string* detail, const std::string& why)
{
    if (fd >= 0)
        ::close(fd);
    if (detail)
        *detail = why;
    SetLastError(kErrorAccessDenied);
    return false;
}

// The folder must exist, be a folder and be trusted.
bool CheckFolder(const std::string& folder, std::string* detail)
{
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        // Kept at once, because building the text below may change errno.
        int err = errno;
        if (detail)
            *detail = "folder " + folder + ": " + ErrnoText(err);
        SetLastError(Win32FromErrno(err));
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return Refuse(-1, detail, "folder " + folder + " is not a folder");
    if (!IsTrustedOwnerAndMode(st.st_uid, st.st_mode, ::geteuid()))
        return Refuse(-1, detail, "folder " + folder + " may be changed by others (" + OwnerAndModeText(st) + ")");
    return true;
}

}  // namespace

// The group and other write bits decide alone, so a sticky folder of mode 01777 is refused too.
// With euid 1000, owner 0 and mode 0644 pass, while owner 1001 fails whatever the mode.
bool IsTrustedOwnerAndMode(uint32_t owner, uint32_t mode, uint32_t euid)
{
    if (owner != euid && owner != 0)
        return false;
    return (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int OpenTrustedFile(const std::string& path, std::string* detail)
{
    if (!CheckFolder(FolderOf(path), detail))
        return -1;
    // Not blocking: a FIFO put in a file's place must not hold the agent up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        if (detail)
            *detail = path + ": " + ErrnoText(err);
        SetLastError(Win32FromErrno(err));
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        if (detail)
            *detail = path + ": " + ErrnoText(err);
        SetLastError(Win32FromErrno(err));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (detail)
            *detail = path + " is not a regular file";
        SetLastError(kErrorNotRegularFile);
        return -1;
    }
    if (!IsTrustedOwnerAndMode(st.st_uid, st.st_mode, ::geteuid())) {
        Refuse(fd, detail, path + " may be changed by others (" + OwnerAndModeText(st) + ")");
        return -1;
    }
    // Where the file really lies, when a link led to it.
    char real[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = ::readlink(DescriptorPath(fd).c_str(), real, sizeof real - 1);
    if (n > 0) {
        real[n] = '\0';
        std::string folder = FolderOf(real);
        // Equal names mean the folder has already passed. A relative path such as "x.config"
        // compares "." with an absolute folder and is simply checked a second time.
        if (folder != FolderOf(path) && !CheckFolder(folder, detail)) {
            ::close(fd);
            return -1;
        }
    }
    // The flag was needed for the open only; the caller gets a descriptor with ordinary blocking
    // reads.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SetLastError(kErrorSuccess);
    return fd;
}

}  // namespace Platform
