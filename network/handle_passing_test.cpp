#include "network/handle_passing.h"
#include "network/pipe_listener.h"
#include "network/test_helpers.h"

#include "common/bytes.h"
#include "common/testing/code_of.h"
#include "platform/local_socket.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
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
    Platform::TokenRef sender;
    Network::ReceiveHandle(*p.b, got, &sender);
    ASSERT_TRUE(got.Valid());
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(sender->uid, static_cast<uint32_t>(::geteuid()));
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

// ---- identities ------------------------------------------------------------------------

const uint32_t kNobody = 65534;

Platform::PeerCredentials Claim(uint32_t uid, uint32_t gid)
{
    Platform::PeerCredentials c;
    c.pid = static_cast<uint32_t>(::getpid());
    c.uid = uid;
    c.gid = gid;
    return c;
}

TEST(IdentityPassing, TheKernelVouchesForTheSendersIds)
{
    PipePair p;
    Network::SendIdentity(*p.a, *Platform::ProcessToken());
    Platform::TokenRef got = Network::ReceiveIdentity(*p.b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_EQ(got->gid, static_cast<uint32_t>(::getegid()));
    EXPECT_EQ(got->pid, static_cast<int32_t>(::getpid()));

    // On the wire: the one-byte message 01, the ids beside it.
    Network::SendIdentity(*p.a, *Platform::ProcessToken());
    uint8_t raw[5] = {};
    ASSERT_EQ(p.b->Read(raw, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 5), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x01}));
}

TEST(IdentityPassing, OnlyAProcessThatMayChangeItsIdsPresentsAnother)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to present another user and to become one";
    {
        // Root may present any user: the receiver sees that user with the account's groups
        // and none of root's capabilities.
        PipePair p;
        Platform::TokenRef nobody = Platform::AccountToken(kNobody);
        ASSERT_TRUE(nobody);
        Network::SendIdentity(*p.a, *nobody);
        Platform::TokenRef got = Network::ReceiveIdentity(*p.b);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->uid, kNobody);
        EXPECT_EQ(got->gid, nobody->gid);
        EXPECT_EQ(got->groups, nobody->groups);
        EXPECT_EQ(got->capabilities, 0u);
    }
    // A process of another user may not present root; it may present itself.
    Platform::Descriptor x, y;
    ASSERT_EQ(Platform::CreateSocketPair(x, y), 0u);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the parent has other threads.
        gid_t groups[] = {kNobody};
        if (::setgroups(1, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const uint8_t message[5] = {1, 0, 0, 0, 1};
        if (Platform::SendWithCredentials(x.Get(), message, 5, Claim(0, 0), nullptr) != Platform::kErrorAccessDenied)
            ::_exit(3);
        if (Platform::SendWithCredentials(x.Get(), message, 5, Claim(kNobody, kNobody), nullptr) != 0)
            ::_exit(4);
        ::_exit(0);
    }
    x.Reset();
    PipeImpl receiver(std::move(y));
    Platform::TokenRef got;
    try {
        got = Network::ReceiveIdentity(receiver);
    } catch (const Common::Error& e) {
        ADD_FAILURE() << std::hex << e.Code();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uid, kNobody);
    EXPECT_EQ(got->pid, static_cast<int32_t>(child));
    EXPECT_EQ(CodeOf([&] { Network::ReceiveIdentity(receiver); }), 0x30420u) << "nothing more came";
}

TEST(IdentityPassing, WhatIsRefused)
{
    const bool root = ::geteuid() == 0;
    const uint8_t good[5] = {1, 0, 0, 0, 1};
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(PipeImpl&)> send;
    } cases[] = {
        {"another length", false,
         [](PipeImpl& p) { p.WriteWithCredentials("\x02\x00\x00\x00\x01\x00", 6, Claim(::geteuid(), ::getegid())); }},
        {"another form version", false,
         [](PipeImpl& p) { p.WriteWithCredentials("\x01\x00\x00\x00\x02", 5, Claim(::geteuid(), ::getegid())); }},
        {"cut short", false,
         [](PipeImpl& p) {
             p.WriteWithCredentials("\x01\x00\x00", 3, Claim(::geteuid(), ::getegid()));
             p.Close();
         }},
        {"a descriptor attached", false,
         [&](PipeImpl& p) {
             int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             p.WriteWithDescriptor(good, 5, fd);
             ::close(fd);
         }},
        {"two identities in one message", true,
         [&](PipeImpl& p) {
             p.WriteWithCredentials(good, 3, Claim(::geteuid(), ::getegid()));
             p.WriteWithCredentials(good + 3, 2, Claim(kNobody, kNobody));
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        PipePair p;
        c.send(*p.a);
        EXPECT_EQ(CodeOf([&] { Network::ReceiveIdentity(*p.b); }), 0x30420u) << c.what;
    }

    // Bytes of a socket that passes no credentials carry none.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    PipeImpl a{Platform::Descriptor(fds[0])}, b{Platform::Descriptor(fds[1])};
    ASSERT_TRUE(a.Write(good, 5));
    EXPECT_EQ(CodeOf([&] { Network::ReceiveIdentity(b); }), 0x30420u) << "no credentials";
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
            std::string answer = "served by " + std::to_string(::getpid()) + " from " + std::to_string(t.sender ? t.sender->pid : -1);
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
