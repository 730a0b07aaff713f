/*
 * Checks that the token read from a connected Unix socket describes the process at its other end.
 * One test joins two sockets inside the test process and compares the result with that process's
 * own token. The other needs root: it forks a child that changes to another user, connects and
 * stays alive until its token has been read.
 */
#include "platform/token.h"

#include "platform/impersonation.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// An abstract socket address, which needs no folder the peer may reach.
socklen_t Address(struct sockaddr_un& addr, const std::string& name)
{
    // The zero fill leaves sun_path[0] at 0, which marks an abstract address on Linux. The name
    // follows without a terminator, so the returned length alone says where it ends.
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
}

TEST(PeerToken, TheProcessAtTheOtherEnd)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Platform::TokenRef peer = Platform::PeerToken(pair[0]);
    Platform::TokenRef self = Platform::ProcessToken();
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer && self);
    EXPECT_EQ(peer->uid, self->uid);
    EXPECT_EQ(peer->gid, self->gid);
    EXPECT_EQ(peer->groups, self->groups);
    EXPECT_EQ(peer->pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(peer->userName, self->userName);
    EXPECT_EQ(peer->capabilities, self->capabilities);

    EXPECT_FALSE(Platform::PeerToken(-1));
}

TEST(PeerToken, AnotherUsersProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    const uid_t kNobody = 65534;
    std::string name = "agent-peer-test-" + std::to_string(::getpid());
    struct sockaddr_un addr;
    socklen_t len = Address(addr, name);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    // The socket is listening before the fork, so the child's connect can succeed even before the
    // parent accepts.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the parent has other threads.
        gid_t groups[] = {kNobody, 0};
        // The user is changed last: once root's rights are gone, the two group calls would fail.
        if (::setgroups(2, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0)
            ::_exit(3);
        char c = 0;
        ::read(s, &c, 1);  // until the parent has looked
        ::_exit(0);
    }
    // A child that exits before connecting would leave accept4 waiting; the poll ends the test
    // after 30 seconds instead.
    struct pollfd pfd = {listener, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 30000), 1);
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    Platform::TokenRef peer = Platform::PeerToken(conn);
    ::close(conn);
    ::close(listener);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 2 means the change of user failed, 3 that the socket or the connect did.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, kNobody);
    EXPECT_EQ(peer->gid, kNobody);
    EXPECT_EQ(peer->groups, (std::vector<uint32_t>{0, kNobody}));
    EXPECT_EQ(peer->pid, static_cast<int32_t>(child));
    EXPECT_EQ(peer->capabilities, 0u);  // a process of another user holds no capabilities
    EXPECT_TRUE(peer->HasGroup(0));
    // Starts true, so the last check passes only if the call itself writes false.
    bool held = true;
    EXPECT_EQ(Platform::TokenHasPrivilege(*peer, "SeBackupPrivilege", held), 0u);
    EXPECT_FALSE(held);
}

}  // namespace
