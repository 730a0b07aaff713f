#include "connectivity/packet.h"
#include "connectivity/packet_processor.h"

#include "common/testing/child_memory.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/thread_identity.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using namespace ConnectivityTest;
using Connectivity::PacketProcessor;

// A processor over one end of a socket pair with a recording handler, reading.
struct Reading {
    Pair pair;
    boost::shared_ptr<RecordingPacketHandler> handler = boost::make_shared<RecordingPacketHandler>();
    std::unique_ptr<PacketProcessor> processor;

    explicit Reading(bool start = true)
    {
        processor.reset(new PacketProcessor(std::move(pair.socket)));
        processor->SetHandler(handler);
        if (start)
            processor->Start();
    }
    // Joins the reader thread: nothing is delivered after this.
    void End() { processor.reset(); }
};

// Restores the body limit after a test that changes it.
struct BodyLimit {
    explicit BodyLimit(uint64_t bytes) { Connectivity::SetMaxPacketBodySize(bytes); }
    ~BodyLimit() { Connectivity::SetMaxPacketBodySize(0); }
};

TEST(PacketWire, WritesHeaderLengthAndBodyAsLaidOut)
{
    struct Case {
        uint8_t type;
        uint64_t field;
        std::string body;
        Bytes expected;
    } cases[] = {
        {1, 0x0102030405060708ull, "abc",
         {0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
          0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
        // An empty body: 23 bytes.
        {4, 0xFFFFFFFF80000000ull, "",
         {0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x04, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF,
          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        Reading r(false);
        ASSERT_TRUE(r.processor->PacketHeaderWrite(c.type, &c.field, c.body.data(), c.body.size()));
        EXPECT_EQ(r.pair.peer->Read(c.expected.size() + 1, 200), c.expected) << int(c.type);
    }
}

TEST(PacketWire, DeliversPacketsLaidOutByHand)
{
    Reading r;
    ASSERT_TRUE(r.pair.peer->Write(PacketBytes(3, 0x1122334455667788ull, ToBytes("reply"))));
    ASSERT_TRUE(r.pair.peer->Write(PacketBytes(1, 7, Bytes())));
    ASSERT_TRUE(r.handler->WaitPackets(2));
    EXPECT_EQ(r.handler->packets[0].type, 3);
    EXPECT_EQ(r.handler->packets[0].field, 0x1122334455667788ull);
    EXPECT_EQ(r.handler->packets[0].body, ToBytes("reply"));
    EXPECT_EQ(r.handler->packets[1].type, 1);
    EXPECT_EQ(r.handler->packets[1].field, 7u);
    EXPECT_TRUE(r.handler->packets[1].body.empty());
}

TEST(PacketHeaderCheck, AcceptsOnlyVersionTwoWithTheSignature)
{
    struct Case {
        uint32_t version;
        uint8_t sig0, sig1;  // the signature as it stands on the wire
        const char* refusal;
    } cases[] = {
        {2, 0x3B, 0x5F, nullptr},
        {2, 0x5F, 0x3B, "Wrong packet signature!"},
        {2, 0x00, 0x00, "Wrong packet signature!"},
        {3, 0x3B, 0x5F, "Wrong Connectivity version!"},
        {0, 0x3B, 0x5F, "Wrong Connectivity version!"},
        {1, 0x3B, 0x5F, "Wrong Connectivity version!"},
        {1, 0x12, 0x34, "Wrong Connectivity version!"},
        {0, 0x00, 0x00, "Wrong packet signature!"},
        {7, 0x5F, 0x3B, "Wrong packet signature!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " signature " << int(c.sig0) << " "
                                        << int(c.sig1));
        Bytes packet = PacketBytes(1, 5, ToBytes("x"), c.version);
        packet[4] = c.sig0;
        packet[5] = c.sig1;
        const char* refusal = Connectivity::PacketHeaderRefusal(packet.data());
        EXPECT_EQ(refusal ? std::string(refusal) : "", c.refusal ? std::string(c.refusal) : "");

        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Reading r;
        ASSERT_TRUE(r.pair.peer->Write(packet));
        if (!c.refusal) {
            ASSERT_TRUE(r.handler->WaitPackets(1));
            r.pair.peer->Close();
            ASSERT_TRUE(r.handler->WaitClosed());
            r.End();
            EXPECT_EQ(r.handler->packets.size(), 1u);
            continue;
        }
        ASSERT_TRUE(r.handler->WaitClosed());
        r.End();
        EXPECT_EQ(r.handler->Closed(), 1);
        EXPECT_EQ(r.handler->packets.size(), 0u);
        EXPECT_TRUE(r.handler->errors.empty()) << "a refused header is logged, not reported";
        bool logged = false;
        for (auto& e : sink->Errors())
            logged |= e.level == 3 && e.error.Code() == 0xAF0002 && e.error.NarrowText() == c.refusal;
        EXPECT_TRUE(logged);
    }
}

TEST(PacketReader, ShortReadsEndOnceWithoutAPacket)
{
    const Bytes whole = PacketBytes(1, 9, Bytes(100, 0x5A));
    struct Case {
        const char* name;
        size_t sent;
    } cases[] = {
        {"10 bytes of the header", 10},
        {"the header and half the length", 19},
        {"header and length, half the body", 23 + 50},
        {"all but the last body byte", whole.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reading r;
        ASSERT_TRUE(r.pair.peer->Write(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.sent))));
        r.pair.peer->Close();
        ASSERT_TRUE(r.handler->WaitClosed());
        r.End();
        EXPECT_EQ(r.handler->Closed(), 1);
        EXPECT_EQ(r.handler->packets.size(), 0u);
        EXPECT_TRUE(r.handler->errors.empty());
    }
}

TEST(PacketReader, RefusesAnAnnouncedBodyAboveTheLimitBeforeReadingIt)
{
    BodyLimit limit(4096);
    struct Case {
        uint64_t announced;
        bool accepted;
    } cases[] = {{4096, true}, {4097, false}, {~0ull, false}, {1ull << 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Reading r;
        Bytes prefix = PacketBytes(1, 1, Bytes());
        Common::SetU64(prefix.data() + 15, c.announced);
        ASSERT_TRUE(r.pair.peer->Write(prefix));
        if (c.accepted) {
            ASSERT_TRUE(r.pair.peer->Write(Bytes(static_cast<size_t>(c.announced), 1)));
            ASSERT_TRUE(r.handler->WaitPackets(1));
            EXPECT_EQ(r.handler->packets[0].body.size(), c.announced);
            continue;
        }
        // Nothing of the body is sent: the refusal must not wait for it.
        ASSERT_TRUE(r.handler->WaitClosed());
        r.End();
        EXPECT_EQ(r.handler->Closed(), 1);
        EXPECT_EQ(r.handler->packets.size(), 0u);
        EXPECT_TRUE(sink->LoggedText("Packet body too large!"));
    }
}

// A stream that serves fixed bytes and records where each read went, so that a test sees
// how the body reached the buffer: in how many reads, at which place.
class RecordingStream : public Network::StreamSocket {
public:
    struct Read {
        const uint8_t* destination;
        size_t size;
    };

    explicit RecordingStream(Bytes bytes) : m_bytes(std::move(bytes)) {}

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void*, size_t, const void*, size_t, const void*, size_t) override { return true; }
    size_t ReadAll(void* a1, size_t n1, void*, size_t, bool) override
    {
        size_t n = std::min(n1, m_bytes.size() - m_at);
        std::memcpy(a1, m_bytes.data() + m_at, n);
        m_at += n;
        reads->push_back({static_cast<const uint8_t*>(a1), n1});
        return n;
    }
    void Interrupt() override {}
    bool ShutdownSend() override { return true; }
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    Network::SocketDescriptor* GetDescriptor() override { return nullptr; }

    std::shared_ptr<std::vector<Read>> reads = std::make_shared<std::vector<Read>>();

private:
    Bytes m_bytes;
    size_t m_at = 0;
};

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return b;
}

// A body is read straight into the buffer it ends in: in one read when the buffer holds it
// already or when it is no larger than the first step; a larger body grows the buffer in
// doubling steps as it arrives, each read going to the end of what arrived.
TEST(PacketReader, BodiesGoStraightIntoTheBufferAndGrowItOnlyAsTheyArrive)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    struct Case {
        const char* what;
        size_t buffer;  // the reader's buffer before the packet
        size_t body;
        std::vector<size_t> bodyReads;  // the size of each read of the body, in order
    } cases[] = {
        {"small body, fresh buffer", 1024, 100, {100}},
        {"first step exactly", 1024, kStep, {kStep}},
        {"body the buffer holds", 4 * kStep, 3 * kStep + 5, {3 * kStep + 5}},
        {"empty body", 1024, 0, {}},
        {"large body, fresh buffer", 1024, 8 * kStep + 3, {kStep, kStep, 2 * kStep, 4 * kStep, 3}},
        {"large body, some room", 3 * kStep, 8 * kStep, {3 * kStep, 3 * kStep, 2 * kStep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = Pattern(c.body);
        auto* stream = new RecordingStream(PacketBytes(1, 9, body));
        auto reads = stream->reads;
        PacketProcessor reader{std::unique_ptr<Network::StreamSocket>(stream)};
        Connectivity::BodyBuffer buffer(c.buffer);
        const uint8_t* before = buffer.Data();
        uint8_t header[Connectivity::kPacketHeaderSize];
        uint64_t length = 0;
        ASSERT_TRUE(reader.ReadPacket(header, buffer, length));
        ASSERT_EQ(length, c.body);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.Data()));

        ASSERT_EQ(reads->size(), 2 + c.bodyReads.size()) << "header, length, then the body";
        size_t at = 0;
        for (size_t i = 0; i < c.bodyReads.size(); ++i) {
            const auto& r = (*reads)[2 + i];
            EXPECT_EQ(r.size, c.bodyReads[i]) << "read " << i;
            at += r.size;
        }
        EXPECT_EQ(at, c.body);
        if (c.bodyReads.size() == 1) {
            // One read, into the buffer that holds the body: nothing was copied after it.
            EXPECT_EQ((*reads)[2].destination, buffer.Data());
        }
        if (c.buffer >= c.body) {
            EXPECT_EQ(buffer.Data(), before) << "a buffer that holds the body is not replaced";
        }
        EXPECT_LE(buffer.Size(), std::max(c.buffer, c.body)) << "never beyond the body";
    }
}

// A peer that stops in the middle of a large body leaves a buffer of at most twice what it
// sent (and at least the first step), whatever it announced.
TEST(PacketReader, AStalledLargeBodyHoldsAtMostTwiceWhatArrived)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    for (size_t sent : {size_t(0), size_t(1000), kStep + 1, 5 * kStep}) {
        SCOPED_TRACE(sent);
        Bytes wire = PacketBytes(1, 9, Bytes());
        Common::SetU64(wire.data() + 15, Connectivity::kDefaultMaxPacketBodySize);
        Bytes part = Pattern(sent);
        wire.insert(wire.end(), part.begin(), part.end());
        PacketProcessor reader{std::unique_ptr<Network::StreamSocket>(new RecordingStream(wire))};
        Connectivity::BodyBuffer buffer(1024);
        uint8_t header[Connectivity::kPacketHeaderSize];
        uint64_t length = 0;
        EXPECT_FALSE(reader.ReadPacket(header, buffer, length));
        EXPECT_LE(buffer.Size(), std::max(kStep, 2 * sent));
    }
}

