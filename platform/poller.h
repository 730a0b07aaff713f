#pragma once
// Readiness of many descriptors at once (epoll), with a wake-up from other threads.
#include "platform/descriptor.h"

#include <cstdint>
#include <vector>

namespace Platform {

class Poller {
public:
    Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool Valid() const noexcept { return m_epoll.Valid() && m_wake.Valid(); }
    // Watches `fd` for readability; `key` comes back from Wait. Win32 error numbers.
    uint32_t Add(int fd, uint64_t key);
    uint32_t Remove(int fd);
    // Waits up to `timeoutMs` (negative: no limit) and fills the keys of the ready
    // descriptors (kReady). A wake-up is consumed and reported as kWoken, with no keys.
    WaitResult Wait(int timeoutMs, std::vector<uint64_t>& ready);
    // Makes the current or the next Wait return.
    void Wake() noexcept { m_wake.Set(); }

private:
    Descriptor m_epoll;
    WakeEvent m_wake;
};

}  // namespace Platform
