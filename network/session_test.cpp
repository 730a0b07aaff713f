#include "network/session.h"

#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include "common/bytes.h"
#include "common/event.h"
#include "common/thread_identity.h"
#include "common/testing/named_identity.h"
#include "common/testing/recording_sink.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using Network::Session;
using Network::StreamSocket;

namespace {

typedef std::vector<uint8_t> Bytes;

std::unique_ptr<StreamSocket> Wrap(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

// One frame laid out by hand: type, channel, length, payload.
Bytes Frame(uint8_t type, uint32_t channel, const Bytes& payload = {})
{
    Bytes out;
    Common::PutU8(out, type);
    Common::PutU32(out, channel);
    Common::PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Hello(uint16_t version = 1, uint32_t window = 256 * 1024)
{
    Bytes p;
    Common::PutU16(p, version);
    Common::PutU16(p, 0);
    Common::PutU32(p, window);
    return Frame(0, 0, p);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Collects the peer's channels.
class Collector : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t* data,
                   size_t size) override
    {
        std::lock_guard<std::mutex> g(lock);
        channels.push_back(std::move(channel));
        openData.push_back(Bytes(data, data + size));
        cv.notify_all();
    }
    // Waits for the n-th channel (bounded) and takes it.
    std::unique_ptr<StreamSocket> Take(size_t n, Bytes* data = nullptr)
    {
        std::unique_lock<std::mutex> l(lock);
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return channels.size() > n; }))
            return nullptr;
        if (data)
            *data = openData[n];
        return std::move(channels[n]);
    }

    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::unique_ptr<StreamSocket>> channels;
    std::vector<Bytes> openData;
};

class CountingEmpty : public Session::OnEmptyCallback {
public:
    void OnEmpty() override
    {
        ++count;
        std::lock_guard<std::mutex> g(lock);
        cv.notify_all();
    }
    bool WaitCount(int n)
    {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return count.load() >= n; });
    }
    std::atomic<int> count{0};
    std::mutex lock;
    std::condition_variable cv;
};

// A session on one end of a socket pair, the raw other end in the test's hands.
struct RawPeer {
    explicit RawPeer(const boost::shared_ptr<Network::ChannelListener>& listener,
                     const boost::shared_ptr<Network::ChannelBufferAllocator>& allocator = nullptr,
                     const Network::SessionParameters* parameters = nullptr)
    {
        Platform::Descriptor a, b;
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0u);
        raw = Wrap(std::move(b));
        session = Network::CreateSession(Wrap(std::move(a)), listener, 0, allocator, parameters);
    }
    Bytes Read(size_t n)
    {
        Bytes out(n);
        out.resize(raw->ReadAll(out.data(), n, nullptr, 0, false));
        return out;
    }
    bool Send(const Bytes& b) { return raw->Write(b.data(), b.size()); }
    // True when the session's end of the stream reaches its end (nothing more to read).
    bool SeesEnd()
    {
        uint8_t rest[4096];
        for (int i = 0; i < 1000; ++i)
            if (raw->ReadAll(rest, sizeof rest, nullptr, 0, true) == 0)
                return true;
        return false;
    }
    std::unique_ptr<StreamSocket> raw;
    boost::shared_ptr<Session> session;
};

TEST(Session, FramesOnTheWireAreAsDocumented)
{
    auto listener = boost::make_shared<Collector>();
    RawPeer peer(listener);
    ASSERT_TRUE(peer.session);
    // The session's hello: version 1, flags 0, its window of 256 KiB.
    EXPECT_EQ(peer.Read(17), (Bytes{0x00, 0, 0, 0, 0, 8, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}));

    // The peer opens channel 1 with "ab", sends "hello" and ends its side.
    ASSERT_TRUE(peer.Send(Hello()));
    ASSERT_TRUE(peer.Send(Bytes{0x01, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
    ASSERT_TRUE(peer.Send(Bytes{0x02, 1, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(peer.Send(Bytes{0x03, 1, 0, 0, 0, 0, 0, 0, 0}));
    Bytes openData;
    std::unique_ptr<StreamSocket> channel = listener->Take(0, &openData);
    ASSERT_TRUE(channel);
    EXPECT_EQ(openData, Text("ab"));
    char buf[16] = {};
    EXPECT_EQ(channel->ReadAll(buf, 5, nullptr, 0, false), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(channel->ReadAll(buf, 1, nullptr, 0, false), 0u) << "the end of the peer's side";

    // Frames about a channel the peer opened carry bit 31.
    ASSERT_TRUE(channel->Write("x", 1));
    EXPECT_EQ(peer.Read(10), (Bytes{0x02, 1, 0, 0, 0x80, 1, 0, 0, 0, 'x'}));
    ASSERT_TRUE(channel->ShutdownSend());
    EXPECT_EQ(peer.Read(9), (Bytes{0x03, 1, 0, 0, 0x80, 0, 0, 0, 0}));
    channel.reset();
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 1, 0, 0, 0x80, 0, 0, 0, 0}));

    // A channel this end opens: OPEN with its number, then its data.
    std::unique_ptr<StreamSocket> mine = peer.session->OpenChannel("pq", 2, 1);
    ASSERT_TRUE(mine);
    EXPECT_EQ(peer.Read(11), (Bytes{0x01, 1, 0, 0, 0, 2, 0, 0, 0, 'p', 'q'}));
    ASSERT_TRUE(mine->Write("zz", 2));
    EXPECT_EQ(peer.Read(11), (Bytes{0x02, 1, 0, 0, 0, 2, 0, 0, 0, 'z', 'z'}));
    EXPECT_TRUE(peer.session->IsOpen());
}

// The bytes of `n` frames from the peer's end: each frame's type, channel and payload.
struct SeenFrame {
    uint8_t type;
    uint32_t wire;
    Bytes payload;
};

SeenFrame ReadFrame(RawPeer& peer)
{
    Bytes header = peer.Read(9);
    if (header.size() != 9)
        return SeenFrame{0xFF, 0, {}};
    uint32_t size = Common::GetU32(header.data() + 5);
    return SeenFrame{header[0], Common::GetU32(header.data() + 1), peer.Read(size)};
}

TEST(Session, ThePiecesOfOneWriteShareDataFrames)
{
    auto listener = boost::make_shared<Collector>();
    RawPeer peer(listener);
    ASSERT_TRUE(peer.session);
    ASSERT_EQ(peer.Read(17).size(), 17u);  // its hello
    ASSERT_TRUE(peer.Send(Hello()));
    std::unique_ptr<StreamSocket> mine = peer.session->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(mine);
    ASSERT_EQ(ReadFrame(peer).type, 1);

    auto filled = [](size_t n, uint8_t first) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(first + i * 7);
        return b;
    };
    struct Case {
        const char* what;
        size_t sizes[3];
        std::vector<size_t> frames;  // the payload size of each data frame
    } cases[] = {
        {"three small pieces: one frame", {2, 1, 2}, {5}},
        {"an empty piece in the middle", {3, 0, 4}, {7}},
        {"a piece beyond the frame bound", {10, 40000, 7}, {32768, 7249}},
        {"three pieces in the first frame", {5, 5, 32765}, {32768, 7}},
        {"one piece of exactly the bound", {32768, 0, 0}, {32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = filled(c.sizes[0], 1), b = filled(c.sizes[1], 2), d = filled(c.sizes[2], 3);
        ASSERT_TRUE(mine->WriteGather(a.data(), a.size(), b.data(), b.size(), d.data(), d.size()));
        Bytes expected = Cat({a, b, d});
        Bytes seen;
        for (size_t size : c.frames) {
            SeenFrame f = ReadFrame(peer);
            EXPECT_EQ(f.type, 2);
            EXPECT_EQ(f.wire, 1u);
            EXPECT_EQ(f.payload.size(), size);
            seen.insert(seen.end(), f.payload.begin(), f.payload.end());
        }
        EXPECT_EQ(seen, expected);
        // The peer gives the window back, so that every case starts with all of it.
        ASSERT_TRUE(peer.Send(Frame(5, 0x80000001u, [&] {
            Bytes w(4);
            Common::SetU32(w.data(), static_cast<uint32_t>(expected.size()));
            return w;
        }())));
    }
}

TEST(Session, FramesAreReadHoweverTheStreamCutsThem)
{
    auto listener = boost::make_shared<Collector>();
    RawPeer peer(listener);
    ASSERT_TRUE(peer.session);
    ASSERT_EQ(peer.Read(17).size(), 17u);
    Bytes big(40000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13);
    // Hello, open, "hello" byte by byte; then two data frames in one write, and a frame of
    // the largest size.
    Bytes trickled = Cat({Hello(), Bytes{0x01, 1, 0, 0, 0, 0, 0, 0, 0}, Frame(2, 1, Text("hello"))});
    for (uint8_t byte : trickled)
        ASSERT_TRUE(peer.Send(Bytes{byte}));
    ASSERT_TRUE(peer.Send(Cat({Frame(2, 1, Text("ab")), Frame(2, 1, Text("cd"))})));
    ASSERT_TRUE(peer.Send(Cat({Frame(2, 1, Bytes(big.begin(), big.begin() + 32768)),
                               Frame(2, 1, Bytes(big.begin() + 32768, big.end()))})));
    std::unique_ptr<StreamSocket> channel = listener->Take(0, nullptr);
    ASSERT_TRUE(channel);
    Bytes got(5 + 4 + big.size());
    ASSERT_EQ(channel->ReadAll(got.data(), got.size(), nullptr, 0, false), got.size());
    EXPECT_EQ(got, Cat({Text("helloabcd"), big}));
    EXPECT_TRUE(peer.session->IsOpen());
}

TEST(Session, ChannelsOfAPeerWithoutListenerAreRefused)
{
    RawPeer peer(nullptr);
    peer.Read(17);
    ASSERT_TRUE(peer.Send(Cat({Hello(), Frame(1, 7)})));
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 7, 0, 0, 0x80, 0, 0, 0, 0}));
    // The refused channel is forgotten once the peer closes it too; nothing is left.
    ASSERT_TRUE(peer.Send(Frame(4, 7)));
    ASSERT_TRUE(peer.Send(Frame(1, 8)));
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 8, 0, 0, 0x80, 0, 0, 0, 0}));
    EXPECT_TRUE(peer.session->IsOpen());
    EXPECT_EQ(peer.session->ChannelCount(), 0u);
}

