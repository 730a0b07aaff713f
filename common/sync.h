#pragma once
// Locks of the foundation: the re-entrant critical section and its scoped guard, the
// re-entrant lock for process-wide one-time initialisations, and the two process-wide locks.
#include <cstdint>
#include <atomic>
#include <mutex>

namespace Common {

// A time limit of waits, in milliseconds, that means "no limit".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A re-entrant lock: the owning thread may enter again and must leave as often as it entered.
// Leaving a section that the calling thread does not hold changes nothing.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    // Enters when no other thread holds the section; never blocks.
    bool TryEnter();

private:
    std::recursive_mutex m_mutex;
};

// Enters a section for its lifetime and leaves it on every way out, exceptions included.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& section) : m_section(&section)
    {
        m_section->Enter();
    }
    ~CriticalSectionGuard() { Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    // Leaves before the end of the scope; the destructor then does nothing.
    void Leave()
    {
        if (m_section) {
            m_section->Leave();
            m_section = nullptr;
        }
    }

private:
    CriticalSection* m_section;
};

// A re-entrant lock that records its owner thread and a count. Its constructor is constexpr,
// so a lock at namespace scope is ready before any static initialiser runs, whatever the order
// of the translation units. `Unlock` gives up one level; a thread that does not own the lock
// changes nothing by calling it.
class RecursiveLock {
public:
    constexpr RecursiveLock() noexcept = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Lock();
    void Unlock();

private:
    std::mutex m_mutex;
    std::atomic<uint32_t> m_owner{0};
    uint32_t m_count = 0;  // only touched by the owner
};

class RecursiveLockGuard {
public:
    explicit RecursiveLockGuard(RecursiveLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~RecursiveLockGuard() { m_lock.Unlock(); }
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

private:
    RecursiveLock& m_lock;
};

// The process-wide section that guards shared module state.
CriticalSection& ModuleLock();
// The process-wide lock held around the first-use creation of process-wide objects.
RecursiveLock& StartupLock();

}  // namespace Common
