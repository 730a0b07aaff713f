#include "network/session.h"

#include "network/network_error.h"
#include "network/thread_start.h"
#include "platform/thread_id.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/per_process.h"
#include "common/thread.h"
#include "common/thread_identity.h"
#include "common/trace.h"
#include "common/wait_notice.h"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace Network {

namespace {

// Frame types; see docs/formats.md.
enum : uint8_t {
    kFrameHello = 0,
    kFrameOpen = 1,
    kFrameData = 2,
    kFrameEnd = 3,
    kFrameClose = 4,
    kFrameWindow = 5,
};

const size_t kHeaderSize = 9;
const uint32_t kMaxData = 32768;
const uint32_t kHelloSize = 8;
const uint16_t kVersion = 1;
// Set in a frame about a channel that the receiver of the frame opened.
const uint32_t kReceiverOpened = 0x80000000u;
const uint32_t kMaxNumber = 0x7FFFFFFFu;
const uint32_t kMinWindow = 4096;
const uint32_t kMaxWindow = 16u * 1024 * 1024;

std::atomic<uint64_t> g_nextId{1};

enum : uint64_t {
    kSiteChannelStalled = 0x5200401,
    kSiteStreamStalled = 0x5200402,
};

// How often the watch looks at the sessions whose readers run calls out of the session.
const uint32_t kWatchTickMs = 10;
// The most data frames of one channel that go out in one write of the stream.
const size_t kBatchFrames = 4;
// The frames that wait while another thread writes the stream: at most this many bytes a
// session; a queue buffer up to kKeptQueueBuffer is kept for the next.
const size_t kQueueLimit = 32 * 1024;
const size_t kKeptQueueBuffer = 4096;
// A frame of control (end, close, window) that any thread queues rather than wait.
const size_t kControlFrameSize = 16;

// A frame's header: type, channel, payload length.
void WriteHeader(uint8_t header[kHeaderSize], uint8_t type, uint32_t wire, size_t size)
{
    header[0] = type;
    Common::SetU32(header + 1, wire);
    Common::SetU32(header + 5, static_cast<uint32_t>(size));
}

struct RxChunk {
    boost::shared_ptr<ChannelBuffer> buffer;
    size_t begin;
    size_t end;
};

struct ChannelState {
    ChannelState(uint32_t n, bool m) : number(n), mine(m) {}
    const uint32_t number;
    const bool mine;  // opened by this end

    std::deque<RxChunk> rx;
    size_t rxBytes = 0;       // buffered for the reader
    uint32_t rxUnacked = 0;   // read by the reader, not yet given back to the peer
    uint64_t rxCredit = 0;    // what the peer may still send
    uint64_t txCredit = 0;    // what this end may still send
    bool peerEnded = false;   // END or CLOSE received (or the stream ended)
    bool peerClosed = false;  // CLOSE received (or the stream ended)
    bool localEnded = false;  // END or CLOSE sent
    bool localClosed = false; // the channel object is gone
    // Closed from this end while its object still exists (a write that got no window in
    // time): the close has gone out, and what the peer sends afterwards is dropped.
    bool abandoned = false;
    bool interrupted = false;
    bool counted = true;      // counts toward the session's channels
    // A channel of the peer's that counts toward its bound: accepted, and not closed by the
    // peer yet. One the peer has closed no longer counts, however long this end's owner
    // takes to let it go: the bound is on what the peer holds open, not on this end's
    // release of what the peer has finished with.
    bool peerOpenCounted = false;
    // The readers blocked on the channel, and what the one reader there waits for before a
    // wake-up is worth it: a packet body spread over several frames wakes it once, not once
    // a frame. Never more than a quarter of the window, so that it gives the window back
    // in time.
    int readersWaiting = 0;
    size_t readerWants = 1;
    std::condition_variable cv;
    // A receiver takes the channel's bytes in place of reads. One thread at a time passes
    // them on (`busy`); bytes that come meanwhile wait in `rx` within the window, as for a
    // reader, and that thread passes them on after its call.
    boost::weak_ptr<ChannelReceiver> receiver;
    bool receiving = false;  // a receiver was set
    bool busy = false;       // a thread passes bytes or the end to the receiver now
    bool stopped = false;    // the receiver takes nothing more
    bool endTold = false;    // the receiver has heard of the end
    // Whose the deliveries are: the identity of the thread that set the receiver, which a
    // reader thread of the channel's own would have run under (null: the process's).
    boost::shared_ptr<void> identity;

    uint32_t Wire() const { return mine ? number : (number | kReceiverOpened); }
};

class SessionCore;

// The session a thread last wrote a channel's data to, for a ReadingEvent it then waits on,
// and that channel as the peer's frames name it.
thread_local boost::weak_ptr<SessionCore> t_lastWritten;
thread_local uint32_t t_lastWire = 0;
// What wakes a thread that reads a session for its ReadingEvent from its wait for the stream.
thread_local Platform::WakeEvent t_readingWake;

// One thread's turn at reading the session's stream. The reader runs the session's calls out
// (a listener told of a channel, a refusal written back) itself, so that nothing waits for a
// second thread; a call that waits or takes long hands the stream to a new turn on another
// thread, which goes on reading from the first byte the old turn had not taken, and the old
// turn ends with its call.
struct ReadTurn {
    std::vector<uint8_t> input;  // what the stream gave, read as far as it goes
    // What the turn's thread runs under: the session maker's, which the first turn's thread
    // takes over and a turn that a call hands the stream to takes on first (`adopt`): the
    // call may run under someone else's.
    boost::shared_ptr<void> identity;
    bool adopt = false;
    size_t begin = 0;            // the first byte not yet taken
    size_t have = 0;             // the end of what was read
    // Under the core's lock:
    bool calling = false;   // the turn's thread runs a call out of the session
    bool replaced = false;  // a newer turn reads the stream now
    bool streamWait = false;  // its call waits for the peer to read the stream
    bool stuck = false;       // replaced while it waited so (counted in the core)
    // The stream has ended for a caller that read it, and the turn that goes on with the
    // reading ends it (with `endWhy` when it broke).
    bool endNow = false;
    const char* endWhy = nullptr;
};

}  // namespace

struct ReadingEvent::State {
    std::mutex lock;
    std::condition_variable cv;
    bool set = false;
    // The waiting thread's wake while it reads the session for the event, and that thread.
    Platform::WakeEvent* readingWake = nullptr;
    std::thread::id readingThread;

    bool IsSet()
    {
        std::lock_guard<std::mutex> g(lock);
        return set;
    }
    bool TryConsume()
    {
        std::lock_guard<std::mutex> g(lock);
        const bool was = set;
        set = false;
        return was;
    }
    // Waits until set or `deadline` (monotonic ms, negative: none) and resets it; or, with
    // `handed`, until that holds too.
    bool WaitSet(int64_t deadline, const bool* handed = nullptr)
    {
        std::unique_lock<std::mutex> w(lock);
        auto over = [&] { return set || (handed && *handed); };
        if (deadline < 0)
            cv.wait(w, over);
        else
            cv.wait_for(w, std::chrono::milliseconds(std::max<int64_t>(0, deadline - Platform::MonotonicMs())), over);
        if (handed)
            return set;  // the caller looks at both again
        const bool got = set;
        set = false;
        return got;
    }
};

namespace {

// A caller waiting for its ReadingEvent while another thread reads the session: the reader
// that gives the reading up hands it to one (`baton`), which then reads for itself.
struct Follower {
    explicit Follower(ReadingEvent::State& w) : wait(w) {}
    ReadingEvent::State& wait;
    bool handed = false;  // under the wait's lock
    std::unique_ptr<ReadTurn> baton;  // under the core's lock
};

// A caller reading the session while it waits for its event.
struct Leading {
    ReadingEvent::State& wait;
    int64_t deadline;                  // monotonic ms, negative: none
    boost::shared_ptr<void> running;   // what the caller's thread runs under
    uint32_t ownWire;                  // the caller's channel, as the peer's frames name it
};

// How a thread's reading ended.
enum class ReadEnd { kEnded, kReplaced, kGivenUp };

// A call out of the session on the calling thread, for the watch and for the thread's waits:
// a wait of the reader inside a call hands the stream on before it blocks.
class CallOut : public Common::WaitNotice {
public:
    CallOut(SessionCore& core, ReadTurn* turn);
    ~CallOut();
    CallOut(const CallOut&) = delete;
    CallOut& operator=(const CallOut&) = delete;

    void BeforeWait() override;
    // The call out that the calling thread runs now, or null.
    static CallOut* Current();

    SessionCore& core;
    ReadTurn* const turn;  // null for a call made on another thread than a reader's
    // The identity a pump of the call out passes bytes under, while it does (RunWhereRead).
    const boost::shared_ptr<void>* delivering = nullptr;
    // What is to run once the call out's action has returned (RunWhereRead), and under whom.
    boost::function<bool()> after;
    boost::shared_ptr<void> afterIdentity;

private:
    CallOut* m_outer;
    Common::WaitNotice* m_outerNotice;
};

thread_local CallOut* t_callOut = nullptr;

// The one thread of the process that looks at every session whose reader runs a call out of
// it, and hands the stream of a session on when the same call has gone on for a whole tick:
// whatever a call waits for (a lock, a write the peer does not read, a computation), the
// session's other channels go on. It ticks only while calls are made, and sleeps otherwise.
class ReaderWatch {
public:
    static ReaderWatch& Instance() { return Common::PerProcess<ReaderWatch>::Instance(); }

    // Throws Common::Error when the watch's thread cannot start.
    void Add(const boost::shared_ptr<SessionCore>& core);
    void Remove(uint64_t id);
    // A call out of a session began.
    void OnCall()
    {
        if (m_idle.load())
            Wake();
    }

private:
    void Wake();
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<uint64_t, boost::weak_ptr<SessionCore>> m_sessions;
    std::atomic<bool> m_idle{true};
    bool m_started = false;
    bool m_lookWanted = false;  // a session with a stall deadline came since the last look
};

class ChannelSocket : public StreamSocket, public ReceivingChannel {
public:
    ChannelSocket(const boost::shared_ptr<SessionCore>& core, const boost::shared_ptr<ChannelState>& state)
        : m_core(core), m_state(state)
    {
    }
    ~ChannelSocket() override;

    bool SetReceiver(const boost::weak_ptr<ChannelReceiver>& receiver) override;

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override;
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override;
    void Interrupt() override;
    bool ShutdownSend() override;
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<SocketDescriptor>&) override
    {
        ThrowError(0x5200101, ErrorCode::kGeneral, "A session channel cannot be transferred.");
    }
    SocketDescriptor* GetDescriptor() override { return nullptr; }

private:
    boost::shared_ptr<SessionCore> m_core;
    boost::shared_ptr<ChannelState> m_state;
    std::mutex m_writeLock;  // one write of the channel at a time, so pieces stay together
};

class SessionCore : public boost::enable_shared_from_this<SessionCore> {
public:
    SessionCore(std::unique_ptr<StreamSocket> stream, const boost::shared_ptr<ChannelListener>& listener,
                const boost::shared_ptr<ChannelBufferAllocator>& allocator, const SessionParameters& parameters)
        : id(g_nextId++), m_stream(std::move(stream)), m_listener(listener), m_allocator(allocator),
          m_parameters(parameters)
    {
    }

