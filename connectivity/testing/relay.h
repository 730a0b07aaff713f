#pragma once
// A relay between callers and a TCP server, for tests: it connects to the server from a
// loopback address of the test's choosing (127.0.0.2 makes the caller a remote one to the
// agent) and keeps every byte that passed, so that a test can tell what travelled in the
// clear. Tests only.
#include "network/socket_address.h"
#include "network/stream_socket.h"
#include "platform/socket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ConnectTesting {

class Relay {
public:
    explicit Relay(uint16_t serverPort, const std::string& from = "127.0.0.2")
        : m_port(serverPort), m_from(from), m_listener(Network::ParseNumericAddress("127.0.0.1"))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                auto d = m_listener.Accept(100);
                if (d)
                    m_pumps.emplace_back([this](std::unique_ptr<Network::SocketDescriptor> c) { Pass(std::move(c)); },
                                         std::move(d));
            }
        });
    }
    ~Relay()
    {
        m_stop = true;
        m_listener.Interrupt();
        m_thread.join();
        Network::InterruptAllSockets();
        for (auto& t : m_pumps)
            t.join();
    }
    Network::SocketAddress Address() const { return m_listener.LocalAddress(); }
    std::string Seen()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen;
    }

private:
    void Pass(std::unique_ptr<Network::SocketDescriptor> accepted)
    {
        Platform::Descriptor fd;
        if (Platform::CreateSocket(Network::kFamilyIPv4, Platform::SocketType::kStream, fd) != 0 ||
            Platform::BindSocket(fd.Get(), Network::ParseNumericAddress(m_from).Raw()) != 0 ||
            Platform::ConnectSocket(fd.Get(), Network::ParseNumericAddress(m_from, m_port).Raw(), 5000, nullptr) != 0)
            return;
        auto upstream = Network::CreateInterruptibleSocket(
            std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
        auto caller = Network::CreateInterruptibleSocket(std::move(accepted));
        auto pump = [this](Network::StreamSocket& from, Network::StreamSocket& to) {
            char buf[4096];
            for (size_t n; (n = from.ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;) {
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_seen.append(buf, n);
                }
                if (!to.Write(buf, n))
                    break;
            }
            to.ShutdownSend();
        };
        std::thread back([&] { pump(*upstream, *caller); });
        pump(*caller, *upstream);
        back.join();
    }

    uint16_t m_port;
    std::string m_from;
    Network::TCPListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_pumps;
    std::mutex m_lock;
    std::string m_seen;
};

}  // namespace ConnectTesting
