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
#include <vector>

namespace Connectivity {

class PacketAssembly {
public:
    enum State { kAssembling, kComplete, kRefused };

    // A null budget charges nothing and refuses nothing.
    explicit PacketAssembly(uint64_t maxBodySize, const boost::shared_ptr<BodyBudget>& budget = nullptr);

    // Takes the stream's next bytes up to the end of the packet being assembled and returns
    // how many it took: fewer than `size` once a packet is complete (until Next) and none
    // once the stream is refused.
    size_t Take(const uint8_t* data, size_t size);
    State GetState() const { return m_state; }

    // The complete packet: the 15-byte header, the body (with one writable spare byte behind
    // it) and the body length.
    const uint8_t* Header() const { return m_prefix; }
    uint8_t* Body() { return m_body.data(); }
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
    // holds for bodies now, and what of them is charged to the budget.
    size_t BodyReceived() const { return m_received; }
    uint64_t AnnouncedLength() const { return m_prefixHave == kPacketPrefixSize ? m_length : 0; }
    size_t BufferBytes() const { return m_body.capacity(); }
    size_t Charged() const { return m_charge.Charged(); }
    // True while the prefix of a body is in and the body is not complete.
    bool BodyUnfinished() const { return m_state == kAssembling && m_prefixHave == kPacketPrefixSize; }

private:
    size_t TakePrefix(const uint8_t* data, size_t size);
    size_t TakeBody(const uint8_t* data, size_t size);
    // The buffer at exactly `bytes`.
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
    std::vector<uint8_t> m_body;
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