    void Start(const boost::weak_ptr<Session>& facade);
    void Close();

    std::unique_ptr<StreamSocket> OpenChannel(const void* data, size_t size);
    void Register(const boost::shared_ptr<Session::OnEmptyCallback>& callback)
    {
        std::lock_guard<std::mutex> g(lock);
        if (!m_closed && callback)
            m_callbacks.push_back(callback);
    }
    void Unregister(const Session::OnEmptyCallback* callback)
    {
        std::lock_guard<std::mutex> g(lock);
        m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                         [&](const boost::weak_ptr<Session::OnEmptyCallback>& w) {
                                             boost::shared_ptr<Session::OnEmptyCallback> s = w.lock();
                                             return !s || s.get() == callback;
                                         }),
                          m_callbacks.end());
    }
    bool IsOpen() const { return !m_dead; }
    bool WaitClosed(uint32_t ms)
    {
        std::unique_lock<std::mutex> l(lock);
        ReadSoonLocked();
        return m_endedCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_readerEnded; });
    }
    size_t ChannelCount() const
    {
        std::lock_guard<std::mutex> g(lock);
        return m_live;
    }

    // Writes one frame; false when the session is dead or the write failed.
    // The payload is `payload` followed by `more` (which may be null).
    bool WriteFrame(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more = nullptr,
                    size_t moreSize = 0);
    // Writes frames laid out already, in one write of the stream where it can. One thread
    // writes the stream at a time; frames that come meanwhile from a thread that must not
    // wait for the peer (a session's reader, or any thread with a small frame of control) go
    // into the session's bounded queue, which that writer writes after its own before it
    // lets the stream go. Others, and those that find the queue full, wait for the stream.
    // Frames go out in the order their senders got their place: in the queue, or the stream.
    bool WritePieces(const Platform::IoPiece* pieces, size_t count);
    bool Dead() const { return m_dead; }
    uint32_t ReceiveWindow() const { return m_parameters.receiveWindow; }
    uint32_t StallTimeoutMs() const { return m_parameters.stallTimeoutMs; }
    // The peer's name for a log line.
    std::u16string PeerText() const { return m_parameters.peer.empty() ? u"the peer" : m_parameters.peer; }
    // A write of channel `s` got no window for `waitedMs`: the channel, marked abandoned
    // already, is closed at the peer too, and that is logged.
    void AbandonChannel(const ChannelState& s, uint32_t waitedMs);
    // Forgets a channel that both ends have closed. Under `lock`.
    void RemoveLocked(const boost::shared_ptr<ChannelState>& s);
    // The peer has closed its channel `s`: it no longer counts toward the peer's bound.
    // Under `lock`.
    void PeerClosedLocked(ChannelState& s)
    {
        if (!s.peerOpenCounted)
            return;
        s.peerOpenCounted = false;
        --m_theirsLive;
    }
    // What of the window read from the channel goes back to the peer now (0: nothing yet),
    // counted as given. Under `lock`. It goes back once half the window has been read: the
    // peer still has the other half to send meanwhile, and a call whose request and reply
    // take less than that costs the peer's reader no wake-up for a window frame.
    uint32_t WindowToGiveLocked(ChannelState& s) const
    {
        if (s.peerEnded || s.rxUnacked < std::max<uint32_t>(1, m_parameters.receiveWindow / 2))
            return 0;
        const uint32_t give = s.rxUnacked;
        s.rxCredit += give;
        s.rxUnacked = 0;
        return give;
    }

    // The stream goes to a new turn when `turn` is the one reading it and runs a call out.
    void HandOff(ReadTurn* turn);
    // The calls out of the session began so far (the watch compares them), and whether the
    // reading turn runs one now. Under `lock`.
    uint64_t calls = 0;
    bool ReaderCallingLocked() const { return m_turn && m_turn->calling; }
    // For the watch: hands the stream on when the reader runs the same call as at the last
    // look, and tries again to pass on the channels that wait for a pool thread; true while
    // the session's reader makes calls or channels wait.
    // Also finds a write of the stream that has waited for the peer past the stall deadline,
    // and closes the session then; `lookWithinMs` becomes at most the time within which the
    // session wants its next look for that (unchanged when it wants none).
    bool Watch(int64_t nowMs, uint32_t& lookWithinMs);
    // The stream has ended and no channel waits for a pool thread: nothing more to watch.
    // Without `lock`: the watch asks under its own, which `lock` may be held before.
    bool Finished()
    {
        if (!m_ended.load())
            return false;
        std::lock_guard<std::mutex> w(m_waitingLock);
        return m_waiting.empty();
    }
    // A turn's thread: reads the stream until it ends, a newer turn takes it over, or it
    // gives the reading up to callers that read for themselves.
    void ReaderMain(std::unique_ptr<ReadTurn> turn);
    // A caller's wait for `wait` until `deadline` (monotonic ms, negative: none), reading
    // the session meanwhile while nobody else does; true when the event was set (and is
    // reset now).
    bool Await(ReadingEvent::State& wait, int64_t deadline, uint32_t ownWire);
    bool CallersRead() const { return m_parameters.callersRead && m_canRead; }
    // Someone waits for what the stream brings: a reading given up to callers goes on at
    // once. Under `lock`.
    void ReadSoonLocked()
    {
        if (m_idle && !m_turn && !m_dead && !m_closed)
            ResumeLocked();
    }
    // On the thread that made the channel busy: passes `extra` (the channel's next bytes,
    // where the stream gave them, when nothing waited in the channel as it became busy),
    // then what waits in the channel, then the end when it has come, to its receiver, until
    // nothing is left; the channel is no longer busy then. `running` is the identity the
    // calling thread runs under, null when it runs under the channel's already: each call
    // of the receiver then runs under the channel's, and the thread's comes back after it.
    void Pump(const boost::shared_ptr<ChannelState>& s, const uint8_t* extra, size_t extraSize,
              const boost::shared_ptr<void>* running);
    // Pumps the busy channel on a pool thread under the calling thread's identity, or under
    // the channel's when `switching` (the watch's tries). Under `lock`. A channel for which no
    // thread can be had now, or whose thread never runs (it could not take the identity
    // over), stays busy and waits (Wait): what waits in it, and its end, must not wait for a
    // frame of the channel that may never come.
    void PumpElsewhereLocked(const boost::shared_ptr<ChannelState>& s, bool switching = false);
    // The busy channel waits for a pool thread: the watch tries again at its next tick, and
    // the thread that ends the stream passes it on itself. Any thread, under `lock` or not.
    void Wait(const boost::shared_ptr<ChannelState>& s);
    // The stream's write has waited for the peer past the deadline: the session ends.
    bool WriteStalledLocked(int64_t nowMs, uint32_t& lookWithinMs);
    void LogStall();
    // The stream has ended (or broken, or nobody reads it any more): every channel sees its
    // end. `why`, when set, is logged; `running` is what the calling thread runs under.
    void EndStream(const char* why, const boost::shared_ptr<void>& running);

    const uint64_t id;
    mutable std::mutex lock;  // every channel state, the tables, the queue

