#include "builder/machine_defaults.h"

#include "builder/testing/builder_fixture.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Network::AdapterAddresses;
using Network::LocalAdapter;

std::u16string At(const Builder::MachineDefaults& table, const char* key)
{
    return Builder::LookupMachineDefault(table, Processor::String::FromNarrow(key)).ToWide();
}

std::string Key(const char* format, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

AdapterAddresses Adapter(const std::string& mac, bool dhcp, const std::string& ip = "", const std::string& mask = "")
{
    AdapterAddresses a;
    a.hardwareAddress = mac;
    a.dhcp = dhcp;
    a.ipAddress = ip;
    a.ipMask = mask;
    return a;
}

LocalAdapter Operational(const std::vector<uint8_t>& mac, const std::u16string& friendlyName)
{
    LocalAdapter a;
    a.physicalAddress = mac;
    a.friendlyName = friendlyName;
    return a;
}

// A machine made of the given facts.
struct FakeMachine {
    std::vector<AdapterAddresses> adapters;
    std::vector<LocalAdapter> operational;
    uint32_t tcp = 9876, udp = 0, clientUdp = 0;
    int builds = 0;
    bool fail = false;

    Builder::AdapterSource Source()
    {
        Builder::AdapterSource s;
        s.readSettings = [this](Network::ComputerBrowserConfig& c) {
            ++builds;
            if (fail)
                throw Common::Error(1, 0x30001);
            c.ServerTCPPort = tcp;
            c.ServerUDPPort = udp;
            c.ClientUDPPort = clientUdp;
        };
        s.listAdapters = [this](std::vector<AdapterAddresses>& out) { out = adapters; };
        s.listOperational = [this](std::vector<LocalAdapter>& out) {
            out = operational;
            return true;
        };
        return s;
    }
};

class MachineDefaults : public BuilderTesting::BuilderFixture {};

TEST_F(MachineDefaults, AMachineWithoutAdaptersHasPlaceholdersOnly)
{
    FakeMachine machine;
    machine.udp = 9877;
    machine.clientUdp = 9878;
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());
    EXPECT_EQ(table.size(), 83u);
    EXPECT_EQ(At(table, "server-tcp"), u"9876");
    EXPECT_EQ(At(table, "server-udp"), u"9877");
    EXPECT_EQ(At(table, "client-udp"), u"9878");
    for (int n = 1; n <= 10; ++n) {
        std::u16string number = Common::WidenAscii(std::to_string(n));
        EXPECT_EQ(At(table, Key("DefaultNIC%d", n).c_str()), u"Сетевая плата " + number + u": нет");
        EXPECT_EQ(At(table, Key("DefaultIP%d", n).c_str()), u"");
        EXPECT_EQ(At(table, Key("DefaultSubnet%d", n).c_str()), u"255.255.255.0");
        EXPECT_EQ(At(table, Key("DefaultAutoconf%d", n).c_str()), u"true");
        EXPECT_EQ(At(table, Key("DefaultDNS%d", n).c_str()), u"");
        EXPECT_EQ(At(table, Key("DefaultWINS%d", n).c_str()), u"");
        EXPECT_EQ(At(table, Key("DefaultRouters%d", n).c_str()), u"");
        EXPECT_EQ(At(table, Key("HwAddress%d", n).c_str()), u"Отсутствует");
    }
    // Every value is a text.
    for (const auto& entry : table)
        EXPECT_EQ(entry.second.GetType(), Processor::Variant::TString);
}

TEST_F(MachineDefaults, DhcpAgainstStaticAndTheFirstOfEachList)
{
    FakeMachine machine;
    machine.adapters.push_back(Adapter("00:1A:2B:3C:4D:5E", true));
    AdapterAddresses fixed = Adapter("00:1A:2B:3C:4D:5F", false, "192.0.2.7", "255.255.0.0");
    fixed.dnsServers = {"198.51.100.1", "198.51.100.2"};
    fixed.gateways = {"192.0.2.1", "192.0.2.254"};
    fixed.winsServers = {"203.0.113.5", "203.0.113.6"};
    machine.adapters.push_back(fixed);
    machine.operational.push_back(Operational({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}, u"LAN"));
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());

    // Not operational: the label shows the hardware address.
    EXPECT_EQ(At(table, "DefaultNIC1"), u"Сетевая плата 1: 00:1A:2B:3C:4D:5E");
    EXPECT_EQ(At(table, "DefaultIP1"), u"");
    EXPECT_EQ(At(table, "DefaultSubnet1"), u"");
    EXPECT_EQ(At(table, "DefaultAutoconf1"), u"true");
    EXPECT_EQ(At(table, "DefaultDNS1"), u"");
    EXPECT_EQ(At(table, "DefaultRouters1"), u"");
    EXPECT_EQ(At(table, "HwAddress1"), u"00:1A:2B:3C:4D:5E");

    EXPECT_EQ(At(table, "DefaultNIC2"), u"Сетевая плата 2: LAN");
    EXPECT_EQ(At(table, "DefaultIP2"), u"192.0.2.7");
    EXPECT_EQ(At(table, "DefaultSubnet2"), u"255.255.0.0");
    EXPECT_EQ(At(table, "DefaultAutoconf2"), u"false");
    EXPECT_EQ(At(table, "DefaultDNS2"), u"198.51.100.1");
    EXPECT_EQ(At(table, "DefaultWINS2"), u"203.0.113.5");
    EXPECT_EQ(At(table, "DefaultRouters2"), u"192.0.2.1");
    EXPECT_EQ(At(table, "HwAddress2"), u"00:1A:2B:3C:4D:5F");
    EXPECT_EQ(At(table, "HwAddress3"), u"Отсутствует");
}

