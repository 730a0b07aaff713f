// Packets put together from a stream's bytes in pieces of any size: the same packets, checks
// and bounds as a packet read from a stream, whatever the pieces.
#include "connectivity/packet_assembly.h"

#include "common/text.h"
#include "connectivity/connectivity_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_POISONED_BODIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_POISONED_BODIES 1
#endif
#endif
#ifdef TEST_POISONED_BODIES
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace ConnectivityTest;
using Connectivity::BodyBudget;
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

// A packet's prefix announcing `length` bytes, then `sent` bytes of its body in frames of
// 32 KiB, as a session brings them.
void Start(PacketAssembly& a, uint64_t field, uint64_t length, size_t sent)
{
    Bytes prefix = PacketBytes(1, field, Bytes());
    Common::SetU64(prefix.data() + 15, length);
    EXPECT_TRUE(Feed(a, prefix, prefix.size()).empty());
    EXPECT_TRUE(Feed(a, Bytes(sent, 0x3C), 32768).empty());
}

boost::shared_ptr<BodyBudget> Budget(const char16_t* name, uint64_t limit,
                                     const boost::shared_ptr<BodyBudget>& parent = nullptr)
{
    return boost::shared_ptr<BodyBudget>(new BodyBudget(name, limit, parent));
}

// While a body is unfinished its buffer is charged, exactly what the buffer holds; on every
// way out of the body the whole charge comes back, to the connection and to the process.
TEST(PacketAssembly, AnUnfinishedBodyIsChargedWhatItsBufferHoldsAndEveryEndGivesItBack)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    Bytes badHeader = PacketBytes(1, 1, ToBytes("x"), 2, 0x1234);
    struct Case {
        const char* what;
        std::function<void(PacketAssembly&)> end;
        PacketAssembly::State state;
    } cases[] = {
        {"the body completes", [&](PacketAssembly& a) { Feed(a, Bytes(5 * kStep - 3 * kStep, 0x3C), 32768); },
         PacketAssembly::kAssembling},
        {"the channel goes", [](PacketAssembly& a) { a.Abandon(Common::Error()); }, PacketAssembly::kRefused},
        {"the body stalls", [](PacketAssembly& a) { a.Abandon(Common::Error(1, 2, "stalled")); },
         PacketAssembly::kRefused},
        {"the assembly goes", nullptr, PacketAssembly::kAssembling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto process = Budget(u"process", 64ull << 20);
        auto connection = Budget(u"connection", 64ull << 20, process);
        {
            PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize, connection);
            Start(a, 7, 5 * kStep, 3 * kStep);
            EXPECT_TRUE(a.BodyUnfinished());
            EXPECT_EQ(a.BufferBytes(), 4 * kStep);
            EXPECT_EQ(a.Charged(), a.BufferBytes());
            EXPECT_EQ(connection->Held(), a.BufferBytes());
            EXPECT_EQ(process->Held(), a.BufferBytes());
            if (c.end) {
                c.end(a);
                EXPECT_EQ(a.GetState(), c.state);
                EXPECT_EQ(a.Charged(), 0u);
                EXPECT_EQ(connection->Held(), 0u);
                if (c.state == PacketAssembly::kRefused) {
                    EXPECT_EQ(a.BufferBytes(), 0u) << "an abandoned body's memory goes at once";
                    EXPECT_EQ(a.Take(badHeader.data(), badHeader.size()), 0u);
                }
            }
        }
        EXPECT_EQ(connection->Held(), 0u);
        EXPECT_EQ(process->Held(), 0u);
    }

    // A refusal after a kept buffer, and a refused header, hold nothing either.
    auto connection = Budget(u"connection", 64ull << 20);
    PacketAssembly a(1u << 20, connection);
    Feed(a, PacketBytes(1, 1, Bytes(3 * kStep, 1)), 32768);
    Start(a, 2, 100, 50);
    EXPECT_EQ(a.Charged(), a.BufferBytes()) << "a kept buffer is charged once a body is left unfinished in it";
    EXPECT_EQ(a.BufferBytes(), 3 * kStep + 1);
    a.Abandon(Common::Error());
    EXPECT_EQ(connection->Held(), 0u);
    PacketAssembly b(1u << 20, connection);
    Feed(b, PacketBytes(1, 1, Bytes(3 * kStep, 1)), 32768);
    Feed(b, badHeader, 7);
    EXPECT_EQ(b.GetState(), PacketAssembly::kRefused);
    EXPECT_EQ(b.BufferBytes(), 0u);
    EXPECT_EQ(connection->Held(), 0u);
}