private:
    struct Event {
        enum Kind { kEmpty } kind;
    };
    // What the reader does for a frame once the lock is let go.
    struct Action {
        enum Kind { kNone, kOpened, kRefused, kPump } kind = kNone;
        // kPump: the frame's payload follows what waits in the channel.
        bool withPayload = false;
        boost::shared_ptr<ChannelState> state;
        boost::shared_ptr<ChannelListener> listener;
    };

    // Starts a thread for the turn; throws Common::Error when none can be had, and the turn
    // is then back in `turn`. `process`: under the process identity, else under the creating
    // thread's.
    void StartTurn(std::unique_ptr<ReadTurn>& turn, bool process);
    // Reads the stream with `turn` until it ends, a newer turn takes it over, or the reading
    // is given up (then `turn` is another's); `leading` for a caller that reads for its event.
    ReadEnd ReadLoop(std::unique_ptr<ReadTurn>& turn, Leading* leading);
    // Before the reading waits for more bytes: a caller whose event is set or whose time has
    // run out gives the reading up, and so does a turn once callers read for themselves and
    // none of them waits any more. True when `turn` was given up.
    bool GiveUpReading(std::unique_ptr<ReadTurn>& turn, Leading* leading);
    // The reading goes to a caller that waits for its event, or, when none does, waits for
    // the next to come (the watch has a turn go on with it after a tick without one). Under
    // `lock`; `turn` is the one reading.
    void GiveUpLocked(std::unique_ptr<ReadTurn> turn);
    // Followers whose event is set wait for nothing more. Under `lock`.
    void PruneFollowersLocked();
    // For a caller that reads: a frame (its first byte at the turn's `begin`) that would call
    // out for another channel than the caller's own, or to the listener, and the reading
    // then goes to a turn of the session's with the frame still to read. True when it did.
    bool HandForeignFrame(std::unique_ptr<ReadTurn>& turn, uint8_t type, uint32_t wire, uint32_t ownWire);
    // A turn on a pool thread goes on with the reading that waits; false when no thread
    // could be had (it waits on then). Under `lock`.
    bool ResumeLocked();
    // A caller's reading `turn` goes to a turn on a pool thread; false when no thread could
    // be had, and `turn` is still the caller's. Under `lock`.
    bool PassReadingLocked(std::unique_ptr<ReadTurn>& turn);
    // For a caller that reads: the stream has ended (broken, with `why`); a turn of the
    // session's ends it. True when one could be started.
    bool HandTheEnd(std::unique_ptr<ReadTurn>& turn, const char* why);
    // Reads for `leading` with the reading that was handed to it.
    ReadEnd Lead(std::unique_ptr<ReadTurn> turn, Leading& leading);
    void HandOffLocked(ReadTurn* turn);
    // Runs the call out of one frame on the reading turn; false when the turn has been
    // replaced meanwhile and ends.
    bool Perform(ReadTurn& turn, const Action& action, const uint8_t* payload, uint32_t size,
                 const boost::shared_ptr<void>& running);
    // Runs the task that the call out left (RunWhereRead) as a call out of its own; false
    // when the turn's thread must read no more. `running`: what the thread runs under.
    bool RunAfter(ReadTurn& turn, CallOut& call, const boost::shared_ptr<void>& running);
    void DispatcherMain();
    // Handles one frame under `lock`; false with `why` when the peer broke the framing.
    // `wake` receives a channel whose readers are to be woken after the lock is let go,
    // `action` what the reader is to do then.
    bool ProcessLocked(uint8_t type, uint32_t wire, const uint8_t* payload, uint32_t size, const char*& why,
                       boost::shared_ptr<ChannelState>& wake, Action& action);
    bool AppendLocked(ChannelState& s, const uint8_t* payload, uint32_t size);
    // A receiving channel that nobody passes bytes to now is told its end by the reader.
    static void PumpEndLocked(const boost::shared_ptr<ChannelState>& s, Action& action)
    {
        if (!s->receiving || s->busy || s->stopped || s->endTold || s->localClosed)
            return;
        s->busy = true;
        action.kind = Action::kPump;
        action.state = s;
    }
    // The empty reports run on a thread of their own, started with the first: the last
    // channel may go on any thread, under any lock of its owner.
    void QueueLocked(Event e);

    std::unique_ptr<StreamSocket> m_stream;
    boost::shared_ptr<ChannelListener> m_listener;
    boost::shared_ptr<ChannelBufferAllocator> m_allocator;
    const SessionParameters m_parameters;
    boost::weak_ptr<Session> m_facade;

    std::atomic<bool> m_dead{false};

    // The stream's writing, under `lock`. The writer writes outside it.
    enum class Place { kDead, kWrite, kQueue };
    // Waits (under `l`) until `size` bytes may go to the stream: kWrite when the calling
    // thread is now the writer, kQueue when they are to go into the queue at once.
    Place TakePlaceLocked(std::unique_lock<std::mutex>& l, size_t size, ReadTurn* turn);
    // As the writer: the pieces, then what others queued meanwhile; the stream is let go
    // when the queue is empty. False when the pieces could not be written.
    bool WriteAsWriter(const Platform::IoPiece* pieces, size_t count, ReadTurn* turn);
    void AppendLocked(const Platform::IoPiece* pieces, size_t count);
    // A reading turn waits for the peer to read the stream; under `lock`.
    void EnterStreamWaitLocked(ReadTurn* turn)
    {
        if (turn)
            turn->streamWait = true;
    }
    void LeaveStreamWaitLocked(ReadTurn* turn);
    // The stream's sending side is shut down once the writer, interrupted first, is done.
    void ShutdownStream();
    bool m_writing = false;               // a thread writes the stream now
    uint64_t m_writeRound = 0;            // counts the writer's writes, for the watch
    std::vector<uint8_t> m_out;           // queued frames, laid out, in order
    std::vector<uint8_t> m_outSpare;      // the queue's other buffer, reused
    std::condition_variable m_writeCv;    // the stream was let go
    // Turns replaced while they waited for the peer to read the stream: at most one at a
    // time, so that a peer that reads nothing makes the session no more threads.
    uint32_t m_stuckTurns = 0;
    uint64_t m_watchRound = 0;            // the write the watch saw in progress, and since when
    int64_t m_watchRoundSince = 0;

    std::map<uint32_t, boost::shared_ptr<ChannelState>> m_mine, m_theirs;
    uint32_t m_nextMine = 1;
    uint32_t m_lastTheirs = 0;
    size_t m_live = 0;
    size_t m_theirsLive = 0;
    bool m_helloSeen = false;
    uint32_t m_peerWindow = 0;
    bool m_closed = false;
    bool m_dispatching = false;  // the dispatcher runs a caller's code
    bool m_readerEnded = false;
    bool m_endTold = false;  // the callbacks have heard of the stream's end
    std::atomic<bool> m_ended{false};  // m_readerEnded, for the watch
    std::condition_variable m_endedCv;
    std::condition_variable m_dispatchCv;
    std::deque<Event> m_events;
    std::vector<boost::weak_ptr<Session::OnEmptyCallback>> m_callbacks;

    ReadTurn* m_turn = nullptr;  // the turn that reads the stream, owned by its thread
    // The reading when no thread reads the stream: callers that wait for their events read
    // for themselves, and the last one to read left it here.
    std::unique_ptr<ReadTurn> m_idle;
    uint64_t m_idleRound = 0;       // counts the times the reading was left so
    uint64_t m_watchIdleRound = 0;  // the watch's own
    std::deque<Follower*> m_followers;
    // Callers found the reading taken: the turn gives it up once none of them waits.
    std::atomic<bool> m_leadWanted{false};
    bool m_canRead = false;  // the stream can wait wakeably (WaitReadable), set at the start
    uint64_t m_watchSeen = 0;     // `calls` at the watch's last look; the watch's own

    std::unique_ptr<Common::Thread> m_dispatcher;
    std::atomic<uint32_t> m_dispatcherThreadId{0};

    // The busy channels that wait for a pool thread (Wait). Its own lock, taken after `lock`
    // when both are held: a pool thread's function that never ran may be released under
    // `lock` as well as without it.
    std::mutex m_waitingLock;
    std::vector<boost::shared_ptr<ChannelState>> m_waiting;
};

class SessionImpl : public Session {
public:
    explicit SessionImpl(const boost::shared_ptr<SessionCore>& core) : m_core(core) {}
    ~SessionImpl() override { m_core->Close(); }

    uint64_t Id() const override { return m_core->id; }
    std::unique_ptr<StreamSocket> OpenChannel(const void* data, size_t size, uint32_t) override
    {
        return m_core->OpenChannel(data, size);
    }
    void RegisterOnEmptyCallback(const boost::shared_ptr<OnEmptyCallback>& callback) override
    {
        m_core->Register(callback);
    }
    void UnregisterOnEmptyCallback(const OnEmptyCallback* callback) override { m_core->Unregister(callback); }
    void Close() override { m_core->Close(); }
    bool IsOpen() const override { return m_core->IsOpen(); }
    bool WaitClosed(uint32_t milliseconds) override { return m_core->WaitClosed(milliseconds); }
    size_t ChannelCount() const override { return m_core->ChannelCount(); }

private:
    boost::shared_ptr<SessionCore> m_core;
};

// Gives the calling thread its own identity back after a receiver's call under another's.
// A thread that cannot get it back must not go on: it would read for everyone as someone.
void RestoreIdentity(Common::ThreadIdentityHook& hook, const boost::shared_ptr<void>& identity)
{
    try {
        hook.Adopt(identity);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
        std::abort();
    }
}

// Runs a member of the core on a session thread, holding the core only while it runs.
void RunCore(const boost::shared_ptr<boost::shared_ptr<SessionCore>>& box, void (SessionCore::*member)())
{
    boost::shared_ptr<SessionCore> core;
    core.swap(*box);
    ((*core).*member)();
}

// ---------------------------------------------------------------------------------------
// The core

// What a turn's thread starts with. Released with the thread's function, also when the
// thread could not take over its identity and never ran: the session then ends, as no one
// reads it any more.
struct TurnStart {
    TurnStart(const boost::shared_ptr<SessionCore>& c, std::unique_ptr<ReadTurn> t) : core(c), turn(std::move(t)) {}
    ~TurnStart();
    boost::shared_ptr<SessionCore> core;
    std::unique_ptr<ReadTurn> turn;
};

void RunTurn(const boost::shared_ptr<TurnStart>& start);

void SessionCore::Start(const boost::weak_ptr<Session>& facade)
{
    m_facade = facade;
    uint8_t hello[kHelloSize];
    Common::SetU16(hello, kVersion);
    Common::SetU16(hello + 2, 0);
    Common::SetU32(hello + 4, m_parameters.receiveWindow);
    // The first frame on the stream; channels opened later follow it.
    WriteFrame(kFrameHello, 0, hello, sizeof hello);

    // Callers read for themselves only where a wait for the stream can be woken.
    m_canRead = m_parameters.callersRead && m_stream->WaitReadable(nullptr, 0) != Platform::WaitResult::kFailed;
    std::unique_ptr<ReadTurn> first(new ReadTurn);
    first->input.resize(2 * (kHeaderSize + std::max<size_t>(kMaxData, Session::kMaxOpenData)));
    if (Common::ThreadIdentityHook* hook = Common::GetThreadIdentityHook())
        first->identity = hook->Capture();
    ReaderWatch::Instance().Add(shared_from_this());
    {
        std::lock_guard<std::mutex> g(lock);
        m_turn = first.get();
    }
    try {
        // The first reader takes over its creator's identity, as the session's threads
        // always have.
        StartTurn(first, false);
    } catch (...) {
        {
            std::lock_guard<std::mutex> g(lock);
            m_turn = nullptr;
            m_readerEnded = true;
            m_ended = true;
        }
        ReaderWatch::Instance().Remove(id);
        Close();
        throw;
    }
}

void SessionCore::StartTurn(std::unique_ptr<ReadTurn>& turn, bool process)
{
    auto start = boost::make_shared<TurnStart>(shared_from_this(), std::move(turn));
    TurnStart* const record = start.get();
    boost::function<void()> body = boost::bind(&RunTurn, start);
    start.reset();  // the thread's function holds it now
    try {
        if (process)
            Common::ThreadAccessor::CreatePoolThread(body, 0);
        else
            Detail::StartThread(body);
    } catch (...) {
        // No thread: the caller decides what becomes of the session, and of the turn.
        turn = std::move(record->turn);
        throw;
    }
}

TurnStart::~TurnStart()
{
    if (turn)
        core->EndStream("No thread could go on reading the session.", turn->identity);
}

void RunTurn(const boost::shared_ptr<TurnStart>& start)
{
    boost::shared_ptr<SessionCore> core = start->core;
    std::unique_ptr<ReadTurn> turn = std::move(start->turn);
    const boost::shared_ptr<void> identity = turn->identity;
    Common::ThreadIdentityHook* const hook = turn->adopt && identity ? Common::GetThreadIdentityHook() : nullptr;
    if (hook) {
        try {
            hook->Adopt(identity);
        } catch (const Common::Error& e) {
            // Nobody reads for the session under another identity than its maker's.
            Common::Trace::LogError(Common::Trace::kWarning, e);
            RestoreIdentity(*hook, nullptr);
            core->EndStream("No thread could go on reading the session.", nullptr);
            return;
        }
    }
    core->ReaderMain(std::move(turn));
    if (hook)
        RestoreIdentity(*hook, nullptr);
}

void SessionCore::Close()
{
    // What the session held of its callers goes after the lock is left: their destructors
    // may wait for channels, which need the lock.
    boost::shared_ptr<ChannelListener> listener;
    std::vector<boost::weak_ptr<Session::OnEmptyCallback>> callbacks;
    std::deque<Event> events;
    bool dispatching;
    bool readerCalling;
    {
        std::lock_guard<std::mutex> g(lock);
        if (m_closed)
            return;
        m_closed = true;
        dispatching = m_dispatching;
        readerCalling = ReaderCallingLocked();
        listener.swap(m_listener);
        callbacks.swap(m_callbacks);
        events.swap(m_events);
        for (auto* table : {&m_mine, &m_theirs})
            for (auto& kv : *table)
                kv.second->cv.notify_all();
        m_dispatchCv.notify_all();
    }
    m_dead = true;
    m_stream->Interrupt();
    ShutdownStream();
    std::unique_ptr<ReadTurn> left;
    {
        // A reading that callers left waiting still has to see the end, on a turn of its own
        // (or here, when no thread can be had).
        std::lock_guard<std::mutex> g(lock);
        if (m_idle && !m_turn && !ResumeLocked()) {
            left = std::move(m_idle);
            m_turn = left.get();
        }
    }
    if (left) {
        boost::shared_ptr<void> running;
        if (Common::ThreadIdentityHook* hook = Common::GetThreadIdentityHook())
            running = hook->Capture();
        EndStream(nullptr, running);
    }
    // The reader and the dispatcher are waited for only when they run no caller's code:
    // inside a call they may wait for whoever closes, so they are then left to end by
    // themselves (they start no call any more). Outside one, the reader ends at once on the
    // interrupted stream.
    const CallOut* own = CallOut::Current();
    std::unique_ptr<StreamSocket> gone;
    if (!readerCalling && !(own && &own->core == this)) {
        std::unique_lock<std::mutex> l(lock);
        m_endedCv.wait(l, [&] { return m_readerEnded; });
        // Nobody reads or writes the stream any more: it goes now, so that the peer sees its
        // end at once, also over a stream whose sending side cannot be shut down (a pipe),
        // however long the owners of channels hold the session's core.
        m_writeCv.wait(l, [&] { return !m_writing; });
        gone = std::move(m_stream);
    }
    gone.reset();
    if (!dispatching && m_dispatcherThreadId != Platform::CurrentThreadId())
        Detail::JoinThread(m_dispatcher);
}