TEST_F(MachineDefaults, VirtualAdaptersMoveBehindTheOthers)
{
    FakeMachine machine;
    const char* macs[] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04"};
    const char16_t* names[] = {u"VMware Network Adapter", u"eth0", u"Cisco vpn (not the word)", u"CISCO VPN client"};
    for (int i = 0; i < 4; ++i) {
        machine.adapters.push_back(Adapter(macs[i], true));
        machine.operational.push_back(Operational({2, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)}, names[i]));
    }
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());
    EXPECT_EQ(At(table, "DefaultNIC1"), u"Сетевая плата 1: eth0");
    EXPECT_EQ(At(table, "DefaultNIC2"), u"Сетевая плата 2: Cisco vpn (not the word)");  // the test is case-sensitive
    EXPECT_EQ(At(table, "DefaultNIC3"), u"Сетевая плата 3: VMware Network Adapter");
    EXPECT_EQ(At(table, "DefaultNIC4"), u"Сетевая плата 4: CISCO VPN client");
    EXPECT_EQ(At(table, "HwAddress3"), u"02:00:00:00:00:01");
}

TEST_F(MachineDefaults, OnlyTheFirstTenAdaptersCount)
{
    FakeMachine machine;
    for (int i = 1; i <= 12; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        machine.adapters.push_back(Adapter(mac, true));
        machine.operational.push_back(
            Operational({2, 0, 0, 0, 0, static_cast<uint8_t>(i)}, i == 3 ? u"MS VPN" : u"nic" + Common::WidenAscii(std::to_string(i))));
    }
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());
    EXPECT_EQ(table.size(), 83u);
    EXPECT_EQ(At(table, "DefaultNIC3"), u"Сетевая плата 3: nic4");
    EXPECT_EQ(At(table, "DefaultNIC9"), u"Сетевая плата 9: nic10");
    EXPECT_EQ(At(table, "DefaultNIC10"), u"Сетевая плата 10: MS VPN");  // the eleventh stays out
    EXPECT_EQ(At(table, "HwAddress10"), u"02:00:00:00:00:03");
    EXPECT_EQ(At(table, "DefaultNIC11"), u"");
}

TEST_F(MachineDefaults, HardwareAddressesMatchByLengthAndBytes)
{
    FakeMachine machine;
    machine.adapters.push_back(Adapter("0a:1b:2c", true));        // lower-case digits read the same
    machine.adapters.push_back(Adapter("01:02:03:04:05:06", true));
    machine.operational.push_back(Operational({0x0A, 0x1B, 0x2C}, u"short"));
    machine.operational.push_back(Operational({1, 2, 3, 4, 5}, u"too short"));
    machine.operational.push_back(Operational({1, 2, 3, 4, 5, 6, 7}, u"too long"));
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());
    EXPECT_EQ(At(table, "DefaultNIC1"), u"Сетевая плата 1: short");
    EXPECT_EQ(At(table, "DefaultNIC2"), u"Сетевая плата 2: 01:02:03:04:05:06");
}

TEST_F(MachineDefaults, KeysAreComparedExactly)
{
    FakeMachine machine;
    Builder::MachineDefaults table = Builder::BuildMachineDefaults(machine.Source());
    for (const char* key : {"", "defaultip1", "DEFAULTIP1", "DefaultIP0", "DefaultIP11", "DefaultIP1 ", "server-TCP"}) {
        Processor::Variant v = Builder::LookupMachineDefault(table, Processor::String::FromNarrow(key));
        EXPECT_EQ(v.GetType(), Processor::Variant::TString) << key;
        EXPECT_EQ(v.ToWide(), u"") << key;
    }
    EXPECT_EQ(At(table, "server-tcp"), u"9876");
}

