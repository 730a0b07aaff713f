#include "platform/directory_watch.h"

#include "platform/directory.h"
#include "platform/system_error.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void AddOnce(std::vector<int>& list, int watch)
{
    if (std::find(list.begin(), list.end(), watch) == list.end())
        list.push_back(watch);
}

}  // namespace

DirectoryWatch::DirectoryWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!m_fd.Valid())
        SetLastError(Win32FromErrno(errno));
}

int DirectoryWatch::Add(const std::string& path)
{
    if (!m_fd.Valid()) {
        SetLastError(kErrorInvalidHandle);
        return -1;
    }
    int watch = ::inotify_add_watch(m_fd.Get(), path.c_str(), kMask);
    if (watch < 0) {
        SetLastError(errno == ENOTDIR ? static_cast<uint32_t>(kErrorDirectoryInvalid) : Win32FromErrno(errno));
        return -1;
    }
    SetLastError(kErrorSuccess);
    return watch;
}

void DirectoryWatch::Remove(int watch)
{
    if (m_fd.Valid() && watch >= 0)
        ::inotify_rm_watch(m_fd.Get(), watch);
}

WaitResult DirectoryWatch::Wait(const WakeEvent* wake, int timeoutMs, std::vector<int>& changed,
                                std::vector<int>& ended, bool& overflow)
{
    changed.clear();
    ended.clear();
    overflow = false;
    if (!m_fd.Valid()) {
        SetLastError(kErrorInvalidHandle);
        return WaitResult::kFailed;
    }
    WaitResult r = WaitDescriptor(m_fd.Get(), false, wake, timeoutMs);
    if (r != WaitResult::kReady)
        return r;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(m_fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                break;
            SetLastError(Win32FromErrno(errno));
            return WaitResult::kFailed;
        }
        if (n == 0)
            break;
        size_t pos = 0;
        while (pos + sizeof(struct inotify_event) <= static_cast<size_t>(n)) {
            struct inotify_event e;
            std::memcpy(&e, buf + pos, sizeof e);
            pos += sizeof e + e.len;
            if (e.mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                AddOnce(ended, e.wd);
            if (e.mask & ~IN_IGNORED)
                AddOnce(changed, e.wd);
        }
    }
    return WaitResult::kReady;
}

}  // namespace Platform