// A small packet that comes whole (in one piece or in many it completes) needs no budget;
// one left unfinished needs it for its buffer, and without room is refused as a body above
// the limit, naming the budget.
TEST(PacketAssembly, OnlyABodyLeftUnfinishedNeedsTheBudget)
{
    auto none = Budget(u"connection", 0);
    PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize, none);
    const Bytes whole = PacketBytes(1, 1, Bytes(40000, 7));
    EXPECT_EQ(Feed(a, whole, whole.size()).size(), 1u);
    const Bytes two = PacketBytes(2, 2, ToBytes("two"));
    EXPECT_TRUE(Feed(a, Bytes(two.begin(), two.end() - 3), 1).empty());
    EXPECT_EQ(Feed(a, Bytes(two.end() - 3, two.end()), 3).size(), 1u) << "the prefix in pieces, the body whole";
    EXPECT_EQ(a.GetState(), PacketAssembly::kAssembling);

    const Bytes split = PacketBytes(1, 3, Bytes(1000, 7));
    EXPECT_TRUE(Feed(a, split, 500).empty());
    ASSERT_EQ(a.GetState(), PacketAssembly::kRefused);
    const Common::Error& why = a.Refusal();
    EXPECT_EQ(why.Site(), 0x00AF010100000002ull);
    EXPECT_EQ(why.Text(), u"Packet body too large!");
    int64_t length = 0, limit = -1, held = -1;
    std::u16string budget;
    EXPECT_TRUE(why.GetIntParameter("length", length) && length == 1000);
    EXPECT_TRUE(why.GetIntParameter("limit", limit) && limit == 0);
    EXPECT_TRUE(why.GetIntParameter("held", held) && held == 0);
    EXPECT_TRUE(why.GetStringParameter("budget", budget) && budget == u"connection");
    EXPECT_EQ(a.BufferBytes(), 0u);
}

// The bodies of a connection's channels share its budget, and all connections the
// process's: the body that would take either beyond its limit is refused, before its
// buffer grows, and the others go on.
TEST(PacketAssembly, UnfinishedBodiesStayWithinTheirConnectionsBudgetAndTheProcesss)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    const uint64_t kLength = 64 * kStep;
    auto process = Budget(u"process", 22 * kStep);
    auto one = Budget(u"connection", 16 * kStep, process), two = Budget(u"connection", 16 * kStep, process);
    PacketAssembly a(kLength, one), b(kLength, one), c(kLength, two), d(kLength, two), e(kLength, two);

    // 8 steps arrived, a buffer of 8 steps each: the first connection is full.
    Start(a, 1, kLength, 8 * kStep);
    Start(b, 2, kLength, 8 * kStep);
    EXPECT_EQ(one->Held(), 16 * kStep);
    // One byte more for b needs 16 steps.
    Feed(b, Bytes(1, 0x3C), 1);
    ASSERT_EQ(b.GetState(), PacketAssembly::kRefused);
    std::u16string budget;
    EXPECT_TRUE(b.Refusal().GetStringParameter("budget", budget) && budget == u"connection");
    EXPECT_EQ(one->Held(), 8 * kStep);
    EXPECT_EQ(a.GetState(), PacketAssembly::kAssembling);

    // The second connection has room of its own, the process for 6 steps more.
    Start(c, 3, kLength, 8 * kStep);
    Start(d, 4, kLength, 4 * kStep);
    EXPECT_EQ(process->Held(), 20 * kStep);
    Feed(d, Bytes(kStep, 0x3C), 32768);  // 5 steps need 8
    ASSERT_EQ(d.GetState(), PacketAssembly::kRefused);
    EXPECT_TRUE(d.Refusal().GetStringParameter("budget", budget) && budget == u"process");
    EXPECT_EQ(two->Held(), 8 * kStep) << "the refused body's charge came back to its connection too";
    EXPECT_EQ(process->Held(), 16 * kStep);

    // What a body gives back, another may take.
    c.Abandon(Common::Error());
    Start(e, 5, kLength, 8 * kStep);
    EXPECT_EQ(e.GetState(), PacketAssembly::kAssembling);
    EXPECT_EQ(two->Held(), 8 * kStep);
    EXPECT_EQ(process->Held(), 16 * kStep);
}