void SessionCore::QueueLocked(Event e)
{
    // A session whose stream has ended reports nothing more, and starts no thread for it:
    // the end may come while the process exits.
    if (m_closed || m_dead)
        return;
    if (!m_dispatcher) {
        auto box = boost::make_shared<boost::shared_ptr<SessionCore>>(shared_from_this());
        // Under the process identity: whoever lets the last channel go, the reports act for
        // the session.
        m_dispatcher = Common::ThreadAccessor::CreatePoolThread(
            boost::function<void()>(boost::bind(&RunCore, box, &SessionCore::DispatcherMain)), 0);
    }
    m_events.push_back(std::move(e));
    m_dispatchCv.notify_all();
}

// ---------------------------------------------------------------------------------------
// Reading turns and calls out

CallOut::CallOut(SessionCore& c, ReadTurn* t) : core(c), turn(t), m_outer(t_callOut)
{
    {
        std::lock_guard<std::mutex> g(core.lock);
        if (turn)
            turn->calling = true;
        ++core.calls;
    }
    if (turn)
        ReaderWatch::Instance().OnCall();
    t_callOut = this;
    m_outerNotice = Common::SetThreadWaitNotice(this);
}

CallOut::~CallOut()
{
    Common::SetThreadWaitNotice(m_outerNotice);
    t_callOut = m_outer;
    if (turn) {
        std::lock_guard<std::mutex> g(core.lock);
        turn->calling = false;
    }
}

void CallOut::BeforeWait()
{
    if (turn)
        core.HandOff(turn);
}

CallOut* CallOut::Current() { return t_callOut; }

}  // namespace

bool RunWhereRead(const boost::function<bool()>& task)
{
    CallOut* const call = CallOut::Current();
    if (!call || !call->delivering || call->after || !task)
        return false;
    try {
        call->afterIdentity = *call->delivering;
        call->after = task;
    } catch (const std::bad_alloc&) {
        call->after.clear();
        return false;
    }
    return true;
}

namespace {

void SessionCore::HandOff(ReadTurn* turn)
{
    std::lock_guard<std::mutex> g(lock);
    HandOffLocked(turn);
}

void SessionCore::HandOffLocked(ReadTurn* turn)
{
    if (turn != m_turn || !turn->calling || turn->replaced || m_closed || m_dead || m_readerEnded)
        return;
    // A peer that reads nothing must not make a thread of each frame it sends: while one
    // replaced turn waits for it to read the stream, the next that waits so keeps reading
    // to itself, and the session's reading waits with it.
    if (turn->streamWait && m_stuckTurns > 0)
        return;
    std::unique_ptr<ReadTurn> next;
    try {
        next.reset(new ReadTurn);
        next->input.resize(turn->input.size());
    } catch (const std::bad_alloc&) {
        return;  // the turn goes on after its call
    }
    // The old turn does not touch these while it calls: the bytes it had not taken are
    // the new turn's first.
    std::copy(turn->input.begin() + static_cast<ptrdiff_t>(turn->begin),
              turn->input.begin() + static_cast<ptrdiff_t>(turn->have), next->input.begin());
    next->have = turn->have - turn->begin;
    next->identity = turn->identity;
    next->adopt = true;
    ReadTurn* taking = next.get();
    try {
        // Not under the calling thread's identity: the waiting call may act for someone else.
        StartTurn(next, true);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    turn->replaced = true;
    if (turn->streamWait) {
        turn->stuck = true;
        ++m_stuckTurns;
    }
    m_turn = taking;
}

bool SessionCore::Watch(int64_t nowMs, uint32_t& lookWithinMs)
{
    bool busy;
    bool stalled = false;
    {
        std::lock_guard<std::mutex> g(lock);
        const bool calling = ReaderCallingLocked();
        const bool active = calls != m_watchSeen;
        if (calling && !active)
            HandOffLocked(m_turn);
        m_watchSeen = calls;
        std::vector<boost::shared_ptr<ChannelState>> waiting;
        {
            std::lock_guard<std::mutex> w(m_waitingLock);
            waiting.swap(m_waiting);
        }
        // Under the watch's identity, the process's: each pump takes the channel's on itself.
        for (const boost::shared_ptr<ChannelState>& s : waiting)
            PumpElsewhereLocked(s, true);
        {
            std::lock_guard<std::mutex> w(m_waitingLock);
            busy = calling || active || !m_waiting.empty();
        }
        // A reading that callers left and no caller took up for a whole tick goes on on a
        // turn of its own: what comes unasked is read within a tick or two.
        if (m_idle && !m_turn && !m_dead && !m_closed) {
            if (m_idleRound == m_watchIdleRound)
                ResumeLocked();
            m_watchIdleRound = m_idleRound;
            busy = true;
        }
        stalled = WriteStalledLocked(nowMs, lookWithinMs);
        if (stalled) {
            // The blocked write returns, and the reader sees the end of the stream.
            m_dead = true;
            if (m_stream)
                m_stream->Interrupt();
        }
    }
    if (stalled)
        LogStall();
    return busy;
}

bool SessionCore::WriteStalledLocked(int64_t nowMs, uint32_t& lookWithinMs)
{
    const uint32_t deadline = m_parameters.stallTimeoutMs;
    if (deadline == 0 || m_dead)
        return false;
    // Eight looks a deadline: a write is found stalled at most an eighth late.
    lookWithinMs = std::min(lookWithinMs, std::max<uint32_t>(deadline / 8, kWatchTickMs));
    if (!m_writing) {
        m_watchRound = 0;
        return false;
    }
    if (m_writeRound != m_watchRound) {
        m_watchRound = m_writeRound;
        m_watchRoundSince = nowMs;
        return false;
    }
    return nowMs - m_watchRoundSince >= static_cast<int64_t>(deadline);
}

void SessionCore::LogStall()
{
    Common::Error e = Common::MakeTextError(
        kSiteStreamStalled, ErrorCode::kGeneral,
        PeerText() + u" read nothing of the session for " +
            Common::WidenAscii(std::to_string(m_parameters.stallTimeoutMs)) +
            u" ms while its writes waited; the session is closed.");
    e.SetParameter("timeoutMs", static_cast<int64_t>(m_parameters.stallTimeoutMs));
    Common::Trace::LogError(Common::Trace::kWarning, e);
}

void ReaderWatch::Add(const boost::shared_ptr<SessionCore>& core)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_started) {
        // The watch acts for no caller; it lives as long as the process, like the pool.
        Common::ThreadAccessor::CreatePoolThread(boost::function<void()>([this] { Run(); }), 0);
        m_started = true;
    }
    m_sessions[core->id] = core;
    // The stream's writes of a session with a stall deadline are looked at from now on:
    // the next look (at the latest) finds the deadline and keeps looking.
    if (core->StallTimeoutMs() != 0) {
        m_lookWanted = true;
        m_wake.notify_one();
    }
}

void ReaderWatch::Remove(uint64_t id)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sessions.erase(id);
}

void ReaderWatch::Wake()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_idle.store(false);
    }
    m_wake.notify_one();
}

void ReaderWatch::Run()
{
    std::unique_lock<std::mutex> l(m_lock);
    // Within how long the sessions want their next look for stalled writes (none: never).
    uint32_t lookWithinMs = UINT32_MAX;
    for (;;) {
        if (!m_idle.load()) {
            m_wake.wait_for(l, std::chrono::milliseconds(kWatchTickMs));
        } else if (lookWithinMs != UINT32_MAX) {
            m_wake.wait_for(l, std::chrono::milliseconds(lookWithinMs), [&] { return !m_idle.load(); });
        } else {
            m_wake.wait(l, [&] { return !m_idle.load() || m_lookWanted; });
        }
        m_lookWanted = false;
        // Idle unless the look finds a call: a call that begins during the look sees the
        // watch idle and wakes it.
        m_idle.store(true);
        std::vector<boost::shared_ptr<SessionCore>> live;
        for (auto& kv : m_sessions)
            if (boost::shared_ptr<SessionCore> core = kv.second.lock())
                live.push_back(core);
        l.unlock();
        bool busy = false;
        std::vector<boost::shared_ptr<SessionCore>> finished;
        const int64_t now = Platform::MonotonicMs();
        lookWithinMs = UINT32_MAX;
        for (const boost::shared_ptr<SessionCore>& core : live) {
            busy = core->Watch(now, lookWithinMs) || busy;
            if (core->Finished())
                finished.push_back(core);
        }
        live.clear();
        l.lock();
        // Looked at again under the watch's lock: a channel that begins to wait now adds its
        // session again after this.
        for (const boost::shared_ptr<SessionCore>& core : finished)
            if (core->Finished())
                m_sessions.erase(core->id);
        if (busy)
            m_idle.store(false);
        if (!finished.empty()) {
            // A session's last holders go outside the watch's lock.
            l.unlock();
            finished.clear();
            l.lock();
        }
    }
}

bool SessionCore::WriteFrame(uint8_t type, uint32_t wire, const void* payload, size_t size, const void* more,
                             size_t moreSize)
{
    uint8_t header[kHeaderSize];
    WriteHeader(header, type, wire, size + moreSize);
    const Platform::IoPiece pieces[3] = {{header, sizeof header}, {payload, payload ? size : 0}, {more, more ? moreSize : 0}};
    return WritePieces(pieces, 3);
}

// The reading turn of this session that the calling thread runs a call of, or null.
ReadTurn* CallingTurnOf(const SessionCore& core)
{
    CallOut* call = CallOut::Current();
    return call && &call->core == &core ? call->turn : nullptr;
}

bool SessionCore::WritePieces(const Platform::IoPiece* pieces, size_t count)
{
    size_t size = 0;
    for (size_t i = 0; i < count; ++i)
        size += pieces[i].data ? pieces[i].size : 0;
    ReadTurn* const turn = CallingTurnOf(*this);
    {
        std::unique_lock<std::mutex> l(lock);
        switch (TakePlaceLocked(l, size, turn)) {
        case Place::kDead: return false;
        case Place::kQueue:
            try {
                AppendLocked(pieces, count);
                return true;
            } catch (const std::bad_alloc&) {
                // A frame left out would break the stream for the peer: it ends here.
                m_dead = true;
                m_stream->Interrupt();
            }
            return false;
        case Place::kWrite: break;
        }
    }
    return WriteAsWriter(pieces, count, turn);
}