TEST_F(MachineDefaults, TheTableIsBuiltOnceAndAgainAfterAFailure)
{
    FakeMachine machine;
    machine.fail = true;
    Builder::MachineDefaultsTable table(machine.Source());
    EXPECT_THROW(table.Get(Processor::String(u"server-tcp")), Common::Error);
    EXPECT_EQ(machine.builds, 1);
    machine.fail = false;
    machine.tcp = 1234;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (table.Get(Processor::String(u"server-tcp")).ToWide() == u"1234")
                ++right;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 8);
    EXPECT_EQ(machine.builds, 2);
    machine.tcp = 1;  // later changes are not seen
    EXPECT_EQ(table.Get(Processor::String(u"server-tcp")).ToWide(), u"1234");
    EXPECT_EQ(machine.builds, 2);
}

// Independent readings of this machine: "ip -o link" for hardware addresses, "ip -o -4 addr"
// for addresses, /proc/net/route for default gateways.
struct LinkFacts {
    std::string name;
    std::string ip;
    int prefix = -1;
    bool dynamic = false;
    std::string gateway;
};

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string MaskOf(int prefix)
{
    uint32_t mask = prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
           std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
}

TEST_F(MachineDefaults, ThisMachinesAdaptersAsTheSystemToolsSeeThem)
{
    TestShell::Result links = TestShell::Run("ip -o link");
    TestShell::Result addresses = TestShell::Run("ip -o -4 addr");
    if (links.status != 0 || addresses.status != 0)
        GTEST_SKIP() << "no ip tool";
    std::map<std::string, LinkFacts> byMac;
    std::map<std::string, std::string> macOf;
    std::set<std::string> shared;
    std::regex linkLine("^\\d+: ([^:@ ]+)[^\\n]*link/ether ([0-9a-f:]{17})");
    std::istringstream linkText(links.output);
    for (std::string line; std::getline(linkText, line);) {
        std::smatch m;
        if (std::regex_search(line, m, linkLine)) {
            std::string mac = Upper(m[2]);
            if (byMac.count(mac))
                shared.insert(mac);  // a bond or VLAN: which one fills the slot is not ours to tell
            byMac[mac].name = m[1];
            macOf[m[1]] = mac;
        }
    }
    std::regex addrLine("^\\d+: ([^ ]+) +inet (\\d+\\.\\d+\\.\\d+\\.\\d+)/(\\d+)");
    std::istringstream addrText(addresses.output);
    for (std::string line; std::getline(addrText, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, addrLine) || !macOf.count(m[1]))
            continue;
        LinkFacts& f = byMac[macOf[m[1]]];
        if (f.prefix >= 0)
            continue;  // the first address counts
        f.ip = m[2];
        f.prefix = std::stoi(m[3]);
        f.dynamic = line.find(" dynamic ") != std::string::npos;
    }
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream in(line);
        std::string name, dest, gateway, flags;
        if (!(in >> name >> dest >> gateway >> flags) || dest != "00000000" || !macOf.count(name))
            continue;
        unsigned long gw = std::stoul(gateway, nullptr, 16);
        LinkFacts& f = byMac[macOf[name]];
        if (gw && (std::stoul(flags, nullptr, 16) & 2) && f.gateway.empty())
            f.gateway = std::to_string(gw & 255) + "." + std::to_string((gw >> 8) & 255) + "." +
                        std::to_string((gw >> 16) & 255) + "." + std::to_string(gw >> 24);
    }

    Builder::MachineDefaults table = Builder::BuildMachineDefaults(Builder::AdapterSource::System());
    EXPECT_EQ(table.size(), 83u);
    size_t seen = 0;
    for (int n = 1; n <= 10; ++n) {
        std::string mac = Common::WideToUtf8(At(table, Key("HwAddress%d", n).c_str()));
        auto it = byMac.find(mac);
        if (it == byMac.end() || shared.count(mac))
            continue;
        ++seen;
        const LinkFacts& f = it->second;
        SCOPED_TRACE(f.name);
        bool dhcp = f.dynamic;
        EXPECT_EQ(At(table, Key("DefaultAutoconf%d", n).c_str()), dhcp ? u"true" : u"false");
        EXPECT_EQ(Common::WideToUtf8(At(table, Key("DefaultIP%d", n).c_str())), dhcp ? "" : f.ip);
        EXPECT_EQ(Common::WideToUtf8(At(table, Key("DefaultSubnet%d", n).c_str())),
                  dhcp || f.prefix < 0 ? "" : MaskOf(f.prefix));
        EXPECT_EQ(Common::WideToUtf8(At(table, Key("DefaultRouters%d", n).c_str())), f.gateway);
    }
    if (byMac.size() <= 10) {
        EXPECT_EQ(seen, byMac.size() - shared.size());
    }
}

}  // namespace
