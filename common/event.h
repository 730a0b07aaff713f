#pragma once
// Events and semaphores, and the wait for the first of several events.
//
// Failures throw Common::Error with the system error as its reason: creating an event
// ErrorCode::kEventCreate, setting kEventSet, resetting kEventReset, waiting kEventWait;
// creating a semaphore kSemaphoreCreate, releasing kSemaphoreRelease, waiting kSemaphoreWait.
#include "common/sync.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Common {

namespace Detail {
struct EventState;
struct SemaphoreState;
}  // namespace Detail

class Event {
public:
    // A manual-reset event stays set until Reset and releases every waiter; an auto-reset
    // event releases one waiter per Set and is reset by the wait that it releases.
    Event(bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Wait();
    // True when the event was set within the time (kInfinite: no limit), false on time-out.
    bool TimedWait(uint32_t milliseconds);

    bool IsManualReset() const noexcept;

private:
    friend int WaitForAny(Event* const* events, size_t count, uint32_t milliseconds);
    std::unique_ptr<Detail::EventState> m_state;
};

// Waits until one of the events is set and returns its index; when several are set, the
// lowest index. Only the returned event is consumed (an auto-reset event is reset), the
// others keep their state. -1 on time-out, for no events or for a null entry.
int WaitForAny(Event* const* events, size_t count, uint32_t milliseconds = kInfinite);

class Semaphore {
public:
    static constexpr uint32_t kMaximumCount = 0x7FFFFFFFu;

    // An initial count above the maximum fails with kSemaphoreCreate.
    explicit Semaphore(uint32_t initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `count` (nothing for 0). A count that would pass the maximum fails with
    // kSemaphoreRelease and changes nothing.
    void Release(uint32_t count = 1);
    // Takes one count, waiting for it without limit.
    void Wait();
    // Takes one count when one comes within the time; false on time-out.
    bool TimedWait(uint32_t milliseconds);

private:
    std::unique_ptr<Detail::SemaphoreState> m_state;
};

}  // namespace Common