// A buffer larger than what is kept goes once its packet was delivered; a smaller one stays.
TEST(PacketAssembly, ABufferBeyondWhatIsKeptGoesWithItsPacket)
{
    PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize);
    Feed(a, PacketBytes(1, 1, Bytes(Connectivity::kKeptBodyBuffer - 1, 1)), 32768);
    EXPECT_EQ(a.BufferBytes(), Connectivity::kKeptBodyBuffer);
    Feed(a, PacketBytes(1, 2, Bytes(Connectivity::kKeptBodyBuffer, 1)), 32768);
    EXPECT_EQ(a.BufferBytes(), 0u);
    EXPECT_EQ(a.GetState(), PacketAssembly::kAssembling);
}

// ---- body buffers kept for reuse --------------------------------------------------------

using Connectivity::BodyBufferPool;
using Connectivity::BodyStorage;

constexpr size_t kKiB = 1024;

// The pool keeps what comes back within its bounds in count, in bytes and in size, and
// frees the rest.
TEST(BodyBufferPool, KeepsWhatComesBackWithinItsBounds)
{
    BodyBufferPool pool(3, 10 * kKiB, 2 * kKiB, 4 * kKiB);
    struct Case {
        const char* what;
        size_t capacity;
        bool kept;
    } cases[] = {
        {"below the smallest", 2 * kKiB - 1, false},
        {"above the largest", 4 * kKiB + 1, false},
        {"a first", 4 * kKiB, true},
        {"a second", 4 * kKiB, true},
        {"beyond the bytes", 3 * kKiB, false},
        {"up to the bytes", 2 * kKiB, true},
        {"beyond the count", 2 * kKiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = pool.Buffers();
        BodyStorage s = BodyStorage::Make(c.capacity);
        pool.GiveBack(s);
        EXPECT_FALSE(s.data);
        EXPECT_EQ(s.capacity, 0u);
        EXPECT_EQ(pool.Buffers(), before + (c.kept ? 1 : 0));
        EXPECT_LE(pool.Buffers(), 3u);
        EXPECT_LE(pool.Bytes(), 10 * kKiB);
    }
    EXPECT_EQ(pool.Bytes(), 10 * kKiB);
    pool.Clear();
    EXPECT_EQ(pool.Buffers(), 0u);
    EXPECT_EQ(pool.Bytes(), 0u);
}

// A buffer is taken from the pool when one fits: the smallest that holds the whole body,
// else the largest that holds the first step; else it is made.
TEST(BodyBufferPool, TakesTheBufferThatFitsBest)
{
    struct Case {
        const char* what;
        std::vector<size_t> kept;
        size_t least, wanted;
        size_t capacity;  // of the buffer taken
        bool fromPool;
    } cases[] = {
        {"the smallest that holds the body", {64 * kKiB, 16 * kKiB, 32 * kKiB}, 20 * kKiB, 30 * kKiB, 32 * kKiB, true},
        {"none holds the body: the largest that holds the step",
         {16 * kKiB, 64 * kKiB, 32 * kKiB},
         20 * kKiB,
         80 * kKiB,
         64 * kKiB,
         true},
        {"at most four times the body", {64 * kKiB, 32 * kKiB}, 8 * kKiB, 8 * kKiB, 32 * kKiB, true},
        {"more than four times the body", {64 * kKiB, 36 * kKiB}, 8 * kKiB, 8 * kKiB, 8 * kKiB, false},
        {"none holds the step", {16 * kKiB, 32 * kKiB}, 40 * kKiB, 50 * kKiB, 40 * kKiB, false},
        {"below the smallest", {16 * kKiB}, 1 * kKiB, 16 * kKiB, 1 * kKiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyBufferPool pool(8, 1u << 20, 4 * kKiB, 1u << 20);
        for (size_t capacity : c.kept) {
            BodyStorage s = BodyStorage::Make(capacity);
            pool.GiveBack(s);
        }
        BodyStorage taken = pool.Take(c.least, c.wanted);
        ASSERT_TRUE(taken.data);
        EXPECT_EQ(taken.capacity, c.capacity);
        EXPECT_EQ(pool.Buffers(), c.kept.size() - (c.fromPool ? 1 : 0));
        std::memset(taken.data.get(), 0x77, c.least);  // what was taken may be written
    }
}

// Bodies fed to an assembly in the pieces a session brings.
std::vector<Assembled> FeedBody(PacketAssembly& a, uint64_t field, const Bytes& body)
{
    return Feed(a, PacketBytes(1, field, body), 16384);
}

// A channel's end gives its buffer to the pool, and the next channel's large body lands in
// it: a body shorter than the last one is its own bytes and a cleared spare byte, and the
// earlier body's bytes behind them are nobody's to read.
TEST(PacketAssembly, ABufferFromThePoolShowsNothingOfTheBodyBefore)
{
    BodyBufferPool& pool = Connectivity::ProcessBodyBufferPool();
    pool.Clear();
    const Bytes longer(90000, 0xA1), shorter(70000, 0x5B);
    const uint8_t* pages = nullptr;
    size_t kept = 0;
    {
        PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize);
        const std::vector<Assembled> got = FeedBody(a, 1, longer);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, longer);
        pages = a.Body();
        // The same channel's next body, shorter, in the buffer it keeps.
        EXPECT_EQ(Feed(a, PacketBytes(1, 2, ToBytes("abc")), 1).at(0).body, ToBytes("abc"));
        EXPECT_EQ(a.Body(), pages);
        EXPECT_EQ(a.Body()[3], 0) << "the spare byte is cleared";
        kept = pool.Buffers();  // the first step's buffer, which the body grew out of
    }
    ASSERT_EQ(pool.Buffers(), kept + 1) << "the assembly's end gives its buffer back";

    PacketAssembly b(Connectivity::kDefaultMaxPacketBodySize);
    Bytes wire = PacketBytes(1, 3, shorter);
    size_t at = 0;
    while (at < wire.size() && b.GetState() == PacketAssembly::kAssembling)
        at += b.Take(wire.data() + at, std::min<size_t>(16384, wire.size() - at));
    ASSERT_EQ(b.GetState(), PacketAssembly::kComplete);
    EXPECT_EQ(b.Body(), pages) << "the earlier channel's pages";
    EXPECT_EQ(pool.Buffers(), kept);
    EXPECT_EQ(Bytes(b.Body(), b.Body() + b.Length()), shorter);
    EXPECT_EQ(b.Body()[b.Length()], 0) << "the spare byte is cleared";
    EXPECT_EQ(b.BufferBytes(), shorter.size() + 1);
#ifdef TEST_POISONED_BODIES
    EXPECT_EQ(__asan_region_is_poisoned(b.Body(), shorter.size() + 1), nullptr);
    EXPECT_NE(__asan_region_is_poisoned(b.Body() + shorter.size() + 1, longer.size() - shorter.size()), nullptr)
        << "what lies behind the body is reported when read";
#endif
    b.Next();
    EXPECT_EQ(FeedBody(b, 4, ToBytes("next")).at(0).body, ToBytes("next"));
    pool.Clear();
}