TEST(Session, PeerChannelsBeyondTheBoundAreRefused)
{
    auto listener = boost::make_shared<Collector>();
    Network::SessionParameters p;
    p.maxPeerChannels = 2;
    RawPeer peer(listener, nullptr, &p);
    peer.Read(17);
    ASSERT_TRUE(peer.Send(Cat({Hello(), Frame(1, 1), Frame(1, 2), Frame(1, 3)})));
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 3, 0, 0, 0x80, 0, 0, 0, 0}));
    EXPECT_TRUE(listener->Take(1));
    EXPECT_EQ(peer.session->ChannelCount(), 2u);
}

// Under load the owners of finished channels let them go later than the peer closed them:
// the bound is on the channels the peer holds open, so a peer that closes each channel it
// is done with is never refused for what this end has not let go yet.
TEST(Session, ChannelsThePeerClosedDoNotCountTowardItsBound)
{
    auto listener = boost::make_shared<Collector>();
    Network::SessionParameters p;
    p.maxPeerChannels = 2;
    RawPeer peer(listener, nullptr, &p);
    peer.Read(17);
    // Channels 1 and 2 are closed by the peer while the listener still holds them.
    ASSERT_TRUE(peer.Send(Cat({Hello(), Frame(1, 1), Frame(1, 2), Frame(4, 1), Frame(4, 2), Frame(1, 3), Frame(1, 4),
                               Frame(1, 5)})));
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 5, 0, 0, 0x80, 0, 0, 0, 0})) << "only the third open channel is refused";
    std::unique_ptr<StreamSocket> fourth = listener->Take(3);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(peer.session->ChannelCount(), 4u);
    // Let go here too: each is answered with its close and forgotten.
    listener->Take(0).reset();
    listener->Take(1).reset();
    EXPECT_EQ(peer.Read(18), Cat({Frame(4, 1 | 0x80000000u), Frame(4, 2 | 0x80000000u)}));
    EXPECT_EQ(peer.session->ChannelCount(), 2u);
    // The peer still has two open: the next is refused.
    ASSERT_TRUE(peer.Send(Frame(1, 6)));
    EXPECT_EQ(peer.Read(9), (Bytes{0x04, 6, 0, 0, 0x80, 0, 0, 0, 0}));
}

// Each case: what the peer sends after its hello (or in its place); the session must end
// and the stream reach its end, and nothing else happens.
struct BrokenCase {
    const char* name;
    Bytes bytes;
};

class BrokenFraming : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFraming, ClosesTheSession)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto listener = boost::make_shared<Collector>();
    Network::SessionParameters p;
    p.receiveWindow = 4096;
    RawPeer peer(listener, nullptr, &p);
    peer.Read(17);
    std::unique_ptr<StreamSocket> mine = peer.session->OpenChannel(nullptr, 0, 0);
    ASSERT_TRUE(mine);
    peer.Read(9);
    ASSERT_TRUE(peer.Send(GetParam().bytes));
    peer.raw->ShutdownSend();
    ASSERT_TRUE(peer.session->WaitClosed(10000));
    EXPECT_FALSE(peer.session->IsOpen());
    EXPECT_TRUE(peer.SeesEnd());
    char c;
    EXPECT_EQ(mine->ReadAll(&c, 1, nullptr, 0, false), 0u);
    EXPECT_FALSE(mine->Write("x", 1));
    EXPECT_TRUE(sink->LoggedCode(0x30002));
    EXPECT_EQ(peer.session->OpenChannel(nullptr, 0, 0), nullptr);
}

