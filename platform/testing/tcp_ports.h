#pragma once
// TCP ports on the loopback address for tests: one that was free a moment ago, and a
// listening socket that never accepts, so that a peer connects (the system completes the
// handshake) and then waits for an answer that does not come. Tests only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace PlatformTesting {

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had. It is drawn
// below the system's ephemeral range where that leaves room, so that neither an outgoing
// connection of a test running beside this one nor another test's port-0 listener can take
// it before the host under test binds it.
inline uint16_t FreeTcpPort()
{
    auto bindable = [](uint16_t wanted) -> uint16_t {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wanted);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    };
    unsigned low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u", &low) != 1)
            low = 32768;
        std::fclose(f);
    }
    constexpr unsigned kFirst = 10000;
    if (low > kFirst + 1000) {
        std::random_device seed;
        std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<unsigned> range(kFirst, low - 1);
        for (int attempt = 0; attempt < 64; ++attempt)
            if (uint16_t port = bindable(static_cast<uint16_t>(range(pick))))
                return port;
    }
    return bindable(0);
}

class SilentListener {
public:
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when the socket could not listen.
    uint16_t Port() const { return m_port; }
    // Whether anyone connected (a connection waits in the backlog).
    bool Connected() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    int m_fd;
    uint16_t m_port = 0;
};

}  // namespace PlatformTesting