SessionCore::Place SessionCore::TakePlaceLocked(std::unique_lock<std::mutex>& l, size_t size, ReadTurn* turn)
{
    // A reader never waits for a stream that someone else writes while its frames fit into
    // the queue; other threads queue only small frames of control, and wait for the stream
    // with anything larger, as a writer of their own would.
    const bool mayQueue = turn || size <= kControlFrameSize;
    bool waited = false;
    Place place;
    for (;;) {
        if (m_dead) {
            place = Place::kDead;
            break;
        }
        if (!m_writing) {
            m_writing = true;
            ++m_writeRound;
            place = Place::kWrite;
            break;
        }
        if (mayQueue && m_out.size() + size <= kQueueLimit) {
            place = Place::kQueue;
            break;
        }
        if (!waited) {
            // The watch may give the reading to another thread meanwhile, once at a time.
            waited = true;
            EnterStreamWaitLocked(turn);
        }
        m_writeCv.wait(l);
    }
    if (waited)
        LeaveStreamWaitLocked(turn);
    // The writer's own write may wait for the peer too.
    if (place == Place::kWrite)
        EnterStreamWaitLocked(turn);
    return place;
}

void SessionCore::AppendLocked(const Platform::IoPiece* pieces, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (pieces[i].data && pieces[i].size)
            m_out.insert(m_out.end(), static_cast<const uint8_t*>(pieces[i].data),
                         static_cast<const uint8_t*>(pieces[i].data) + pieces[i].size);
}

void SessionCore::LeaveStreamWaitLocked(ReadTurn* turn)
{
    if (!turn)
        return;
    turn->streamWait = false;
    if (turn->stuck) {
        turn->stuck = false;
        --m_stuckTurns;
    }
}

bool SessionCore::WriteAsWriter(const Platform::IoPiece* pieces, size_t count, ReadTurn* turn)
{
    const bool written = count == 0 || m_stream->WriteVector(pieces, count);
    bool ok = written;
    std::vector<uint8_t> batch;
    std::unique_lock<std::mutex> l(lock);
    while (ok && !m_out.empty()) {
        batch.swap(m_out);
        m_out.swap(m_outSpare);  // an empty buffer that may have held frames before
        ++m_writeRound;
        l.unlock();
        const Platform::IoPiece piece{batch.data(), batch.size()};
        ok = m_stream->WriteVector(&piece, 1);
        batch.clear();
        l.lock();
        if (m_outSpare.capacity() == 0 && batch.capacity() <= kKeptQueueBuffer)
            m_outSpare.swap(batch);
    }
    if (!ok) {
        // The stream is broken: make the reader see its end too. What waits in the queue
        // will never go.
        m_dead = true;
        m_out.clear();
        m_stream->Interrupt();
    }
    m_writing = false;
    LeaveStreamWaitLocked(turn);
    m_writeCv.notify_all();
    return written;
}

void SessionCore::ShutdownStream()
{
    {
        std::unique_lock<std::mutex> l(lock);
        m_writeCv.wait(l, [&] { return !m_writing; });
        m_writing = true;
        m_out.clear();
    }
    m_stream->ShutdownSend();
    std::lock_guard<std::mutex> g(lock);
    m_writing = false;
    m_writeCv.notify_all();
}

std::unique_ptr<StreamSocket> SessionCore::OpenChannel(const void* data, size_t size)
{
    if (size > Session::kMaxOpenData || (size > 0 && !data))
        return nullptr;
    ReadTurn* const turn = CallingTurnOf(*this);
    uint8_t header[kHeaderSize];
    const Platform::IoPiece pieces[2] = {{header, sizeof header}, {data, size}};
    boost::shared_ptr<ChannelState> s;
    Place place;
    {
        std::unique_lock<std::mutex> l(lock);
        place = TakePlaceLocked(l, kHeaderSize + size, turn);
        if (place == Place::kDead)
            return nullptr;
        // Numbers go out in the order they are given: each is given where its frame takes
        // its place on the stream.
        if (!m_closed && m_nextMine <= kMaxNumber) {
            try {
                s = boost::make_shared<ChannelState>(m_nextMine, true);
                s->rxCredit = m_parameters.receiveWindow;
                s->txCredit = m_helloSeen ? m_peerWindow : 0;
                m_mine[s->number] = s;
                ++m_nextMine;
                ++m_live;
                WriteHeader(header, kFrameOpen, s->Wire(), size);
                if (place == Place::kQueue)
                    AppendLocked(pieces, 2);
            } catch (const std::bad_alloc&) {
                if (s && m_mine.erase(s->number)) {
                    --m_nextMine;
                    --m_live;
                }
                s.reset();
            }
        }
        if (s && place == Place::kQueue)
            return std::unique_ptr<StreamSocket>(new ChannelSocket(shared_from_this(), s));
    }
    if (place == Place::kQueue)
        return nullptr;
    // The writer: what others queued goes out also when this channel is not opened.
    const bool written = WriteAsWriter(pieces, s ? 2 : 0, turn);
    if (!s)
        return nullptr;
    if (!written) {
        // Forgotten at once: nothing of it reached the peer.
        std::lock_guard<std::mutex> g(lock);
        s->localClosed = s->peerClosed = true;
        RemoveLocked(s);
        return nullptr;
    }
    return std::unique_ptr<StreamSocket>(new ChannelSocket(shared_from_this(), s));
}

void SessionCore::RemoveLocked(const boost::shared_ptr<ChannelState>& s)
{
    auto& table = s->mine ? m_mine : m_theirs;
    auto it = table.find(s->number);
    if (it == table.end() || it->second != s)
        return;
    table.erase(it);
    PeerClosedLocked(*s);
    if (!s->counted)
        return;
    s->counted = false;
    if (--m_live == 0 && !m_closed) {
        try {
            QueueLocked(Event{Event::kEmpty});
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kWarning, e);
        } catch (const std::bad_alloc&) {
        }
    }
}