Bytes Window(uint32_t channel, uint32_t increment)
{
    Bytes p;
    Common::PutU32(p, increment);
    return Frame(5, channel, p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFraming,
    ::testing::Values(
        BrokenCase{"NoHelloFirst", Frame(1, 1)},
        BrokenCase{"OtherVersion", Hello(2)},
        BrokenCase{"WindowTooSmall", Hello(1, 100)},
        BrokenCase{"SecondHello", Cat({Hello(), Hello()})},
        BrokenCase{"UnknownType", Cat({Hello(), Frame(9, 1)})},
        BrokenCase{"HelloOfWrongLength", Frame(0, 0, Bytes(3))},
        BrokenCase{"OversizedData", Cat({Hello(), Frame(1, 1), Bytes{2, 1, 0, 0, 0, 0x01, 0x80, 0, 0}})},
        BrokenCase{"EmptyData", Cat({Hello(), Frame(1, 1), Frame(2, 1)})},
        BrokenCase{"OversizedOpen", Cat({Hello(), Frame(1, 1, Bytes(4097))})},
        BrokenCase{"DataForUnknownChannel", Cat({Hello(), Frame(2, 5, Bytes(1))})},
        BrokenCase{"DataForUnknownOwnChannel", Cat({Hello(), Frame(2, 0x80000009u, Bytes(1))})},
        BrokenCase{"ReusedNumber", Cat({Hello(), Frame(1, 4), Frame(1, 4)})},
        BrokenCase{"LowerNumber", Cat({Hello(), Frame(1, 4), Frame(1, 3)})},
        BrokenCase{"OpenWithOwnBit", Cat({Hello(), Frame(1, 0x80000001u)})},
        BrokenCase{"DataAfterEnd", Cat({Hello(), Frame(1, 1), Frame(3, 1), Frame(2, 1, Bytes(1))})},
        BrokenCase{"EndTwice", Cat({Hello(), Frame(1, 1), Frame(3, 1), Frame(3, 1)})},
        BrokenCase{"FrameAfterClose", Cat({Hello(), Frame(1, 1), Frame(4, 1), Frame(3, 1)})},
        BrokenCase{"BeyondTheWindow", Cat({Hello(), Frame(1, 1), Frame(2, 1, Bytes(4096)), Frame(2, 1, Bytes(1))})},
        BrokenCase{"WindowOverflow", Cat({Hello(), Window(0x80000001u, 1)})},
        BrokenCase{"ZeroWindow", Cat({Hello(), Window(0x80000001u, 0)})},
        BrokenCase{"TruncatedHeader", Cat({Hello(), Bytes{2, 1, 0}})},
        BrokenCase{"TruncatedPayload", Cat({Hello(), Frame(1, 1), Bytes{2, 1, 0, 0, 0, 10, 0, 0, 0, 'a'}})}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// Two sessions over one TCP connection; the listener echoes every channel back.
class TcpPair {
public:
    explicit TcpPair(const boost::shared_ptr<Network::ChannelListener>& serverListener,
                     const Network::SessionParameters* p = nullptr,
                     const boost::shared_ptr<Network::ChannelBufferAllocator>& serverAllocator = nullptr)
    {
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
        Network::TCPSocket connect(listener.LocalAddress());
        EXPECT_TRUE(connect.IsConnected());
        auto accepted = listener.Accept(10000);
        EXPECT_TRUE(accepted);
        client = Network::CreateSession(Network::CreateInterruptibleSocket(connect.TakeDescriptor()), nullptr, 0,
                                        nullptr, p);
        server = Network::CreateSession(Network::CreateInterruptibleSocket(std::move(accepted)), serverListener, 0,
                                        serverAllocator, p);
    }
    boost::shared_ptr<Session> client, server;
};

// Echoes each channel on a thread of its own until the channel ends.
class EchoListener : public Network::ChannelListener {
public:
    ~EchoListener() override
    {
        for (auto& t : threads)
            t.join();
    }
    void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t*,
                   size_t) override
    {
        std::shared_ptr<StreamSocket> c(std::move(channel));
        std::lock_guard<std::mutex> g(lock);
        threads.emplace_back([c] {
            uint8_t buf[7000];
            for (;;) {
                size_t n = c->ReadAll(buf, sizeof buf, nullptr, 0, true);
                if (n == 0 || !c->Write(buf, n))
                    break;
            }
            c->ShutdownSend();
        });
    }
    std::mutex lock;
    std::vector<std::thread> threads;
};

TEST(Session, ManyChannelsInterleaveOverOneTcpStream)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto echo = boost::make_shared<EchoListener>();
    Network::SessionParameters p;
    p.receiveWindow = 8192;  // small, so that the windows are given back many times
    auto pool = Network::CreatePooledBufferAllocator(64 * 1024);
    {
        TcpPair pair(echo, &p, pool);
        const int kChannels = 12;
        const size_t kBytes = 300000;
        std::vector<std::thread> workers;
        std::atomic<int> good{0};
        for (int i = 0; i < kChannels; ++i) {
            workers.emplace_back([&, i] {
                std::unique_ptr<StreamSocket> ch = pair.client->OpenChannel(&i, sizeof i, 1);
                if (!ch)
                    return;
                Bytes sent(kBytes);
                for (size_t k = 0; k < kBytes; ++k)
                    sent[k] = static_cast<uint8_t>(k * 31 + i * 7 + (k >> 11));
                std::thread writer([&] {
                    // Pieces of changing sizes, so that frames of all channels interleave.
                    size_t at = 0, step = 1 + i * 97;
                    while (at < kBytes) {
                        size_t n = std::min(step, kBytes - at);
                        if (!ch->WriteGather(sent.data() + at, n / 2, sent.data() + at + n / 2, n - n / 2, nullptr, 0))
                            return;
                        at += n;
                        step = step * 3 % 40000 + 1;
                    }
                    ch->ShutdownSend();
                });
                Bytes got(kBytes + 1);
                size_t n = ch->ReadAll(got.data(), got.size(), nullptr, 0, false);
                writer.join();
                got.resize(n);
                if (got == sent)
                    ++good;
            });
        }
        for (auto& w : workers)
            w.join();
        EXPECT_EQ(good.load(), kChannels);
        for (auto& e : sink->Errors())
            ADD_FAILURE() << Common::WideToUtf8(Common::ErrorLongText(e.error));
        EXPECT_LE(pool->PooledBytes(), pool->Limit());
    }
    EXPECT_LE(pool->PooledBytes(), pool->Limit());
}

// A listener whose call for the first channel does not return until the test has talked
// over the second channel: the session reads on while the first call waits, whether it
// waits in a wait of the foundation, in a read of the channel it was given, or in a way the
// session cannot see (a plain sleep while a flag is not set).
TEST(Session, AListenerThatWaitsDoesNotHoldUpTheSessionsOtherChannels)
{
    enum Way { kEvent, kChannelRead, kUnseen };
    for (Way way : {kEvent, kChannelRead, kUnseen}) {
        SCOPED_TRACE(way);
        struct Holding : Network::ChannelListener {
            explicit Holding(Way w) : way(w) {}
            void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t*,
                           size_t) override
            {
                if (++calls > 1) {
                    std::lock_guard<std::mutex> g(lock);
                    second = std::move(channel);
                    cv.notify_all();
                    return;
                }
                if (way == kEvent) {
                    released.Wait();
                } else if (way == kChannelRead) {
                    uint8_t b = 0;
                    channel->ReadAll(&b, 1, nullptr, 0, false);  // the test writes it last
                } else {
                    while (!flag.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                firstReturned = true;
            }
            const Way way;
            std::atomic<int> calls{0};
            std::atomic<bool> flag{false}, firstReturned{false};
            Common::Event released{true, false};
            std::mutex lock;
            std::condition_variable cv;
            std::unique_ptr<StreamSocket> second;
        };
        auto listener = boost::make_shared<Holding>(way);
        TcpPair pair(listener);
        std::unique_ptr<StreamSocket> first = pair.client->OpenChannel(nullptr, 0, 1);
        std::unique_ptr<StreamSocket> other = pair.client->OpenChannel(nullptr, 0, 1);
        ASSERT_TRUE(first && other);
        std::unique_ptr<StreamSocket> served;
        {
            std::unique_lock<std::mutex> l(listener->lock);
            ASSERT_TRUE(listener->cv.wait_for(l, std::chrono::seconds(10), [&] { return listener->second != nullptr; }))
                << "the second channel was reported while the first call waited";
            served = std::move(listener->second);
        }
        const Bytes ping = {'p', 'i', 'n', 'g'};
        ASSERT_TRUE(other->Write(ping.data(), ping.size()));
        Bytes got(ping.size());
        ASSERT_EQ(served->ReadAll(got.data(), got.size(), nullptr, 0, false), got.size());
        EXPECT_EQ(got, ping);
        ASSERT_TRUE(served->Write(got.data(), got.size()));
        ASSERT_EQ(other->ReadAll(got.data(), got.size(), nullptr, 0, false), got.size());
        EXPECT_FALSE(listener->firstReturned.load());

        // The byte goes first: a listener released by the event or the flag returns and drops
        // its channel, and a write after that may find the channel already closed.
        ASSERT_TRUE(first->Write("x", 1));
        listener->released.Set();
        listener->flag = true;
        for (int i = 0; i < 1000 && !listener->firstReturned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(listener->firstReturned.load());
        // Closing from here while no call runs any more ends both ends.
        pair.server->Close();
        EXPECT_TRUE(pair.client->WaitClosed(10000));
    }
}

// A listener may close its own session from inside its call, and the session's owner may
// close it while a listener's call waits for that owner: neither waits for the other.
TEST(Session, CloseFromInsideAndWhileAListenerWaitsReturns)
{
    struct Closing : Network::ChannelListener {
        void OnChannel(const boost::shared_ptr<Session>& session, std::unique_ptr<StreamSocket>, const uint8_t* data,
                       size_t size) override
        {
            if (size == 1 && data[0] == 'c') {
                session->Close();
            } else {
                entered.Set();
                std::lock_guard<std::mutex> g(ownerLock);  // held by the owner while it closes
            }
            done.Set();
        }
        std::mutex ownerLock;
        Common::Event entered{true, false}, done{true, false};
    };
    {
        auto listener = boost::make_shared<Closing>();
        TcpPair pair(listener);
        ASSERT_TRUE(pair.client->OpenChannel("c", 1, 1));
        EXPECT_TRUE(listener->done.TimedWait(10000));
        EXPECT_TRUE(pair.client->WaitClosed(10000));
    }
    {
        auto listener = boost::make_shared<Closing>();
        TcpPair pair(listener);
        std::unique_lock<std::mutex> owner(listener->ownerLock);
        ASSERT_TRUE(pair.client->OpenChannel("w", 1, 1));
        ASSERT_TRUE(listener->entered.TimedWait(10000));
        pair.server->Close();
        owner.unlock();
        EXPECT_TRUE(listener->done.TimedWait(10000));
        EXPECT_TRUE(pair.client->WaitClosed(10000));
    }
}

// Channels whose bytes go to receivers on the session's reader, while receivers now and then
// wait in a wait of the foundation or sleep past the watch's tick (so that the reading passes
// to other threads in the middle of deliveries): every channel's bytes arrive whole, once and
// in order, and its end comes once, after them, within a small window given back many times.
TEST(Session, ReceiversGetEveryByteInOrderWhileTheReadingChangesThreads)
{
    struct Receiver : Network::ChannelReceiver {
        explicit Receiver(int c) : channel(c) {}
        bool OnData(const uint8_t* data, size_t size) override
        {
            for (size_t i = 0; i < size; ++i, ++at)
                good = good && data[i] == static_cast<uint8_t>(at * 7 + channel);
            const int n = ++calls;
            if (n % 37 == 0) {
                Common::Event never(true, false);
                never.TimedWait(3);
            } else if (n % 97 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            return true;
        }
        void OnEnd() override
        {
            ++ends;
            std::lock_guard<std::mutex> g(lock);
            cv.notify_all();
        }
        const int channel;
        size_t at = 0;
        bool good = true;
        int calls = 0;
        std::atomic<int> ends{0};
        std::mutex lock;
        std::condition_variable cv;
    };
    struct Receiving : Network::ChannelListener {
        void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t* data,
                       size_t size) override
        {
            auto r = boost::make_shared<Receiver>(size == 1 ? data[0] : -1);
            EXPECT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*channel).SetReceiver(r));
            std::lock_guard<std::mutex> g(lock);
            receivers.push_back(r);
            channels.push_back(std::move(channel));
        }
        std::mutex lock;
        std::vector<boost::shared_ptr<Receiver>> receivers;
        std::vector<std::unique_ptr<StreamSocket>> channels;
    };
    auto listener = boost::make_shared<Receiving>();
    Network::SessionParameters p;
    p.receiveWindow = 8192;
    const int kChannels = 8;
    const size_t kBytes = 200000;
    {
        TcpPair pair(listener, &p);
        std::vector<std::thread> writers;
        for (int c = 0; c < kChannels; ++c)
            writers.emplace_back([&, c] {
                const uint8_t tag = static_cast<uint8_t>(c);
                std::unique_ptr<StreamSocket> ch = pair.client->OpenChannel(&tag, 1, 1);
                ASSERT_TRUE(ch);
                Bytes all(kBytes);
                for (size_t i = 0; i < kBytes; ++i)
                    all[i] = static_cast<uint8_t>(i * 7 + c);
                for (size_t at = 0, step = 1 + c * 53; at < kBytes; at += step, step = step * 5 % 4999 + 1)
                    ASSERT_TRUE(ch->Write(all.data() + at, std::min(step, kBytes - at)));
                ch->ShutdownSend();
                // Held until the other end has taken everything.
                uint8_t b;
                ch->ReadAll(&b, 1, nullptr, 0, false);
            });
        auto allEnded = [&] {
            std::lock_guard<std::mutex> g(listener->lock);
            if (listener->receivers.size() != size_t(kChannels))
                return false;
            for (auto& r : listener->receivers)
                if (r->ends.load() == 0)
                    return false;
            return true;
        };
        for (int i = 0; i < 3000 && !allEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(allEnded());
        {
            std::lock_guard<std::mutex> g(listener->lock);
            for (auto& r : listener->receivers) {
                EXPECT_TRUE(r->good) << "channel " << r->channel;
                EXPECT_EQ(r->at, kBytes) << "channel " << r->channel;
                EXPECT_EQ(r->ends.load(), 1);
            }
            listener->channels.clear();  // the writers' reads end
        }
        for (auto& w : writers)
            w.join();
    }
}

using CommonTesting::NamedIdentity;
using CommonTesting::t_identity;

// The bytes of a channel reach its receiver under the identity of whoever set the receiver,
// as a reader thread of the channel's own took it over, and not under the identity of the
// session's maker, whose thread reads the stream; after each call the reader is its own
// again, so that a receiver set under the process's identity runs under that. The listener
// hears of channels under the maker's identity, also when the reading has passed to another
// thread while a listener's call waited.
TEST(Session, ReceiversRunUnderTheIdentityOfWhoeverSetThem)
{
    // Never destroyed: a session thread that ends as the process exits still leaves it.
    static NamedIdentity& hook = *new NamedIdentity;
    Common::ThreadIdentityHook* previous = Common::SetThreadIdentityHook(&hook);
    struct Seeing : Network::ChannelReceiver {
        bool OnData(const uint8_t*, size_t) override
        {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(t_identity);
            return true;
        }
        void OnEnd() override
        {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back("end " + t_identity);
        }
        bool Ended()
        {
            std::lock_guard<std::mutex> g(lock);
            return !seen.empty() && seen.back().compare(0, 3, "end") == 0;
        }
        std::mutex lock;
        std::vector<std::string> seen;
    };
    struct Listening : Network::ChannelListener {
        void OnChannel(const boost::shared_ptr<Session>& session, std::unique_ptr<StreamSocket> channel,
                       const uint8_t* data, size_t size) override
        {
            bool first;
            {
                std::lock_guard<std::mutex> g(lock);
                seen.push_back(t_identity);
                first = seen.size() == 1;
            }
            if (first) {
                Common::Event never(true, false);
                never.TimedWait(50);  // the reading passes to another thread meanwhile
            }
            echo.OnChannel(session, std::move(channel), data, size);
        }
        EchoListener echo;
        std::mutex lock;
        std::vector<std::string> seen;
    };
    auto listening = boost::make_shared<Listening>();
    {
        t_identity = "maker";
        TcpPair pair(listening);
        t_identity.clear();
        struct Case {
            std::string setter;
            std::unique_ptr<StreamSocket> channel;
            boost::shared_ptr<Seeing> receiver;
        } cases[2] = {{"alice", nullptr, boost::make_shared<Seeing>()}, {"", nullptr, boost::make_shared<Seeing>()}};
        for (Case& c : cases) {
            c.channel = pair.client->OpenChannel(nullptr, 0, 1);
            ASSERT_TRUE(c.channel);
            t_identity = c.setter;
            EXPECT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*c.channel).SetReceiver(c.receiver));
            t_identity.clear();
        }
        for (int i = 0; i < 20; ++i)
            for (Case& c : cases) {
                ASSERT_TRUE(c.channel->Write("ping", 4));
                if (i % 5 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        for (Case& c : cases)
            c.channel->ShutdownSend();
        for (Case& c : cases) {
            SCOPED_TRACE("set by '" + c.setter + "'");
            ASSERT_TRUE(NetworkTest::WaitFor([&] { return c.receiver->Ended(); }));
            std::lock_guard<std::mutex> g(c.receiver->lock);
            ASSERT_GE(c.receiver->seen.size(), 2u);
            EXPECT_EQ(c.receiver->seen.back(), "end " + c.setter);
            for (size_t i = 0; i + 1 < c.receiver->seen.size(); ++i)
                EXPECT_EQ(c.receiver->seen[i], c.setter) << "delivery " << i;
        }
        std::lock_guard<std::mutex> g(listening->lock);
        EXPECT_EQ(listening->seen, std::vector<std::string>({"maker", "maker"}));
    }
    Common::SetThreadIdentityHook(previous);
}

// An identity that the first new thread to take it over cannot take, as when the account
// behind it is being changed; later threads take it.
class IdentityFailingOnce : public Common::ThreadIdentityHook {
public:
    boost::shared_ptr<void> Capture() override { return boost::make_shared<int>(1); }
    void Adopt(const boost::shared_ptr<void>& identity) override
    {
        if (identity && failures.fetch_sub(1) > 0)
            throw Common::Error(1, 0x5200999);
    }
    void Leave() override {}
    std::atomic<int> failures{1};
};

// What came for a channel before its receiver was set, its end included, goes on on a pool
// thread; when that thread never runs, it is passed on later all the same: no further frame
// of the channel will come to pass it on.
TEST(Session, BytesAndEndThatCameBeforeTheReceiverReachItWhenItsFirstThreadNeverRuns)
{
    struct Receiver : Network::ChannelReceiver {
        bool OnData(const uint8_t* data, size_t size) override
        {
            std::lock_guard<std::mutex> g(lock);
            got.insert(got.end(), data, data + size);
            return true;
        }
        void OnEnd() override
        {
            std::lock_guard<std::mutex> g(lock);
            ++ends;
            cv.notify_all();
        }
        std::mutex lock;
        std::condition_variable cv;
        Bytes got;
        int ends = 0;
    };
    auto listener = boost::make_shared<Collector>();
    RawPeer peer(listener);
    peer.Read(17);
    // Channel 2 is heard of after the bytes and the close of channel 1 have been read.
    ASSERT_TRUE(peer.Send(Cat({Hello(), Frame(1, 1), Frame(2, 1, Text("abc")), Frame(4, 1), Frame(1, 2)})));
    std::unique_ptr<StreamSocket> first = listener->Take(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(listener->Take(1));
    // Never destroyed: threads started under it may outlive the test.
    static IdentityFailingOnce* const hook = new IdentityFailingOnce;
    Common::ThreadIdentityHook* previous = Common::SetThreadIdentityHook(hook);
    auto receiver = boost::make_shared<Receiver>();
    EXPECT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*first).SetReceiver(receiver));
    {
        std::unique_lock<std::mutex> l(receiver->lock);
        EXPECT_TRUE(receiver->cv.wait_for(l, std::chrono::seconds(10), [&] { return receiver->ends > 0; }));
        EXPECT_EQ(receiver->got, Text("abc"));
        EXPECT_EQ(receiver->ends, 1);
    }
    EXPECT_LE(hook->failures.load(), 0) << "the first thread was to fail";
    Common::SetThreadIdentityHook(previous);
}

// One name is one identity object, as one account's token is (so that the session sees the
// same identity where the names agree).
class InternedIdentity : public NamedIdentity {
public:
    boost::shared_ptr<void> Capture() override
    {
        if (t_identity.empty())
            return nullptr;
        std::lock_guard<std::mutex> g(lock);
        boost::shared_ptr<std::string>& known = names[t_identity];
        if (!known)
            known = boost::make_shared<std::string>(t_identity);
        return known;
    }
    std::mutex lock;
    std::map<std::string, boost::shared_ptr<std::string>> names;
};

// A named identity that, once armed, the next new thread to take over a named one cannot
// take; that thread's failure waits until the test lets it go.
class NamedIdentityFailingOnRelease : public InternedIdentity {
public:
    void Adopt(const boost::shared_ptr<void>& identity) override
    {
        if (identity && armed.exchange(false)) {
            std::unique_lock<std::mutex> l(lock);
            cv.wait_for(l, std::chrono::seconds(10), [&] { return released; });
            throw Common::Error(1, 0x5200999);
        }
        NamedIdentity::Adopt(identity);
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cv.notify_all();
    }
    std::atomic<bool> armed{false};
    std::condition_variable cv;
    bool released = false;
};

// When the session's first reader never runs (its thread cannot take over the maker's
// identity), the thread that lets its turn go ends the stream, and a receiver hears of the
// end under the identity of whoever set it (here the maker), not under that of the thread
// that happens to let the turn go.
TEST(Session, TheEndToldWhenTheReaderNeverRanRunsUnderTheReceiversIdentity)
{
    struct Ending : Network::ChannelReceiver {
        bool OnData(const uint8_t*, size_t) override { return true; }
        void OnEnd() override
        {
            std::lock_guard<std::mutex> g(lock);
            endedAs.push_back(t_identity);
            cv.notify_all();
        }
        std::mutex lock;
        std::condition_variable cv;
        std::vector<std::string> endedAs;
    };
    // Never destroyed: threads started under it may outlive the test.
    static NamedIdentityFailingOnRelease* const hook = new NamedIdentityFailingOnRelease;
    Common::ThreadIdentityHook* previous = Common::SetThreadIdentityHook(hook);
    t_identity = "maker";
    {
        std::lock_guard<std::mutex> g(hook->lock);
        hook->released = false;
    }
    hook->armed = true;
    {
        RawPeer peer(boost::make_shared<Collector>());
        ASSERT_TRUE(peer.session);
        std::unique_ptr<StreamSocket> channel = peer.session->OpenChannel(nullptr, 0, 1);
        ASSERT_TRUE(channel);
        auto receiver = boost::make_shared<Ending>();
        EXPECT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*channel).SetReceiver(receiver));
        hook->Release();
        {
            std::unique_lock<std::mutex> l(receiver->lock);
            ASSERT_TRUE(receiver->cv.wait_for(l, std::chrono::seconds(10), [&] { return !receiver->endedAs.empty(); }));
            EXPECT_EQ(receiver->endedAs, std::vector<std::string>{"maker"});
        }
        EXPECT_FALSE(hook->armed.load()) << "the reader's thread was to fail";
        EXPECT_FALSE(peer.session->IsOpen());
    }
    t_identity.clear();
    Common::SetThreadIdentityHook(previous);
}

