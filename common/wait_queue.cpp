/*
 * Implements the lock as one mutex, one condition variable and two records of holders: the
 * exclusive owner with its level count, and a map of shared entries per thread. Each method looks
 * up the calling thread's id, then tests and changes these records under the mutex. Threads that
 * cannot enter sleep on the condition variable and test again whenever an owner or a thread's last
 * shared entry goes.
 */
#include "common/wait_queue.h"

#include "common/error.h"
#include "platform/thread_id.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Common {

namespace Detail {

struct WaitQueueState {
    std::mutex mutex;
    std::condition_variable cond;
    uint32_t owner = 0;  // thread id of the exclusive owner, 0 for none
    uint32_t ownerLevels = 0;
    // A thread is in the map only while its count is above 0; CanAcquire relies on that and looks
    // at the keys alone.
    std::unordered_map<uint32_t, uint32_t> shared;  // thread id -> shared entries

    // With `mutex` held.
    bool CanAcquire(uint32_t self) const
    {
        // Refuses the owner too, so callers deal with re-entry before they ask.
        if (owner != 0)
            return false;
        for (const auto& entry : shared)
            if (entry.first != self)
                return false;
        return true;
    }
};

}  // namespace Detail

namespace {
constexpr uint64_t kSiteWaitQueueCreate = 0x00000001000F0001ull;
}

WaitQueue::WaitQueue()
{
    try {
        m_state.reset(new Detail::WaitQueueState());
    } catch (const std::bad_alloc&) {
        Error error(kSiteWaitQueueCreate, ErrorCode::kSemaphoreCreate);
        error.AttachErrno(ENOMEM);
        throw error;
    }
}

WaitQueue::~WaitQueue() = default;

void WaitQueue::Wait()
{
    Detail::WaitQueueState& s = *m_state;
    const uint32_t self = Platform::CurrentThreadId();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Only an exclusive owner holds readers back. A waiting writer does not, so new readers can
    // still enter ahead of it.
    s.cond.wait(lock, [&] { return s.owner == 0 || s.owner == self; });
    ++s.shared[self];
}

bool WaitQueue::Notify()
{
    Detail::WaitQueueState& s = *m_state;
    const uint32_t self = Platform::CurrentThreadId();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.shared.find(self);
    if (it == s.shared.end())
        return false;
    if (--it->second == 0) {
        s.shared.erase(it);
        // A writer may be waiting for the last entry of another thread to go.
        s.cond.notify_all();
    }
    return true;
}

void WaitQueue::Acquire()
{
    Detail::WaitQueueState& s = *m_state;
    const uint32_t self = Platform::CurrentThreadId();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Must come before the wait: the owner would otherwise wait for itself.
    if (s.owner == self) {
        ++s.ownerLevels;
        return;
    }
    s.cond.wait(lock, [&] { return s.CanAcquire(self); });
    s.owner = self;
    s.ownerLevels = 1;
}

bool WaitQueue::TryAcquire()
{
    Detail::WaitQueueState& s = *m_state;
    const uint32_t self = Platform::CurrentThreadId();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner == self) {
        ++s.ownerLevels;
        return true;
    }
    if (!s.CanAcquire(self))
        return false;
    s.owner = self;
    s.ownerLevels = 1;
    return true;
}

bool WaitQueue::Release()
{
    Detail::WaitQueueState& s = *m_state;
    const uint32_t self = Platform::CurrentThreadId();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner != self)
        return false;
    // After Acquire twice, the first Release leaves level 1 and wakes nobody; the second clears
    // the owner. Readers and writers sleep on the same condition variable, hence notify_all.
    if (--s.ownerLevels == 0) {
        s.owner = 0;
        s.cond.notify_all();
    }
    return true;
}

}  // namespace Common
