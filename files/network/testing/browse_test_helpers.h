#pragma once
// Helpers of the network browser's tests only: hex forms, settings without sockets, and
// the Python peer (browse_peer.py beside this file) that stands in for the agents asked.
#include "files/network/browse_datagrams.h"
#include "files/network/computer_browser.h"
#include "network/network_settings.h"
#include "network/test_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace BrowseTesting {

inline std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A browser's settings that open no socket: datagrams are handed in by the test.
inline Network::ComputerBrowserConfig NoSockets(uint32_t serverUdpPort = 4000)
{
    Network::ComputerBrowserConfig c;
    c.ServerUDPPort = serverUdpPort;
    c.ClientUDPPort = 0xFFFFFFFFu;
    return c;
}

// Hands a datagram to the browser as if it had arrived from `from`.
inline void Deliver(FileManagement::ComputerBrowserPrivateData& data, const std::vector<uint8_t>& bytes,
                    const Network::SocketAddress& from)
{
    Network::BrowseServerBase::SocketType socket(&data);
    data.OnDatagram(socket, bytes.data(), bytes.size(), from);
}

// An answer of format 0 (its layout is checked by hand in browse_datagrams_test.cpp).
inline std::vector<uint8_t> Answer(const std::u16string& name, uint32_t identity,
                                   std::vector<FileManagement::BrowseServiceEntry> services = {{35, 1, 2}},
                                   uint16_t port = 9876)
{
    FileManagement::ComputerAnswer a;
    a.tcpPort = port;
    a.identity = identity;
    a.name = name;
    a.services = std::move(services);
    return FileManagement::WriteAnswerDatagram(a);
}

inline std::string PeerScript()
{
    const char* source = std::getenv("AGENT_SOURCE_DIR");
    return std::string(source ? source : ".") + "/files/network/testing/browse_peer.py";
}

// One line the peer recorded.
struct PeerRecord {
    int64_t monotonicNs = 0;
    std::string family;
    std::string address;
    uint16_t port = 0;
    std::string hex;
};

// The Python peer in one mode; killed when it goes.
class Peer {
public:
    // `args` follow the mode; the port and log files live in `dir`.
    Peer(const std::string& dir, const std::string& mode, const std::vector<std::string>& args)
        : m_portFile(dir + "/" + mode + ".port"), m_log(dir + "/" + mode + ".log"), m_child(Arguments(mode, args))
    {
    }

    // The port it listens on, once ready (0 when it was not ready within 10 s).
    uint16_t Port()
    {
        if (m_port == 0 && NetworkTest::WaitFor([&] { return std::ifstream(m_portFile).good(); }, 10000)) {
            std::ifstream in(m_portFile);
            unsigned port = 0;
            in >> port;
            m_port = static_cast<uint16_t>(port);
        }
        return m_port;
    }

    std::vector<PeerRecord> Records() const
    {
        std::vector<PeerRecord> out;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            PeerRecord r;
            unsigned port = 0;
            fields >> r.monotonicNs >> r.family >> r.address >> port >> r.hex;
            r.port = static_cast<uint16_t>(port);
            out.push_back(r);
        }
        return out;
    }

private:
    std::vector<std::string> Arguments(const std::string& mode, const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"python3", PeerScript(), mode, "--port-file", m_portFile, "--log", m_log};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string m_portFile;
    std::string m_log;
    NetworkTest::Child m_child;
    uint16_t m_port = 0;
};

}  // namespace BrowseTesting