TEST(Session, OnEmptyFiresOnceAfterTheLastChannelCloses)
{
    auto listener = boost::make_shared<Collector>();
    TcpPair pair(listener);
    auto clientEmpty = boost::make_shared<CountingEmpty>();
    auto serverEmpty = boost::make_shared<CountingEmpty>();
    pair.client->RegisterOnEmptyCallback(clientEmpty);
    pair.server->RegisterOnEmptyCallback(serverEmpty);

    std::vector<std::unique_ptr<StreamSocket>> mine, theirs;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(pair.client->OpenChannel(nullptr, 0, 0));
        theirs.push_back(listener->Take(i));
        ASSERT_TRUE(mine.back() && theirs.back());
    }
    // Two of three closed at both ends: not empty yet.
    for (int i = 0; i < 2; ++i) {
        mine[i].reset();
        char c;
        EXPECT_EQ(theirs[i]->ReadAll(&c, 1, nullptr, 0, false), 0u);
        theirs[i].reset();
    }
    // The last one: a round trip on it first, so that the closes before it have arrived.
    ASSERT_TRUE(mine[2]->Write("p", 1));
    char c = 0;
    ASSERT_EQ(theirs[2]->ReadAll(&c, 1, nullptr, 0, false), 1u);
    ASSERT_TRUE(theirs[2]->Write("q", 1));
    ASSERT_EQ(mine[2]->ReadAll(&c, 1, nullptr, 0, false), 1u);
    EXPECT_EQ(clientEmpty->count.load(), 0);
    EXPECT_EQ(serverEmpty->count.load(), 0);
    EXPECT_EQ(pair.client->ChannelCount(), 1u);

    mine[2].reset();
    EXPECT_EQ(theirs[2]->ReadAll(&c, 1, nullptr, 0, false), 0u);
    theirs[2].reset();
    EXPECT_TRUE(clientEmpty->WaitCount(1));
    EXPECT_TRUE(serverEmpty->WaitCount(1));
    // Closing the empty sessions does not report them empty again.
    pair.client->Close();
    EXPECT_TRUE(pair.server->WaitClosed(10000));
    pair.server->Close();
    EXPECT_EQ(clientEmpty->count.load(), 1);
    EXPECT_EQ(serverEmpty->count.load(), 1);

    // A removed or dropped callback is not called.
    auto listener2 = boost::make_shared<Collector>();
    TcpPair pair2(listener2);
    auto removed = boost::make_shared<CountingEmpty>();
    auto kept = boost::make_shared<CountingEmpty>();
    pair2.client->RegisterOnEmptyCallback(removed);
    pair2.client->RegisterOnEmptyCallback(kept);
    pair2.client->UnregisterOnEmptyCallback(removed.get());
    {
        auto dropped = boost::make_shared<CountingEmpty>();
        pair2.client->RegisterOnEmptyCallback(dropped);
    }
    auto ch = pair2.client->OpenChannel(nullptr, 0, 0);
    auto other = listener2->Take(0);
    ch.reset();
    other.reset();
    EXPECT_TRUE(kept->WaitCount(1));
    EXPECT_EQ(removed->count.load(), 0);
}

