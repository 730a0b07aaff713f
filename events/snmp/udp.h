#pragma once
// Snmp::UDP: sends SNMPv2c messages, one UDP datagram each, to a host named by text.
//
// The socket is IPv4, non-blocking, bound to 0.0.0.0 and port 0 at construction, without
// the broadcast option; when it cannot be opened the sender stays usable and every send
// fails. Destroying the sender closes the socket. Nothing is ever received.
//
// The host text is resolved (IPv4, the first address) at the first send and the address is
// used for the resolve interval (60 s unless set), then resolved again; a send that fails
// also drops it, so that a host that moved is found at the next send. Not thread safe: the
// caller sends one message at a time.
//
// Send errors (Common::Error, nothing is sent):
//   0x1c0008 (text 2244)  the host does not resolve or its address has no numeric text
//   0x1c0005 (text 2245)  no socket, a message larger than one datagram can carry, or the
//                         datagram did not leave whole (the system error as the reason)
#include "events/snmp/ber.h"
#include "events/snmp/pdu.h"
#include "network/socket_address.h"
#include "platform/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Snmp {

class UDP {
public:
    // The largest UDP payload over IPv4 (65535 less the IP and UDP headers).
    static constexpr size_t kMaxDatagram = 65507;
    static constexpr int64_t kDefaultResolveIntervalMs = 60000;

    // Resolves a host text to one address (the empty address when it does not resolve).
    typedef std::function<Network::SocketAddress(const std::string& host)> Resolver;

    // `host` is a name or a numeric IPv4 address; the port is 162.
    explicit UDP(const std::string& host);
    ~UDP();
    UDP(const UDP&) = delete;
    UDP& operator=(const UDP&) = delete;

    const std::string& Host() const { return m_host; }
    bool IsOpen() const { return m_socket.Valid(); }

    // The bytes sent as community.
    const std::string& Community() const { return m_community; }
    void SetCommunity(const std::string& community) { m_community = community; }
    uint16_t Port() const { return m_port; }
    void SetPort(uint16_t port) { m_port = port; }

    // How long a resolved address is used before the host is resolved again (0: every send).
    void SetResolveInterval(int64_t milliseconds) { m_resolveIntervalMs = milliseconds; }
    // Replaces the name resolution (tests count and steer it); an empty one puts the system's
    // back. Drops the address resolved so far.
    void SetResolver(Resolver resolver);

    // The whole message: SEQUENCE of the version (1, SNMPv2c), the community and the PDU.
    Ber::Bytes Encode(const Pdu& pdu) const;
    // Encodes the PDU and sends it; see the errors above.
    void Send(const Pdu& pdu);
    // Sends a message made by Encode.
    void SendMessage(const Ber::Bytes& message);

private:
    // The host's address with the port put in; resolved again when none is kept or it has
    // aged past the interval.
    Network::SocketAddress Destination();
    void Forget() { m_resolved = Network::SocketAddress(); }

    std::string m_host;
    std::string m_community;
    uint16_t m_port = 162;
    Platform::Descriptor m_socket;

    Resolver m_resolver;
    int64_t m_resolveIntervalMs = kDefaultResolveIntervalMs;
    Network::SocketAddress m_resolved;
    int64_t m_resolvedAtMs = 0;
};

}  // namespace Snmp
