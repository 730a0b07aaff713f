#include "connectivity/packet.h"
#include "connectivity/packet_processor.h"

#include "common/testing/recording_sink.h"
#include "common/thread_identity.h"
#include "connectivity/connectivity_test_helpers.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace ConnectivityTest;
using Connectivity::PacketProcessor;

class RecordingPacketHandler : public Connectivity::PacketHandler {
public:
    struct Received {
        uint8_t type;
        uint64_t field;
        Bytes body;
    };

    void OnPacket(uint8_t type, const uint64_t* field, const uint8_t* body, uint64_t length) override
    {
        rec.Change([&] { packets.push_back({type, *field, Bytes(body, body + length)}); });
        if (onPacket)
            onPacket();
    }
    void OnClosed() override
    {
        rec.Change([&] { ++closed; });
    }
    void OnError(const Common::Error& e) override
    {
        rec.Change([&] { errors.push_back(e); });
    }

    size_t PacketCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return packets.size();
    }
    int Closed()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return closed;
    }
    bool WaitClosed() { return rec.WaitUntil([this] { return closed > 0; }); }
    bool WaitPackets(size_t n) { return rec.WaitUntil([this, n] { return packets.size() >= n; }); }

    Recorder rec;
    std::vector<Received> packets;
    std::vector<Common::Error> errors;
    int closed = 0;
    std::function<void()> onPacket;
};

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
