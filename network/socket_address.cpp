/*
 * Wraps raw platform addresses with the loopback test, IPv4 conversion, ordering and host text,
 * and turns host texts into such values. Resolution takes the platform's raw results, wraps them
 * and puts the port in afterwards. Failure shows as false, an empty list or an empty address, so a
 * caller has to test the result before using it.
 */
#include "network/socket_address.h"

#include <cstring>

namespace Network {

void SocketAddress::SetPort(std::vector<SocketAddress>& list, uint16_t port)
{
    for (SocketAddress& a : list)
        a.SetPort(port);
}

bool SocketAddress::IsLoopback() const
{
    // An address cut short for its family is turned away before its bytes are compared.
    if (!Platform::SockAddrComplete(m_raw))
        return false;
    std::vector<uint8_t> b = AddressBytes();
    if (Family() == kFamilyIPv4)
        return b == std::vector<uint8_t>{127, 0, 0, 1};
    static const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return b.size() == 16 && std::memcmp(b.data(), v6, 16) == 0;
}

bool SocketAddress::ToIPv4()
{
    if (!Platform::SockAddrComplete(m_raw))
        return false;
    if (Family() == kFamilyIPv4)
        return true;
    std::vector<uint8_t> b = AddressBytes();
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (b.size() != 16 || std::memcmp(b.data(), mapped, 12) != 0)
        return false;
    // Read before m_raw is replaced, otherwise the port would be lost.
    uint16_t port = GetPort();
    m_raw = Platform::MakeIPv4(b.data() + 12, port);
    return true;
}

bool SocketAddress::GetHostName(std::string& out, bool name, size_t bufferSize) const
{
    // Cleared first, so a failed call never leaves an earlier text behind.
    out.clear();
    std::string text;
    if (Platform::AddressToText(m_raw, !name, text) != 0)
        return false;
    if (text.size() + 1 > bufferSize)
        return false;
    out = text;
    return true;
}

int SocketAddress::Compare(const SocketAddress& a, const SocketAddress& b)
{
    int fa = a.Family(), fb = b.Family();
    if (fa != fb)
        return fa < fb ? -1 : 1;
    std::vector<uint8_t> x = a.AddressBytes(), y = b.AddressBytes();
    if (x != y)
        return x < y ? -1 : 1;
    return 0;
}

bool operator==(const SocketAddress& a, const SocketAddress& b)
{
    // Stricter than Compare, which leaves out port and scope: two addresses can compare as 0 and
    // still be unequal.
    return SocketAddress::Compare(a, b) == 0 && a.GetPort() == b.GetPort() && a.ScopeId() == b.ScopeId();
}

bool ResolveAddress(std::vector<SocketAddress>& out, const std::string& host, uint16_t port)
{
    out.clear();
    std::vector<Platform::SockAddr> raw;
    if (Platform::ResolveHost(host, kFamilyUnspecified, false, raw) != 0)
        return false;
    for (const auto& r : raw) {
        out.emplace_back(r);
        out.back().SetPort(port);
    }
    return !out.empty();
}

SocketAddress ResolveAddress(const std::string& host, int family)
{
    std::vector<Platform::SockAddr> raw;
    // The empty check guards front(), which must not be called on an empty vector.
    if (Platform::ResolveHost(host, family, false, raw) != 0 || raw.empty())
        return SocketAddress();
    return SocketAddress(raw.front());
}

SocketAddress ParseNumericAddress(const std::string& text, uint16_t port)
{
    std::vector<Platform::SockAddr> raw;
    if (Platform::ResolveHost(text, kFamilyUnspecified, true, raw) != 0 || raw.empty())
        return SocketAddress();
    SocketAddress a(raw.front());
    a.SetPort(port);
    return a;
}

}  // namespace Network
