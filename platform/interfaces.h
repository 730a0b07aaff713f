#pragma once
// The machine's network interfaces, their addresses, default gateways and name servers,
// and the notification of address-list changes (netlink).
#include "platform/descriptor.h"
#include "platform/net_address.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

enum : uint32_t {
    kInterfaceUp = 0x01,         // administratively up
    kInterfaceRunning = 0x02,    // operational (carrier)
    kInterfaceLoopback = 0x04,
    kInterfaceMulticast = 0x08,  // takes multicast
    kInterfacePointToPoint = 0x10,
    kInterfaceNoArp = 0x20,
};

struct InterfaceAddress {
    SockAddr address;
    SockAddr netmask;
    uint32_t prefixLength = 0;
    // Set when the address has a finite lifetime, as one leased from a DHCP server has.
    bool dynamic = false;
};

struct InterfaceInfo {
    std::string name;
    uint32_t index = 0;
    uint32_t flags = 0;
    uint32_t mtu = 0;
    std::vector<uint8_t> hardwareAddress;
    std::vector<InterfaceAddress> addresses;  // unicast IPv4 and IPv6, in the system's order
};

// Every interface, in index order. Returns a Win32 error number.
uint32_t ListInterfaces(std::vector<InterfaceInfo>& out);

// Default gateways (IPv4) of an interface, as dotted texts.
std::vector<std::string> DefaultGatewaysIPv4(const std::string& interfaceName);
// The IPv4 name servers of the resolver configuration, as dotted texts.
std::vector<std::string> NameServersIPv4();
// The alias an administrator gave the interface (/sys/class/net/NAME/ifalias, as "ip link
// set NAME alias TEXT" sets it), without its line end; empty when none is set.
std::string InterfaceAlias(const std::string& interfaceName);

// A socket that becomes readable when an address of the family is added or removed.
uint32_t OpenAddressChangeSocket(int family, Descriptor& out);
// Reads what the change socket holds without blocking; true when it reported a change
// (also when the kernel dropped notifications because the reader fell behind).
bool DrainAddressChanges(int fd);

}  // namespace Platform
