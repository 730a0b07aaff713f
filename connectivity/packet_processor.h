#pragma once
// The packet processor of one connection: it owns the socket and writes and reads framed
// packets. On a session's channel the session hands it the channel's bytes and it delivers
// each packet on the thread that read it from the session's stream, with no thread of its
// own; on any other stream it runs the connection's reader thread. The process-wide
// releaser drops the processors that have a reader thread on a thread of its own, so that a
// connection that is destroyed on its own reader thread never waits for that thread.
//
// Unfinished bodies (connectivity/body_budget.h) are charged to the connection's budget as
// their buffer grows, on both paths; a body the budget has no room for closes the
// connection as a body above the limit does, and a body that stops arriving, or brings less
// than the minimum in a stall window, closes it too (connectivity/body_stall_watch.h). Both
// are logged with the peer.
#include "common/error.h"
#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "connectivity/body_budget.h"
#include "connectivity/body_stall_watch.h"
#include "connectivity/connection.h"
#include "connectivity/packet.h"
#include "connectivity/packet_assembly.h"
#include "network/session.h"
#include "network/stream_socket.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Connectivity {

class PacketProcessor {
public:
    // What the reader thread shares with the processor: it keeps its own reference, so that
    // socket, handler reference and flag stay valid while it runs, even when the processor
    // itself is gone.
    class ThreadSafeMembers : public Network::ChannelReceiver,
                              public BodyStallWatch::Holder,
                              public boost::enable_shared_from_this<ThreadSafeMembers> {
    public:
        explicit ThreadSafeMembers(std::unique_ptr<Network::StreamSocket> s);

        void SetHandler(const boost::weak_ptr<PacketHandler>& h);
        boost::shared_ptr<PacketHandler> LockHandler();

        // 0 to 1 once; true for the caller that made the change.
        bool MarkClosed();
        bool IsClosed() const { return closed.load() != 0; }

        // Shuts the sending side down and makes a blocked read return.
        void CloseTransport();
        // The closing of a failed, short or refused read: OnClosed for the first closer only.
        void OnReadClosed();

        bool Write(uint8_t type, const uint64_t* field, const Packet& body);
        // `spare` bytes more than the body are kept in the buffer behind it.
        bool ReadPacket(uint8_t* header, BodyBuffer& buffer, uint64_t& length, size_t spare = 0);
        bool PacketHeaderCheck(const uint8_t* header);

        // The error the reader thread ended with, kept for the owner.
        void KeepReaderError(const Common::Error& error);
        Common::Error ReaderError();

        // One received packet to the handler; what it throws goes to Fail.
        void Deliver(const uint8_t* header, uint8_t* body, uint64_t length);
        // The reading failed with `failure`: kept, reported to OnError once, then closed.
        void Fail(const Common::Error& failure);

        // Network::ChannelReceiver: the channel's bytes, put together into packets by
        // `assembly` (set before the processor becomes the receiver), and its end.
        bool OnData(const uint8_t* data, size_t size) override;
        void OnEnd() override;
        std::unique_ptr<PacketAssembly> assembly;
        // Sets `assembly` (null: the bytes are read by a reader thread after all).
        void SetAssembly(std::unique_ptr<PacketAssembly> made);

        // BodyStallWatch::Holder: the body the reader thread reads, or the one the assembly
        // puts together; a stalled one is let go of and the connection closed.
        bool UnfinishedBody(BodyStallWatch::Progress& progress) override;
        void OnBodyStalled(const BodyStallWatch::Progress& since, uint64_t minimumBytes, uint32_t deadlineMs) override;

        // The budget of the connection's unfinished bodies (its own until one is set), and
        // who the peer is, for the log.
        void SetBodyBudget(const boost::shared_ptr<BodyBudget>& budget, const ConnectionInfo& peer);
        boost::shared_ptr<BodyBudget> BodyBudgetOf();

        boost::shared_ptr<Network::StreamSocket> socket;
        std::atomic<uint32_t> closed{0};
        Common::CriticalSection writeLock;
        Common::CriticalSection readLock;
        const uint64_t maxBodySize;

    private:
        // Reads a body into `buffer` as ReadPacket does, charging its growth to the budget;
        // false when the stream ended or the budget refused the body (logged).
        bool ReadBody(BodyBuffer& buffer, size_t length, size_t spare);
        // Takes the channel's bytes into the assembly and notes the progress of its body.
        size_t TakeIntoAssembly(const uint8_t* data, size_t size, PacketAssembly::State& state, bool& unfinished);
        // The first body that does not arrive whole puts the connection under the watch.
        void WatchBodies();
        // Under m_bodyLock: where the unfinished body stands, and its announced length; false
        // when there is none.
        bool BodyNow(BodyStallWatch::Progress& progress, uint64_t& length);
        // Lets go of the assembly's unfinished body once nothing more is delivered.
        void DropBody();
        // The refused or stalled stream is closed: logged (with the peer when a budget or
        // the deadline closed it) and told once.
        void CloseRefused(const Common::Error& refusal);
        Common::Error WithPeer(const Common::Error& error, const std::u16string& what);

        std::mutex m_lock;  // over the handler reference, the kept error and the peer
        boost::weak_ptr<PacketHandler> m_handler;
        Common::Error m_readerError;
        boost::shared_ptr<BodyBudget> m_budget;
        ConnectionInfo m_peer;

        // Over the assembly and what the watch asks of the body being read. Never held
        // while a packet is delivered or a read waits.
        std::mutex m_bodyLock;
        uint64_t m_bodyProgress = 0;  // bytes taken so far: the bodies', on a channel the prefixes too
        bool m_readingBody = false;   // the reader thread reads a body
        uint64_t m_readLength = 0;    // of the body the reader thread reads
        uint64_t m_readReceived = 0;
        std::atomic<bool> m_watched{false};
    };

