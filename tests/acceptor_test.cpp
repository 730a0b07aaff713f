// The host runs agent-acceptor beside the module for the time of the service: the agent's
// TCP port takes connections while the host runs and refuses them once it has stopped.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A port that was free a moment ago.
uint16_t FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A connected socket to 127.0.0.1:port, or -1.
int Connect(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return s;
    ::close(s);
    return -1;
}

// True when the peer closes the connection within 10 s without a byte.
bool SeesEnd(int s)
{
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
        return false;
    char b;
    return ::read(s, &b, 1) == 0;
}

TEST(HostAcceptor, TheAgentsPortIsOpenWhileTheHostRuns)
{
    CommonTesting::TempDir dir("host-acceptor-");
    ASSERT_TRUE(dir.Made());
    const std::string state = dir.Path() + "/state";
    Platform::SetStateDirectory(state);
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Network", 0, u"ServerTCPPort",
                                      Common::RegVariant(uint32_t(port)))
                    .IsSuccess());

    EndToEnd::HostProcess host;
    EndToEnd::HostOptions options;
    options.stateOption = state;
    ASSERT_TRUE(host.Start(options));
    ASSERT_TRUE(host.WaitForLine("QRV Bundle started.")) << host.Output() << host.Errors();
    int s = -1;
    for (int i = 0; i < 1000 && (s = Connect(port)) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(s, 0) << "nothing listens on the agent's port";
    // No caller is served over TCP yet: the connection is closed.
    EXPECT_TRUE(SeesEnd(s));
    ::close(s);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    s = Connect(port);
    EXPECT_LT(s, 0) << "the acceptor ends with the host";
    if (s >= 0)
        ::close(s);
}

}  // namespace
