// The pipe proxy: everything goes to the shared pipe, and the proxy's end is reported once.
#include "connectivity/pipe_proxy.h"

#include "network/handle_passing.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Connectivity::PipeProxy;

// Keeps each key in the order reported, so a second report from one proxy would show as a longer
// list.
class RemovalLog : public PipeProxy::RemovePipeCallback {
public:
    void OnPipeRemoved(uint64_t key) override { removed.push_back(key); }
    std::vector<uint64_t> removed;
};

// Both ends of one socket pair: `pipe` is the shared end that a proxy wraps, `peer` the far end
// where a test sees what came through and sends data back.
struct Shared {
    Shared()
    {
        Platform::Descriptor x, y;
        EXPECT_EQ(Platform::CreateSocketPair(x, y), 0u);
        pipe = boost::make_shared<Network::PipeImpl>(std::move(x));
        peer.reset(new Network::PipeImpl(std::move(y)));
    }
    boost::shared_ptr<Network::Pipe> pipe;
    std::unique_ptr<Network::PipeImpl> peer;
};

TEST(PipeProxy, PassesEveryOperationOnAndReportsItsEndOnce)
{
    Shared s;
    RemovalLog log;
    {
        PipeProxy proxy(s.pipe, &log);
        EXPECT_EQ(proxy.Key(), PipeProxy::KeyOf(s.pipe.get()));
        ASSERT_TRUE(proxy.Write("abc", 3));
        char got[3] = {};
        ASSERT_EQ(s.peer->Read(got, 3), 3u);
        ASSERT_TRUE(s.peer->Write("xyz!", 4));
        ASSERT_EQ(proxy.Read(got, 2), 2u);
        EXPECT_EQ(std::string(got, 2), "xy");
        // Of the four bytes sent, Read took exactly two, so "z!" is left; ReadPartial has room for
        // three and returns those two instead of waiting for a third.
        EXPECT_EQ(proxy.ReadPartial(got, 3), 2u);
        proxy.WriteMessage(std::vector<uint8_t>{7});
        std::vector<uint8_t> message;
        s.peer->ReadMessage(message);
        EXPECT_EQ(message, std::vector<uint8_t>{7});

        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        Network::SendHandle(proxy, fd);
        ::close(fd);
        Platform::Descriptor passed;
        // The sender's fd is already closed here; the descriptor that arrives is a separate one
        // for the same open file, so it stays valid.
        Network::ReceiveHandle(*s.peer, passed);
        EXPECT_TRUE(passed.Valid());

        Network::SendIdentity(*s.peer, *Platform::ProcessToken());
        Platform::TokenRef identity = Network::ReceiveIdentity(proxy);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->pid, static_cast<int32_t>(::getpid()));
        ASSERT_TRUE(proxy.GetPeerToken());

        EXPECT_TRUE(log.removed.empty()) << "nothing before the proxy goes";
    }
    ASSERT_EQ(log.removed.size(), 1u);
    EXPECT_EQ(log.removed[0], PipeProxy::KeyOf(s.pipe.get()));
    EXPECT_TRUE(s.pipe->Write("still", 5)) << "the pipe lives on with its other holder";
}

// Pieces of a gather write, small and beyond the size the pipe would join, arrive whole and
// in order.
TEST(PipeProxy, PassesGatherWritesOn)
{
    Shared s;
    PipeProxy proxy(s.pipe, nullptr);
    const std::vector<uint8_t> large(70000, 0x5A);
    // The empty piece has a null pointer and must add nothing, which makes the stream 4 + 0 +
    // 70000 + 4 = 70008 bytes, the size of `got`. The write completes before this same thread
    // starts to read, so the socket has to buffer it all; a much larger piece could block the
    // test.
    const Platform::IoPiece pieces[] = {{"head", 4}, {nullptr, 0}, {large.data(), large.size()}, {"tail", 4}};
    ASSERT_TRUE(proxy.WriteGather(pieces, 4));
    std::vector<uint8_t> got(large.size() + 8);
    ASSERT_EQ(s.peer->Read(got.data(), got.size()), got.size());
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "head");
    EXPECT_TRUE(std::equal(large.begin(), large.end(), got.begin() + 4));
    EXPECT_EQ(std::string(got.end() - 4, got.end()), "tail");
}

TEST(PipeProxy, ClosingTheSharedPipeFailsTheProxyButReportsOnlyItsEnd)
{
    Shared s;
    RemovalLog log;
    std::unique_ptr<PipeProxy> proxy(new PipeProxy(s.pipe, &log));
    // Close acts on the shared pipe directly, so the proxy's callback is not involved: operations
    // through the proxy fail, while the log stays empty until the proxy itself is destroyed.
    s.pipe->Close();  // as the server does when it stops
    char c = 0;
    EXPECT_FALSE(proxy->Write("a", 1));
    EXPECT_EQ(proxy->Read(&c, 1), 0u);
    EXPECT_EQ(proxy->ReadPartial(&c, 1), 0u);
    EXPECT_TRUE(log.removed.empty());
    proxy.reset();
    EXPECT_EQ(log.removed.size(), 1u);

    // Without a callback the proxy is the pipe and reports nothing.
    Shared t;
    {
        PipeProxy quiet(t.pipe, nullptr);
        EXPECT_TRUE(quiet.Write("b", 1));
        quiet.Interrupt();
        EXPECT_FALSE(quiet.Write("c", 1)) << "interrupted, as the pipe is";
    }
    EXPECT_EQ(log.removed.size(), 1u);
}

}  // namespace