// A buffer from the pool larger than the body needs is charged exactly as a buffer made for
// the body: its steps, not its size.
TEST(PacketAssembly, ABufferFromThePoolIsChargedAsABufferOfItsOwn)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    BodyBufferPool& pool = Connectivity::ProcessBodyBufferPool();
    pool.Clear();
    BodyStorage large = BodyStorage::Make(Connectivity::kKeptBodyBuffer);
    pool.GiveBack(large);
    ASSERT_EQ(pool.Buffers(), 1u);
    auto connection = Budget(u"connection", 64ull << 20);
    {
        PacketAssembly a(Connectivity::kDefaultMaxPacketBodySize, connection);
        Start(a, 7, 5 * kStep, 3 * kStep);
        EXPECT_EQ(pool.Buffers(), 0u) << "the body took the kept buffer";
        EXPECT_EQ(a.BufferBytes(), 4 * kStep);
        EXPECT_EQ(a.Charged(), 4 * kStep);
        EXPECT_EQ(connection->Held(), 4 * kStep);
        const std::vector<Assembled> got = Feed(a, Bytes(2 * kStep, 0x3C), 32768);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, Bytes(5 * kStep, 0x3C));
        EXPECT_EQ(connection->Held(), 0u);
    }
    EXPECT_EQ(pool.Buffers(), 1u);
    EXPECT_EQ(pool.Bytes(), Connectivity::kKeptBodyBuffer);
    pool.Clear();
}

}  // namespace
