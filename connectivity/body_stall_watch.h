#pragma once
// Connectivity::BodyStallWatch: finds the packet bodies that stopped arriving or trickle, so
// that their channels are closed ("BodyStallTimeout", "BodyMinimumRate",
// connectivity/body_budget.h) instead of holding their memory and their connection for as
// long as the peer keeps quiet or sends a byte now and then.
//
// A body must bring at least the minimum (bytes) in every stall window, or be complete by
// then: a body that arrives whole, or faster, is never told. Nothing is armed per packet: a
// holder of bodies (a connection's packet processor) is registered once, with its first body
// that does not arrive in one piece (on a stream of its own, with its first body), and from
// then on only counts its progress where it takes the bytes anyway. The watch looks at every
// holder eight times per window; a look that finds a body on pace (the minimum brought since
// the look that began its window) begins a new window for it, and a body whose window has
// lasted the deadline without the minimum is told to its holder, who closes its channel
// unless the body has caught up meanwhile. A body is closed between one and one and a
// quarter windows after the last look that found it on pace (after its last byte when the
// minimum is 1 byte).
//
// The watch's one thread ticks while holders are registered and sleeps otherwise; a
// registration wakes it only when it sleeps. Holders are held weakly and let go of when they
// are gone. Stalled holders are told on a pool thread under the process identity (on the
// watch's thread when none can be had), never while the watch's lock is held.
//
// Thread safety: every member may be called from any thread.
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Connectivity {

class BodyStallWatch {
public:
    // Where one unfinished body of a holder stands.
    struct Progress {
        uint64_t body = 0;      // which body: the same number for all of one body, another for the next
        uint64_t received = 0;  // its bytes that have arrived
    };

    class Holder {
    public:
        virtual ~Holder() = default;
        // True while a body is unfinished, with where it stands.
        virtual bool UnfinishedBody(Progress& progress) = 0;
        // The unfinished body `since.body` has brought fewer than `minimumBytes` beyond
        // `since.received` in `deadlineMs`.
        virtual void OnBodyStalled(const Progress& since, uint64_t minimumBytes, uint32_t deadlineMs) = 0;
    };

    // The process's watch, with its own thread from the first registration on; its window
    // and minimum follow SetUnfinishedBodyLimits.
    static BodyStallWatch& Instance();

    // A watch of windows of `deadlineMs` in which a body brings at least `minimumBytes`, with
    // a thread of its own (`threaded`), or one that looks only when Look is called, for tests
    // that drive the time.
    BodyStallWatch(uint32_t deadlineMs = 60000, bool threaded = true, uint64_t minimumBytes = 64u << 10);
    // Ends the thread, if any.
    ~BodyStallWatch();
    BodyStallWatch(const BodyStallWatch&) = delete;
    BodyStallWatch& operator=(const BodyStallWatch&) = delete;

    // Watches `holder` until it is gone. False (and logged) when the watch's thread cannot
    // start: the holder may ask again with a later body.
    bool Watch(const boost::weak_ptr<Holder>& holder);
    // Takes effect at the next look; a shorter deadline wakes the thread to look sooner. A
    // minimum of 0 is taken as 1.
    void SetDeadline(uint32_t ms, uint64_t minimumBytes);
    uint32_t Deadline() const;
    uint64_t MinimumBytes() const;
    // One look at every holder at `nowMs` (a monotonic time); the thread's look at each tick.
    // How many holders it found stalled (they are told on other threads).
    size_t Look(int64_t nowMs);
    // The holders registered and not yet found gone.
    size_t Watched() const;

private:
    // What the looks know of one holder; only a look touches the fields after the first.
    struct Entry {
        explicit Entry(const boost::weak_ptr<Holder>& h) : holder(h) {}
        const boost::weak_ptr<Holder> holder;
        bool seen = false;  // an unfinished body was seen at an earlier look
        Progress mark;      // where it stood when its window began
        int64_t since = 0;  // the look that began the window
    };
    struct Stalled {
        boost::shared_ptr<Holder> holder;
        Progress since;
    };

    void Run();
    // Under the lock.
    uint32_t TickMs() const;
    static void Tell(const std::vector<Stalled>& stalled, uint64_t minimumBytes, uint32_t deadlineMs);

    const bool m_threaded;
    std::mutex m_looking;  // one look at a time
    mutable std::mutex m_lock;  // over the members below
    std::condition_variable m_wake;
    std::vector<boost::shared_ptr<Entry>> m_entries;
    uint32_t m_deadlineMs;
    uint64_t m_minimumBytes;
    bool m_sleeping = false;  // the thread waits without a time limit
    bool m_poked = false;     // the thread is to look again at once
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace Connectivity
