#pragma once
// A datagram socket bound at a path, standing in for the system log's socket (/dev/log) in
// unit tests: it reads only when asked, so that a test can leave the kernel's queue full,
// as a system log that stalls does. Every wait is bounded. Tests only.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace PlatformTesting {

class DatagramReader {
public:
    explicit DatagramReader(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~DatagramReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_bound)
            ::unlink(m_path.c_str());
    }
    DatagramReader(const DatagramReader&) = delete;
    DatagramReader& operator=(const DatagramReader&) = delete;

    bool Bound() const { return m_bound; }

    // The next datagram, or empty when none came within `waitMs`.
    std::string Next(int waitMs = 10000)
    {
        struct pollfd pfd = {m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, waitMs) != 1)
            return std::string();
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    // Every datagram queued now, and those that come within `quietMs` of the last one.
    std::vector<std::string> Drain(int quietMs = 200)
    {
        std::vector<std::string> out;
        for (std::string d = Next(quietMs); !d.empty(); d = Next(quietMs))
            out.push_back(d);
        return out;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// Runs `step` on a thread of its own and waits for it at most `limit`: a writer that blocks
// on a stalled reader fails the test instead of hanging it (its thread is then left behind,
// so `step` must own what it uses).
template <typename Step>
bool ReturnsWithin(Step step, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([step, done]() mutable {
        step();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

}  // namespace PlatformTesting