bool SessionCore::AppendLocked(ChannelState& s, const uint8_t* payload, uint32_t size)
{
    while (size > 0) {
        if (s.rx.empty() || s.rx.back().end == s.rx.back().buffer->Capacity()) {
            boost::shared_ptr<ChannelBuffer> b = m_allocator->Allocate(ChannelBufferAllocator::kBlockSize);
            if (!b)
                return false;
            try {
                s.rx.push_back(RxChunk{b, 0, 0});
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        RxChunk& tail = s.rx.back();
        size_t take = std::min<size_t>(size, tail.buffer->Capacity() - tail.end);
        std::copy(payload, payload + take, tail.buffer->Data() + tail.end);
        tail.end += take;
        s.rxBytes += take;
        payload += take;
        size -= static_cast<uint32_t>(take);
    }
    return true;
}

bool SessionCore::ProcessLocked(uint8_t type, uint32_t wire, const uint8_t* payload, uint32_t size,
                                const char*& why, boost::shared_ptr<ChannelState>& wake, Action& action)
{
    if (!m_helloSeen) {
        if (type != kFrameHello || wire != 0) {
            why = "The peer's first session frame is not a hello.";
            return false;
        }
        uint16_t version = Common::GetU16(payload);
        uint32_t window = Common::GetU32(payload + 4);
        if (version != kVersion) {
            why = "The peer speaks another session version.";
            return false;
        }
        if (window < kMinWindow || window > kMaxWindow) {
            why = "The peer's session window is out of bounds.";
            return false;
        }
        m_helloSeen = true;
        m_peerWindow = window;
        for (auto& kv : m_mine) {
            kv.second->txCredit += window;
            kv.second->cv.notify_all();
        }
        return true;
    }
    if (type == kFrameHello) {
        why = "The peer sent a second session hello.";
        return false;
    }
    if (type == kFrameOpen) {
        if ((wire & kReceiverOpened) || wire == 0 || wire <= m_lastTheirs) {
            why = "The peer opened a channel with a number that is not new.";
            return false;
        }
        m_lastTheirs = wire;
        boost::shared_ptr<ChannelState> s = boost::make_shared<ChannelState>(wire, false);
        s->rxCredit = m_parameters.receiveWindow;
        s->txCredit = m_peerWindow;
        m_theirs[wire] = s;
        action.state = s;
        if (m_closed || !m_listener || m_theirsLive >= m_parameters.maxPeerChannels) {
            // Refused: closed at once from this end, forgotten when the peer's close comes.
            s->counted = false;
            s->localEnded = s->localClosed = true;
            action.kind = Action::kRefused;
        } else {
            ++m_live;
            ++m_theirsLive;
            s->peerOpenCounted = true;
            action.kind = Action::kOpened;
            action.listener = m_listener;
        }
        return true;
    }

    auto& table = (wire & kReceiverOpened) ? m_mine : m_theirs;
    auto it = table.find(wire & ~kReceiverOpened);
    if (it == table.end()) {
        why = "The peer sent a frame for a channel that does not exist.";
        return false;
    }
    boost::shared_ptr<ChannelState> s = it->second;
    if (s->peerClosed) {
        why = "The peer sent a frame on a channel it had closed.";
        return false;
    }
    switch (type) {
    case kFrameData:
        if (s->peerEnded) {
            why = "The peer sent data after the end of its channel.";
            return false;
        }
        if (size > s->rxCredit) {
            why = "The peer sent more than the channel's window.";
            return false;
        }
        s->rxCredit -= size;
        // Data for a channel already closed here is dropped.
        if (s->localClosed || s->abandoned)
            return true;
        if (s->receiving && !s->busy && !s->stopped && !s->interrupted) {
            // Passed on from where it lies, once the lock is let go, behind anything that
            // still waits in the channel.
            s->busy = true;
            action.kind = Action::kPump;
            action.state = s;
            action.withPayload = s->rx.empty();
            if (action.withPayload)
                return true;
        }
        if (!AppendLocked(*s, payload, size)) {
            why = "No memory for the channel's data.";
            return false;
        }
        // Woken once the lock is let go: a reader woken under it would only block on it once
        // more. A lone reader that waits for more than is there sleeps on.
        if (!s->receiving && (s->readersWaiting != 1 || s->rxBytes >= s->readerWants))
            wake = s;
        return true;
    case kFrameEnd:
        if (s->peerEnded) {
            why = "The peer ended its channel twice.";
            return false;
        }
        s->peerEnded = true;
        s->cv.notify_all();
        PumpEndLocked(s, action);
        return true;
    case kFrameClose:
        s->peerEnded = s->peerClosed = true;
        PeerClosedLocked(*s);
        s->cv.notify_all();
        if (s->localClosed)
            RemoveLocked(s);
        else
            PumpEndLocked(s, action);
        return true;
    case kFrameWindow: {
        uint32_t increment = Common::GetU32(payload);
        if (increment == 0 || s->txCredit + increment > m_peerWindow) {
            why = "The peer gave more window than it announced.";
            return false;
        }
        s->txCredit += increment;
        s->cv.notify_all();
        return true;
    }
    default:
        why = "The peer sent a session frame of an unknown type.";
        return false;
    }
}

void SessionCore::ReaderMain(std::unique_ptr<ReadTurn> turn) { ReadLoop(turn, nullptr); }

ReadEnd SessionCore::ReadLoop(std::unique_ptr<ReadTurn>& turn, Leading* leading)
{
    std::vector<uint8_t>& input = turn->input;
    size_t& begin = turn->begin;
    size_t& have = turn->have;
    // What the thread runs under: a turn's the maker's, a caller's its own.
    const boost::shared_ptr<void> running = leading ? leading->running : turn->identity;
    const char* why = nullptr;
    if (turn->endNow) {
        EndStream(turn->endWhy, running);
        return ReadEnd::kEnded;
    }
    enum Fill { kFilled, kStreamEnded, kGaveUp };
    // At least `need` bytes from `begin` on. The reading is given up only here, between
    // frames: `begin` is always at a frame's first byte.
    auto fill = [&](size_t need) {
        if (input.size() - begin < need) {
            std::copy(input.begin() + static_cast<ptrdiff_t>(begin), input.begin() + static_cast<ptrdiff_t>(have),
                      input.begin());
            have -= begin;
            begin = 0;
        }
        while (have - begin < need) {
            // Cleared before the look, so that a Set after it wakes the wait below.
            if (leading && t_readingWake.IsSet())
                t_readingWake.Reset();
            if (GiveUpReading(turn, leading))
                return kGaveUp;
            if (leading) {
                int wait = -1;
                if (leading->deadline >= 0)
                    wait = static_cast<int>(std::max<int64_t>(0, leading->deadline - Platform::MonotonicMs()));
                const Platform::WaitResult r = m_stream->WaitReadable(&t_readingWake, wait);
                if (r == Platform::WaitResult::kWoken || r == Platform::WaitResult::kTimeout)
                    continue;
            }
            size_t got = m_stream->ReadAll(input.data() + have, input.size() - have, nullptr, 0, true);
            if (got == 0)
                return kStreamEnded;
            have += got;
        }
        return kFilled;
    };
    while (!why) {
        Fill filled = fill(kHeaderSize);
        if (filled == kGaveUp)
            return ReadEnd::kGivenUp;
        if (filled == kStreamEnded) {
            if (have != begin && !m_dead)
                why = "The session stream ended inside a frame header.";
            break;
        }
        const uint8_t type = input[begin];
        const uint32_t wire = Common::GetU32(input.data() + begin + 1);
        const uint32_t size = Common::GetU32(input.data() + begin + 5);
        bool sizeOk = false;
        switch (type) {
        case kFrameHello: sizeOk = size == kHelloSize; break;
        case kFrameOpen: sizeOk = size <= Session::kMaxOpenData; break;
        case kFrameData: sizeOk = size >= 1 && size <= kMaxData; break;
        case kFrameEnd:
        case kFrameClose: sizeOk = size == 0; break;
        case kFrameWindow: sizeOk = size == 4; break;
        default: break;
        }
        if (!sizeOk) {
            why = type > kFrameWindow ? "The peer sent a session frame of an unknown type."
                                      : "The peer sent a session frame of a wrong length.";
            break;
        }
        if (size > 0) {
            filled = fill(kHeaderSize + size);
            if (filled == kGaveUp)
                return ReadEnd::kGivenUp;
            if (filled == kStreamEnded) {
                if (!m_dead)
                    why = "The session stream ended inside a frame.";
                break;
            }
        }
        // A caller runs only what concerns its own channel: the calls that another channel's
        // frame makes (its receiver, the listener) go to a turn of the session's, as they
        // would have without the caller, so that nothing runs under what the caller holds.
        if (leading && HandForeignFrame(turn, type, wire, leading->ownWire))
            return ReadEnd::kGivenUp;
        const uint8_t* payload = input.data() + begin + kHeaderSize;
        begin += kHeaderSize + size;
        boost::shared_ptr<ChannelState> wake;
        Action action;
        bool processed = false;
        {
            std::lock_guard<std::mutex> g(lock);
            try {
                processed = ProcessLocked(type, wire, payload, size, why, wake, action);
            } catch (const std::bad_alloc&) {
                why = "No memory for the session's channels.";
            }
        }
        if (wake)
            wake->cv.notify_all();
        if (action.kind != Action::kNone && !Perform(*turn, action, payload, size, running))
            return ReadEnd::kReplaced;  // a newer turn reads on
        if (!processed)
            break;
    }
    // A caller tells no receiver of another channel its end: a turn of the session's does.
    if (leading && HandTheEnd(turn, why))
        return ReadEnd::kGivenUp;
    EndStream(why, running);
    return ReadEnd::kEnded;
}

bool SessionCore::HandTheEnd(std::unique_ptr<ReadTurn>& turn, const char* why)
{
    std::lock_guard<std::mutex> g(lock);
    if (turn.get() != m_turn || turn->replaced)
        return false;
    turn->endNow = true;
    turn->endWhy = why;
    if (PassReadingLocked(turn))
        return true;
    turn->endNow = false;
    return false;
}

bool SessionCore::PassReadingLocked(std::unique_ptr<ReadTurn>& turn)
{
    m_idle = std::move(turn);
    m_turn = nullptr;
    if (ResumeLocked())
        return true;
    turn = std::move(m_idle);
    m_turn = turn.get();
    return false;
}

bool SessionCore::GiveUpReading(std::unique_ptr<ReadTurn>& turn, Leading* leading)
{
    if (leading) {
        if (!leading->wait.IsSet() && (leading->deadline < 0 || Platform::MonotonicMs() < leading->deadline))
            return false;
    } else if (!m_leadWanted.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> g(lock);
    // The end of a dead or closed stream is read and told by whoever reads it now.
    if (turn.get() != m_turn || turn->replaced || m_closed || m_dead)
        return false;
    if (!leading) {
        // A caller's reply that is on its way is read by this turn, which wakes the caller
        // once; a caller that read for itself would sleep once more.
        PruneFollowersLocked();
        if (!m_followers.empty())
            return false;
        m_leadWanted = false;
    }
    GiveUpLocked(std::move(turn));
    return true;
}

void SessionCore::PruneFollowersLocked()
{
    m_followers.erase(std::remove_if(m_followers.begin(), m_followers.end(),
                                     [](Follower* f) { return f->wait.IsSet(); }),
                      m_followers.end());
}

void SessionCore::GiveUpLocked(std::unique_ptr<ReadTurn> turn)
{
    PruneFollowersLocked();
    if (!m_followers.empty()) {
        Follower* next = m_followers.front();
        m_followers.pop_front();
        m_turn = turn.get();
        next->baton = std::move(turn);
        std::lock_guard<std::mutex> w(next->wait.lock);
        next->handed = true;
        next->wait.cv.notify_all();
        return;
    }
    m_idle = std::move(turn);
    m_turn = nullptr;
    ++m_idleRound;
    // The watch has a turn go on with it when no caller has come for a tick.
    ReaderWatch::Instance().OnCall();
}

bool SessionCore::HandForeignFrame(std::unique_ptr<ReadTurn>& turn, uint8_t type, uint32_t wire, uint32_t ownWire)
{
    std::lock_guard<std::mutex> g(lock);
    bool foreign = false;
    if (type == kFrameOpen) {
        foreign = m_listener != nullptr;
    } else if ((type == kFrameData || type == kFrameEnd || type == kFrameClose) && wire != ownWire) {
        const auto& table = (wire & kReceiverOpened) ? m_mine : m_theirs;
        auto it = table.find(wire & ~kReceiverOpened);
        foreign = it != table.end() && it->second->receiving && !it->second->localClosed && !it->second->stopped;
    }
    // Without a thread the caller reads on, as a reader would.
    return foreign && turn.get() == m_turn && !turn->replaced && !m_closed && !m_dead && PassReadingLocked(turn);
}

bool SessionCore::ResumeLocked()
{
    std::unique_ptr<ReadTurn> turn = std::move(m_idle);
    turn->adopt = true;
    ReadTurn* const taking = turn.get();
    m_turn = taking;
    try {
        // Not under the calling thread's identity: the turn reads as the session's maker.
        StartTurn(turn, true);
        return true;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::bad_alloc&) {
    }
    m_idle = std::move(turn);
    m_turn = nullptr;
    return false;
}

bool SessionCore::Await(ReadingEvent::State& wait, int64_t deadline, uint32_t ownWire)
{
    boost::shared_ptr<void> running;
    bool captured = false;
    auto timeLeft = [&] { return deadline < 0 || Platform::MonotonicMs() < deadline; };
    for (;;) {
        std::unique_ptr<ReadTurn> baton;
        Follower me(wait);
        {
            std::unique_lock<std::mutex> l(lock);
            if (wait.TryConsume())
                return true;
            if (!timeLeft())
                return false;
            // A thread whose wait for the stream could not be woken (no eventfd) would miss a
            // cancel: it waits as on any event.
            if (m_readerEnded || m_closed || !m_canRead || !t_readingWake.Valid())
                break;
            if (m_idle && !m_turn) {
                baton = std::move(m_idle);
                m_turn = baton.get();
            } else {
                m_leadWanted = true;
                m_followers.push_back(&me);
            }
        }
        if (!baton) {
            wait.WaitSet(deadline, &me.handed);
            std::lock_guard<std::mutex> g(lock);
            m_followers.erase(std::remove(m_followers.begin(), m_followers.end(), &me), m_followers.end());
            baton = std::move(me.baton);
            if (!baton)
                continue;  // set, or out of time: told at the top
        }
        if (!captured) {
            if (Common::ThreadIdentityHook* hook = Common::GetThreadIdentityHook())
                running = hook->Capture();
            captured = true;
        }
        Leading leading{wait, deadline, running, ownWire};
        Lead(std::move(baton), leading);
    }
    // Nobody reads for callers any more (or never did): a plain wait for the event.
    return wait.WaitSet(deadline);
}

ReadEnd SessionCore::Lead(std::unique_ptr<ReadTurn> turn, Leading& leading)
{
    {
        std::lock_guard<std::mutex> w(leading.wait.lock);
        leading.wait.readingWake = &t_readingWake;
        leading.wait.readingThread = std::this_thread::get_id();
    }
    const ReadEnd end = ReadLoop(turn, &leading);
    std::lock_guard<std::mutex> w(leading.wait.lock);
    leading.wait.readingWake = nullptr;
    return end;
}

bool SessionCore::Perform(ReadTurn& turn, const Action& action, const uint8_t* payload, uint32_t size,
                          const boost::shared_ptr<void>& running)
{
    {
        // A closer that found the reader outside a call waits for it to end: no call may
        // start after the close, or it could wait for what the closer holds. The end of a
        // receiving channel is told still, by the reader's end.
        std::lock_guard<std::mutex> g(lock);
        if (m_closed) {
            if (action.kind == Action::kPump)
                action.state->busy = false;
            else if (action.kind == Action::kOpened)
                action.state->localEnded = action.state->localClosed = true;  // forgotten at the end
            return !turn.replaced;
        }
        turn.calling = true;
    }
    {
        CallOut call(*this, &turn);
        try {
            if (action.kind == Action::kPump) {
                Pump(action.state, action.withPayload ? payload : nullptr, action.withPayload ? size : 0, &running);
            } else if (action.kind == Action::kRefused) {
                WriteFrame(kFrameClose, action.state->Wire(), nullptr, 0);
            } else {
                std::unique_ptr<StreamSocket> channel(new ChannelSocket(shared_from_this(), action.state));
                boost::shared_ptr<Session> session = m_facade.lock();
                if (session && action.listener) {
                    // The listener hears of channels under the session maker's identity, also
                    // where a caller reads for itself.
                    Common::ThreadIdentityHook* const hook =
                        running != turn.identity ? Common::GetThreadIdentityHook() : nullptr;
                    if (hook)
                        hook->Adopt(turn.identity);
                    struct Back {
                        Common::ThreadIdentityHook* hook;
                        const boost::shared_ptr<void>& running;
                        ~Back()
                        {
                            if (hook)
                                RestoreIdentity(*hook, running);
                        }
                    } back{hook, running};
                    action.listener->OnChannel(session, std::move(channel), payload, size);
                }
            }
        } catch (const Common::Error& error) {
            Common::Trace::LogError(Common::Trace::kWarning, error);
        } catch (const std::exception& x) {
            Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
        }
        // A task may leave another one (a pump of its own, as the stream ends under it).
        while (call.after)
            if (!RunAfter(turn, call, running))
                return false;
    }
    std::lock_guard<std::mutex> g(lock);
    return !turn.replaced;
}

bool SessionCore::RunAfter(ReadTurn& turn, CallOut& call, const boost::shared_ptr<void>& running)
{
    boost::function<bool()> task;
    task.swap(call.after);
    const boost::shared_ptr<void> identity = std::move(call.afterIdentity);
    {
        // A call out of its own for the watch: the task has a whole tick before the reading
        // passes on.
        std::lock_guard<std::mutex> g(lock);
        ++calls;
    }
    Common::ThreadIdentityHook* const hook = identity != running ? Common::GetThreadIdentityHook() : nullptr;
    bool goOn = true;
    try {
        if (hook)
            hook->Adopt(identity);
        goOn = task();
    } catch (const Common::Error& error) {
        Common::Trace::LogError(Common::Trace::kWarning, error);
    } catch (const std::exception& x) {
        Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
    }
    if (hook)
        RestoreIdentity(*hook, running);
    // What the task holds goes before the reading goes on.
    task.clear();
    if (goOn)
        return true;
    HandOff(&turn);
    {
        std::lock_guard<std::mutex> g(lock);
        if (turn.replaced)
            return false;
    }
    EndStream("No thread could go on reading the session.", running);
    return false;
}

void SessionCore::EndStream(const char* why, const boost::shared_ptr<void>& running)
{
    if (why) {
        Common::Trace::LogError(Common::Trace::kWarning,
                                MakeError(0x5200201, ErrorCode::kGeneral, why));
    }
    ReaderWatch::Instance().Remove(id);
    m_dead = true;
    // Let the peer see the end too; a peer that broke the framing gets nothing more.
    m_stream->Interrupt();
    ShutdownStream();
    std::vector<boost::shared_ptr<ChannelState>> told;
    std::vector<boost::shared_ptr<Session::OnEmptyCallback>> ended;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto* table : {&m_mine, &m_theirs}) {
            std::vector<boost::shared_ptr<ChannelState>> gone;
            for (auto& kv : *table) {
                ChannelState& s = *kv.second;
                s.peerEnded = s.peerClosed = true;
                PeerClosedLocked(s);
                s.cv.notify_all();
                if (s.localClosed)
                    gone.push_back(kv.second);
                Action action;
                PumpEndLocked(kv.second, action);
                if (action.kind == Action::kPump)
                    told.push_back(kv.second);
            }
            for (auto& s : gone)
                RemoveLocked(s);
        }
        {
            // Busy already, and passed on here: no pool thread could be had for them.
            std::lock_guard<std::mutex> w(m_waitingLock);
            told.insert(told.end(), m_waiting.begin(), m_waiting.end());
            m_waiting.clear();
        }
        m_turn = nullptr;
        m_readerEnded = true;
        m_ended = true;
        m_endedCv.notify_all();
        if (!m_closed && !m_endTold) {
            m_endTold = true;
            for (auto& w : m_callbacks)
                if (boost::shared_ptr<Session::OnEmptyCallback> c = w.lock())
                    ended.push_back(c);
        }
    }
    // After the end is announced: a closer that waits for it may hold what a receiver's
    // end wants.
    if (!told.empty()) {
        // The pumps compare the channels' identities with `running`: the thread is made to
        // run under it first, since whoever lets go of a turn that never ran may run under
        // another.
        Common::ThreadIdentityHook* const hook = Common::GetThreadIdentityHook();
        boost::shared_ptr<void> actual;
        bool switched = false;
        if (hook) {
            actual = hook->Capture();
            try {
                hook->Adopt(running);
                switched = true;
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kWarning, e);
            }
        }
        const boost::shared_ptr<void>& current = hook && !switched ? actual : running;
        for (const boost::shared_ptr<ChannelState>& s : told)
            Pump(s, nullptr, 0, &current);
        if (switched)
            RestoreIdentity(*hook, actual);
    }
    for (const boost::shared_ptr<Session::OnEmptyCallback>& c : ended) {
        try {
            c->OnStreamEnded();
        } catch (const Common::Error& error) {
            Common::Trace::LogError(Common::Trace::kWarning, error);
        } catch (const std::exception& x) {
            Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
        }
    }
}

