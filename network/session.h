#pragma once
// Multiplexed sessions: many channels, each a byte stream of its own, over one stream
// socket. Either end may open channels; the other end's channel listener receives them.
// The frames on the stream are described in docs/formats.md ("Session frames").
//
// Threads: one reader reads the stream and runs the session's calls out (the listener, a
// refusal) itself. When such a call blocks in a wait of the foundation or a channel, or runs
// for more than a short tick, the reading passes to a new thread first, so that the
// session's other channels never wait for one call. A call that waits for the peer to read
// the stream passes it on only while no other replaced call waits so: a peer that reads
// nothing holds the session's reading, not a thread for each frame it sends.
//
// A thread that waits on a ReadingEvent for what the session will bring it reads the stream
// itself while no other thread does (a caller that reads its own reply); the session's
// reader gives the reading up to such callers and takes it up again when none has for a
// short tick, or when a thread waits for the stream in another way.
//
// Writes: one thread writes the stream at a time. The frames that a reader's call writes
// meanwhile, and small frames of control from any thread, wait in a bounded queue of the
// session that the writing thread writes before it lets the stream go; other writes wait
// for the stream. With a stall deadline (SessionParameters), no write waits for a peer that
// reads nothing longer than that.
#include "network/channel_buffer.h"
#include "network/stream_socket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Network {

class Session;

// Told of every channel that the peer opens.
class ChannelListener {
public:
    virtual ~ChannelListener() = default;
    // Called on the session's reader, in the order the peer opened the channels, before
    // anything of the channel can be read; the channel passes to the listener. `data` and
    // `size` are what the peer gave when it opened the channel (valid for the call).
    // A listener that waits or takes long does not hold the session up: its reading goes on
    // on another thread, where the next channel may then be reported while this call still
    // runs.
    virtual void OnChannel(const boost::shared_ptr<Session>& session, std::unique_ptr<StreamSocket> channel,
                           const uint8_t* data, size_t size) = 0;
};

// Takes a channel's bytes where the session reads them, in place of reads of the channel:
// a packet of the channel is then handled on the thread that read it from the stream.
class ChannelReceiver {
public:
    virtual ~ChannelReceiver() = default;
    // The channel's next bytes, in order, valid for the call; one call at a time. The bytes
    // count as read: the window they took is given back. False: the receiver takes nothing
    // more, and what comes later stays in the channel, within its window, as for a reader
    // that reads no more.
    virtual bool OnData(const uint8_t* data, size_t size) = 0;
    // The peer ended or closed the channel, or the session ended: no byte follows. Once,
    // after the last OnData, and not after an OnData that answered false.
    virtual void OnEnd() = 0;
};

// A session's channel whose bytes can go to a receiver (the session's channels are one).
class ReceivingChannel {
public:
    // From now on the channel's bytes go to `receiver`, which the channel holds weakly (a
    // receiver that is gone takes nothing). They come on the session's reader as they arrive;
    // what came before, and an end that came before, on a pool thread (one is tried again
    // while none can be had; on the thread that ends the stream when it ends first), never
    // on the calling thread. Each call of the receiver runs under the caller's identity, as a reader thread
    // of the channel's own would. Reads of the channel end at once afterwards. False when the
    // channel has a receiver already.
    virtual bool SetReceiver(const boost::weak_ptr<ChannelReceiver>& receiver) = 0;

protected:
    ~ReceivingChannel() = default;
};

// Bounds of a session; both ends may choose their own.
struct SessionParameters {
    // The most channels that the peer may have open at once; more are refused. A channel
    // the peer has closed no longer counts, though this end may still hold it.
    uint32_t maxPeerChannels = 256;
    // The bytes that each channel buffers for its reader before the peer must wait
    // (4 KiB to 16 MiB).
    uint32_t receiveWindow = 256 * 1024;
    // How long a write may wait for a peer that reads nothing: a channel's write that gets no
    // window for this long closes the channel and fails, and a session whose stream takes
    // nothing for this long is closed; both are logged. 0 waits without limit.
    uint32_t stallTimeoutMs = 0;
    // Who the peer is, for those log lines (may be empty).
    std::u16string peer;
    // A thread that waits on a ReadingEvent after it wrote to one of the session's channels
    // may read the session meanwhile (false: only the session's own reader reads it, as
    // for a server's sessions, whose writers are the workers that answer).
    bool callersRead = true;
};

