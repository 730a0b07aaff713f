// Packets put together from a stream's bytes in pieces of any size: the same packets, checks
// and bounds as a packet read from a stream, whatever the pieces.
#include "connectivity/packet_assembly.h"

#include "common/text.h"
#include "connectivity/connectivity_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ConnectivityTest;
using Connectivity::PacketAssembly;

struct Assembled {
    uint8_t type;
    uint64_t field;
    Bytes body;
};

// Feeds `wire` in pieces of `piece` bytes; the packets completed, and the state at the end.
std::vector<Assembled> Feed(PacketAssembly& a, const Bytes& wire, size_t piece, size_t* taken = nullptr)
{
    std::vector<Assembled> out;
    size_t at = 0;
    while (at < wire.size() && a.GetState() != PacketAssembly::kRefused) {
        size_t n = std::min(piece, wire.size() - at);
        while (n > 0) {
            const size_t used = a.Take(wire.data() + at, n);
            at += used;
            n -= used;
            if (a.GetState() == PacketAssembly::kComplete) {
                const Connectivity::PacketHeader h = Connectivity::PacketHeader::Read(a.Header());
                out.push_back({h.type, h.field, Bytes(a.Body(), a.Body() + a.Length())});
                a.Next();
            } else if (used == 0) {
                break;
            }
        }
    }
    if (taken)
        *taken = at;
    return out;
}

// Three packets back to back, laid out by hand (an empty body among them), cut at every
// piece size from single bytes to all at once.
TEST(PacketAssembly, TheSamePacketsComeOutHoweverTheBytesAreCut)
{
    Bytes wire = {0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x03, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                  0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'r',  'e',  'p',  'l',  'y'};
    const Bytes empty = PacketBytes(4, 0xFFFFFFFF80000000ull, Bytes());
    const Bytes large = PacketBytes(1, 9, Bytes(70000, 0xA5));
    wire.insert(wire.end(), empty.begin(), empty.end());
    wire.insert(wire.end(), large.begin(), large.end());
    for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(22), size_t(23), size_t(24), size_t(4096),
                         size_t(32768), wire.size()}) {
        SCOPED_TRACE(piece);
        PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize);
        const std::vector<Assembled> got = Feed(a, wire, piece);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].type, 3);
        EXPECT_EQ(got[0].field, 0x0102030405060708ull);
        EXPECT_EQ(got[0].body, ToBytes("reply"));
        EXPECT_EQ(got[1].type, 4);
        EXPECT_EQ(got[1].field, 0xFFFFFFFF80000000ull);
        EXPECT_TRUE(got[1].body.empty());
        EXPECT_EQ(got[2].body, Bytes(70000, 0xA5));
        EXPECT_EQ(a.GetState(), PacketAssembly::kAssembling);
        EXPECT_EQ(a.AnnouncedLength(), 0u);
    }
}

// A complete packet takes no byte of the next until it is let go, and its body has a
// writable spare byte behind it.
TEST(PacketAssembly, ACompletePacketWaitsForNextAndHasItsSpareByte)
{
    Bytes wire = PacketBytes(1, 1, ToBytes("ab"));
    const Bytes second = PacketBytes(1, 2, ToBytes("cd"));
    wire.insert(wire.end(), second.begin(), second.end());
    PacketAssembly a(1024);
    EXPECT_EQ(a.Take(wire.data(), wire.size()), 25u);
    ASSERT_EQ(a.GetState(), PacketAssembly::kComplete);
    EXPECT_EQ(a.Take(wire.data() + 25, wire.size() - 25), 0u);
    EXPECT_GE(a.BufferBytes(), a.Length() + 1);
    a.Body()[a.Length()] = 0;  // the spare byte is the assembly's own
    a.Next();
    EXPECT_EQ(a.Take(wire.data() + 25, wire.size() - 25), 25u);
    EXPECT_EQ(Bytes(a.Body(), a.Body() + a.Length()), ToBytes("cd"));
}

// A header is judged as soon as its 15 bytes are there, the body length as soon as its 8
// bytes are: the stream is refused there, with the error the stream reader logs, and nothing
// after is taken.
TEST(PacketAssembly, ARefusedStreamTakesNothingMore)
{
    Bytes tooLarge = PacketBytes(1, 1, Bytes(10, 1));
    Common::SetU64(tooLarge.data() + 15, 1025);
    struct Case {
        const char* what;
        Bytes wire;
        size_t taken;
        uint64_t site;
        std::string text;
    } cases[] = {
        {"wrong signature", PacketBytes(1, 1, ToBytes("x"), 2, 0x1234), 15, 0x00AF010100000001ull,
         Connectivity::kWrongSignatureText},
        {"version 1", PacketBytes(1, 1, ToBytes("x"), 1), 15, 0x00AF010100000001ull, Connectivity::kWrongVersionText},
        {"body beyond the limit", tooLarge, 23, 0x00AF010100000002ull, "Packet body too large!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t(1), size_t(16), c.wire.size()}) {
            PacketAssembly a(1024);
            size_t taken = 0;
            EXPECT_TRUE(Feed(a, c.wire, piece, &taken).empty());
            EXPECT_EQ(a.GetState(), PacketAssembly::kRefused);
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(a.Take(c.wire.data(), c.wire.size()), 0u);
            EXPECT_EQ(a.Refusal().Site(), c.site);
            EXPECT_EQ(a.Refusal().Text(), Common::Utf8ToWide(c.text));
            EXPECT_EQ(a.BufferBytes(), 0u) << "nothing allocated for a refused body";
        }
    }
    PacketAssembly a(1024);
    Feed(a, tooLarge, tooLarge.size());
    int64_t length = 0, limit = 0;
    EXPECT_TRUE(a.Refusal().GetIntParameter("length", length) && length == 1025);
    EXPECT_TRUE(a.Refusal().GetIntParameter("limit", limit) && limit == 1024);
}

// A peer that announces a large body and stops holds a buffer of at most twice what it sent
// (at least the first step); the buffer is kept for the next packet and never shrinks.
TEST(PacketAssembly, AStalledBodyHoldsAtMostTwiceWhatArrived)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    for (size_t sent : {size_t(0), size_t(1000), kStep + 1, 5 * kStep}) {
        SCOPED_TRACE(sent);
        Bytes wire = PacketBytes(1, 9, Bytes());
        Common::SetU64(wire.data() + 15, Connectivity::kDefaultMaxPacketBodySize);
        wire.resize(wire.size() + sent, 0x11);
        PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize);
        EXPECT_TRUE(Feed(a, wire, 32768).empty());
        EXPECT_EQ(a.BodyReceived(), sent);
        EXPECT_EQ(a.AnnouncedLength(), Connectivity::kDefaultMaxPacketBodySize);
        EXPECT_LE(a.BufferBytes(), std::max(kStep, 2 * sent));
    }
    PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize);
    Feed(a, PacketBytes(1, 1, Bytes(3 * kStep, 1)), 32768);
    const size_t grown = a.BufferBytes();
    EXPECT_GE(grown, 3 * kStep + 1);
    Feed(a, PacketBytes(1, 2, ToBytes("small")), 32768);
    EXPECT_EQ(a.BufferBytes(), grown);
}

}  // namespace
