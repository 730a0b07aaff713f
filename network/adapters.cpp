/*
 * Turns the platform's interface list into two views, one for network code and one for display,
 * and decides whether a host name means this machine. The two listing functions read the system
 * afresh on each call and filter differently: the first wants adapters that are up and running,
 * the second wants a hardware address and no loopback. The host test resolves the name first and
 * falls back on the first listing only when the address is not a loopback one.
 */
#include "network/adapters.h"

#include "common/text.h"
#include "platform/interfaces.h"

#include <cstdio>

namespace Network {

// The output is emptied before the system is asked, so a failure leaves no old entries. The family
// filters addresses, not adapters: an adapter without an address of that family is still listed,
// with an empty address list.
bool GetLocalAddresses(std::vector<LocalAdapter>& out, bool withFriendlyNames, int family)
{
    out.clear();
    std::vector<Platform::InterfaceInfo> list;
    if (Platform::ListInterfaces(list) != 0)
        return false;
    for (const Platform::InterfaceInfo& i : list) {
        // Both bits are required, so an interface that is enabled but not running is left out.
        if ((i.flags & (Platform::kInterfaceUp | Platform::kInterfaceRunning)) !=
            (Platform::kInterfaceUp | Platform::kInterfaceRunning))
            continue;
        LocalAdapter a;
        a.name = i.name;
        if (withFriendlyNames) {
            std::string alias = Platform::InterfaceAlias(i.name);
            a.friendlyName = Common::Utf8ToWide(alias.empty() ? i.name : alias);
        }
        a.flags = kAdapterUp;
        if (i.flags & Platform::kInterfaceLoopback)
            a.flags |= kAdapterLoopback;
        if (i.flags & Platform::kInterfaceMulticast)
            a.flags |= kAdapterMulticast;
        if (i.flags & Platform::kInterfacePointToPoint)
            a.flags |= kAdapterPointToPoint;
        a.mtu = i.mtu;
        a.physicalAddress = i.hardwareAddress;
        for (const Platform::InterfaceAddress& ia : i.addresses) {
            SocketAddress s(ia.address);
            // The indexes are set before the family filter applies. A call for IPv4 alone still
            // fills ipv6Index when the adapter has an IPv6 address.
            if (s.Family() == kFamilyIPv4)
                a.ipv4Index = i.index;
            else if (s.Family() == kFamilyIPv6)
                a.ipv6Index = i.index;
            if (family == kFamilyUnspecified || s.Family() == family)
                a.addresses.push_back(s);
        }
        out.push_back(std::move(a));
    }
    return true;
}

void GetAdapterAddresses(std::vector<AdapterAddresses>& out)
{
    out.clear();
    std::vector<Platform::InterfaceInfo> list;
    if (Platform::ListInterfaces(list) != 0)
        return;
    const std::vector<std::string> dns = Platform::NameServersIPv4();
    for (const Platform::InterfaceInfo& i : list) {
        if ((i.flags & Platform::kInterfaceLoopback) || i.hardwareAddress.empty())
            continue;
        AdapterAddresses a;
        // Two digits for each byte with a colon before all but the first: the bytes 0, 26, 43
        // become "00:1A:2B". The buffer of 4 holds the two digits and the terminator.
        for (size_t k = 0; k < i.hardwareAddress.size(); ++k) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", i.hardwareAddress[k]);
            if (k)
                a.hardwareAddress += ":";
            a.hardwareAddress += hex;
        }
        for (const Platform::InterfaceAddress& ia : i.addresses) {
            // The first IPv4 address alone decides: the break below ends the search even when that
            // address is dynamic and the text fields stay empty.
            if (Platform::SockAddrFamily(ia.address) != Platform::kFamilyIPv4)
                continue;
            a.dhcp = ia.dynamic;
            if (!a.dhcp) {
                Platform::AddressToText(ia.address, true, a.ipAddress);
                Platform::AddressToText(ia.netmask, true, a.ipMask);
            }
            break;
        }
        a.gateways = Platform::DefaultGatewaysIPv4(i.name);
        // The name servers are read once for the machine, so the listed adapters all carry the
        // same ones.
        a.dnsServers = dns;
        out.push_back(std::move(a));
    }
}

bool IsLocalHost(const std::u16string& hostName)
{
    // An embedded zero is refused because C string interfaces end a name there, and the rest of
    // the text would go unnoticed.
    if (hostName.empty() || hostName.find(u'\0') != std::u16string::npos)
        return false;
    SocketAddress address = ResolveAddress(Common::WideToUtf8(hostName));
    if (address.IsEmpty())
        return false;
    if (address.IsLoopback())
        return true;
    // All of 127.0.0.0/8 is this machine (Debian names the host 127.0.1.1).
    std::vector<uint8_t> bytes = address.AddressBytes();
    if (address.Family() == kFamilyIPv4 && bytes.size() == 4 && bytes[0] == 127)
        return true;
    // An IPv4 address written as IPv4-mapped IPv6 is the same machine address.
    SocketAddress plain = address;
    plain.ToIPv4();
    std::vector<LocalAdapter> adapters;
    if (!GetLocalAddresses(adapters))
        return false;
    // Both forms are compared because an adapter lists its IPv4 address in plain form, while the
    // resolver may have given the mapped one. An address on an adapter that is down is not found
    // here.
    for (const LocalAdapter& a : adapters)
        for (const SocketAddress& s : a.addresses)
            if (SocketAddress::Compare(s, address) == 0 || SocketAddress::Compare(s, plain) == 0)
                return true;
    return false;
}

}  // namespace Network