    explicit PacketProcessor(std::unique_ptr<Network::StreamSocket> socket);
    // Waits for the reader thread (never from the reader thread itself). An error the reader
    // ended with has been reported already and is logged here, never thrown.
    ~PacketProcessor();
    PacketProcessor(const PacketProcessor&) = delete;
    PacketProcessor& operator=(const PacketProcessor&) = delete;

    void SetHandler(const boost::weak_ptr<PacketHandler>& handler);
    // The budget that the connection's unfinished bodies are charged to (a budget of the
    // connection's own, made with the processor, until one is set) and the peer's
    // description for the log; before Start.
    void SetBodyBudget(const boost::shared_ptr<BodyBudget>& budget, const ConnectionInfo& peer);
    // Starts reading once. A session's channel hands its bytes to the processor from now on
    // (what came before is delivered on a pool thread, never on the calling thread); any
    // other stream gets a reader thread, and Start returns when it runs. When no thread can
    // be started the transport is closed and Common::Error code 2 (catalogue text 273) is
    // thrown.
    void Start();
    // True when reading runs on a thread of the processor's own, which its destructor waits
    // for.
    bool HasReaderThread();
    // Ends the transport without notifying anyone; nothing more is delivered (a reader
    // thread ends).
    void Close();

    // Writes one packet as one gather write: header, body length, body. A failed write
    // closes the connection (OnClosed at most once) and gives false.
    bool PacketHeaderWrite(uint8_t type, const uint64_t* field, const void* body, uint64_t length);
    // The same for a body in pieces: the header and the small pieces in front are joined on
    // the stack, the large pieces are written where they lie.
    bool PacketWrite(uint8_t type, const uint64_t* field, const Packet& body);
    // Reads one whole packet; for the reader thread (and readers that run no thread). The
    // body lands at the front of `readBuffer`, which grows with the bytes that arrive (see
    // kFirstBodyStep) and never shrinks, so that a reused buffer takes a body in one read.
    // What the buffer holds behind the body is whatever it held before.
    bool ReadPacket(uint8_t* header, BodyBuffer& readBuffer, uint64_t& length);
    // 1, 2, ... 0x7FFFFFFF, then 0xFFFFFFFF80000000 on: a signed 32-bit counter, sign-extended.
    uint64_t NextPacketId();

    bool IsClosed() const { return m_members->IsClosed(); }
    // The error the reading ended with (the no-error value when none).
    Common::Error ReaderError() { return m_members->ReaderError(); }

private:
    static uint32_t ReaderLoop(void* argument);

    boost::shared_ptr<ThreadSafeMembers> m_members;
    std::atomic<uint32_t> m_nextId{0};
    Common::CriticalSection m_threadLock;
    std::unique_ptr<Common::ThreadAccessor> m_readerThread;
    bool m_receiving = false;  // under m_threadLock: the session hands the bytes over
};

// Drops packet processors on its own thread. One instance lives as long as the process:
// a releaser that ended with its last connection would have to wait for its thread, which
// may be waiting for the reader thread of the very connection being destroyed.
class ReleasePacketProcessor {
public:
    static boost::shared_ptr<ReleasePacketProcessor> Acquire();

    void AddUser();
    void RemoveUser();
    uint32_t Users() const { return m_users.load(); }
    // Takes the reference over (the caller's is empty afterwards) and drops it later on the
    // release thread; one without a reader thread, which waits for nothing, is dropped here.
    void Queue(boost::shared_ptr<PacketProcessor>& processor);

    ReleasePacketProcessor(const ReleasePacketProcessor&) = delete;
    ReleasePacketProcessor& operator=(const ReleasePacketProcessor&) = delete;

private:
    ReleasePacketProcessor();
    static uint32_t ReleaseLoop(void* argument);

    std::unique_ptr<Common::ThreadAccessor> m_thread;
    Common::CriticalSection m_lock;  // over the queue and the thread's creation
    Common::Event m_workEvent;
    std::deque<boost::shared_ptr<PacketProcessor>> m_queue;
    std::atomic<uint32_t> m_users{0};
};

}  // namespace Connectivity
