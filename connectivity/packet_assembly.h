#pragma once
// Connectivity::PacketAssembly: framed packets (connectivity/packet.h) put together from the
// bytes of a stream as they come, in pieces of any size, for a connection whose bytes are
// handed to it (a session's channel) instead of read.
//
// The checks are those of a packet read from a stream, in the same order: the header when
// its 15 bytes are there, the announced body length when its 8 bytes are there; a refused
// header or a body longer than the limit refuses the stream for good, before anything is
// allocated for the body. The body buffer grows with the bytes that arrive (BodyBufferTarget),
// never beyond the announced length, and is kept for the next packet: a peer that announces
// a large body and then stalls holds no more than what it sent. Not thread-safe: one feeder.
#include "common/error.h"
#include "connectivity/packet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Connectivity {

class PacketAssembly {
public:
    enum State { kAssembling, kComplete, kRefused };

    explicit PacketAssembly(uint64_t maxBodySize);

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
    // Goes on to the next packet; the body buffer is kept.
    void Next();

    // Why the stream was refused, as it is to be logged.
    const Common::Error& Refusal() const { return m_refusal; }

    // The accounting of the packet being assembled: the body bytes that have arrived, the
    // length its prefix announced (0 before the prefix is complete), and the bytes the
    // buffer holds for bodies now.
    size_t BodyReceived() const { return m_received; }
    uint64_t AnnouncedLength() const { return m_prefixHave == kPacketPrefixSize ? m_length : 0; }
    size_t BufferBytes() const { return m_body.size(); }

private:
    size_t TakePrefix(const uint8_t* data, size_t size);
    size_t TakeBody(const uint8_t* data, size_t size);
    void Complete();

    const uint64_t m_maxBodySize;
    State m_state = kAssembling;
    uint8_t m_prefix[kPacketPrefixSize];
    size_t m_prefixHave = 0;
    uint64_t m_length = 0;
    size_t m_received = 0;
    std::vector<uint8_t> m_body;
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

}  // namespace Connectivity