// The reader thread's buffer is one of the process's body buffers: a body shorter than the
// one before it on the same connection, or on a later connection that took the pages of an
// ended one, is its own bytes and a cleared spare byte.
TEST(PacketReader, ABufferThatHeldALongerBodyShowsOnlyTheNextBodyAndAClearedSpareByte)
{
    struct Seen {
        Bytes body;
        int spare;
        const uint8_t* at;
    };
    struct Keeper : public Connectivity::PacketHandler {
        void OnPacket(uint8_t, const uint64_t*, const uint8_t* body, uint64_t length) override
        {
            rec.Change([&] { seen.push_back({Bytes(body, body + length), body[length], body}); });
        }
        void OnClosed() override {}
        void OnError(const Common::Error&) override {}
        bool Wait(size_t n)
        {
            return rec.WaitUntil([&] { return seen.size() >= n; });
        }
        Recorder rec;
        std::vector<Seen> seen;
    };
    Connectivity::ProcessBodyBufferPool().Clear();
    const Bytes longer(90000, 0xA1), shorter(70000, 0x5B);
    const uint8_t* pages = nullptr;
    {
        Reading a(false);
        auto keeper = boost::make_shared<Keeper>();
        a.processor->SetHandler(keeper);
        a.processor->Start();
        std::thread writer([&] {
            a.pair.peer->Write(PacketBytes(1, 1, longer));
            a.pair.peer->Write(PacketBytes(1, 2, ToBytes("abc")));
        });
        ASSERT_TRUE(keeper->Wait(2));
        writer.join();
        a.End();
        EXPECT_EQ(keeper->seen[0].body, longer);
        EXPECT_EQ(keeper->seen[0].spare, 0);
        EXPECT_EQ(keeper->seen[1].body, ToBytes("abc"));
        EXPECT_EQ(keeper->seen[1].spare, 0) << "the byte behind held the longer body's";
        EXPECT_EQ(keeper->seen[1].at, keeper->seen[0].at) << "the connection keeps its buffer";
        pages = keeper->seen[0].at;
    }
    Reading b(false);
    auto keeper = boost::make_shared<Keeper>();
    b.processor->SetHandler(keeper);
    b.processor->Start();
    std::thread writer([&] { b.pair.peer->Write(PacketBytes(1, 1, shorter)); });
    ASSERT_TRUE(keeper->Wait(1));
    writer.join();
    b.End();
    EXPECT_EQ(keeper->seen[0].at, pages) << "the ended connection's pages";
    EXPECT_EQ(keeper->seen[0].body, shorter);
    EXPECT_EQ(keeper->seen[0].spare, 0);
    Connectivity::ProcessBodyBufferPool().Clear();
}

