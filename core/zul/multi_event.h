#pragma once
// ZUL::MultiEvent: several threads wait for numbered events, and each learns which id
// woke it. Ids are u32 values chosen by the owner.
//
// An ordinary id wakes one waiter per Signal, the one that has waited longest; signalled
// while nobody waits, it stays pending until a Wait takes it. An id declared manual
// (AddEvent) wakes every waiter and stays pending, returned by every Wait, until
// ResetEvent. Wait returns the smallest pending id first, so the owner can give one id
// (a stop request, say) precedence over another by its number.
//
// Every operation may be called from any thread. Wait blocks without a time limit; the
// owner must not destroy the object while a thread waits in it.
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>

namespace ZUL {

class MultiEvent {
public:
    MultiEvent() = default;
    MultiEvent(const MultiEvent&) = delete;
    MultiEvent& operator=(const MultiEvent&) = delete;

    // Declares `id` manual-reset.
    void AddEvent(uint32_t id);
    // Takes `id` off the pending ids.
    void ResetEvent(uint32_t id);
    bool IsSignaled(uint32_t id);
    void Signal(uint32_t id);
    // The smallest pending id, or, when none is pending, the id of the Signal that wakes
    // this thread.
    uint32_t Wait();

private:
    // One waiting thread: woken once, with the id it is to return.
    struct WaiterDescriptor {
        std::condition_variable event;
        bool woken = false;
        uint32_t id = 0xFFFFFFFFu;
    };
    typedef boost::shared_ptr<WaiterDescriptor> WaiterPtr;

    // Under m_lock.
    static void Wake(const WaiterPtr& waiter, uint32_t id);

    std::set<uint32_t> m_pending;
    std::list<WaiterPtr> m_waiters;  // in arrival order
    std::set<uint32_t> m_manual;
    std::mutex m_lock;  // guards the three above
};

}  // namespace ZUL