TEST(Session, ClosingEndsChannelsAtBothEnds)
{
    auto listener = boost::make_shared<Collector>();
    TcpPair pair(listener);
    auto mine = pair.client->OpenChannel("x", 1, 0);
    auto theirs = listener->Take(0);
    ASSERT_TRUE(mine && theirs);
    std::thread reader([&] {
        char c;
        EXPECT_EQ(mine->ReadAll(&c, 1, nullptr, 0, false), 0u);
    });
    pair.client->Close();
    reader.join();
    EXPECT_FALSE(mine->Write("a", 1));
    char c;
    EXPECT_EQ(theirs->ReadAll(&c, 1, nullptr, 0, false), 0u);
    EXPECT_TRUE(pair.server->WaitClosed(10000));
    EXPECT_EQ(pair.client->OpenChannel(nullptr, 0, 0), nullptr);
    // Dropping the channels of a closed session is harmless.
    mine.reset();
    theirs.reset();
    EXPECT_EQ(pair.client->ChannelCount(), 0u);
    EXPECT_EQ(pair.server->ChannelCount(), 0u);
}

TEST(Session, InterruptReturnsABlockedRead)
{
    auto listener = boost::make_shared<Collector>();
    TcpPair pair(listener);
    auto mine = pair.client->OpenChannel(nullptr, 0, 0);
    std::thread reader([&] {
        char c;
        EXPECT_EQ(mine->ReadAll(&c, 1, nullptr, 0, false), 0u);
    });
    auto theirs = listener->Take(0);  // the open has gone round: the reader is about to wait
    mine->Interrupt();
    reader.join();
}

