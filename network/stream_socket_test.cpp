/*
 * Exercises the stream sockets end to end on real descriptors: TCP pairs over the loopback, and a
 * local socket pair wrapped as a pipe. A test builds its two ends, moves bytes between them and
 * checks counts and contents; reads meant to block run through std::async, so that the test can
 * time them and interrupt them from outside. The transfer tests feed a serialized state and its
 * descriptor back into DeserializeSocket.
 */
#include "network/network_error.h"
#include "network/pipe.h"
#include "network/stream_socket.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using Network::StreamSocket;

// A connected TCP pair over the loopback: the client side and the accepted side.
struct TcpPair {
    // One thread can make both ends because the connect completes against the listener's backlog
    // before Accept is called. The listener is closed when the constructor returns; the accepted
    // connection does not depend on it.
    TcpPair()
    {
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
        Network::TCPSocket connect(listener.LocalAddress());
        EXPECT_TRUE(connect.IsConnected());
        client = Network::CreateInterruptibleSocket(connect.TakeDescriptor());
        server = Network::CreateInterruptibleSocket(listener.Accept(5000));
    }
    std::unique_ptr<StreamSocket> client, server;
};

TEST(StreamSocket, GatherWriteArrivesAsOneStreamIntoTwoAreas)
{
    TcpPair p;
    ASSERT_TRUE(p.client && p.server);
    EXPECT_TRUE(p.client->SetNoDelay(true));
    // The null middle piece is skipped although it claims 7 bytes, so 3 + 5 = 8 bytes go out. The
    // first read takes 7 of them and leaves the h for the next one.
    ASSERT_TRUE(p.client->WriteGather("abc", 3, nullptr, 7, "defgh", 5));
    char a[4] = {}, b[5] = {};
    EXPECT_EQ(p.server->ReadAll(a, 3, b, 4, false), 7u);
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "defg");
    EXPECT_EQ(p.server->Read(a, 1), 1u);
    EXPECT_EQ(a[0], 'h');

    // A large write goes through whole even though the peer reads it in pieces.
    std::vector<uint8_t> big(4 << 20);
    // 31 is odd, so the bytes run through all 256 values before they repeat, and a shift by less
    // than 256 bytes shows in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 31);
    // The write needs its own thread: 4 MiB may not fit into the socket buffers, and then it ends
    // only while this thread reads.
    auto writer = std::async(std::launch::async, [&] { return p.client->Write(big.data(), big.size()); });
    std::vector<uint8_t> got(big.size());
    EXPECT_EQ(p.server->Read(got.data(), got.size()), big.size());
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(got, big);
}

TEST(StreamSocket, PartialReadAndEndOfStream)
{
    TcpPair p;
    ASSERT_TRUE(p.client->Write("xy", 2));
    char buf[16];
    // With partial set, the 2 bytes that arrived are enough; without it the read would wait for
    // the other 14.
    EXPECT_EQ(p.server->ReadAll(buf, sizeof buf, nullptr, 0, true), 2u);
    ASSERT_TRUE(p.client->Write("z", 1));
    ASSERT_TRUE(p.client->ShutdownSend());
    // All of the asked bytes never come: the read returns what there was at the end.
    EXPECT_EQ(p.server->Read(buf, sizeof buf), 1u);
    EXPECT_EQ(p.server->Read(buf, 1), 0u);
    // The other direction still works.
    ASSERT_TRUE(p.server->Write("back", 4));
    EXPECT_EQ(p.client->Read(buf, 4), 4u);
    EXPECT_EQ(std::memcmp(buf, "back", 4), 0);
}

TEST(StreamSocket, BlockedReadReturnsAfterInterrupt)
{
    // Each round needs a fresh pair, because an interrupted socket cannot be used again.
    for (bool all : {false, true}) {
        TcpPair p;
        char buf[8];
        auto reader = std::async(std::launch::async, [&] { return p.server->Read(buf, sizeof buf); });
        // The read is blocked: nothing is sent. Either way of interrupting must end it.
        EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        if (all)
            Network::InterruptAllSockets();
        else
            p.server->Interrupt();
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "all=" << all;
        EXPECT_EQ(reader.get(), 0u);
        // The socket stays interrupted.
        EXPECT_EQ(p.server->Read(buf, 1), 0u);
        EXPECT_FALSE(p.server->Write("x", 1));
    }
}

TEST(StreamSocket, ConnectToAClosedPortFails)
{
    Network::SocketAddress where;
    {
        // Binding a listener and closing it again yields an address on which nothing listens any
        // more.
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
        where = listener.LocalAddress();
    }
    Network::TCPSocket s(where);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.LastError(), 10061u);
    EXPECT_EQ(s.TakeDescriptor(), nullptr);
}

