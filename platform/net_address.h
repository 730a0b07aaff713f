#pragma once
// Socket addresses as the kernel takes them, and name resolution.
//
// A SockAddr is the 32-byte address record of the callers: the length of the address in
// use, then room for an IPv4 or IPv6 address in the kernel's own layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

enum : int {
    kFamilyUnspecified = 0,
    kFamilyLocal = 1,
    kFamilyIPv4 = 2,
    kFamilyIPv6 = 10,
};

struct SockAddr {
    uint32_t length = 0;
    alignas(8) uint8_t bytes[28] = {};
};

// The family of the address in use (kFamilyUnspecified when the length is 0).
int SockAddrFamily(const SockAddr& a);
// True when the length covers the whole address of its family.
bool SockAddrComplete(const SockAddr& a);
// The port in host byte order; 0 for other families.
uint16_t SockAddrPort(const SockAddr& a);
// Stores the port; ignored for other families.
void SetSockAddrPort(SockAddr& a, uint16_t port);
// The 4 or 16 address bytes (network order); empty for other families.
std::vector<uint8_t> SockAddrBytes(const SockAddr& a);
// The IPv6 scope (interface index); 0 for other families.
uint32_t SockAddrScope(const SockAddr& a);

// Builders; `ip` is in network order.
SockAddr MakeIPv4(const uint8_t ip[4], uint16_t port);
SockAddr MakeIPv6(const uint8_t ip[16], uint16_t port, uint32_t scope = 0);
// The wildcard address of a family (0.0.0.0 or ::) with a port.
SockAddr MakeAnyAddress(int family, uint16_t port);

// Resolves a host text (a name or a numeric address) with getaddrinfo. `family` limits
// the families (kFamilyUnspecified: any); with `numericOnly` no name service is asked.
// Fills `out` in the resolver's order, without repeats. Returns a Win32 error number
// (ERROR_SUCCESS with an empty list never happens: no address is an error).
uint32_t ResolveHost(const std::string& host, int family, bool numericOnly, std::vector<SockAddr>& out);

// The host text of an address through getnameinfo: numeric (NI_NUMERICHOST) or a name.
// Returns a Win32 error number.
uint32_t AddressToText(const SockAddr& a, bool numeric, std::string& out);

}  // namespace Platform
