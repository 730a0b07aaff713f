#include "common/sync.h"

#include "platform/thread_id.h"

#include <new>

namespace Common {

void CriticalSection::Enter() { m_mutex.lock(); }

// glibc's recursive mutexes check the owner, so an unlock by another thread is refused
// (EPERM) and leaves the section as it was.
void CriticalSection::Leave() { m_mutex.unlock(); }

bool CriticalSection::TryEnter() { return m_mutex.try_lock(); }

void RecursiveLock::Lock()
{
    const uint32_t self = Platform::CurrentThreadId();
    // Only this thread ever stores its own id, so an equal value means we hold the lock.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_count;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
}

void RecursiveLock::Unlock()
{
    if (m_owner.load(std::memory_order_relaxed) != Platform::CurrentThreadId())
        return;
    if (--m_count == 0) {
        m_owner.store(0, std::memory_order_relaxed);
        m_mutex.unlock();
    }
}

namespace {

// Storage for a process-wide object that is built on first use and never destroyed: threads
// that outlive the end of main and the destructors of other statics may still take the locks.
template <class T>
class Immortal {
public:
    Immortal() { new (m_storage) T(); }
    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace

CriticalSection& ModuleLock()
{
    static Immortal<CriticalSection> lock;
    return lock.Get();
}

RecursiveLock& StartupLock()
{
    static Immortal<RecursiveLock> lock;
    return lock.Get();
}

}  // namespace Common
