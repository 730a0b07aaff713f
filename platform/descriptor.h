#pragma once
// File descriptors of the platform layer: an owning holder, an event that can wake a
// blocked wait, and the bounded wait for readiness that the socket and pipe code uses.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Platform {

// Owns one descriptor and closes it when destroyed. Moves, never copies.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    // Gives up ownership without closing.
    int Release() noexcept;
    // Closes what is held and takes `fd` (-1: nothing).
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// A manual-reset event on an eventfd: Set makes every wait on it return until Reset.
class WakeEvent {
public:
    WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the kernel gave no eventfd (the event then never fires).
    bool Valid() const noexcept { return m_fd.Valid(); }
    void Set() noexcept;
    void Reset() noexcept;
    // Without a system call: the state is kept beside the eventfd as well.
    bool IsSet() const noexcept { return m_set.load(std::memory_order_acquire); }
    int Get() const noexcept { return m_fd.Get(); }

private:
    Descriptor m_fd;
    std::mutex m_change;  // keeps the flag and the eventfd in step
    std::atomic<bool> m_set{false};
};

enum class WaitResult { kReady, kWoken, kTimeout, kFailed };

// Waits until `fd` is readable (or writable with `forWrite`), `wake` is set (may be null)
// or `timeoutMs` passed (negative: no limit). A hang-up or error on `fd` counts as ready so
// that the caller's read or write reports it. A set event wins over readiness.
WaitResult WaitDescriptor(int fd, bool forWrite, const WakeEvent* wake, int timeoutMs);
// The same with a second event that wakes the wait (may be null); kWoken for either, which
// the caller tells apart by IsSet.
WaitResult WaitDescriptor(int fd, bool forWrite, const WakeEvent* wake, const WakeEvent* otherWake, int timeoutMs);

// Milliseconds of a monotonic clock.
int64_t MonotonicMs();

// Sets or clears O_NONBLOCK; returns a Win32 error number.
uint32_t SetNonBlocking(int fd, bool on);

// True when `fd` is an open socket.
bool IsSocket(int fd);

}  // namespace Platform