class Session {
public:
    // Told when the session's last channel has closed: the channel count fell to zero.
    class OnEmptyCallback {
    public:
        virtual ~OnEmptyCallback() = default;
        // Called on a thread of the session's own, made for these reports with the first.
        // None comes once the session's stream has ended.
        virtual void OnEmpty() = 0;
        // The session's stream has ended (the peer went, or the stream broke) before the
        // session was closed: once, on the thread that saw the end, which may be any.
        virtual void OnStreamEnded() {}
    };

    virtual ~Session() = default;

    // Unique in the process, never 0.
    virtual uint64_t Id() const = 0;
    // Opens a channel to the peer, giving it `data` (at most kMaxOpenData bytes). Null when
    // the session has closed. `flags` are reserved and change nothing. A peer that refuses
    // the channel closes it: reads then end and writes fail.
    virtual std::unique_ptr<StreamSocket> OpenChannel(const void* data, size_t size, uint32_t flags) = 0;
    // The session holds the callback weakly: a callback that is gone is not called. One
    // running when it is removed may still finish after the removal.
    virtual void RegisterOnEmptyCallback(const boost::shared_ptr<OnEmptyCallback>& callback) = 0;
    virtual void UnregisterOnEmptyCallback(const OnEmptyCallback* callback) = 0;
    // Ends the session: the stream is shut down, channels see the end of their stream and
    // their writes fail, and no callback starts any more. Dropping the last holder of the
    // session closes it too.
    virtual void Close() = 0;

    // True until the stream ended, broke, or the session was closed.
    virtual bool IsOpen() const = 0;
    // Waits at most `milliseconds` for the stream to end; true when it has.
    virtual bool WaitClosed(uint32_t milliseconds) = 0;
    // The channels that exist now (open at either end).
    virtual size_t ChannelCount() const = 0;

    static constexpr size_t kMaxOpenData = 4096;
};

// Runs `task` on the calling thread once the call out of a session that the thread is in (a
// receiver's OnData or OnEnd on the session's reader) has returned, before the thread reads
// the session's stream again: work that a packet's handler starts and that is best done
// where the packet was read, with no wake-up of another thread. It runs as a call out of its
// own, under the identity the call out it came from ran under: once it waits, or runs past the
// reader watch's tick, the reading passes to another thread, and the session's other channels
// (this one's too) go on meanwhile. The task answers false when its thread must read no more
// (its identity is not the one it had); the reading then passes on, or the session ends.
// False when the calling thread is no session's reader inside a call out, or has a task of
// this call out already: the caller runs the task elsewhere, and nothing is kept of it.
bool RunWhereRead(const boost::function<bool()>& task);

// An auto-reset event for a thread that waits for what a session will deliver to it (the
// reply to a request it wrote on one of the session's channels). While it waits, the thread
// reads the session it last wrote a channel's data to itself, when no other thread reads it
// and the session's stream can wait so, and passes the reading on when its wait is over: a
// lone caller's reply then needs no second thread to wake it. The waiting thread runs only
// what concerns its own channel (its receiver, under the identity of whoever set it): a frame
// that calls out for another channel, or a channel the peer opens, passes the reading to a
// thread of the session's, which handles it as it always has. A thread that has written no
// channel waits as on any event.
//
// The waiting thread must hold nothing that its channel's receiver may want: it runs it
// while it waits.
class ReadingEvent {
public:
    ReadingEvent();
    ~ReadingEvent();
    ReadingEvent(const ReadingEvent&) = delete;
    ReadingEvent& operator=(const ReadingEvent&) = delete;

    // Sets the event, from any thread: the waiter, wherever it waits, goes on.
    void Set();
    // Waits until the event is set and resets it; false when `milliseconds` passed first
    // (Common::kInfinite: no limit).
    bool Wait(uint32_t milliseconds = 0xFFFFFFFFu);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Takes over `stream` and starts the session's reader. `listener` may be null: the peer's
// channels are then refused. `flags` are reserved (0). A null allocator means the default.
// Throws 0x30002 for a null stream, Common::Error when the reader cannot be started.
boost::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> stream,
                                         const boost::shared_ptr<ChannelListener>& listener, uint32_t flags,
                                         const boost::shared_ptr<ChannelBufferAllocator>& allocator,
                                         const SessionParameters* parameters = nullptr);

}  // namespace Network
