#pragma once
// Common::WaitQueue: a re-entrant reader/writer lock that records its holders by thread id.
//
// Shared entries are counted per thread and exclusive ownership is counted for its owner, so
// every level taken must be given back by the same thread. The owner may also take the lock
// shared, and a thread whose shared entries are the only ones may take it exclusively. Two
// threads that both hold it shared and both ask for it exclusively wait for each other; so
// does any reader/writer lock that upgrades.
#include <cstdint>
#include <memory>

namespace Common {

namespace Detail {
struct WaitQueueState;
}

class WaitQueue {
public:
    // Fails with ErrorCode::kSemaphoreCreate when the lock cannot be made.
    WaitQueue();
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Takes the lock shared: waits while another thread owns it exclusively.
    void Wait();
    // Gives up one shared entry of the calling thread; false when it holds none.
    bool Notify();

    // Takes the lock exclusively: at once when the calling thread already owns it, otherwise
    // once there is no exclusive owner and every shared entry belongs to the calling thread.
    void Acquire();
    // The same without waiting; false when the lock cannot be had now.
    bool TryAcquire();
    // Gives up one exclusive level and wakes every waiter at the last; false when the
    // calling thread is not the owner.
    bool Release();

private:
    std::unique_ptr<Detail::WaitQueueState> m_state;
};

}  // namespace Common