TEST(Session, OpenDataIsBounded)
{
    auto listener = boost::make_shared<Collector>();
    TcpPair pair(listener);
    Bytes big(Session::kMaxOpenData + 1);
    EXPECT_EQ(pair.client->OpenChannel(big.data(), big.size(), 0), nullptr);
    Bytes most(Session::kMaxOpenData, 0x5a);
    auto ch = pair.client->OpenChannel(most.data(), most.size(), 0);
    Bytes got;
    EXPECT_TRUE(listener->Take(0, &got));
    EXPECT_EQ(got, most);
    EXPECT_NE(pair.client->Id(), pair.server->Id());
    EXPECT_NE(pair.client->Id(), 0u);
}

// ---------------------------------------------------------------------------------------
// Callers that read their own replies

// Takes the bytes of one channel: counts them, remembers the thread that delivered the last,
// and sets the event once `want` bytes have come (and at the end).
class Replies : public Network::ChannelReceiver {
public:
    bool OnData(const uint8_t* data, size_t size) override
    {
        bool complete;
        {
            std::lock_guard<std::mutex> g(lock);
            got.insert(got.end(), data, data + size);
            deliveredOn = std::this_thread::get_id();
            complete = got.size() >= want;
        }
        if (complete)
            replied.Set();
        return true;
    }
    void OnEnd() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            ended = true;
        }
        replied.Set();
    }
    // Expects `n` bytes more.
    void Expect(size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        want = got.size() + n;
    }
    Bytes Take()
    {
        std::lock_guard<std::mutex> g(lock);
        Bytes out;
        out.swap(got);
        want = 0;
        return out;
    }
    std::mutex lock;
    Bytes got;
    size_t want = 0;
    bool ended = false;
    std::thread::id deliveredOn;
    Network::ReadingEvent replied;
};

// A caller with a channel of its own whose bytes come to a receiver.
struct Caller {
    explicit Caller(Session& session) : replies(boost::make_shared<Replies>())
    {
        channel = session.OpenChannel(nullptr, 0, 1);
        EXPECT_TRUE(channel && dynamic_cast<Network::ReceivingChannel&>(*channel).SetReceiver(replies));
    }
    // Writes `message` and waits for its echo; what came, or nothing after the time.
    Bytes RoundTrip(const Bytes& message, uint32_t ms = 10000)
    {
        replies->Expect(message.size());
        if (!channel->Write(message.data(), message.size()))
            return {};
        if (!replies->replied.Wait(ms))
            return {};
        return replies->Take();
    }
    boost::shared_ptr<Replies> replies;
    std::unique_ptr<StreamSocket> channel;
};

// A lone caller's reply is read by the caller itself, which waits for it in place of a
// second thread that would have to wake it: after the first call, which the session's own
// reader answers and then leaves the reading to the callers. A caller held up longer than
// the reader watch's tick finds the session's reader back, which answers a call or two
// instead (on a loaded machine now and then), so a quarter of the calls is the bound.
TEST(SessionCallers, ALoneCallersReplyIsReadOnItsOwnThread)
{
    auto echo = boost::make_shared<EchoListener>();
    TcpPair pair(echo);
    Caller caller(*pair.client);
    const int kCalls = 40;
    int ownThread = 0;
    for (int i = 0; i < kCalls; ++i) {
        const Bytes message = Text("call " + std::to_string(i));
        ASSERT_EQ(caller.RoundTrip(message), message) << i;
        ownThread += i > 0 && caller.replies->deliveredOn == std::this_thread::get_id();
    }
    EXPECT_GE(ownThread, kCalls / 4) << "calls whose reply the caller read itself";
    pair.client->Close();
    pair.server->Close();
}

// Many threads wait for replies on one session at once, one reading for all and handing the
// reading on as its own reply comes: each gets its own reply, whole, every time.
TEST(SessionCallers, ManyCallersOfOneSessionEachGetTheirOwnReplies)
{
    auto echo = boost::make_shared<EchoListener>();
    TcpPair pair(echo);
    const int kThreads = 16, kCalls = 50;
    std::vector<std::unique_ptr<Caller>> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back(new Caller(*pair.client));
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Sizes from a few bytes to several frames, so that replies interleave.
                Bytes message(static_cast<size_t>(8 + (t * 997 + i * 4999) % 70000));
                for (size_t k = 0; k < message.size(); ++k)
                    message[k] = static_cast<uint8_t>(t * 31 + i + k);
                if (callers[t]->RoundTrip(message, 30000) != message)
                    ++wrong;
            }
            ++done;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(done.load(), kThreads);
    EXPECT_EQ(wrong.load(), 0);
    pair.client->Close();
    pair.server->Close();
}

