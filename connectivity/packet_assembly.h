#pragma once
// Connectivity::PacketAssembly: framed packets (connectivity/packet.h) put together from the
// bytes of a stream as they come, in pieces of any size, for a connection whose bytes are
// handed to it (a session's channel) instead of read.
//
// The checks are those of a packet read from a stream, in the same order: the header when
// its 15 bytes are there, the announced body length when its 8 bytes are there; a refused
// header or a body longer than the limit refuses the stream for good, before anything is
// allocated for the body. The body buffer grows with the bytes that arrive (BodyBufferTarget),
// never beyond the announced length, and is kept for the next packet up to kKeptBodyBuffer:
// a peer that announces a large body and then stalls holds no more than what it sent.
// The buffer is never cleared: only the bytes that arrive are written into it, and only what
// arrived is copied when it grows. A large buffer comes from the process's body buffer pool
// (BodyBufferPool) and goes back to it when the assembly lets go of it (the channel ends, the
// stream is refused), so that a channel for each call finds the pages of an earlier one.
//
// With a budget (connectivity/body_budget.h), what the buffer holds while a body is
// unfinished is charged to it: before the buffer grows for a body that these bytes do not
// complete, and for a kept buffer once a body is left unfinished. A body the budget has no
// room for refuses the stream as a body above the limit does. The charge is given back when
// the body is complete, when the stream is refused or abandoned, and with the assembly; a
// small packet that arrives whole is charged nothing. Not thread-safe: one feeder.
#include "common/error.h"
#include "connectivity/body_budget.h"
#include "connectivity/packet.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Connectivity {

// Storage for packet bodies, not cleared when it is made.
struct BodyStorage {
    // `bytes` of storage, or bad_alloc.
    static BodyStorage Make(size_t bytes);
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
};

// Large body buffers kept for reuse: at most `maxBuffers` of them and `maxBytes` in all, each
// of `smallest` to `largest` bytes; what comes back beyond that is freed. A kept buffer holds
// the bytes of whatever body it held last (of any connection), so whoever takes one writes
// before it reads: only what it wrote is its body. Under AddressSanitizer a kept buffer is
// poisoned, so that reading it before writing is reported. Thread-safe.
class BodyBufferPool {
public:
    BodyBufferPool(size_t maxBuffers, size_t maxBytes, size_t smallest, size_t largest);
    BodyBufferPool(const BodyBufferPool&) = delete;
    BodyBufferPool& operator=(const BodyBufferPool&) = delete;

    // Storage of at least `least` bytes: the smallest kept buffer that holds `wanted` (and is
    // not more than four times that), else the largest kept one that holds `least`, else a
    // new one of exactly `least` (or bad_alloc). Below `smallest`, always a new one.
    BodyStorage Take(size_t least, size_t wanted);
    // Keeps `storage` when it is within the bounds, else frees it; empty afterwards.
    void GiveBack(BodyStorage& storage);
    // Frees every kept buffer.
    void Clear();

    size_t Buffers() const;
    size_t Bytes() const;
    size_t Smallest() const { return m_smallest; }
    size_t Largest() const { return m_largest; }

private:
    const size_t m_maxBuffers;
    const size_t m_maxBytes;
    const size_t m_smallest;
    const size_t m_largest;
    mutable std::mutex m_lock;
    std::vector<BodyStorage> m_kept;
    size_t m_bytes = 0;
};

// The pool of every body buffer of the process: 8 buffers of 16 KiB to kKeptBodyBuffer,
// 2 MiB in all, so that an idle process keeps little. Lives as long as the process.
BodyBufferPool& ProcessBodyBufferPool();

// A reader's buffer for packet bodies: storage that is never cleared, of which Size() bytes
// are held for bodies (what a budget is charged for, and what may be written). Only what it
// is told to keep moves when it grows; a large storage comes from the process's pool and
// goes back to it when the buffer lets go of it. Under AddressSanitizer the storage behind
// Size() is poisoned. Not thread-safe.
class BodyBuffer {
public:
    BodyBuffer() = default;
    // `bytes` held at once (or bad_alloc).
    explicit BodyBuffer(size_t bytes) { Resize(bytes, 0, bytes); }
    ~BodyBuffer() { Drop(); }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    uint8_t* Data() { return m_storage.data.get(); }
    const uint8_t* Data() const { return m_storage.data.get(); }
    size_t Size() const { return m_held; }
    // Holds exactly `bytes`, with the first `keep` of what it held before (keep <= Size());
    // the rest is whatever the storage held. A new storage is sought of `wanted` bytes (at
    // least `bytes`), the size the buffer is expected to reach; bad_alloc leaves the buffer
    // as it was.
    void Resize(size_t bytes, size_t keep, size_t wanted);
    // Holds nothing; the storage goes back to the pool.
    void Drop();

private:
    BodyStorage m_storage;
    size_t m_held = 0;
};

