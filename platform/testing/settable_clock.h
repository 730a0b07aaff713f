#pragma once
// A clock that tests set and move by hand: installed as the clock source for its life, the
// real clock put back when it goes. Safe to read from other threads. Tests only.
#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace PlatformTesting {

class SettableClock {
public:
    explicit SettableClock(int64_t milliseconds = 0) : m_now(std::make_shared<std::atomic<int64_t>>(milliseconds))
    {
        std::shared_ptr<std::atomic<int64_t>> now = m_now;
        Platform::SetClockSource([now] { return now->load(); });
    }
    ~SettableClock() { Platform::SetClockSource(Platform::ClockSource()); }
    SettableClock(const SettableClock&) = delete;
    SettableClock& operator=(const SettableClock&) = delete;

    void Set(int64_t milliseconds) { m_now->store(milliseconds); }
    void SetSeconds(int64_t seconds) { m_now->store(seconds * 1000); }
    void Advance(int64_t milliseconds) { m_now->fetch_add(milliseconds); }
    int64_t Milliseconds() const { return m_now->load(); }

private:
    std::shared_ptr<std::atomic<int64_t>> m_now;
};

}  // namespace PlatformTesting