// A caller that reads the session for itself still goes on when its event is set from
// elsewhere (a cancel) or its time runs out, and hears the session's end; once it has gone,
// what comes unasked for another channel still arrives.
TEST(SessionCallers, ACancelATimeOutAndTheEndReachACallerThatReads)
{
    auto listener = boost::make_shared<Collector>();
    TcpPair pair(listener);
    Caller caller(*pair.client);
    Caller other(*pair.client);
    std::unique_ptr<StreamSocket> served = listener->Take(0);
    std::unique_ptr<StreamSocket> servedOther = listener->Take(1);
    ASSERT_TRUE(served && servedOther);

    // Nobody answers: the time runs out.
    caller.replies->Expect(1);
    ASSERT_TRUE(caller.channel->Write("q", 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(caller.replies->replied.Wait(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Set from another thread while the caller waits.
    ASSERT_TRUE(caller.channel->Write("q", 1));
    std::thread cancel([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caller.replies->replied.Set();
    });
    EXPECT_TRUE(caller.replies->replied.Wait(30000));
    cancel.join();

    // What comes for another channel while no caller waits reaches its receiver.
    other.replies->Expect(3);
    ASSERT_TRUE(servedOther->Write("abc", 3));
    EXPECT_TRUE(NetworkTest::WaitFor([&] {
        std::lock_guard<std::mutex> g(other.replies->lock);
        return other.replies->got.size() == 3;
    }));

    // The end of the session while the caller waits.
    ASSERT_TRUE(caller.channel->Write("q", 1));
    std::thread end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pair.server->Close();
    });
    EXPECT_TRUE(caller.replies->replied.Wait(30000));
    end.join();
    {
        std::lock_guard<std::mutex> g(caller.replies->lock);
        EXPECT_TRUE(caller.replies->ended);
    }
    EXPECT_TRUE(pair.client->WaitClosed(10000));
}

// A caller that reads the session for itself runs every receiver under the identity of
// whoever set it and the session's listener under the maker's, and is its own again after
// each of them; its own reply comes to it under its own.
TEST(SessionCallers, ACallerThatReadsKeepsTheIdentitiesOfReceiversAndListener)
{
    // Never destroyed: a session thread that ends as the process exits still leaves it.
    static InternedIdentity& hook = *new InternedIdentity;
    Common::ThreadIdentityHook* previous = Common::SetThreadIdentityHook(&hook);
    struct Seeing : Replies {
        bool OnData(const uint8_t* data, size_t size) override
        {
            {
                std::lock_guard<std::mutex> g(lock);
                seenAs.push_back(t_identity);
            }
            return Replies::OnData(data, size);
        }
        std::vector<std::string> seenAs;
    };
    struct Listening : Network::ChannelListener {
        void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t*,
                       size_t) override
        {
            std::lock_guard<std::mutex> g(lock);
            seenAs.push_back(t_identity);
            channels.push_back(std::move(channel));
        }
        std::mutex lock;
        std::vector<std::string> seenAs;
        std::vector<std::unique_ptr<StreamSocket>> channels;
    };
    {
        auto serverSide = boost::make_shared<Collector>();
        auto clientSide = boost::make_shared<Listening>();
        Network::TCPListener tcp(Network::ParseNumericAddress("127.0.0.1"));
        Network::TCPSocket connect(tcp.LocalAddress());
        ASSERT_TRUE(connect.IsConnected());
        auto accepted = tcp.Accept(10000);
        ASSERT_TRUE(accepted);
        t_identity = "maker";
        boost::shared_ptr<Session> client = Network::CreateSession(
            Network::CreateInterruptibleSocket(connect.TakeDescriptor()), clientSide, 0, nullptr);
        boost::shared_ptr<Session> server =
            Network::CreateSession(Network::CreateInterruptibleSocket(std::move(accepted)), serverSide, 0, nullptr);
        auto mine = boost::make_shared<Seeing>();
        auto alices = boost::make_shared<Seeing>();
        std::unique_ptr<StreamSocket> channel = client->OpenChannel(nullptr, 0, 1);
        std::unique_ptr<StreamSocket> alice = client->OpenChannel(nullptr, 0, 1);
        ASSERT_TRUE(channel && alice);
        t_identity = "alice";
        ASSERT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*alice).SetReceiver(alices));
        t_identity = "caller";
        ASSERT_TRUE(dynamic_cast<Network::ReceivingChannel&>(*channel).SetReceiver(mine));
        std::unique_ptr<StreamSocket> served = serverSide->Take(0), servedAlice = serverSide->Take(1);
        ASSERT_TRUE(served && servedAlice);
        for (int i = 0; i < 20; ++i) {
            // While the caller waits: bytes for alice's channel, a channel the server opens,
            // then the caller's reply.
            std::thread peer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                servedAlice->Write("a", 1);
                if (i % 5 == 0)
                    server->OpenChannel(nullptr, 0, 1);
                served->Write("r", 1);
            });
            mine->Expect(1);
            ASSERT_TRUE(channel->Write("q", 1));
            EXPECT_TRUE(mine->replied.Wait(10000));
            peer.join();
            EXPECT_EQ(t_identity, "caller");
            mine->Take();
        }
        EXPECT_TRUE(NetworkTest::WaitFor([&] {
            std::lock_guard<std::mutex> g(alices->lock);
            return alices->seenAs.size() == 20;
        }));
        {
            std::lock_guard<std::mutex> g(alices->lock);
            EXPECT_EQ(alices->seenAs, std::vector<std::string>(20, "alice"));
        }
        {
            std::lock_guard<std::mutex> g(mine->lock);
            EXPECT_EQ(mine->seenAs, std::vector<std::string>(20, "caller"));
        }
        EXPECT_TRUE(NetworkTest::WaitFor([&] {
            std::lock_guard<std::mutex> g(clientSide->lock);
            return clientSide->seenAs.size() == 4;
        }));
        {
            std::lock_guard<std::mutex> g(clientSide->lock);
            EXPECT_EQ(clientSide->seenAs, std::vector<std::string>(4, "maker"));
        }
        t_identity.clear();
        client->Close();
        server->Close();
    }
    Common::SetThreadIdentityHook(previous);
}

// ---------------------------------------------------------------------------------------
// Peers that read nothing

// A write that gets no window from the peer holds its thread no longer than the stall
// deadline: it fails, the channel is closed at the peer with one close (letting the channel
// go later sends no second), reads of it end, and the closing is logged with the peer's name.
TEST(SessionStall, AWriteWithoutWindowClosesItsChannelAfterTheDeadline)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    auto listener = boost::make_shared<Collector>();
    Network::SessionParameters p;
    p.stallTimeoutMs = 200;
    p.peer = u"peer-7";
    RawPeer peer(listener, nullptr, &p);
    ASSERT_EQ(peer.Read(17).size(), 17u);
    ASSERT_TRUE(peer.Send(Cat({Hello(1, 4096), Frame(1, 1)})));
    std::unique_ptr<StreamSocket> channel = listener->Take(0);
    ASSERT_TRUE(channel);
    const Bytes message(6000, 'm');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel->Write(message.data(), message.size()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    SeenFrame data = ReadFrame(peer);
    EXPECT_EQ(data.type, 2);
    EXPECT_EQ(data.wire, 0x80000001u);
    EXPECT_EQ(data.payload, Bytes(4096, 'm')) << "what the window allowed";
    SeenFrame close = ReadFrame(peer);
    EXPECT_EQ(close.type, 4);
    EXPECT_EQ(close.wire, 0x80000001u);
    EXPECT_TRUE(log->LoggedText("no window from peer-7 for 200 ms"));

    // Data of the peer's that crossed the close is dropped, not a fault.
    ASSERT_TRUE(peer.Send(Frame(2, 1, Text("late"))));
    char c = 0;
    EXPECT_EQ(channel->ReadAll(&c, 1, nullptr, 0, false), 0u);
    EXPECT_FALSE(channel->Write("x", 1));
    channel.reset();
    std::unique_ptr<StreamSocket> mine = peer.session->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(mine);
    EXPECT_EQ(ReadFrame(peer).type, 1) << "the next frame opens the new channel: no second close";
    ASSERT_TRUE(peer.Send(Frame(4, 1)));
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return peer.session->ChannelCount() == 1; }));
    EXPECT_TRUE(peer.session->IsOpen());
}