class PacketAssembly {
public:
    enum State { kAssembling, kComplete, kRefused };

    // A null budget charges nothing and refuses nothing.
    explicit PacketAssembly(uint64_t maxBodySize, const boost::shared_ptr<BodyBudget>& budget = nullptr);
    // The body buffer goes back to the pool.
    ~PacketAssembly();
    PacketAssembly(const PacketAssembly&) = delete;
    PacketAssembly& operator=(const PacketAssembly&) = delete;

    // Takes the stream's next bytes up to the end of the packet being assembled and returns
    // how many it took: fewer than `size` once a packet is complete (until Next) and none
    // once the stream is refused.
    size_t Take(const uint8_t* data, size_t size);
    State GetState() const { return m_state; }

    // The complete packet: the 15-byte header, the body (with one writable spare byte behind
    // it, 0 when the packet is complete) and the body length.
    const uint8_t* Header() const { return m_prefix; }
    uint8_t* Body() { return m_body.Data(); }
    uint64_t Length() const { return m_length; }
    // Goes on to the next packet; the body buffer is kept when it holds no more than
    // kKeptBodyBuffer.
    void Next();
    // Refuses the stream for good with `why` (its channel is closed): the buffer and its
    // charge are given back. Not while a complete packet's body is still being read.
    void Abandon(const Common::Error& why);

    // Why the stream was refused, as it is to be logged.
    const Common::Error& Refusal() const { return m_refusal; }

    // The accounting of the packet being assembled: the body bytes that have arrived, the
    // length its prefix announced (0 before the prefix is complete), the bytes the buffer
    // holds for bodies now, and what of them is charged to the budget. A buffer from the pool
    // may be larger than what it holds for bodies: the rest is the pool's memory, which the
    // process keeps either way.
    size_t BodyReceived() const { return m_received; }
    uint64_t AnnouncedLength() const { return m_prefixHave == kPacketPrefixSize ? m_length : 0; }
    size_t BufferBytes() const { return m_body.Size(); }
    size_t Charged() const { return m_charge.Charged(); }
    // True while the prefix of a body is in and the body is not complete.
    bool BodyUnfinished() const { return m_state == kAssembling && m_prefixHave == kPacketPrefixSize; }

private:
    size_t TakePrefix(const uint8_t* data, size_t size);
    size_t TakeBody(const uint8_t* data, size_t size);
    // The buffer at exactly `bytes`, keeping what arrived.
    void GrowBody(size_t bytes);
    // The charge at least `bytes` for the unfinished body; false when the budget refused
    // them, and with them the stream.
    bool ChargeBuffer(size_t bytes);
    void Complete();
    void Refuse(const Common::Error& why);

    const uint64_t m_maxBodySize;
    State m_state = kAssembling;
    uint8_t m_prefix[kPacketPrefixSize];
    size_t m_prefixHave = 0;
    uint64_t m_length = 0;
    size_t m_received = 0;
    BodyBuffer m_body;
    BodyCharge m_charge;
    Common::Error m_refusal;
};

// What a body buffer may hold before the next bytes come: what the body needs when the
// buffer holds that much already; else at most twice what has arrived, and at least the
// first step (kFirstBodyStep), never beyond the announced length.
size_t BodyBufferTarget(size_t current, size_t received, size_t length);
// The errors of a refused stream, as they are logged: a header that may not be accepted
// (`refusal` is PacketHeaderRefusal's text), a body longer than the limit.
Common::Error HeaderRefusedError(const char* refusal);
Common::Error BodyTooLargeError(uint64_t announced, uint64_t limit);
// The same error for a body that `budget` had no room for: its limit is the limit, with the
// parameters "budget" (its name) and "held" (what it held when it refused), and "share" (the
// percentage of the process budget) when the budget is an account's share.
Common::Error BodyOverBudgetError(uint64_t announced, const BodyBudget& budget);

}  // namespace Connectivity
