/*
 * Turns epoll into a wait that hands back the caller's keys and that another thread can cut short.
 * The wake event sits in the same epoll set as the caller's descriptors, under a reserved key, so
 * one epoll_wait covers both. Wait then tells the two apart by that key.
 */
#include "platform/poller.h"

#include "platform/system_error.h"

#include <sys/epoll.h>

#include <cerrno>

namespace Platform {

namespace {
const uint64_t kWakeKey = ~0ull;
}

Poller::Poller() : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll.Valid() && m_wake.Valid())
        Add(m_wake.Get(), kWakeKey);
}

uint32_t Poller::Add(int fd, uint64_t key)
{
    struct epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

uint32_t Poller::Remove(int fd)
{
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr) != 0)
        return Win32FromErrno(errno);
    return kErrorSuccess;
}

WaitResult Poller::Wait(int timeoutMs, std::vector<uint64_t>& ready)
{
    ready.clear();
    struct epoll_event events[32];
    int n;
    do {
        n = ::epoll_wait(m_epoll.Get(), events, 32, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastError(Win32FromErrno(errno));
        return WaitResult::kFailed;
    }
    if (n == 0)
        return WaitResult::kTimeout;
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey)
            woken = true;
        else
            ready.push_back(events[i].data.u64);
    }
    // Dropping the collected keys loses no readiness: without EPOLLET the registration is
    // level-triggered, so a descriptor that is still readable is reported again by the next Wait.
    if (woken) {
        m_wake.Reset();
        ready.clear();
        return WaitResult::kWoken;
    }
    return WaitResult::kReady;
}

}  // namespace Platform
