#pragma once
// Helpers of the tests that run inside a network namespace of their own (unshare -rn):
// loopback carries no IPv6 multicast, so these tests build a veth pair whose one end,
// nt0, holds 10.77.0.1 and fd77::1.
#include "network/adapters.h"
#include "network/socket_address.h"
#include "network/test_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace NetworkTest {

// Runs a command of the ip or sysctl tools without its output; its exit status.
inline int RunQuietly(const std::string& command)
{
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return rc;
}

inline bool HasAddress(const std::vector<Network::LocalAdapter>& adapters, const char* text)
{
    Network::SocketAddress want = Network::ParseNumericAddress(text);
    for (const auto& a : adapters)
        for (const auto& s : a.addresses)
            if (Network::SocketAddress::Compare(s, want) == 0)
                return true;
    return false;
}

// Makes the veth pair and waits until both of nt0's addresses are listed (the carrier is
// up, so the adapter counts as operational). 0 when done, 10 when a command failed, 11
// when the addresses did not appear.
inline int MakeVethPair()
{
    const char* setup[] = {
        "sysctl -w net.ipv6.conf.all.accept_dad=0",
        "sysctl -w net.ipv6.conf.default.accept_dad=0",
        "ip link set lo up",
        "ip link add nt0 type veth peer name nt1",
        "ip link set nt0 up",
        "ip link set nt1 up",
        "ip addr add 10.77.0.1/24 dev nt0",
        "ip -6 addr add fd77::1/64 dev nt0 nodad",
    };
    for (const char* c : setup)
        if (RunQuietly(c) != 0)
            return 10;
    std::vector<Network::LocalAdapter> adapters;
    if (!WaitFor([&] {
            return Network::GetLocalAddresses(adapters) && HasAddress(adapters, "10.77.0.1") &&
                   HasAddress(adapters, "fd77::1");
        }))
        return 11;
    return 0;
}

}  // namespace NetworkTest
