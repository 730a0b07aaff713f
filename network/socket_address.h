#pragma once
// Socket addresses and name resolution.
#include "platform/net_address.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Network {

enum : int {
    kFamilyUnspecified = Platform::kFamilyUnspecified,
    kFamilyIPv4 = Platform::kFamilyIPv4,
    kFamilyIPv6 = Platform::kFamilyIPv6,
};

// An IPv4 or IPv6 socket address, or none (length 0). A value: copied freely.
class SocketAddress {
public:
    SocketAddress() = default;
    explicit SocketAddress(const Platform::SockAddr& raw) : m_raw(raw) {}

    uint32_t Length() const { return m_raw.length; }
    bool IsEmpty() const { return m_raw.length == 0; }
    int Family() const { return Platform::SockAddrFamily(m_raw); }

    // The port in host byte order; 0 for other families.
    uint16_t GetPort() const { return Platform::SockAddrPort(m_raw); }
    void SetPort(uint16_t port) { Platform::SetSockAddrPort(m_raw, port); }
    static void SetPort(std::vector<SocketAddress>& list, uint16_t port);

    // 127.0.0.1 (IPv4) and ::1 (IPv6) only, with the full length of the family.
    bool IsLoopback() const;
    // True for an IPv4 address; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes that
    // IPv4 address in place (port kept); false for every other address.
    bool ToIPv4();

    // The host text through getnameinfo: with `name` clear the numeric form, else a name
    // (the numeric form when there is none). Fails when there is no address or the text
    // does not fit a buffer of `bufferSize` characters with its terminating zero.
    bool GetHostName(std::string& out, bool name = false, size_t bufferSize = 64) const;

    // The 4 or 16 address bytes (network order); empty for other families.
    std::vector<uint8_t> AddressBytes() const { return Platform::SockAddrBytes(m_raw); }
    uint32_t ScopeId() const { return Platform::SockAddrScope(m_raw); }

    // Family first, then the address bytes; the port takes no part.
    static int Compare(const SocketAddress& a, const SocketAddress& b);
    // Family, address bytes and port.
    friend bool operator==(const SocketAddress& a, const SocketAddress& b);
    friend bool operator!=(const SocketAddress& a, const SocketAddress& b) { return !(a == b); }

    const Platform::SockAddr& Raw() const { return m_raw; }
    Platform::SockAddr& Raw() { return m_raw; }

private:
    Platform::SockAddr m_raw;
};

// Every address of a host text (a name or a numeric address), with the port put in; false
// (empty list) when the text resolves to nothing.
bool ResolveAddress(std::vector<SocketAddress>& out, const std::string& host, uint16_t port);
// The first address of the text for the family (kFamilyUnspecified: any), port 0; the
// empty address when the text is empty or resolves to nothing.
SocketAddress ResolveAddress(const std::string& host, int family = kFamilyUnspecified);
// A numeric address text only (no name service).
SocketAddress ParseNumericAddress(const std::string& text, uint16_t port = 0);

}  // namespace Network
