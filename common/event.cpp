/*
 * Builds manual-reset and auto-reset events, a counting semaphore and a wait for the first of
 * several events out of one mutex and condition variable per object. Waits on a single object go
 * through WaitFor, which tells the thread's wait notice and then tests a predicate under the
 * object's lock. WaitForAny instead enters an AnyWaiter from its own stack into the list of each
 * event, and Event::Set walks that list to wake it. Set locks the event first and the waiter
 * second, so WaitForAny must not hold the waiter's lock while it looks at events.
 */
#include "common/event.h"

#include "common/error.h"
#include "common/wait_notice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace Common {

namespace {

enum : uint64_t {
    kSiteEventCreate = 0x00000001000E0001ull,
    kSiteEventSet = 0x00000001000E0002ull,
    kSiteEventReset = 0x00000001000E0003ull,
    kSiteEventWait = 0x00000001000E0004ull,
    kSiteSemaphoreCreate = 0x00000001000E0005ull,
    kSiteSemaphoreRelease = 0x00000001000E0006ull,
    kSiteSemaphoreWait = 0x00000001000E0007ull,
    kSiteSemaphoreLimit = 0x00000001000E0008ull,
};

// Win32 ERROR_TOO_MANY_POSTS: a release past the semaphore's maximum.
constexpr uint32_t kErrorTooManyPosts = 298;

// An exception whose code is 0 is passed on as EINVAL, so the attached errno is never 0.
[[noreturn]] void ThrowSystem(uint64_t site, uint32_t code, const std::system_error& e)
{
    Error error(site, code);
    error.AttachErrno(e.code().value() ? e.code().value() : EINVAL);
    throw error;
}

// std::bad_alloc carries no error number, so ENOMEM is supplied here.
[[noreturn]] void ThrowNoMemory(uint64_t site, uint32_t code)
{
    Error error(site, code);
    error.AttachErrno(ENOMEM);
    throw error;
}

// Waits on `cond` until `ready` holds or the time runs out; true when it holds. A wait
// that blocks tells the thread's wait notice first.
template <class Ready>
bool WaitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t milliseconds, Ready ready)
{
    if (WaitNotice* notice = ThreadWaitNotice()) {
        // This look may already take an auto-reset signal, so a true result has to end the wait
        // here; a second test would find the event reset.
        if (ready())
            return true;
        if (milliseconds == 0)
            return false;
        // The notice may set the very event waited for, and Set takes this same mutex. What
        // changes while it is unlocked is not lost, because the waits below test `ready` again
        // before they sleep.
        lock.unlock();
        notice->BeforeWait();
        lock.lock();
    }
    // Tested before the deadline is computed, since there kInfinite would count as a finite number
    // of milliseconds.
    if (milliseconds == kInfinite) {
        cond.wait(lock, ready);
        return true;
    }
    // The clock starts after the notice has run, so time spent in BeforeWait does not shorten the
    // wait. With 0 ms and no notice this is a poll: the predicate is tested once before the time
    // is looked at.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return cond.wait_until(lock, deadline, ready);
}

}  // namespace

namespace Detail {

// A thread in WaitForAny, registered with each event it waits for; a Set wakes it so that it
// looks at its events again.
struct AnyWaiter {
    std::mutex mutex;
    std::condition_variable cond;
    // Guarded by `mutex`. It remembers a Set that comes between the look at the events and the
    // sleep, when a bare notify would be lost.
    bool woken = false;
};

struct EventState {
    EventState(bool manual, bool initial) : manualReset(manual), signalled(initial) {}

    // With `mutex` held: takes the signal when the event is set.
    bool TryConsume()
    {
        if (!signalled)
            return false;
        if (!manualReset)
            signalled = false;
        return true;
    }

    std::mutex mutex;
    std::condition_variable cond;
    const bool manualReset;
    // A flag and not a count: two Sets with no wait between them release one auto-reset waiter.
    bool signalled;
    // Borrowed pointers into the stack frames of WaitForAny, guarded by `mutex`. Each must be
    // removed before its frame ends.
    std::vector<AnyWaiter*> anyWaiters;
};

struct SemaphoreState {
    explicit SemaphoreState(uint32_t initial) : count(initial) {}
    std::mutex mutex;
    std::condition_variable cond;
    // Guarded by `mutex` and kept within 0 to kMaximumCount; Release relies on that upper bound.
    uint32_t count;
};

}  // namespace Detail

Event::Event(bool manualReset, bool initialState)
{
    try {
        m_state.reset(new Detail::EventState(manualReset, initialState));
    } catch (const std::bad_alloc&) {
        ThrowNoMemory(kSiteEventCreate, ErrorCode::kEventCreate);
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteEventCreate, ErrorCode::kEventCreate, e);
    }
}

// Defined here because the unique_ptr needs the complete EventState to delete it.
Event::~Event() = default;

// Needs no lock, as the field is const.
bool Event::IsManualReset() const noexcept { return m_state->manualReset; }

void Event::Set()
{
    Detail::EventState& s = *m_state;
    try {
        // Held through the whole loop below: a multiple waiter needs this lock to unregister, so
        // it cannot leave its frame while it is being woken.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.signalled = true;
        if (s.manualReset)
            s.cond.notify_all();
        else
            s.cond.notify_one();
        // Every multiple waiter looks again; whoever comes first takes an auto-reset signal.
        for (Detail::AnyWaiter* w : s.anyWaiters) {
            std::lock_guard<std::mutex> wl(w->mutex);
            w->woken = true;
            w->cond.notify_one();
        }
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteEventSet, ErrorCode::kEventSet, e);
    }
}

