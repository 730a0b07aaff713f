/*
 * Answers questions about the machine's network by asking the system afresh on every call; nothing
 * is kept between calls. ListInterfaces groups the getifaddrs entries by interface index, then
 * adds what those entries lack: the MTU from an ioctl, and from DynamicAddresses which addresses
 * are dynamic. These additions are best effort, so a failure there leaves the defaults and the
 * call still succeeds. Gateways, name servers and aliases are read from text files, where a file
 * that cannot be opened gives an empty result. OpenAddressChangeSocket subscribes a netlink
 * socket, and DrainAddressChanges empties it once it is readable.
 */
#include "platform/interfaces.h"

#include "platform/system_error.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace Platform {

namespace {

// Copies only as many bytes as the family's structure has. A null pointer or a family other than
// IPv4 and IPv6 gives a default SockAddr.
SockAddr FromSockaddr(const sockaddr* sa)
{
    SockAddr a;
    if (!sa)
        return a;
    size_t len = sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
    if (len) {
        a.length = static_cast<uint32_t>(len);
        std::memcpy(a.bytes, sa, len);
    }
    return a;
}

// Counts the one bits of the mask without checking that they are contiguous: the bytes FF FF F0 00
// give 8 + 8 + 4 + 0 = 20.
uint32_t PrefixOf(const SockAddr& mask)
{
    uint32_t bits = 0;
    for (uint8_t b : SockAddrBytes(mask))
        bits += static_cast<uint32_t>(__builtin_popcount(b));
    return bits;
}

// Addresses with a finite valid lifetime, as (index, address bytes), from a netlink dump.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> DynamicAddresses()
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    Descriptor s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!s.Valid())
        return out;
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.h.nlmsg_type = RTM_GETADDR;
    // A dump answers with many messages spread over several datagrams, hence the two nested loops
    // below; NLMSG_DONE marks the end.
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.m.ifa_family = AF_UNSPEC;
    if (::send(s.Get(), &req, req.h.nlmsg_len, 0) < 0)
        return out;
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = ::recv(s.Get(), buf.data(), buf.size(), 0);
        // Here and on an error message the addresses gathered so far are returned, so the caller
        // may get a partial list.
        if (n <= 0)
            return out;
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return out;
            if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                continue;
            auto* m = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
            // The header's flags field has only 8 bits. An IFA_FLAGS attribute, when present,
            // carries all 32 and replaces it.
            uint32_t flags = m->ifa_flags;
            bool finite = false;
            std::vector<uint8_t> addr;
            size_t alen = h->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg));
            for (auto* a = IFA_RTA(m); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                size_t plen = RTA_PAYLOAD(a);
                // IFA_LOCAL wins whatever the order of the attributes: it overwrites an earlier
                // IFA_ADDRESS, which is taken only while nothing is stored. On a point-to-point
                // link IFA_ADDRESS is the peer's address, not this machine's. In IFA_CACHEINFO a
                // valid lifetime of all ones means forever.
                if (a->rta_type == IFA_FLAGS && plen >= 4)
                    std::memcpy(&flags, RTA_DATA(a), 4);
                else if (a->rta_type == IFA_CACHEINFO && plen >= sizeof(ifa_cacheinfo))
                    finite = static_cast<ifa_cacheinfo*>(RTA_DATA(a))->ifa_valid != 0xFFFFFFFFu;
                else if (a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && addr.empty())) {
                    if (plen == 4 || plen == 16) {
                        auto* p = static_cast<uint8_t*>(RTA_DATA(a));
                        addr.assign(p, p + plen);
                    }
                }
            }
            if (!addr.empty() && (finite || !(flags & IFA_F_PERMANENT)))
                out.emplace_back(m->ifa_index, addr);
        }
    }
}

}  // namespace

