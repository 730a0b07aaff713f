/*
 * Compares each registered holder's progress with a mark kept from an earlier look, and reports
 * those whose window ran out below the minimum. Watch and SetDeadline change the shared state
 * under m_lock and signal m_wake, on which Run waits between its calls to Look. Look holds
 * m_looking throughout, which guards the marks in the entries, and takes m_lock inside it only to
 * prune and copy the list.
 */
#include "connectivity/body_stall_watch.h"

#include "common/error.h"
#include "common/per_process.h"
#include "common/thread.h"
#include "common/trace.h"
#include "platform/descriptor.h"

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteNoThread = 0x00AF014500000001ull,
};

// Eight looks per deadline; never more often than this.
constexpr uint32_t kShortestTickMs = 25;

}  // namespace

BodyStallWatch& BodyStallWatch::Instance() { return Common::PerProcess<BodyStallWatch>::Instance(); }

// The minimum is raised to 1 because with 0 the pace test in Look would hold every time and no
// window could run out.
BodyStallWatch::BodyStallWatch(uint32_t deadlineMs, bool threaded, uint64_t minimumBytes)
    : m_threaded(threaded), m_deadlineMs(deadlineMs), m_minimumBytes(std::max<uint64_t>(minimumBytes, 1))
{
}

BodyStallWatch::~BodyStallWatch()
{
    {
        // Set under the lock so that Run cannot test its wait condition, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool BodyStallWatch::Watch(const boost::weak_ptr<Holder>& holder)
{
    bool wake = false;
    try {
        auto entry = boost::make_shared<Entry>(holder);
        std::lock_guard<std::mutex> g(m_lock);
        // The new thread blocks on m_lock until the entry is in the list. If the start throws,
        // nothing has been registered and a later call tries again.
        if (m_threaded && !m_thread.joinable())
            m_thread = std::thread(&BodyStallWatch::Run, this);
        m_entries.push_back(entry);
        wake = m_sleeping;
    } catch (const std::system_error& e) {
        Common::Error error(kSiteNoThread, Common::ErrorCode::kThreadCreate);
        error.AttachErrno(e.code().value());
        Common::Trace::LogError(Common::Trace::kWarning, error);
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

void BodyStallWatch::SetDeadline(uint32_t ms, uint64_t minimumBytes)
{
    bool sooner;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sooner = ms < m_deadlineMs;
        m_deadlineMs = ms;
        m_minimumBytes = std::max<uint64_t>(minimumBytes, 1);
        // An earlier poke that Run has not consumed survives a later call that lengthens the
        // deadline.
        m_poked = m_poked || sooner;
    }
    if (sooner)
        m_wake.notify_one();
}

uint32_t BodyStallWatch::Deadline() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_deadlineMs;
}

uint64_t BodyStallWatch::MinimumBytes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_minimumBytes;
}

size_t BodyStallWatch::Watched() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_entries.size();
}

// A deadline of 400 gives a tick of 50; 100 gives 12, raised to 25, so deadlines under 200 get
// fewer than eight looks.
uint32_t BodyStallWatch::TickMs() const { return std::max(m_deadlineMs / 8, kShortestTickMs); }

size_t BodyStallWatch::Look(int64_t nowMs)
{
    std::lock_guard<std::mutex> looking(m_looking);
    std::vector<boost::shared_ptr<Entry>> entries;
    uint32_t deadline;
    uint64_t minimum;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](const boost::shared_ptr<Entry>& e) { return e->holder.expired(); }),
                        m_entries.end());
        // The copy shares the entries, so marks written below persist while Watch may grow
        // m_entries.
        entries = m_entries;
        deadline = m_deadlineMs;
        minimum = m_minimumBytes;
    }
    // The holders are asked outside the lock: they take their own.
    std::vector<Stalled> stalled;
    for (const boost::shared_ptr<Entry>& e : entries) {
        boost::shared_ptr<Holder> holder = e->holder.lock();
        Progress now;
        if (!holder || !holder->UnfinishedBody(now)) {
            e->seen = false;
            continue;
        }
        // A new body, or one on pace, begins a window here.
        if (!e->seen || now.body != e->mark.body || now.received - e->mark.received >= minimum) {
            e->seen = true;
            e->mark = now;
            e->since = nowMs;
            continue;
        }
        if (nowMs - e->since >= static_cast<int64_t>(deadline)) {
            stalled.push_back(Stalled{holder, e->mark});
            // The next look starts a fresh window, so a holder that stays stalled is told again
            // only after another full deadline.
            e->seen = false;
        }
    }
    entries.clear();
    Tell(stalled, minimum, deadline);
    return stalled.size();
}

void BodyStallWatch::Tell(const std::vector<Stalled>& stalled, uint64_t minimumBytes, uint32_t deadlineMs)
{
    for (const Stalled& s : stalled) {
        // A holder closes its channel and tells its owner, who may take a while.
        boost::shared_ptr<Holder> holder = s.holder;
        const Progress since = s.since;
        try {
            // The lambda captures copies, since it may run after Look's list is destroyed; its
            // shared pointer keeps the holder alive until then.
            Common::ThreadAccessor::CreatePoolThread(boost::function<void()>([holder, since, minimumBytes, deadlineMs] {
                                                         holder->OnBodyStalled(since, minimumBytes, deadlineMs);
                                                     }),
                                                     0);
            continue;
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
        } catch (const std::bad_alloc&) {
        }
        // Reached only when no pool thread was had. Exceptions are swallowed so that the remaining
        // holders are still told.
        try {
            holder->OnBodyStalled(since, minimumBytes, deadlineMs);
        } catch (...) {
        }
    }
}

void BodyStallWatch::Run()
{
    std::unique_lock<std::mutex> l(m_lock);
    while (!m_stopping) {
        if (m_entries.empty()) {
            m_sleeping = true;
            m_wake.wait(l, [&] { return m_stopping || !m_entries.empty(); });
            m_sleeping = false;
            continue;
        }
        // A registration during this wait does not cut it short; the new holder is first seen at
        // the next tick.
        m_wake.wait_for(l, std::chrono::milliseconds(TickMs()), [&] { return m_stopping || m_poked; });
        // Cleared before the look, so a poke that arrives during it ends the next wait at once.
        m_poked = false;
        if (m_stopping)
            break;
        // Look locks m_lock itself, and a std::mutex cannot be locked twice by one thread.
        l.unlock();
        try {
            Look(Platform::MonotonicMs());
        } catch (...) {
            // A look that found no memory looks again at the next tick.
        }
        l.lock();
    }
}

}  // namespace Connectivity