TEST(PacketReader, ABodyAsLargeAsTheLimitArrivesWholeAndEqual)
{
    const size_t size = static_cast<size_t>(Connectivity::kDefaultMaxPacketBodySize);
    Reading r;
    // Checked in place: a copy of 64 MiB per packet would only slow the test down.
    std::atomic<int> equal{-1};
    struct Checker : public Connectivity::PacketHandler {
        void OnPacket(uint8_t, const uint64_t*, const uint8_t* body, uint64_t length) override
        {
            bool same = length == expected.size() && std::memcmp(body, expected.data(), expected.size()) == 0;
            result->store(same ? 1 : 0);
            latch.Set();
        }
        void OnClosed() override {}
        void OnError(const Common::Error&) override {}
        Bytes expected;
        std::atomic<int>* result = nullptr;
        CommonTesting::Latch latch;
    };
    auto checker = boost::make_shared<Checker>();
    checker->expected = Pattern(size);
    checker->result = &equal;
    r.processor->SetHandler(checker);
    std::thread writer([&] { r.pair.peer->Write(PacketBytes(1, 5, checker->expected)); });
    EXPECT_TRUE(checker->latch.Wait(std::chrono::seconds(60)));
    writer.join();
    EXPECT_EQ(equal.load(), 1);
}