// A session whose stream takes nothing for the deadline while a write waits is closed: the
// write fails, the session ends, and that is logged; a session without a deadline waits.
TEST(SessionStall, AStreamThatTakesNothingClosesTheSessionAfterTheDeadline)
{
    struct Case {
        uint32_t stallMs;
        bool closed;
    } cases[] = {{300, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stallMs);
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        Network::SessionParameters p;
        p.stallTimeoutMs = c.stallMs;
        p.peer = u"peer-8";
        RawPeer peer(nullptr, nullptr, &p);
        ASSERT_EQ(peer.Read(17).size(), 17u);
        ASSERT_TRUE(peer.Send(Hello(1, 16u << 20)));
        std::unique_ptr<StreamSocket> mine = peer.session->OpenChannel(nullptr, 0, 1);
        ASSERT_TRUE(mine);
        std::atomic<bool> done{false}, written{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            // Far more than the socket buffers hold.
            const Bytes big(8u << 20, 'b');
            written = mine->Write(big.data(), big.size());
            done = true;
        });
        const bool ended = NetworkTest::WaitFor([&] { return done.load(); }, c.closed ? 20000 : 1500);
        EXPECT_EQ(ended, c.closed);
        EXPECT_EQ(peer.session->IsOpen(), !c.closed);
        EXPECT_EQ(log->LoggedText("peer-8 read nothing of the session for 300 ms while its writes waited"),
                  c.closed);
        if (c.closed) {
            EXPECT_FALSE(written.load());
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
            EXPECT_TRUE(peer.SeesEnd());
        } else {
            peer.session->Close();
        }
        writer.join();
    }
}

// The threads that have run a listener's calls, and how many calls ended.
class AnsweringListener : public Network::ChannelListener {
public:
    explicit AnsweringListener(size_t answer) : m_answer(answer, 'a') {}
    void OnChannel(const boost::shared_ptr<Session>&, std::unique_ptr<StreamSocket> channel, const uint8_t*,
                   size_t) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            threads.insert(std::this_thread::get_id());
        }
        channel->Write(m_answer.data(), m_answer.size());
        std::lock_guard<std::mutex> g(lock);
        channels.push_back(std::move(channel));
        ++answered;
        cv.notify_all();
    }
    size_t Threads()
    {
        std::lock_guard<std::mutex> g(lock);
        return threads.size();
    }
    size_t Answered()
    {
        std::lock_guard<std::mutex> g(lock);
        return answered;
    }

    std::mutex lock;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    std::vector<std::unique_ptr<StreamSocket>> channels;
    size_t answered = 0;

private:
    const Bytes m_answer;
};

// A peer that opens channels and reads nothing: what the listener answers waits, in the
// queue while the stream is taken and with the reading once the queue is full, and the
// session's reading passes to another thread once at most, however many opens come. When the
// peer reads, every answer arrives whole, once, after its channel's open.
TEST(SessionQueue, APeerThatReadsNothingMakesNoThreadPerFrame)
{
    const size_t kChannels = 1500, kAnswer = 1000;
    auto listener = boost::make_shared<AnsweringListener>(kAnswer);
    Network::SessionParameters p;
    p.maxPeerChannels = kChannels;
    RawPeer peer(listener, nullptr, &p);
    ASSERT_EQ(peer.Read(17).size(), 17u);
    ASSERT_TRUE(peer.Send(Hello(1, 4096)));
    // The opens wait in the socket too once the session's reading waits.
    std::atomic<bool> sent{true};
    std::thread sender([&] {
        for (uint32_t n = 1; n <= kChannels; ++n)
            sent = peer.Send(Frame(1, n)) && sent;
    });
    // The answers stop once the socket and the queue are full (the watch ticks meanwhile).
    size_t answered = 0;
    for (int settled = 0; settled < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = listener->Answered();
        settled = now == answered ? settled + 1 : 0;
        answered = now;
    }
    EXPECT_LT(answered, kChannels) << "more answers than the socket and the queue hold";
    // Once as the stream filled, and now and then when a call was held up past the watch's
    // tick on a loaded machine; never once a frame.
    EXPECT_LE(listener->Threads(), 6u);

    // Read by the peer: every answer once, whole. Answers of different channels may come in
    // another order than their opens once the reading has passed to another thread: the one
    // that waits to write an answer and the new reader's answer race for the stream.
    std::vector<bool> seen(kChannels + 1, false);
    for (uint32_t n = 1; n <= kChannels; ++n) {
        SeenFrame f = ReadFrame(peer);
        ASSERT_EQ(f.type, 2) << n;
        ASSERT_NE(f.wire & 0x80000000u, 0u) << n;
        const uint32_t channel = f.wire & 0x7FFFFFFFu;
        ASSERT_TRUE(channel >= 1 && channel <= kChannels) << channel;
        ASSERT_FALSE(seen[channel]) << "a second answer on channel " << channel;
        seen[channel] = true;
        ASSERT_EQ(f.payload, Bytes(kAnswer, 'a')) << n;
    }
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return listener->Answered() == kChannels; }));
    EXPECT_LE(listener->Threads(), 6u);
    EXPECT_TRUE(peer.session->IsOpen());
}

// Frames of control (a channel let go, a window given back) never wait for a stream that
// another thread writes: a thread that lets a channel go returns while the peer reads
// nothing, and the close follows the blocked writer's data once the peer reads.
TEST(SessionQueue, ControlFramesDoNotWaitForTheStream)
{
    auto listener = boost::make_shared<Collector>();
    RawPeer peer(listener);
    ASSERT_EQ(peer.Read(17).size(), 17u);
    ASSERT_TRUE(peer.Send(Hello(1, 16u << 20)));
    std::unique_ptr<StreamSocket> blocked = peer.session->OpenChannel(nullptr, 0, 1);
    std::unique_ptr<StreamSocket> other = peer.session->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(blocked && other);
    ASSERT_EQ(ReadFrame(peer).type, 1);
    ASSERT_EQ(ReadFrame(peer).type, 1);
    const Bytes big(4u << 20, 'b');
    std::atomic<bool> written{false};
    std::thread writer([&] { written = blocked->Write(big.data(), big.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stream is full by now
    std::atomic<bool> released{false};
    std::thread release([&] {
        other.reset();
        released = true;
    });
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return released.load(); }));
    EXPECT_FALSE(written.load()) << "the stream never filled";
    size_t data = 0;
    SeenFrame f;
    do {
        f = ReadFrame(peer);
        if (f.type == 2)
            data += f.payload.size();
    } while (f.type == 2 && f.wire == 1u);
    EXPECT_EQ(f.type, 4) << "the close of the other channel";
    EXPECT_EQ(f.wire, 2u);
    release.join();
    while (data < big.size()) {
        f = ReadFrame(peer);
        ASSERT_EQ(f.type, 2);
        data += f.payload.size();
    }
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(ChannelBufferAllocator, PoolKeepsWithinItsLimit)
{
    const size_t block = Network::ChannelBufferAllocator::kBlockSize;
    auto pool = Network::CreatePooledBufferAllocator(3 * block + block / 2);
    std::vector<boost::shared_ptr<Network::ChannelBuffer>> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(pool->Allocate(100));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->Capacity(), block);
    }
    auto large = pool->Allocate(block * 2);
    ASSERT_TRUE(large);
    EXPECT_GE(large->Capacity(), block * 2);
    EXPECT_EQ(pool->PooledBytes(), 0u);
    held.clear();
    large.reset();
    EXPECT_EQ(pool->PooledBytes(), 3 * block) << "three whole blocks fit the limit, a fourth does not";
    uint8_t* reused = nullptr;
    {
        auto again = pool->Allocate(block);
        reused = again->Data();
        EXPECT_EQ(pool->PooledBytes(), 2 * block);
    }
    EXPECT_EQ(pool->PooledBytes(), 3 * block);
    EXPECT_NE(reused, nullptr);

    // Buffers that outlive their allocator are freed, not lost.
    auto late = pool->Allocate(1);
    pool.reset();
    late.reset();

    auto def = Network::CreateDefaultBufferAllocator();
    EXPECT_EQ(def, Network::CreateDefaultBufferAllocator());
    auto b = def->Allocate(10);
    ASSERT_TRUE(b);
    EXPECT_GE(b->Capacity(), 10u);
}

}  // namespace