uint32_t ListInterfaces(std::vector<InterfaceInfo>& out)
{
    out.clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return Win32FromErrno(errno);
    // getifaddrs gives one entry per address, so an interface turns up several times. The map
    // merges them and yields the interfaces in ascending index order.
    std::map<uint32_t, InterfaceInfo> byIndex;
    for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        std::string name = ifa->ifa_name;
        uint32_t index = ::if_nametoindex(name.c_str());
        if (index == 0 && name.find(':') != std::string::npos) {
            name = name.substr(0, name.find(':'));
            index = ::if_nametoindex(name.c_str());
        }
        if (index == 0)
            continue;
        InterfaceInfo& info = byIndex[index];
        // Index 0 was skipped above, so a zero here means that the map has just created this
        // record.
        if (info.index == 0) {
            info.index = index;
            info.name = name;
        }
        const unsigned f = ifa->ifa_flags;
        const std::pair<unsigned, uint32_t> map[] = {
            {IFF_UP, kInterfaceUp},           {IFF_RUNNING, kInterfaceRunning},
            {IFF_LOOPBACK, kInterfaceLoopback}, {IFF_MULTICAST, kInterfaceMulticast},
            {IFF_POINTOPOINT, kInterfacePointToPoint}, {IFF_NOARP, kInterfaceNoArp},
        };
        // Rebuilt for every entry, so the last entry of an interface decides. For example, up,
        // running and multicast give 0x01 + 0x02 + 0x08 = 0x0B.
        info.flags = 0;
        for (const auto& m : map)
            if (f & m.first)
                info.flags |= m.second;
        // An entry without an address still counts: its interface is already recorded and gets
        // listed.
        if (!ifa->ifa_addr)
            continue;
        int family = ifa->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // The reported length is capped at the size of the array it describes, so the copy
            // cannot read past it.
            size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
            info.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + n);
        } else if (family == AF_INET || family == AF_INET6) {
            InterfaceAddress a;
            a.address = FromSockaddr(ifa->ifa_addr);
            a.netmask = FromSockaddr(ifa->ifa_netmask);
            a.prefixLength = PrefixOf(a.netmask);
            info.addresses.push_back(a);
        }
    }
    ::freeifaddrs(list);

    auto dynamic = DynamicAddresses();
    Descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (auto& entry : byIndex) {
        InterfaceInfo& info = entry.second;
        for (InterfaceAddress& a : info.addresses) {
            std::vector<uint8_t> bytes = SockAddrBytes(a.address);
            // The index must match as well as the bytes, because two interfaces can hold the same
            // IPv6 link-local address.
            for (const auto& d : dynamic)
                a.dynamic = a.dynamic || (d.first == info.index && d.second == bytes);
        }
        // The socket only serves as a handle for the ioctl. Without it, or when the query fails,
        // the MTU stays 0.
        if (probe.Valid()) {
            struct ifreq req{};
            // The request starts zeroed and its last byte is never written, so the name stays
            // terminated.
            std::strncpy(req.ifr_name, info.name.c_str(), IFNAMSIZ - 1);
            if (::ioctl(probe.Get(), SIOCGIFMTU, &req) == 0)
                info.mtu = static_cast<uint32_t>(req.ifr_mtu);
        }
        out.push_back(std::move(info));
    }
    return kErrorSuccess;
}

std::vector<std::string> DefaultGatewaysIPv4(const std::string& interfaceName)
{
    std::vector<std::string> out;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column heads
    while (std::getline(routes, line)) {
        std::istringstream in(line);
        std::string name, dest, gateway, flags;
        // An all-zero destination is the default route.
        if (!(in >> name >> dest >> gateway >> flags) || name != interfaceName || dest != "00000000")
            continue;
        unsigned long gw = std::strtoul(gateway.c_str(), nullptr, 16);
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        if (!(fl & 0x2) || gw == 0)  // RTF_GATEWAY
            continue;
        // The column holds the address in the kernel's (network) byte order, as hex of
        // a host-order word.
        struct in_addr a{};
        // The parsed word is stored unswapped. On a little-endian machine "0100007F" puts the
        // bytes 7F 00 00 01 in memory, which inet_ntop prints as 127.0.0.1.
        a.s_addr = static_cast<in_addr_t>(gw);
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &a, text, sizeof text))
            out.push_back(text);
    }
    return out;
}

std::vector<std::string> NameServersIPv4()
{
    std::vector<std::string> out;
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream in(line);
        std::string word, server;
        // Only a line whose first word is exactly "nameserver" counts, which also passes over
        // comment lines.
        if (!(in >> word >> server) || word != "nameserver")
            continue;
        struct in_addr a{};
        // Parsing as IPv4 filters out IPv6 servers and malformed texts.
        if (::inet_pton(AF_INET, server.c_str(), &a) == 1)
            out.push_back(server);
    }
    return out;
}

std::string InterfaceAlias(const std::string& interfaceName)
{
    // Interface names never hold "/"; a name that does, or "." and "..", would leave the
    // folder of interfaces.
    if (interfaceName.empty() || interfaceName == "." || interfaceName == ".." ||
        interfaceName.find('/') != std::string::npos)
        return std::string();
    std::ifstream file("/sys/class/net/" + interfaceName + "/ifalias");
    std::string alias;
    // getline drops the line end, and leaves the text empty when the file could not be opened.
    std::getline(file, alias);
    return alias;
}

uint32_t OpenAddressChangeSocket(int family, Descriptor& out)
{
    Descriptor s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!s.Valid())
        return Win32FromErrno(errno);
    struct sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    // Any family other than the two named ones subscribes to both.
    nl.nl_groups = family == AF_INET6 ? RTMGRP_IPV6_IFADDR : family == AF_INET ? RTMGRP_IPV4_IFADDR
                                                                               : (RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&nl), sizeof nl) != 0)
        return Win32FromErrno(errno);
    // The caller's descriptor is replaced only after the bind succeeded; on failure it keeps what
    // it held.
    out = std::move(s);
    return kErrorSuccess;
}

bool DrainAddressChanges(int fd)
{
    bool changed = false;
    std::vector<char> buf(16384);
    for (;;) {
        // MSG_DONTWAIT keeps this from blocking even on a descriptor that is itself in blocking
        // mode.
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {  // notifications were lost: something changed
                changed = true;
                continue;
            }
            // Usually EAGAIN, meaning the socket is empty. Other errors end the loop the same way
            // and are not reported.
            return changed;
        }
        if (n == 0)
            return changed;
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR)
                changed = true;
        }
    }
}

}  // namespace Platform
