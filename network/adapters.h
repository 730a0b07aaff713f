#pragma once
// The computer's network adapters and the local-host test.
#include "network/socket_address.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Network {

enum : uint32_t {
    kAdapterUp = 0x01,         // operational
    kAdapterLoopback = 0x04,
    kAdapterMulticast = 0x08,  // takes multicast
    kAdapterPointToPoint = 0x10,
};

struct LocalAdapter {
    std::string name;
    std::u16string friendlyName;  // filled only when asked for: the alias, else the name
    uint32_t ipv4Index = 0;       // 0: the adapter has no IPv4 address
    uint32_t ipv6Index = 0;       // 0: the adapter has no IPv6 address
    uint32_t flags = 0;
    uint32_t mtu = 0;
    std::vector<uint8_t> physicalAddress;
    std::vector<SocketAddress> addresses;  // unicast, in the system's order
};

// The adapters that are operational, with their flags and unicast addresses of the
// family (kFamilyUnspecified: any); callers filter further. False when the system cannot
// list them.
bool GetLocalAddresses(std::vector<LocalAdapter>& out, bool withFriendlyNames = false,
                       int family = kFamilyUnspecified);

// An IPv4 adapter as the machine report and the boot-media defaults show it.
struct AdapterAddresses {
    std::string hardwareAddress;  // "00:1A:2B:3C:4D:5E"
    bool dhcp = false;
    std::string ipAddress;        // of the first address; empty with DHCP or without one
    std::string ipMask;
    std::vector<std::string> gateways;
    std::vector<std::string> dnsServers;
    std::vector<std::string> winsServers;  // there is no WINS here: always empty
};

// Every adapter other than loopback that has a hardware address, in index order. The list
// stays empty when the system cannot list them.
void GetAdapterAddresses(std::vector<AdapterAddresses>& out);

// True when the host name is this machine: it resolves to a loopback address or to one
// of the machine's own addresses. The whole text is resolved (UTF-8), so a name that only
// looks local by the low bytes of its characters is not local. False when the adapter
// list cannot be read.
bool IsLocalHost(const std::u16string& hostName);

}  // namespace Network