TEST(StreamSocket, DescriptorAddresses)
{
    TcpPair p;
    Network::SocketAddress local, peer;
    ASSERT_TRUE(p.server->GetDescriptor()->GetLocalAddress(local));
    ASSERT_TRUE(p.server->GetDescriptor()->GetPeerAddress(peer));
    EXPECT_TRUE(local.IsLoopback());
    EXPECT_TRUE(peer.IsLoopback());
    EXPECT_NE(peer.GetPort(), 0);
}

TEST(SocketTransfer, SerializeAndRebuildPlainSocket)
{
    TcpPair p;
    std::vector<uint8_t> state;
    std::unique_ptr<Network::SocketDescriptor> d;
    p.server->Serialize(state, d);
    // A plain socket's state is its kind byte alone; the connection itself travels as the
    // descriptor.
    EXPECT_EQ(state, std::vector<uint8_t>{1});
    ASSERT_TRUE(d);
    EXPECT_EQ(p.server->GetDescriptor(), nullptr);
    std::unique_ptr<StreamSocket> again = Network::DeserializeSocket(state, std::move(d), nullptr);
    ASSERT_TRUE(again);
    ASSERT_TRUE(p.client->Write("hi", 2));
    char buf[2];
    EXPECT_EQ(again->Read(buf, 2), 2u);
}

TEST(SocketTransfer, DeserializeRefusesBadStates)
{
    TcpPair p;
    std::vector<uint8_t> state;
    std::unique_ptr<Network::SocketDescriptor> d;
    p.server->Serialize(state, d);

    // Turns one call into a number: 0 for a socket, 1 for null, otherwise the code of the thrown
    // error. DeserializeSocket takes ownership of the descriptor, so each call gets a dup and d
    // stays usable for the next.
    auto code = [&](const std::vector<uint8_t>& s, bool withDescriptor) -> uint32_t {
        try {
            std::unique_ptr<Network::SocketDescriptor> use;
            if (withDescriptor)
                use.reset(new Network::SocketDescriptor(Platform::Descriptor(::dup(d->Get()))));
            return Network::DeserializeSocket(s, std::move(use), nullptr) ? 0u : 1u;
        } catch (const Common::Error& e) {
            return e.Code();
        }
    };
    EXPECT_EQ(code({}, true), 0x30002u);
    // Kind 1 carries nothing after its kind byte, so the extra 0 makes the state malformed.
    EXPECT_EQ(code({1, 0}, true), 0x30002u);
    EXPECT_EQ(code({1}, false), 0x30002u);
    EXPECT_EQ(code({7}, true), 1u) << "an unknown kind gives no socket";
    EXPECT_EQ(code({2, 1, 2}, true), 1u) << "no SSL reader installed";

    size_t seen = 0;
    // The reader captures the local seen by reference, so it has to be removed again before the
    // test returns. It sees size 3 for {2, 1, 2}: the kind byte is passed on with the rest.
    Network::RegisterSocketKind(2, [&](const uint8_t*, size_t size, std::unique_ptr<Network::SocketDescriptor> desc,
                                       const boost::shared_ptr<Network::CheckCertificateCallback>&) {
        seen = size;
        return Network::CreateInterruptibleSocket(std::move(desc));
    });
    EXPECT_EQ(code({2, 1, 2}, true), 0u);
    EXPECT_EQ(seen, 3u);
    Network::RegisterSocketKind(2, Network::SocketKindReader());
    EXPECT_EQ(code({2}, true), 1u);
}

TEST(PipeSocket, StreamOverAPipe)
{
    Platform::Descriptor a, b;
    ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
    std::unique_ptr<StreamSocket> s =
        Network::PipeSocket::Create(std::unique_ptr<Network::Pipe>(new Network::PipeImpl(std::move(a))));
    Network::PipeImpl peer(std::move(b));
    ASSERT_TRUE(s);
    EXPECT_EQ(Network::PipeSocket::Create(nullptr), nullptr);
    EXPECT_EQ(s->GetDescriptor(), nullptr);
    EXPECT_TRUE(s->SetNoDelay(true));
    ASSERT_TRUE(s->WriteGather("12", 2, "3", 1, "45", 2));
    char buf[5];
    ASSERT_EQ(peer.Read(buf, 5), 5u);
    EXPECT_EQ(std::memcmp(buf, "12345", 5), 0);
    ASSERT_TRUE(peer.Write("abcdef", 6));
    char x[2], y[4];
    EXPECT_EQ(s->ReadAll(x, 2, y, 4, false), 6u);
    EXPECT_EQ(std::memcmp(y, "cdef", 4), 0);
    std::vector<uint8_t> state;
    std::unique_ptr<Network::SocketDescriptor> d;
    // A pipe stream has no socket descriptor to give up, so it cannot be transferred.
    EXPECT_THROW(s->Serialize(state, d), Common::Error);

    char one;
    auto reader = std::async(std::launch::async, [&] { return s->Read(&one, 1); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    s->Interrupt();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0u);
}

}  // namespace
