// The host runs agent-acceptor beside the module for the time of the service: the agent's
// TCP port answers the connect-time exchange while the host runs and refuses connections
// once it has stopped.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"
#include "tests/harness/call_host.h"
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

// What the peer sends until it closes the connection, within 10 s.
std::string ReadToEnd(int s)
{
    std::string got;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return got + "(no end)";
        char b[64];
        ssize_t n = ::read(s, b, sizeof b);
        if (n <= 0)
            return got;
        got.append(b, static_cast<size_t>(n));
    }
}

TEST(HostAcceptor, TheAgentsPortIsOpenWhileTheHostRuns)
{
    CommonTesting::TempDir dir("host-acceptor-");
    ASSERT_TRUE(dir.Made());
    const std::string state = dir.Path() + "/state";
    Platform::SetStateDirectory(state);
    const uint16_t port = EndToEnd::FreeTcpPort();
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
    // A connect request for the agent's service (docs/formats.md, "Connect-time exchange")
    // with the password method but outside TLS: the agent runs, so the answer is not status
    // 4 (not running) but 2, refused, and the connection is closed.
    const unsigned char request[] = {0x0F, 0, 0, 0, 0, 0, 0x0B, 0, 0, 4, 0, 0x10, 0, 0, 0, 0x23, 0, 2, 0};
    ASSERT_EQ(::write(s, request, sizeof request), static_cast<ssize_t>(sizeof request));
    EXPECT_EQ(ReadToEnd(s), std::string("\x07\x00\x00\x00\x00\x00\x03\x00\x02\x00\x00", 11));
    ::close(s);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    s = Connect(port);
    EXPECT_LT(s, 0) << "the acceptor ends with the host";
    if (s >= 0)
        ::close(s);
}

}  // namespace
