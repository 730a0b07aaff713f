/*
 * Closes and hands over file descriptors, and waits with poll on one descriptor together with up
 * to two events. Each event is an eventfd, so a Set in one thread ends a poll that another thread
 * is blocked in. A failed wait leaves its reason in the last error, while SetNonBlocking returns
 * it.
 */
#include "platform/descriptor.h"

#include "platform/system_error.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

// Release empties `other` before the old descriptor is closed, so no number ever has two owners.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int Descriptor::Release() noexcept
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

// `fd` must not be the descriptor already held: it would be closed and then kept.
void Descriptor::Reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// EFD_NONBLOCK keeps Reset from blocking on a counter of zero and Set from blocking on a full one.
WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::Set() noexcept
{
    if (!Valid())
        return;
    std::lock_guard<std::mutex> hold(m_change);
    // The flag first, so that whoever the eventfd wakes finds it set.
    m_set.store(true, std::memory_order_release);
    uint64_t one = 1;
    // The counter only ever grows by one per Set; a full counter is still "set".
    ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
    (void)n;
}

void WakeEvent::Reset() noexcept
{
    if (!Valid())
        return;
    std::lock_guard<std::mutex> hold(m_change);
    uint64_t value = 0;
    // One read takes the whole counter: after three Sets it returns 3 and leaves 0, so a single
    // Reset undoes them all.
    ssize_t n = ::read(m_fd.Get(), &value, sizeof value);
    (void)n;
    m_set.store(false, std::memory_order_release);
}

int64_t MonotonicMs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

WaitResult WaitDescriptor(int fd, bool forWrite, const WakeEvent* wake, int timeoutMs)
{
    return WaitDescriptor(fd, forWrite, wake, nullptr, timeoutMs);
}

WaitResult WaitDescriptor(int fd, bool forWrite, const WakeEvent* wake, const WakeEvent* otherWake, int timeoutMs)
{
    struct pollfd p[3];
    p[0] = {fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    nfds_t count = 1;
    // An absent or invalid event takes no slot; slot 0 is always `fd`.
    for (const WakeEvent* e : {wake, otherWake})
        if (e && e->Valid())
            p[count++] = {e->Get(), POLLIN, 0};
    // A fixed deadline keeps signals from stretching the wait: interrupted after 400 of 1000 ms,
    // the next poll gets 600.
    int64_t deadline = timeoutMs >= 0 ? MonotonicMs() + timeoutMs : 0;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - MonotonicMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int rc = ::poll(p, count, wait);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(Win32FromErrno(errno));
            return WaitResult::kFailed;
        }
        if (rc == 0)
            return WaitResult::kTimeout;
        for (nfds_t i = 1; i < count; ++i)
            if (p[i].revents & POLLIN)
                return WaitResult::kWoken;
        if (p[0].revents & POLLNVAL) {
            SetLastError(kErrorInvalidHandle);
            return WaitResult::kFailed;
        }
        // Also true for POLLHUP and POLLERR, which poll reports unasked.
        if (p[0].revents)
            return WaitResult::kReady;
    }
}

uint32_t SetNonBlocking(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return Win32FromErrno(errno);
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

bool IsSocket(int fd)
{
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace Platform
