// Feeds arbitrary bytes, as a peer's channel brings them, to the packet assembly: once whole
// and once in pieces of sizes the input's first byte chooses. Both must give the same
// packets and end in the same state, and the body buffer never holds more than the bodies
// and the bytes that arrived allow. Fed in pieces once more under a small budget, the
// assembly gives the same packets up to where the budget refuses one, never holds more of
// the budget than its limit, and gives all of it back. Fed in pieces by a new assembly after
// each packet, as channels of one call each are, the bodies land in buffers of the process's
// pool that held other bodies before (of this input and earlier ones): the same packets
// again, each with its spare byte cleared.
#include "connectivity/packet_assembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> packets;  // header and body of each
    Connectivity::PacketAssembly::State state;
};

constexpr uint64_t kLimit = 1u << 20;

// Below the first step of the buffer: a body of more than 32 KiB left unfinished is refused.
constexpr uint64_t kBudget = 32768;

Outcome Feed(const uint8_t* data, size_t size, size_t step,
             const boost::shared_ptr<Connectivity::BodyBudget>& budget = nullptr, bool newForEachPacket = false)
{
    Outcome out;
    std::unique_ptr<Connectivity::PacketAssembly> a(new Connectivity::PacketAssembly(kLimit, budget));
    size_t at = 0;
    while (at < size) {
        const size_t n = step ? (step < size - at ? step : size - at) : size - at;
        size_t used = 0;
        while (used < n) {
            const size_t taken = a->Take(data + at + used, n - used);
            used += taken;
            if (a->GetState() == Connectivity::PacketAssembly::kComplete) {
                if (a->Body()[a->Length()] != 0)
                    std::abort();
                out.packets.emplace_back(reinterpret_cast<const char*>(a->Header()),
                                         Connectivity::kPacketHeaderSize);
                out.packets.back().append(reinterpret_cast<const char*>(a->Body()),
                                          static_cast<size_t>(a->Length()));
                a->Next();
                if (newForEachPacket)
                    a.reset(new Connectivity::PacketAssembly(kLimit, budget));
            } else if (taken == 0) {
                break;
            }
        }
        if (a->GetState() == Connectivity::PacketAssembly::kRefused)
            break;
        // Bodies are bounded by the limit and by twice what arrived (or the first step).
        const size_t allowed = static_cast<size_t>(kLimit) + 1;
        if (a->BufferBytes() > allowed)
            std::abort();
        if (budget && (budget->Held() > kBudget || budget->Held() != a->Charged() ||
                       (a->Charged() && a->Charged() != a->BufferBytes())))
            std::abort();
        at += used;
        if (used < n)
            break;
    }
    out.state = a->GetState();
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
    boost::shared_ptr<Connectivity::BodyBudget> budget(new Connectivity::BodyBudget(u"connection", kBudget));
    const Outcome budgeted = Feed(data + 1, size - 1, step, budget);
    if (budget->Held() != 0 || budgeted.packets.size() > pieces.packets.size() ||
        !std::equal(budgeted.packets.begin(), budgeted.packets.end(), pieces.packets.begin()))
        std::abort();
    if (budgeted.state != pieces.state && budgeted.state != Connectivity::PacketAssembly::kRefused)
        std::abort();
    const Outcome channels = Feed(data + 1, size - 1, step, nullptr, true);
    if (channels.packets != pieces.packets || channels.state != pieces.state)
        std::abort();
    return 0;
}
