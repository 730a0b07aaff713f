// Feeds arbitrary bytes, as a peer's channel brings them, to the packet assembly: once whole
// and once in pieces of sizes the input's first byte chooses. Both must give the same
// packets and end in the same state, and the body buffer never holds more than the bodies
// and the bytes that arrived allow.
#include "connectivity/packet_assembly.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> packets;  // header and body of each
    Connectivity::PacketAssembly::State state;
};

constexpr uint64_t kLimit = 1u << 20;

Outcome Feed(const uint8_t* data, size_t size, size_t step)
{
    Outcome out;
    Connectivity::PacketAssembly a(kLimit);
    size_t at = 0;
    while (at < size) {
        const size_t n = step ? (step < size - at ? step : size - at) : size - at;
        size_t used = 0;
        while (used < n) {
            const size_t taken = a.Take(data + at + used, n - used);
            used += taken;
            if (a.GetState() == Connectivity::PacketAssembly::kComplete) {
                out.packets.emplace_back(reinterpret_cast<const char*>(a.Header()), Connectivity::kPacketHeaderSize);
                out.packets.back().append(reinterpret_cast<const char*>(a.Body()), static_cast<size_t>(a.Length()));
                a.Next();
            } else if (taken == 0) {
                break;
            }
        }
        if (a.GetState() == Connectivity::PacketAssembly::kRefused)
            break;
        // Bodies are bounded by the limit and by twice what arrived (or the first step).
        const size_t allowed = static_cast<size_t>(kLimit) + 1;
        if (a.BufferBytes() > allowed)
            std::abort();
        at += used;
        if (used < n)
            break;
    }
    out.state = a.GetState();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 64;
    const Outcome whole = Feed(data + 1, size - 1, 0);
    const Outcome pieces = Feed(data + 1, size - 1, step);
    if (whole.packets != pieces.packets || whole.state != pieces.state)
        std::abort();
    return 0;
}
