#pragma once
// Writing cached values back in batches. A DB::Flusher writes one entry to the store below;
// a DB::FlushStrategy is told of each change and decides when to write it.
//
// DB::TimedFlushStrategy keeps the newest value of each changed key and writes all of them,
// in key order, one period after the first pending change; a value that IsSettled says is
// final (a task that stopped running) is also written at once. FlushKey writes one key's
// pending value now. A write that fails stays pending for the next period; after
// kMaxAttempts failed writes the value is dropped and the drop reported to Dropped. The
// flusher logs its own failures.
//
// Thread safety: every operation may be called from any thread. The strategy's lock is held
// across the writes of FlushKey and of the timer, so a flusher must not call back into the
// strategy. The timer is never cancelled or destroyed under that lock: a timer callback that
// waits for the lock would never let Cancel return.
#include "common/error.h"
#include "common/timeout_monitor.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace DB {

template <class Key, class Value>
class Flusher {
public:
    virtual ~Flusher() = default;
    // Writes one entry; a failure is thrown as Common::Error.
    virtual void Flush(const Key& key, const Value& value) = 0;
};

template <class Key, class Value>
class FlushStrategy {
public:
    virtual ~FlushStrategy() = default;
    // The first change of a key.
    virtual void Added(const Key& key, const Value& value) = 0;
    // A later change of a key.
    virtual void Updated(const Key& key, const Value& value) = 0;
    // Writes the key's pending value now and forgets it; nothing when none is pending. A
    // failed write is thrown (the value stays pending).
    virtual void FlushKey(const Key& key) = 0;
};

template <class Key, class Value, class Less>
class TimedFlushStrategy : public FlushStrategy<Key, Value> {
public:
    static constexpr unsigned kMaxAttempts = 3;

    TimedFlushStrategy(const boost::shared_ptr<Flusher<Key, Value>>& flusher, uint32_t periodMs)
        : m_flusher(flusher), m_periodMs(periodMs)
    {
    }

    ~TimedFlushStrategy() override
    {
        std::unique_ptr<Common::TimeoutMonitor> timer;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            timer = std::move(m_timer);
        }
        if (timer)
            timer->Cancel();
    }

    void Added(const Key& key, const Value& value) override
    {
        std::unique_ptr<Common::TimeoutMonitor> old;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            Pending& entry = m_pending[key];
            entry.value = value;
            entry.failures = 0;
            if (!m_armed) {
                // A fresh monitor: the old one may still be leaving its callback, and is
                // destroyed (which waits for that) after the lock.
                old = std::move(m_timer);
                m_timer.reset(new Common::TimeoutMonitor);
                Arm(m_timer.get());
                m_armed = true;
            }
        }
    }

    void Updated(const Key& key, const Value& value) override
    {
        if (IsSettled(value)) {
            // A failure is the flusher's to log; the value stays pending below anyway.
            try {
                m_flusher->Flush(key, value);
            } catch (const Common::Error&) {
            }
        }
        Added(key, value);
    }

    void FlushKey(const Key& key) override
    {
        std::unique_ptr<Common::TimeoutMonitor> idle;
        Common::Error failure;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = m_pending.find(key);
            if (it == m_pending.end())
                return;
            failure = WriteLocked(it);
            if (m_pending.empty()) {
                idle = std::move(m_timer);
                m_armed = false;
            }
        }
        // Cancelled here, outside the lock, so that a callback waiting for it can finish.
        if (idle)
            idle->Cancel();
        if (failure.IsFailure())
            throw failure;
    }

    // Forgets the key's pending value without writing it.
    void Forget(const Key& key)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pending.erase(key);
    }

    // The number of pending keys (tests).
    size_t PendingCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pending.size();
    }

protected:
    // Whether the value is final, so that it is written at once as well.
    virtual bool IsSettled(const Value& value) const = 0;
    // A value given up after kMaxAttempts failed writes; `error` is the last failure.
    virtual void Dropped(const Key& key, const Common::Error& error) = 0;

private:
    struct Pending {
        Value value;
        unsigned failures = 0;
    };
    typedef std::map<Key, Pending, Less> PendingMap;

    // Under m_lock: writes one entry; it leaves the map when written or given up. The
    // failure, or the no-error value.
    Common::Error WriteLocked(typename PendingMap::iterator it)
    {
        try {
            m_flusher->Flush(it->first, it->second.value);
            m_pending.erase(it);
            return Common::Error::NoError();
        } catch (const Common::Error& e) {
            if (++it->second.failures >= kMaxAttempts) {
                Key key = it->first;
                m_pending.erase(it);
                Dropped(key, e);
            }
            return e;
        }
    }

    // The callback knows its monitor, so that a wake of one taken out does nothing.
    void Arm(Common::TimeoutMonitor* monitor)
    {
        monitor->Start(
            [this, monitor](void*) -> uint32_t {
                Drain(monitor);
                return 0;
            },
            nullptr, m_periodMs, 1);
    }

    void Drain(Common::TimeoutMonitor* monitor)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A monitor taken out by FlushKey or Added: its wake has nothing left to do.
        if (m_timer.get() != monitor)
            return;
        std::vector<Key> keys;
        for (const auto& entry : m_pending)
            keys.push_back(entry.first);
        for (const Key& key : keys) {
            auto it = m_pending.find(key);
            if (it == m_pending.end())
                continue;
            WriteLocked(it);  // a failure is the flusher's to log
        }
        if (m_pending.empty()) {
            m_armed = false;
            return;
        }
        // What failed is tried again one period later; Start from the callback itself does
        // not wait.
        Arm(monitor);
    }

    boost::shared_ptr<Flusher<Key, Value>> m_flusher;
    const uint32_t m_periodMs;
    PendingMap m_pending;
    std::mutex m_lock;  // guards m_pending, m_timer and m_armed
    std::unique_ptr<Common::TimeoutMonitor> m_timer;
    bool m_armed = false;  // the current monitor will drain the map
};

}  // namespace DB