void Event::Reset()
{
    try {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->signalled = false;
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteEventReset, ErrorCode::kEventReset, e);
    }
}

// The result can be dropped, since a wait without limit does not time out.
void Event::Wait() { TimedWait(kInfinite); }

bool Event::TimedWait(uint32_t milliseconds)
{
    Detail::EventState& s = *m_state;
    try {
        std::unique_lock<std::mutex> lock(s.mutex);
        // The predicate takes the signal itself, so seeing it and resetting an auto-reset event
        // are one step under the lock.
        return WaitFor(s.cond, lock, milliseconds, [&s] { return s.TryConsume(); });
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteEventWait, ErrorCode::kEventWait, e);
    }
}

int WaitForAny(Event* const* events, size_t count, uint32_t milliseconds)
{
    // The index is returned as an int, so a larger count could not be answered.
    if (!events || count == 0 || count > static_cast<size_t>(INT32_MAX))
        return -1;
    for (size_t i = 0; i < count; ++i)
        if (!events[i])
            return -1;

    const bool limited = milliseconds != kInfinite;
    // Fixed once before the loop, so a wake whose signal another thread took first does not
    // lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limited ? milliseconds : 0);
    Detail::AnyWaiter waiter;
    size_t registered = 0;  // events[0, registered) know the waiter
    int result = -1;

    // An event listed twice is harmless: the first pass removes both entries and the second finds
    // none.
    auto unregister = [&] {
        for (size_t i = 0; i < registered; ++i) {
            Detail::EventState& s = *events[i]->m_state;
            std::lock_guard<std::mutex> lock(s.mutex);
            s.anyWaiters.erase(std::remove(s.anyWaiters.begin(), s.anyWaiters.end(), &waiter), s.anyWaiters.end());
        }
    };

    try {
        for (;;) {
            // Looking at an event and registering with it happen under its lock, so a Set
            // after the look always reaches the waiter.
            for (size_t i = 0; i < count && result < 0; ++i) {
                Detail::EventState& s = *events[i]->m_state;
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.TryConsume()) {
                    // Ends the loop, so events with a higher index are not looked at and keep
                    // their signal.
                    result = static_cast<int>(i);
                } else if (i == registered) {
                    // Registers once per entry. With three unset events `registered` goes from 0
                    // to 3 in the first round, and no later `i` equals 3. If the second event is
                    // set at once, `registered` stays 1 and only the first is undone.
                    s.anyWaiters.push_back(&waiter);
                    ++registered;
                }
            }
            if (result >= 0)
                break;
            // No lock is held here and the waiter is registered with every event, so a Set made by
            // the notice is kept in `woken`. A poll with 0 ms gives no notice.
            if (!limited || deadline > std::chrono::steady_clock::now())
                NoticeBlockingWait();
            std::unique_lock<std::mutex> lock(waiter.mutex);
            if (limited) {
                if (!waiter.cond.wait_until(lock, deadline, [&] { return waiter.woken; }))
                    break;
            } else {
                waiter.cond.wait(lock, [&] { return waiter.woken; });
            }
            // Cleared before the next look; clearing it afterwards could wipe out a Set that came
            // during the look.
            waiter.woken = false;
        }
    } catch (...) {
        // A lock that cannot be taken: the wait fails like a failed system wait.
        try {
            unregister();
        } catch (...) {
        }
        return -1;
    }
    unregister();
    return result;
}

Semaphore::Semaphore(uint32_t initialCount)
{
    if (initialCount > kMaximumCount) {
        Error error(kSiteSemaphoreCreate, ErrorCode::kSemaphoreCreate);
        error.AttachWin32Error(87);  // ERROR_INVALID_PARAMETER
        throw error;
    }
    try {
        m_state.reset(new Detail::SemaphoreState(initialCount));
    } catch (const std::bad_alloc&) {
        ThrowNoMemory(kSiteSemaphoreCreate, ErrorCode::kSemaphoreCreate);
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteSemaphoreCreate, ErrorCode::kSemaphoreCreate, e);
    }
}

Semaphore::~Semaphore() = default;

void Semaphore::Release(uint32_t count)
{
    if (count == 0)
        return;
    Detail::SemaphoreState& s = *m_state;
    bool tooMany = false;
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Written as a subtraction because `s.count + count` could wrap. At 0x7FFFFFFE there is
        // room for 1: a release of 1 fits, one of 2 is refused.
        if (count > kMaximumCount - s.count) {
            tooMany = true;
        } else {
            s.count += count;
            // One count can serve one waiter. For more, all wake and test again, and those that
            // find 0 go back to sleep.
            if (count == 1)
                s.cond.notify_one();
            else
                s.cond.notify_all();
        }
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteSemaphoreRelease, ErrorCode::kSemaphoreRelease, e);
    }
    if (tooMany) {
        // Thrown after the lock is released. The code is that of a failed lock, but the site
        // differs, which tells the two apart.
        Error error(kSiteSemaphoreLimit, ErrorCode::kSemaphoreRelease);
        error.AttachWin32Error(kErrorTooManyPosts);
        throw error;
    }
}

void Semaphore::Wait() { TimedWait(kInfinite); }

bool Semaphore::TimedWait(uint32_t milliseconds)
{
    Detail::SemaphoreState& s = *m_state;
    try {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!WaitFor(s.cond, lock, milliseconds, [&s] { return s.count > 0; }))
            return false;
        // Unlike the event's predicate, this one only tests. WaitFor returns with the lock held,
        // so no other thread can take the count first.
        --s.count;
        return true;
    } catch (const std::system_error& e) {
        ThrowSystem(kSiteSemaphoreWait, ErrorCode::kSemaphoreWait, e);
    }
}

}  // namespace Common
