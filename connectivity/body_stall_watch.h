#pragma once
// Connectivity::BodyStallWatch: finds the packet bodies that stopped arriving, so that their
// channels are closed ("BodyStallTimeout", connectivity/body_budget.h) instead of holding
// their memory and their connection for as long as the peer keeps quiet.
//
// Nothing is armed per packet: a holder of bodies (a connection's packet processor) is
// registered once, with its first body that does not arrive in one piece (on a stream of its
// own, with its first body), and from then on only counts its progress where it takes the
// bytes anyway. The watch looks at every holder
// eight times per deadline and tells a holder whose body made no progress between looks for
// the deadline that it stalled; the holder closes its channel unless bytes came meanwhile.
// A body is closed between one and one and a quarter deadlines after its last byte.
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
    class Holder {
    public:
        virtual ~Holder() = default;
        // True while a body is unfinished, with `progress`: a count that grows with every
        // byte of a body that arrives.
        virtual bool UnfinishedBody(uint64_t& progress) = 0;
        // The unfinished body has made no progress beyond `progress` for `deadlineMs`.
        virtual void OnBodyStalled(uint64_t progress, uint32_t deadlineMs) = 0;
    };

    // The process's watch, with its own thread from the first registration on; its deadline
    // follows SetUnfinishedBodyLimits.
    static BodyStallWatch& Instance();

    // A watch with a thread of its own (`threaded`), or one that looks only when Look is
    // called, for tests that drive the time.
    BodyStallWatch(uint32_t deadlineMs = 60000, bool threaded = true);
    // Ends the thread, if any.
    ~BodyStallWatch();
    BodyStallWatch(const BodyStallWatch&) = delete;
    BodyStallWatch& operator=(const BodyStallWatch&) = delete;

    // Watches `holder` until it is gone. False (and logged) when the watch's thread cannot
    // start: the holder may ask again with a later body.
    bool Watch(const boost::weak_ptr<Holder>& holder);
    // Takes effect at the next look; a shorter deadline wakes the thread to look sooner.
    void SetDeadline(uint32_t ms);
    uint32_t Deadline() const;
    // One look at every holder at `nowMs` (a monotonic time); the thread's look at each tick.
    void Look(int64_t nowMs);
    // The holders registered and not yet found gone.
    size_t Watched() const;

private:
    // What the looks know of one holder; only a look touches the fields after the first.
    struct Entry {
        explicit Entry(const boost::weak_ptr<Holder>& h) : holder(h) {}
        const boost::weak_ptr<Holder> holder;
        bool seen = false;  // an unfinished body was seen at an earlier look
        uint64_t progress = 0;
        int64_t since = 0;  // the look that first saw `progress`
    };
    struct Stalled {
        boost::shared_ptr<Holder> holder;
        uint64_t progress;
    };

    void Run();
    // Under the lock.
    uint32_t TickMs() const;
    static void Tell(const std::vector<Stalled>& stalled, uint32_t deadlineMs);

    const bool m_threaded;
    std::mutex m_looking;  // one look at a time
    mutable std::mutex m_lock;  // over the members below
    std::condition_variable m_wake;
    std::vector<boost::shared_ptr<Entry>> m_entries;
    uint32_t m_deadlineMs;
    bool m_sleeping = false;  // the thread waits without a time limit
    bool m_poked = false;     // the thread is to look again at once
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace Connectivity