void SessionCore::Pump(const boost::shared_ptr<ChannelState>& state, const uint8_t* extra, size_t extraSize,
                       const boost::shared_ptr<void>* running)
{
    ChannelState& s = *state;
    boost::shared_ptr<ChannelReceiver> receiver;
    boost::shared_ptr<void> identity;
    {
        std::lock_guard<std::mutex> g(lock);
        receiver = s.receiver.lock();
        identity = s.identity;
    }
    // Switched only where the two may differ: mostly both are the process's.
    Common::ThreadIdentityHook* const hook =
        running && identity != *running ? Common::GetThreadIdentityHook() : nullptr;
    // What the receiver leaves to run where it was read (RunWhereRead) runs under the
    // channel's identity; only a pump of the reader's own call out may leave anything.
    struct Delivering {
        Delivering(CallOut* c, const boost::shared_ptr<void>* identity) : call(c)
        {
            if (call)
                call->delivering = identity;
        }
        ~Delivering()
        {
            if (call)
                call->delivering = nullptr;
        }
        CallOut* const call;
    };
    CallOut* const current = CallOut::Current();
    const Delivering delivering(current && &current->core == this && current->turn ? current : nullptr, &identity);
    for (;;) {
        boost::shared_ptr<ChannelBuffer> held;  // what `data` lies in, while it is passed on
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool end = false;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!receiver || s.stopped || s.interrupted || s.localClosed) {
                // Nothing more goes to the receiver. What waits stays in the channel, and what
                // comes later too, holding the peer's window as for a reader that reads no
                // more; nothing reads it any more, so the bytes at hand need no keeping.
                s.busy = false;
                s.cv.notify_all();
                return;
            }
            if (extra) {
                // It was the channel's next byte when this pump began: whatever waits in the
                // channel now came after it (the stream may have passed to a newer turn).
                data = extra;
                size = extraSize;
                extra = nullptr;
            } else if (!s.rx.empty()) {
                RxChunk& c = s.rx.front();
                held = c.buffer;
                data = c.buffer->Data() + c.begin;
                size = c.end - c.begin;
                s.rxBytes -= size;
                s.rx.pop_front();
            } else if (s.peerEnded && !s.endTold) {
                s.endTold = true;
                end = true;
            } else {
                s.busy = false;
                return;
            }
        }
        bool more = true;
        try {
            // A receiver whose identity cannot be taken over takes nothing (it throws).
            if (hook)
                hook->Adopt(identity);
            if (end)
                receiver->OnEnd();
            else
                more = receiver->OnData(data, size);
        } catch (const Common::Error& error) {
            // A receiver reports its own failures; one that throws takes nothing more.
            Common::Trace::LogError(Common::Trace::kWarning, error);
            more = false;
        } catch (const std::exception& x) {
            Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
            more = false;
        }
        if (hook)
            RestoreIdentity(*hook, *running);
        held.reset();
        if (end) {
            if (!more) {
                std::lock_guard<std::mutex> g(lock);
                s.stopped = true;
            }
            continue;
        }
        // Taken: the window goes back as for a reader.
        uint32_t give = 0;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!more)
                s.stopped = true;
            s.rxUnacked += static_cast<uint32_t>(size);
            give = WindowToGiveLocked(s);
        }
        if (give) {
            uint8_t body[4];
            Common::SetU32(body, give);
            WriteFrame(kFrameWindow, s.Wire(), body, sizeof body);
        }
    }
}

void SessionCore::PumpElsewhereLocked(const boost::shared_ptr<ChannelState>& s, bool switching)
{
    // Released with the thread's function, on whichever thread lets it go last, this one
    // (under `lock`) too: a thread that never ran leaves the channel waiting.
    struct Elsewhere {
        Elsewhere(const boost::shared_ptr<SessionCore>& c, const boost::shared_ptr<ChannelState>& st) : core(c), state(st) {}
        ~Elsewhere()
        {
            if (state)
                core->Wait(state);
        }
        boost::shared_ptr<SessionCore> core;
        boost::shared_ptr<ChannelState> state;
        bool switching = false;
    };
    boost::shared_ptr<Elsewhere> start;
    try {
        start = boost::make_shared<Elsewhere>(shared_from_this(), s);
        start->switching = switching;
        boost::function<void()> body = [start] {
            boost::shared_ptr<ChannelState> state;
            state.swap(start->state);
            // On the watch's thread's identity (the process's) when `switching`, else already
            // on the channel's.
            static const boost::shared_ptr<void> process;
            start->core->Pump(state, nullptr, 0, start->switching ? &process : nullptr);
        };
        Common::ThreadAccessor::CreateReusedPoolThread(body);
        return;
    } catch (const Common::Error& e) {
        // Once: the watch tries again every tick while no thread can be had.
        if (!switching)
            Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::bad_alloc&) {
    }
    if (start)
        start->state.reset();
    Wait(s);
}

void SessionCore::Wait(const boost::shared_ptr<ChannelState>& s)
{
    try {
        {
            std::lock_guard<std::mutex> w(m_waitingLock);
            m_waiting.push_back(s);
        }
        // Looked at again also after the stream has ended, which took the session off.
        ReaderWatch::Instance().Add(shared_from_this());
        ReaderWatch::Instance().OnCall();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::bad_alloc&) {
    }
}

void SessionCore::DispatcherMain()
{
    m_dispatcherThreadId = Platform::CurrentThreadId();
    for (;;) {
        std::vector<boost::shared_ptr<Session::OnEmptyCallback>> callbacks;
        {
            std::unique_lock<std::mutex> l(lock);
            m_dispatching = false;
            m_dispatchCv.wait(l, [&] { return m_closed || !m_events.empty(); });
            if (m_closed)
                return;
            m_events.pop_front();
            // Still empty? A channel may have been opened since.
            if (m_live != 0)
                continue;
            for (auto& w : m_callbacks)
                if (boost::shared_ptr<Session::OnEmptyCallback> c = w.lock())
                    callbacks.push_back(c);
            m_dispatching = true;
        }
        try {
            for (auto& c : callbacks)
                c->OnEmpty();
        } catch (const Common::Error& error) {
            Common::Trace::LogError(Common::Trace::kWarning, error);
        } catch (const std::exception& x) {
            Common::Trace::LogMessageA(Common::Trace::kError, 3, ErrorCode::kGeneral, x.what());
        }
    }
}

