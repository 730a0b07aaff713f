#include "network/handle_passing.h"
#include "network/pipe_listener.h"
#include "network/test_helpers.h"

#include "common/bytes.h"
#include "common/testing/code_of.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using Network::Pipe;
using Network::PipeImpl;
using CommonTesting::CodeOf;

struct PipePair {
    PipePair()
    {
        Platform::Descriptor x, y;
        EXPECT_EQ(Platform::CreateSocketPair(x, y), 0u);
        a.reset(new PipeImpl(std::move(x)));
        b.reset(new PipeImpl(std::move(y)));
    }
    std::unique_ptr<PipeImpl> a, b;
};

TEST(HandlePassing, DescriptorTravelsWithTheSenderKnownByTheKernel)
{
    PipePair p;
    char path[] = "/tmp/net-handle-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    ASSERT_EQ(::write(fd, "content", 7), 7);
    Network::SendHandle(*p.a, fd);
    ::close(fd);  // the receiver has its own

    Platform::Descriptor got;
    Platform::PeerCredentials sender;
    Network::ReceiveHandle(*p.b, got, &sender);
    ASSERT_TRUE(got.Valid());
    EXPECT_EQ(sender.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(sender.uid, static_cast<uint32_t>(::getuid()));
    char buf[8] = {};
    EXPECT_EQ(::pread(got.Get(), buf, 7, 0), 7);
    EXPECT_STREQ(buf, "content");
    EXPECT_TRUE(::fcntl(got.Get(), F_GETFD) & FD_CLOEXEC);
}

TEST(HandlePassing, Failures)
{
    {
        // Four bytes without a descriptor, as a peer naming a number would send them.
        PipePair p;
        ASSERT_TRUE(p.a->Write("\x05\x00\x00\x00", 4));
        Platform::Descriptor got;
        EXPECT_EQ(CodeOf([&] { Network::ReceiveHandle(*p.b, got); }), 0x30420u);
        EXPECT_FALSE(got.Valid());
    }
    {
        // The peer went away half-way.
        PipePair p;
        ASSERT_TRUE(p.a->Write("\x00\x00", 2));
        p.a.reset();
        Platform::Descriptor got;
        try {
            Network::ReceiveHandle(*p.b, got);
            ADD_FAILURE();
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x30420u);
            EXPECT_TRUE(e.HasReason()) << "the system cause is attached";
        }
    }
    {
        PipePair p;
        EXPECT_EQ(CodeOf([&] { Network::SendHandle(*p.a, -1); }), 0x3041Fu);
        p.b.reset();
        EXPECT_EQ(CodeOf([&] { Network::SendHandle(*p.a, 0); }), 0x3041Fu);
    }
}

TEST(SocketTransfer, AllOnesAndMissingDescriptors)
{
    struct Case {
        const char* what;
        std::function<void(PipeImpl&)> send;
        uint32_t code;
    } cases[] = {
        {"all bits set", [](PipeImpl& p) { p.Write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8); }, 0x30420},
        {"a number but no descriptor", [](PipeImpl& p) { p.Write("\x07\x00\x00\x00\x00\x00\x00\x00", 8); }, 0x30420},
        {"cut short", [](PipeImpl& p) { p.Write("\x00\x00\x00", 3); p.Close(); }, 0x30420},
        {"not a socket",
         [](PipeImpl& p) {
             int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             p.WriteWithDescriptor("\0\0\0\0\0\0\0\0", 8, fd);
             ::close(fd);
         },
         0x30420},
    };
    for (const Case& c : cases) {
        PipePair p;
        c.send(*p.a);
        Network::TransferredSocket t;
        EXPECT_EQ(CodeOf([&] { Network::ReadTransferredSocket(*p.b, t); }), c.code) << c.what;
        EXPECT_FALSE(t.descriptor);
    }
    // The sending side refuses nothing: all bits set is how it says "no socket".
    PipePair p;
    Network::WriteTransferredSocket(*p.a, std::vector<uint8_t>{1}, -1);
    uint8_t head[8];
    ASSERT_EQ(p.b->Read(head, 8), 8u);
    EXPECT_EQ(Common::GetU64(head), ~0ull);
}

// The process that serves transferred sockets: takes one socket from the "xfer" pipe,
// answers what the TCP client says with its own process id and the sender's.
class TransferHandler : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Pipe> pipe) override
    {
        Network::TransferredSocket t;
        Network::ReadTransferredSocket(*pipe, t);
        std::unique_ptr<Network::StreamSocket> s = Network::DeserializeSocket(t.state, std::move(t.descriptor), nullptr);
        char request[4];
        if (s && s->Read(request, 4) == 4 && std::string(request, 4) == "ping") {
            std::string answer = "served by " + std::to_string(::getpid()) + " from " + std::to_string(t.sender.pid);
            s->Write(answer.data(), answer.size());
        }
        std::lock_guard<std::mutex> g(lock);
        done = true;
        changed.notify_all();
    }
    void OnError(const Common::Error&) override {}

    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

int TransferServerRole()
{
    TransferHandler handler;
    auto listener = Network::CreatePipeListener("xfer", handler);
    listener->Start();
    std::unique_lock<std::mutex> g(handler.lock);
    bool done = handler.changed.wait_for(g, std::chrono::seconds(20), [&] { return handler.done; });
    g.unlock();
    listener->Stop();
    return done ? 0 : 3;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"transfer-server", &TransferServerRole}}));

TEST(SocketTransfer, AcceptedHereServedByAnotherProcess)
{
    NetworkTest::StateDir state;
    NetworkTest::Child server = NetworkTest::StartRole("transfer-server");
    ASSERT_GT(server.Pid(), 0);

    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    Network::TCPSocket client(listener.LocalAddress());
    ASSERT_TRUE(client.IsConnected());
    std::unique_ptr<Network::StreamSocket> clientSide = Network::CreateInterruptibleSocket(client.TakeDescriptor());
    std::unique_ptr<Network::StreamSocket> accepted = Network::CreateInterruptibleSocket(listener.Accept(5000));
    ASSERT_TRUE(accepted);

    std::unique_ptr<Pipe> pipe;
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return (pipe = Pipe::Open("xfer")) != nullptr; }));
    ASSERT_TRUE(pipe->Write("\x02\x00\x00\x00", 4));
    Network::WriteTransferredSocket(*pipe, *accepted);
    EXPECT_EQ(accepted->GetDescriptor(), nullptr);
    accepted.reset();  // this process lets go of its copy

    ASSERT_TRUE(clientSide->Write("ping", 4));
    char answer[64] = {};
    size_t n = clientSide->ReadAll(answer, sizeof answer - 1, nullptr, 0, false);
    std::string expected = "served by " + std::to_string(server.Pid()) + " from " + std::to_string(::getpid());
    EXPECT_EQ(std::string(answer, n), expected);
    EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