// Stalled peers hold memory by what they sent, not by what they announced: 32 of them that
// each announce the largest body and send 1000 bytes of it raise the reading process's
// resident memory by less than one such body.
TEST(PacketReader, ThirtyTwoStalledLargestBodiesTakeLessThanOneBodyOfMemory)
{
    CommonTesting::ChildMemory m = CommonTesting::MemoryChild::Run(
        [] {
            const size_t kPeers = 32;
            std::vector<std::unique_ptr<PacketProcessor>> readers;
            std::vector<Platform::Descriptor> peers;
            auto handler = boost::make_shared<RecordingPacketHandler>();
            for (size_t i = 0; i < kPeers; ++i) {
                Platform::Descriptor a, b;
                if (Platform::CreateSocketPair(a, b) != 0)
                    return -1;
                readers.emplace_back(new PacketProcessor(SocketOn(std::move(a))));
                readers.back()->SetHandler(handler);
                readers.back()->Start();
                peers.push_back(std::move(b));
            }
            const uint64_t before = CommonTesting::StatusBytes("VmRSS");
            Bytes wire = PacketBytes(1, 1, Bytes(1000, 7));
            Common::SetU64(wire.data() + 15, Connectivity::kDefaultMaxPacketBodySize);
            for (Platform::Descriptor& p : peers)
                if (::write(p.Get(), wire.data(), wire.size()) != static_cast<ssize_t>(wire.size()))
                    return -2;
            // Until every reader has taken what was sent (bounded).
            const int64_t end = Platform::MonotonicMs() + 20000;
            for (Platform::Descriptor& p : peers) {
                int unread = 1;
                while ((::ioctl(p.Get(), SIOCOUTQ, &unread) != 0 || unread > 0) && Platform::MonotonicMs() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (unread > 0)
                    return -3;
            }
            const uint64_t after = CommonTesting::StatusBytes("VmRSS");
            peers.clear();  // the readers see the end of their streams
            readers.clear();
            return static_cast<int>((after > before ? after - before : 0) >> 20);
        },
        60000);
    ASSERT_TRUE(m.finished);
    EXPECT_GE(m.result, 0) << "the child could not run the peers";
    EXPECT_LT(m.result, 64) << "MiB taken by 32 stalled bodies";
}

// A reader of a stream of its own whose body finds no room in its budget ends as for a body
// above the limit, logged with the peer; its charge comes back, and so does that of a body
// that stops arriving, whose reader the stall deadline ends: the peer sees the end.
TEST(PacketReader, ABodyBeyondItsBudgetOrStalledEndsTheReaderAndGivesTheChargeBack)
{
    const size_t kStep = Connectivity::kFirstBodyStep;
    StallDeadline deadline(400);
    struct Case {
        const char* what;
        Bytes wire;
        std::string logged;
        std::string reason;
    } cases[] = {
        {"beyond the budget", StartedPacket(1, 64 * kStep, 40 * kStep), "Packet body too large!",
         "connection budget of " + std::to_string(16 * kStep) + " bytes"},
        {"stalled", StartedPacket(1, 8 * kStep, 3 * kStep), "A packet body stopped arriving; its channel is closed.",
         "no byte of its packet body came for 400 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        auto budget = TestBodyBudget(16 * kStep);
        Reading r(false);
        r.processor->SetBodyBudget(budget, PeerAt(u"198.51.100.4"));
        r.processor->Start();
        // The budget's refusal may leave the rest unread: written aside.
        std::thread writer([&] { r.pair.peer->Write(c.wire); });
        const int64_t lastByte = Platform::MonotonicMs();
        ASSERT_TRUE(r.handler->rec.WaitUntil([&] { return r.handler->closed > 0; }, 5000));
        EXPECT_TRUE(LoggedWithReason(*log, c.logged, {"198.51.100.4", c.reason}));
        if (c.logged != "Packet body too large!") {
            EXPECT_GE(Platform::MonotonicMs() - lastByte, 400);
            EXPECT_TRUE(r.pair.peer->Read(1, 5000).empty()) << "the peer sees the end";
        }
        for (int i = 0; i < 500 && budget->Held() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(budget->Held(), 0u);
        // The peer's write ends with the stream.
        r.processor.reset();
        writer.join();
        EXPECT_EQ(r.handler->Closed(), 1);
        EXPECT_EQ(r.handler->PacketCount(), 0u);
    }
}

// Bodies that come whole, however large, are read and their charge comes back each time;
// a buffer larger than what is kept goes after its packet.
TEST(PacketReader, WholeBodiesGiveTheirChargeBack)
{
    auto budget = TestBodyBudget(8ull << 20);
    Reading r(false);
    r.processor->SetBodyBudget(budget, PeerAt(u"peer"));
    r.processor->Start();
    for (size_t size : {size_t(100), size_t(3) << 20, size_t(5000)}) {
        ASSERT_TRUE(r.pair.peer->Write(PacketBytes(1, size, Pattern(size))));
    }
    ASSERT_TRUE(r.handler->WaitPackets(3));
    EXPECT_EQ(r.handler->packets[1].body, Pattern(size_t(3) << 20));
    EXPECT_EQ(budget->Held(), 0u);
    EXPECT_EQ(r.handler->Closed(), 0);
}

// While a packet is delivered, a stretch of its body may be taken for a parse to work in,
// with the byte behind it (the spare byte behind the body for the last stretch), and
// nothing beside it; on any other thread, or once the delivery is over, nothing may.
TEST(PacketReader, OnlyTheBodyBeingDeliveredIsWritableAndOnlyOnItsThread)
{
    class Probe : public Connectivity::PacketHandler {
    public:
        void OnPacket(uint8_t, const uint64_t*, const uint8_t* body, uint64_t length) override
        {
            const uint8_t other[4] = {};
            auto* writable = const_cast<uint8_t*>(body);
            const struct {
                const uint8_t* data;
                uint64_t size;
                uint8_t* expected;
            } cases[] = {
                {body, length, writable},
                {body + 1, length - 1, writable + 1},
                {body + length - 1, 1, writable + length - 1},
                {body + 2, 3, writable + 2},
                {body, length + 1, nullptr},
                {body + length, 1, nullptr},
                {body - 1, 2, nullptr},
                {body, 0, nullptr},
                {nullptr, 1, nullptr},
                {other, sizeof other, nullptr},
            };
            bool all = true;
            for (const auto& c : cases)
                all = all && Connectivity::WritableDeliveredBytes(c.data, c.size) == c.expected;
            // Another thread sees no delivery.
            uint8_t* elsewhere = writable;
            std::thread([&] { elsewhere = Connectivity::WritableDeliveredBytes(body, length); }).join();
            done.Change([&] {
                matched = all && !elsewhere;
                seen = body;
            });
        }
        void OnClosed() override {}
        void OnError(const Common::Error&) override {}

        Recorder done;
        bool matched = false;
        const uint8_t* seen = nullptr;
    };
    Pair pair;
    auto probe = boost::make_shared<Probe>();
    PacketProcessor processor(std::move(pair.socket));
    processor.SetHandler(probe);
    processor.Start();
    ASSERT_TRUE(pair.peer->Write(PacketBytes(1, 5, ToBytes("<XML_SERIALIZER/>"))));
    ASSERT_TRUE(probe->done.WaitUntil([&] { return probe->seen != nullptr; }));
    EXPECT_TRUE(probe->matched);
    EXPECT_EQ(Connectivity::WritableDeliveredBytes(probe->seen, 1), nullptr);

    // Scopes nest: the outer body is back when the inner delivery ends.
    uint8_t outer[9] = {}, inner[9] = {};  // 8 bytes of body and the spare byte
    {
        Connectivity::DeliveryScope a(outer, 8);
        {
            Connectivity::DeliveryScope b(inner, 8);
            EXPECT_EQ(Connectivity::WritableDeliveredBytes(inner, 8), inner);
            EXPECT_EQ(Connectivity::WritableDeliveredBytes(outer, 8), nullptr);
        }
        EXPECT_EQ(Connectivity::WritableDeliveredBytes(outer + 2, 6), outer + 2);
        EXPECT_EQ(Connectivity::WritableDeliveredBytes(outer + 2, 7), nullptr);
    }
    EXPECT_EQ(Connectivity::WritableDeliveredBytes(outer, 8), nullptr);
}

TEST(PacketIds, StartAtOneAndContinueSignExtendedAfterTheLargestPositive)
{
    Reading r(false);
    EXPECT_EQ(r.processor->NextPacketId(), 1u);
    EXPECT_EQ(r.processor->NextPacketId(), 2u);
    EXPECT_EQ(Connectivity::PacketIdFromCounter(0x7FFFFFFFu), 0x7FFFFFFFull);
    EXPECT_EQ(Connectivity::PacketIdFromCounter(0x80000000u), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(Connectivity::PacketIdFromCounter(0xFFFFFFFFu), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Connectivity::PacketIdFromCounter(0u), 0u);
}

TEST(PacketWrite, LargePacketsOfTwoThreadsDoNotInterleave)
{
    Reading r(false);
    const size_t size = 2u << 20;  // far more than the socket buffer holds
    const Bytes a(size, 0xAA), b(size, 0xBB);
    bool okA = false, okB = false;
    std::thread ta([&] {
        uint64_t field = 1;
        okA = r.processor->PacketHeaderWrite(1, &field, a.data(), a.size());
    });
    std::thread tb([&] {
        uint64_t field = 2;
        okB = r.processor->PacketHeaderWrite(1, &field, b.data(), b.size());
    });
    RawPeer::Packet first = r.pair.peer->ReadPacket();
    RawPeer::Packet second = r.pair.peer->ReadPacket();
    ta.join();
    tb.join();
    EXPECT_TRUE(okA && okB);
    ASSERT_TRUE(first.complete && second.complete);
    for (const RawPeer::Packet* p : {&first, &second}) {
        const Bytes& expected = p->field == 1 ? a : b;
        EXPECT_TRUE(p->body == expected) << "packet " << p->field << " was interleaved";
    }
    EXPECT_NE(first.field, second.field);
}

// Records each gather write as its pieces, without copying where they pointed.
class GatherStream : public Network::StreamSocket {
public:
    struct Piece {
        const uint8_t* data;
        Bytes bytes;
    };

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override
    {
        std::vector<Piece> write;
        for (auto piece : {std::make_pair(p1, n1), std::make_pair(p2, n2), std::make_pair(p3, n3)}) {
            const uint8_t* data = static_cast<const uint8_t*>(piece.first);
            if (data && piece.second)
                write.push_back({data, Bytes(data, data + piece.second)});
        }
        writes->push_back(write);
        return true;
    }
    size_t ReadAll(void*, size_t, void*, size_t, bool) override { return 0; }
    void Interrupt() override {}
    bool ShutdownSend() override { return true; }
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    Network::SocketDescriptor* GetDescriptor() override { return nullptr; }

    std::shared_ptr<std::vector<std::vector<Piece>>> writes = std::make_shared<std::vector<std::vector<Piece>>>();
};

// A packet in pieces goes out in one gather write of the bytes of the joined packet: the
// header and the small pieces in front joined in one block, every large piece from where it
// lies (no copy), so that the layers above put their headers before a body without copying it.
TEST(PacketWrite, PiecesGoOutWhereTheyLieBehindOneJoinedPrefix)
{
    struct Case {
        const char* what;
        std::vector<size_t> pieces;
        // Which pieces must be written from their own memory.
        std::vector<size_t> inPlace;
        size_t gatherPieces;
    } cases[] = {
        {"nothing", {}, {}, 1},
        {"one small piece", {3}, {}, 1},
        {"frame of a small reply", {57, 12, 100, 20}, {}, 1},
        {"frame of a large reply", {57, 12, 70000, 20}, {2, 3}, 3},
        {"frame of a large request", {57, 16, 40, 70000}, {3}, 2},
        {"a small one behind a large one", {57, 600, 5}, {1, 2}, 3},
        // More large pieces than a gather write takes: the rest is joined (no packet of ours).
        {"three large pieces", {57, 1000, 1000, 1000}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> storage;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            Bytes b = Pattern(c.pieces[i] + i);
            b.resize(c.pieces[i]);
            storage.push_back(b);
        }
        Connectivity::PiecedPacket packet;
        Bytes joined;
        for (const Bytes& b : storage) {
            packet.Add(b.data(), b.size());
            joined.insert(joined.end(), b.begin(), b.end());
        }
        auto* stream = new GatherStream;
        auto writes = stream->writes;
        PacketProcessor writer{std::unique_ptr<Network::StreamSocket>(stream)};
        const uint64_t field = 0x42;
        ASSERT_TRUE(writer.PacketWrite(1, &field, packet));
        ASSERT_EQ(writes->size(), 1u) << "one gather write";
        const auto& write = writes->front();
        EXPECT_EQ(write.size(), c.gatherPieces);
        Bytes sent;
        for (const auto& piece : write)
            sent.insert(sent.end(), piece.bytes.begin(), piece.bytes.end());
        EXPECT_EQ(sent, PacketBytes(1, field, joined));
        for (size_t i : c.inPlace) {
            bool found = false;
            for (const auto& piece : write)
                found = found || piece.data == storage[i].data();
            EXPECT_TRUE(found) << "piece " << i << " was copied";
        }
    }
}

// A packet of pieces joins them only for a reader that asks for one block, and only once;
// one piece is never joined, and pieces past the most it holds are kept in order.
TEST(PiecedPacket, JoinsOnlyWhenAskedForOneBlock)
{
    Connectivity::PiecedPacket empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
    Connectivity::PacketPiece pieces[Connectivity::kMaxPacketPieces];
    EXPECT_EQ(empty.Pieces(pieces), 0u);

    const std::string a = "abc", b = "de", f = "f";
    Connectivity::PiecedPacket one;
    one.Add(a.data(), a.size());
    one.Add(nullptr, 4);
    one.Add(b.data(), 0);
    EXPECT_EQ(one.Data(), reinterpret_cast<const uint8_t*>(a.data())) << "one piece is its own block";
    EXPECT_EQ(one.Size(), 3u);

    Connectivity::PiecedPacket many;
    for (int i = 0; i < 6; ++i)
        many.Add(i % 2 ? b.data() : a.data(), i % 2 ? b.size() : a.size());
    many.Add(f.data(), f.size());
    EXPECT_EQ(many.Size(), 16u);
    EXPECT_EQ(many.Pieces(pieces), Connectivity::kMaxPacketPieces);
    EXPECT_EQ(pieces[0].data, reinterpret_cast<const uint8_t*>(a.data()));
    const uint8_t* block = many.Data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 16), "abcdeabcdeabcdef");
    EXPECT_EQ(many.Data(), block) << "joined once";
    many.Clear();
    EXPECT_EQ(many.Size(), 0u);
    EXPECT_EQ(many.Data(), nullptr);
    many.Add(b.data(), b.size());
    EXPECT_EQ(many.Data(), reinterpret_cast<const uint8_t*>(b.data()));
}

TEST(PacketClose, AFailedWriteRacingAFailedReadNotifiesOnce)
{
    for (int round = 0; round < 20; ++round) {
        Reading r;
        std::thread writer([&] {
            const Bytes body(64 * 1024, 1);
            uint64_t field = 1;
            for (int i = 0; i < 1000; ++i)
                if (!r.processor->PacketHeaderWrite(1, &field, body.data(), body.size()))
                    break;
        });
        r.pair.peer->Close();
        writer.join();
        ASSERT_TRUE(r.handler->WaitClosed());
        r.End();
        ASSERT_EQ(r.handler->Closed(), 1) << "round " << round;
    }
}

TEST(PacketClose, PeerDisconnectNotifiesOnceAndCloseNever)
{
    {
        Reading r;
        r.pair.peer->ShutdownSend();
        ASSERT_TRUE(r.handler->WaitClosed());
        r.End();
        EXPECT_EQ(r.handler->Closed(), 1);
    }
    {
        Reading r;
        r.processor->Close();
        EXPECT_TRUE(r.pair.peer->SeesEnd()) << "Close shuts the sending side down";
        r.End();  // the reader thread ended: the join returns
        EXPECT_EQ(r.handler->Closed(), 0);
    }
}

TEST(PacketReader, WhateverAHandlerThrowsIsReportedAndClosesTheConnection)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        uint32_t code;
        std::string text;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("boom"); }, 0xAF0002, "boom"},
        {"error of ours", [] { throw Common::Error(0x1234, 0x00AD0001, "ours"); }, 0x00AD0001, ""},
        {"out of memory", [] { throw std::bad_alloc(); }, 2, ""},
        {"anything", [] { throw 42; }, 0xAF0002, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reading r;
        r.handler->onPacket = c.thrower;
        ASSERT_TRUE(r.pair.peer->Write(PacketBytes(1, 1, ToBytes("a"))));
        ASSERT_TRUE(r.pair.peer->Write(PacketBytes(1, 2, ToBytes("b"))));
        ASSERT_TRUE(r.handler->WaitClosed());
        Common::Error kept = r.processor->ReaderError();
        r.End();  // the destructor reports, never throws
        EXPECT_EQ(r.handler->Closed(), 1);
        EXPECT_EQ(r.handler->packets.size(), 1u) << "nothing is read after the failure";
        ASSERT_EQ(r.handler->errors.size(), 1u);
        EXPECT_EQ(r.handler->errors[0].Code(), c.code);
        EXPECT_EQ(kept, r.handler->errors[0]);
        if (!c.text.empty()) {
            EXPECT_EQ(r.handler->errors[0].Text(), Common::Utf8ToWide(c.text));
        }
        uint32_t number = 0;
        if (c.code == 2) {
            EXPECT_TRUE(r.handler->errors[0].CatalogueNumber(number) && number == 273);
        }
    }
}

// A thread identity that can never be taken over.
class RefusingIdentity : public Common::ThreadIdentityHook {
public:
    boost::shared_ptr<void> Capture() override { return boost::shared_ptr<void>(); }
    void Adopt(const boost::shared_ptr<void>&) override { throw Common::Error(0x77, 0x00AF0009, "no identity"); }
    void Leave() override {}
};

TEST(PacketProcessorStart, AReaderThatCannotRunFailsStartAndClosesTheTransport)
{
    Reading r(false);
    RefusingIdentity hook;
    Common::ThreadIdentityHook* previous = Common::SetThreadIdentityHook(&hook);
    Common::Error thrown;
    try {
        r.processor->Start();
    } catch (const Common::Error& e) {
        thrown = e;
    }
    Common::SetThreadIdentityHook(previous);
    EXPECT_EQ(thrown.Code(), 2u);
    uint32_t number = 0;
    EXPECT_TRUE(thrown.CatalogueNumber(number) && number == 273);
    EXPECT_EQ(thrown.FindCause(0x00AF0009).Code(), 0x00AF0009u);
    EXPECT_TRUE(r.processor->IsClosed());
    EXPECT_TRUE(r.pair.peer->SeesEnd());
}

}  // namespace