void SessionCore::AbandonChannel(const ChannelState& s, uint32_t waitedMs)
{
    Common::Error e = Common::MakeTextError(
        kSiteChannelStalled, ErrorCode::kGeneral,
        u"A channel's write got no window from " + PeerText() + u" for " +
            Common::WidenAscii(std::to_string(waitedMs)) + u" ms; the channel is closed.");
    e.SetParameter("channel", static_cast<int64_t>(s.Wire()));
    e.SetParameter("timeoutMs", static_cast<int64_t>(waitedMs));
    Common::Trace::LogError(Common::Trace::kWarning, e);
    WriteFrame(kFrameClose, s.Wire(), nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// Channels

ChannelSocket::~ChannelSocket()
{
    bool send = false;
    {
        std::lock_guard<std::mutex> g(m_core->lock);
        ChannelState& s = *m_state;
        s.localClosed = true;
        // Always answered with a close of our own, so that the peer can forget the channel,
        // unless it has had it already.
        send = !m_core->Dead() && !s.abandoned;
        s.localEnded = true;
        s.rx.clear();
        s.rxBytes = 0;
        if (s.peerClosed)
            m_core->RemoveLocked(m_state);
    }
    if (send)
        m_core->WriteFrame(kFrameClose, m_state->Wire(), nullptr, 0);
}

bool ChannelSocket::WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3)
{
    // What the writer waits for next (a reply) it may read for itself (ReadingEvent).
    if (m_core->CallersRead() && !CallingTurnOf(*m_core)) {
        t_lastWritten = m_core;
        t_lastWire = m_state->mine ? (m_state->number | kReceiverOpened) : m_state->number;
    }
    std::lock_guard<std::mutex> g(m_writeLock);
    // The pieces go out as one stream of data frames, each as long as the window and the
    // frame bound allow, so that a small message is one frame however many pieces it has;
    // the frames of a large one go out in one write of the stream, so that the reader at
    // the other end mostly wakes once for them. No byte is copied.
    struct Piece {
        const uint8_t* data;
        size_t size;
    } pieces[3];
    size_t count = 0;
    for (const auto& piece : {Piece{static_cast<const uint8_t*>(p1), n1}, Piece{static_cast<const uint8_t*>(p2), n2},
                              Piece{static_cast<const uint8_t*>(p3), n3}})
        if (piece.data && piece.size > 0)
            pieces[count++] = piece;
    size_t left = 0;
    for (size_t i = 0; i < count; ++i)
        left += pieces[i].size;
    ChannelState& s = *m_state;
    size_t at = 0;  // the current piece
    while (left > 0) {
        size_t batch;
        {
            std::unique_lock<std::mutex> l(m_core->lock);
            auto stop = [&] { return m_core->Dead() || s.peerClosed || s.interrupted || s.localEnded; };
            if (s.txCredit == 0 && !stop()) {
                // The window comes back through the session's reader: a reader that writes
                // here, inside a call it runs, lets another thread read its stream first.
                if (CallOut* call = CallOut::Current()) {
                    l.unlock();
                    call->BeforeWait();
                    l.lock();
                }
            }
            auto ready = [&] { return s.txCredit > 0 || stop(); };
            if (!ready())
                m_core->ReadSoonLocked();  // the window comes through the reading
            const uint32_t deadline = m_core->StallTimeoutMs();
            if (deadline == 0) {
                s.cv.wait(l, ready);
            } else if (!s.cv.wait_for(l, std::chrono::milliseconds(deadline), ready)) {
                // A peer that gives no window holds this thread no longer than the deadline.
                const bool abandon = !s.abandoned;
                s.abandoned = s.localEnded = s.interrupted = true;
                s.cv.notify_all();
                l.unlock();
                if (abandon)
                    m_core->AbandonChannel(s, deadline);
                return false;
            }
            if (stop())
                return false;
            batch = static_cast<size_t>(std::min<uint64_t>({left, kBatchFrames * kMaxData, s.txCredit}));
            s.txCredit -= batch;
        }
        // Each frame: its header, then the slices of the pieces it takes (at most three).
        uint8_t headers[kBatchFrames][kHeaderSize];
        Platform::IoPiece out[kBatchFrames * 4];
        size_t used = 0;
        for (size_t rest = batch, frame = 0; rest > 0; ++frame) {
            const size_t size = std::min<size_t>(rest, kMaxData);
            WriteHeader(headers[frame], kFrameData, s.Wire(), size);
            out[used++] = Platform::IoPiece{headers[frame], kHeaderSize};
            for (size_t need = size; need > 0;) {
                const size_t take = std::min(need, pieces[at].size);
                out[used++] = Platform::IoPiece{pieces[at].data, take};
                pieces[at].data += take;
                pieces[at].size -= take;
                need -= take;
                if (pieces[at].size == 0)
                    ++at;
            }
            rest -= size;
        }
        if (!m_core->WritePieces(out, used))
            return false;
        left -= batch;
    }
    return true;
}

bool ChannelSocket::SetReceiver(const boost::weak_ptr<ChannelReceiver>& receiver)
{
    std::lock_guard<std::mutex> g(m_core->lock);
    ChannelState& s = *m_state;
    if (s.receiving)
        return false;
    s.receiving = true;
    s.receiver = receiver;
    if (Common::ThreadIdentityHook* hook = Common::GetThreadIdentityHook())
        s.identity = hook->Capture();
    // What came before goes on elsewhere: the caller may hold what the receiver wants.
    if ((!s.rx.empty() || s.peerEnded) && !s.localClosed) {
        s.busy = true;
        m_core->PumpElsewhereLocked(m_state);
    }
    s.cv.notify_all();
    return true;
}

size_t ChannelSocket::ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial)
{
    uint8_t* areas[2] = {static_cast<uint8_t*>(a1), static_cast<uint8_t*>(a2)};
    size_t left[2] = {a1 ? n1 : 0, a2 ? n2 : 0};
    int area = 0;
    size_t total = 0;
    ChannelState& s = *m_state;
    bool handedOn = false;
    std::unique_lock<std::mutex> l(m_core->lock);
    if (s.receiving)
        return 0;  // the bytes go to the receiver
    for (;;) {
        while (area < 2 && left[area] == 0)
            ++area;
        while (area < 2 && !s.rx.empty()) {
            RxChunk& c = s.rx.front();
            size_t take = std::min(left[area], c.end - c.begin);
            std::copy(c.buffer->Data() + c.begin, c.buffer->Data() + c.begin + take, areas[area]);
            areas[area] += take;
            left[area] -= take;
            c.begin += take;
            s.rxBytes -= take;
            s.rxUnacked += static_cast<uint32_t>(take);
            total += take;
            if (c.begin == c.end)
                s.rx.pop_front();
            while (area < 2 && left[area] == 0)
                ++area;
        }
        // Give the window back, also while this read still waits, so that the peer never
        // waits for a reader that has room.
        if (const uint32_t give = m_core->WindowToGiveLocked(s)) {
            uint8_t body[4];
            Common::SetU32(body, give);
            l.unlock();
            m_core->WriteFrame(kFrameWindow, s.Wire(), body, sizeof body);
            l.lock();
            continue;
        }
        if (area == 2 || (partial && total > 0))
            break;
        if (s.peerEnded || s.interrupted || m_core->Dead())
            break;
        if (!handedOn) {
            // A session's reader that waits here, inside a call it runs, lets another
            // thread read its stream first: what it waits for may come through it.
            handedOn = true;
            if (CallOut* call = CallOut::Current()) {
                l.unlock();
                call->BeforeWait();
                l.lock();
                continue;
            }
        }
        m_core->ReadSoonLocked();
        const size_t rest = (area == 0 ? left[0] + left[1] : left[1]);
        const size_t quarter = std::max<size_t>(1, m_core->ReceiveWindow() / 4);
        s.readerWants = partial ? 1 : std::max<size_t>(1, std::min(rest, quarter));
        ++s.readersWaiting;
        s.cv.wait(l);
        --s.readersWaiting;
        s.readerWants = 1;
    }
    return total;
}

void ChannelSocket::Interrupt()
{
    std::lock_guard<std::mutex> g(m_core->lock);
    m_state->interrupted = true;
    m_state->cv.notify_all();
}

bool ChannelSocket::ShutdownSend()
{
    std::lock_guard<std::mutex> w(m_writeLock);
    {
        std::lock_guard<std::mutex> g(m_core->lock);
        if (m_state->localEnded)
            return true;
        if (m_state->peerClosed || m_core->Dead())
            return false;
        m_state->localEnded = true;
        m_state->cv.notify_all();
    }
    return m_core->WriteFrame(kFrameEnd, m_state->Wire(), nullptr, 0);
}

}  // namespace

ReadingEvent::ReadingEvent() : m_state(new State) {}

ReadingEvent::~ReadingEvent() = default;

void ReadingEvent::Set()
{
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->set = true;
    m_state->cv.notify_all();
    // Under the lock: the waiter lets go of its wake under it too. A set on the reading
    // thread itself (its own reply) needs no wake.
    if (m_state->readingWake && m_state->readingThread != std::this_thread::get_id())
        m_state->readingWake->Set();
}

bool ReadingEvent::Wait(uint32_t milliseconds)
{
    const int64_t deadline = milliseconds == Common::kInfinite ? -1 : Platform::MonotonicMs() + milliseconds;
    boost::shared_ptr<SessionCore> core = t_lastWritten.lock();
    const uint32_t ownWire = t_lastWire;
    t_lastWritten.reset();
    if (m_state->TryConsume())
        return true;
    // A reader of a session that waits here lets another thread read that session first.
    Common::NoticeBlockingWait();
    return core ? core->Await(*m_state, deadline, ownWire) : m_state->WaitSet(deadline);
}

boost::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> stream,
                                         const boost::shared_ptr<ChannelListener>& listener, uint32_t,
                                         const boost::shared_ptr<ChannelBufferAllocator>& allocator,
                                         const SessionParameters* parameters)
{
    if (!stream)
        ThrowError(0x5200301, ErrorCode::kGeneral, "A session needs a stream.");
    SessionParameters p = parameters ? *parameters : SessionParameters();
    p.receiveWindow = std::min(std::max(p.receiveWindow, kMinWindow), kMaxWindow);
    // Frames are small and interleaved: send each at once.
    stream->SetNoDelay(true);
    auto core = boost::make_shared<SessionCore>(std::move(stream), listener,
                                                allocator ? allocator : CreateDefaultBufferAllocator(), p);
    boost::shared_ptr<Session> session = boost::make_shared<SessionImpl>(core);
    core->Start(session);
    return session;
}

}  // namespace Network
