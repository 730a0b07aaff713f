#pragma once
// The system log as the host and its acceptor write it: the datagrams on a socket of the
// test's own, which the host's AGENT_SYSLOG_SOCKET names. A thread of its own takes each
// packet as it comes: the socket's queue holds only a few, and a writer drops what it cannot
// send while it is full. Paused, it reads nothing, as a system log that stalls. Tests only.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EndToEnd {

class SyslogReader {
public:
    explicit SyslogReader(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd >= 0 && path.size() < sizeof address.sun_path) {
            std::strcpy(address.sun_path, path.c_str());
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (m_bound)
            m_reader = std::thread([this] { Read(); });
    }
    ~SyslogReader()
    {
        m_stop.store(true);
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_bound)
            ::unlink(m_path.c_str());
    }
    SyslogReader(const SyslogReader&) = delete;
    SyslogReader& operator=(const SyslogReader&) = delete;

    bool Bound() const { return m_bound; }
    // Stops reading (the socket's queue fills up), and starts again.
    void Pause() { m_paused.store(true); }
    void Resume() { m_paused.store(false); }
    const std::string& Path() const { return m_path; }
    // Every packet received so far.
    std::vector<std::string> Drain()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }
    // The packets that hold the text.
    size_t Count(const std::string& text)
    {
        size_t n = 0;
        for (const std::string& p : Drain())
            n += p.find(text) != std::string::npos;
        return n;
    }

private:
    void Read()
    {
        char buffer[2048];
        while (!m_stop.load()) {
            if (m_paused.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            while (!m_paused.load()) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> hold(m_lock);
                m_packets.emplace_back(buffer, static_cast<size_t>(n));
            }
        }
    }

    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_lock;
    std::vector<std::string> m_packets;
    std::thread m_reader;
};

}  // namespace EndToEnd
