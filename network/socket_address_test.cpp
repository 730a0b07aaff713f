/*
 * Checks address parsing, conversion, ordering and resolution with fixed texts, then adapter
 * listing and the local host test against the machine the tests run on. The adapter tests cannot
 * know which interfaces exist, so they check properties that must hold for whatever is listed;
 * only a loopback address is required to be there. The resolution cases use numeric texts, an
 * empty text and a name under .invalid, a domain reserved never to resolve.
 */
#include "network/adapters.h"
#include "network/socket_address.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

using Network::SocketAddress;

TEST(SocketAddress, NumericTextsPortsAndLoopback)
{
    struct Case {
        const char* text;
        int family;
        bool loopback;
        bool ipv4;           // ToIPv4 answers
        const char* asIPv4;  // the text after ToIPv4
    } cases[] = {
        {"127.0.0.1", Network::kFamilyIPv4, true, true, "127.0.0.1"},
        {"127.0.0.2", Network::kFamilyIPv4, false, true, "127.0.0.2"},
        {"::1", Network::kFamilyIPv6, true, false, "::1"},
        {"::ffff:10.1.2.3", Network::kFamilyIPv6, false, true, "10.1.2.3"},
        {"::ffff:127.0.0.1", Network::kFamilyIPv6, false, true, "127.0.0.1"},
        {"fe80::1", Network::kFamilyIPv6, false, false, "fe80::1"},
        {"192.0.2.7", Network::kFamilyIPv4, false, true, "192.0.2.7"},
    };
    for (const Case& c : cases) {
        SocketAddress a = Network::ParseNumericAddress(c.text, 4242);
        ASSERT_FALSE(a.IsEmpty()) << c.text;
        EXPECT_EQ(a.Family(), c.family) << c.text;
        EXPECT_EQ(a.GetPort(), 4242) << c.text;
        EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
        // ToIPv4 rewrites the address in place, so the conversion is done on a copy.
        SocketAddress b = a;
        EXPECT_EQ(b.ToIPv4(), c.ipv4) << c.text;
        std::string text;
        ASSERT_TRUE(b.GetHostName(text)) << c.text;
        EXPECT_EQ(text, c.asIPv4);
        EXPECT_EQ(b.GetPort(), 4242) << "ToIPv4 keeps the port of " << c.text;
    }
}

TEST(SocketAddress, EmptyAndUnresolvable)
{
    SocketAddress none;
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_EQ(none.GetPort(), 0);
    none.SetPort(80);  // ignored without a family
    EXPECT_EQ(none.GetPort(), 0);
    EXPECT_FALSE(none.IsLoopback());
    EXPECT_FALSE(none.ToIPv4());
    std::string text;
    EXPECT_FALSE(none.GetHostName(text));

    EXPECT_TRUE(Network::ResolveAddress("").IsEmpty());
    EXPECT_TRUE(Network::ResolveAddress("no-such-host.invalid").IsEmpty());
    // The explicit length keeps the embedded zero: 9 characters, the zero and 5 more make 15. Read
    // as a C string the text would end at the zero and pass for 127.0.0.1.
    EXPECT_TRUE(Network::ResolveAddress(std::string("127.0.0.1\0.evil", 15)).IsEmpty());
    std::vector<SocketAddress> list;
    EXPECT_FALSE(Network::ResolveAddress(list, "", 80));
    EXPECT_TRUE(list.empty());
}

TEST(SocketAddress, ResolvesWithPortAndFamily)
{
    std::vector<SocketAddress> list;
    ASSERT_TRUE(Network::ResolveAddress(list, "127.0.0.1", 8080));
    // One numeric address must give one entry; the same address listed twice would fail here.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetPort(), 8080);
    // The static overload changes the port of the list's own elements, not of copies.
    SocketAddress::SetPort(list, 9);
    EXPECT_EQ(list[0].GetPort(), 9);
    SocketAddress v6 = Network::ResolveAddress("::1", Network::kFamilyIPv6);
    EXPECT_TRUE(v6.IsLoopback());
    // The family limits the result: an IPv6 text asked for as IPv4 gives the empty address.
    EXPECT_TRUE(Network::ResolveAddress("::1", Network::kFamilyIPv4).IsEmpty());
}

TEST(SocketAddress, HostTextMustFitTheBuffer)
{
    SocketAddress a = Network::ParseNumericAddress("192.168.100.200");
    std::string text;
    EXPECT_TRUE(a.GetHostName(text, false, 16));  // 15 characters and the zero
    EXPECT_EQ(text, "192.168.100.200");
    EXPECT_FALSE(a.GetHostName(text, false, 15));
    // The text still held the address from the call that succeeded, so this shows that a failing
    // call clears it.
    EXPECT_TRUE(text.empty());
}

TEST(SocketAddress, CompareIgnoresThePort)
{
    SocketAddress a = Network::ParseNumericAddress("10.0.0.1", 1);
    SocketAddress b = Network::ParseNumericAddress("10.0.0.1", 2);
    SocketAddress c = Network::ParseNumericAddress("10.0.0.2", 1);
    SocketAddress d = Network::ParseNumericAddress("::1", 1);
    EXPECT_EQ(SocketAddress::Compare(a, b), 0);
    // Equality does look at the port, so these two differ although Compare gives 0.
    EXPECT_NE(a, b);
    EXPECT_LT(SocketAddress::Compare(a, c), 0);
    EXPECT_GT(SocketAddress::Compare(c, a), 0);
    // The family decides before any byte is looked at; by bytes alone ::1, which starts with 0,
    // would come before 10.0.0.1.
    EXPECT_LT(SocketAddress::Compare(a, d), 0) << "IPv4 sorts before IPv6";
}

TEST(Adapters, LocalAddressesIncludeLoopbackWithFlags)
{
    std::vector<Network::LocalAdapter> adapters;
    // With true the friendly names are filled in; the later call with false expects them empty.
    ASSERT_TRUE(Network::GetLocalAddresses(adapters, true));
    bool loopback = false;
    for (const auto& a : adapters) {
        EXPECT_TRUE(a.flags & Network::kAdapterUp);
        EXPECT_FALSE(a.friendlyName.empty());
        for (const auto& s : a.addresses) {
            EXPECT_TRUE(s.Family() == Network::kFamilyIPv4 || s.Family() == Network::kFamilyIPv6);
            if (s.IsLoopback()) {
                loopback = true;
                EXPECT_TRUE(a.flags & Network::kAdapterLoopback);
            }
        }
    }
    EXPECT_TRUE(loopback);
    // The friendly name is the alias an administrator set ("ip link set NAME alias ..."),
    // else the interface name.
    for (const auto& a : adapters) {
        std::ifstream file("/sys/class/net/" + a.name + "/ifalias");
        // Stays empty when the file cannot be opened or holds nothing, and the interface name is
        // then the expected one. getline drops the newline that ends the alias.
        std::string alias;
        std::getline(file, alias);
        EXPECT_EQ(Common::WideToUtf8(a.friendlyName), alias.empty() ? a.name : alias) << a.name;
    }
    std::vector<Network::LocalAdapter> v4;
    ASSERT_TRUE(Network::GetLocalAddresses(v4, false, Network::kFamilyIPv4));
    for (const auto& a : v4) {
        EXPECT_TRUE(a.friendlyName.empty());
        for (const auto& s : a.addresses)
            EXPECT_EQ(s.Family(), Network::kFamilyIPv4);
    }
}

TEST(Adapters, AdapterRecordsHaveTheirTextForms)
{
    std::vector<Network::AdapterAddresses> list;
    Network::GetAdapterAddresses(list);
    // regex_match must cover the whole text: 02:AB passes, while 02:ab, a trailing colon or an
    // empty text fails.
    const std::regex mac("([0-9A-F]{2}:)*[0-9A-F]{2}");
    const std::regex dotted("[0-9]{1,3}(\\.[0-9]{1,3}){3}");
    for (const auto& a : list) {
        EXPECT_TRUE(std::regex_match(a.hardwareAddress, mac)) << a.hardwareAddress;
        // An adapter set up through DHCP is expected to carry no address text in its record.
        if (a.dhcp) {
            EXPECT_TRUE(a.ipAddress.empty());
        }
        // The mask is looked at only beside an address; without one it may hold anything.
        if (!a.ipAddress.empty()) {
            EXPECT_TRUE(std::regex_match(a.ipAddress, dotted)) << a.ipAddress;
            EXPECT_TRUE(std::regex_match(a.ipMask, dotted)) << a.ipMask;
        }
        for (const auto& g : a.gateways)
            EXPECT_TRUE(std::regex_match(g, dotted)) << g;
        for (const auto& d : a.dnsServers)
            EXPECT_TRUE(std::regex_match(d, dotted)) << d;
        EXPECT_TRUE(a.winsServers.empty());
    }
}

TEST(LocalHost, WholeTextsDecide)
{
    struct Case {
        // A counted string, so that a name can carry a zero inside: 9 characters, the zero and 12
        // more make the 22 given in the last row. A comparison that stopped at the zero would take
        // it for localhost.
        std::u16string name;
        bool local;
    } cases[] = {
        {u"localhost", true},
        {u"127.0.0.1", true},
        {u"::1", true},
        {u"", false},
        {u"192.0.2.1", false},
        // Every low byte spells "localhost" or "127.0.0.1", the characters do not.
        {u"\u016C\u016F\u0163\u0161\u016C\u0168\u016F\u0173\u0174", false},
        {u"\u0131\u0132\u0137\u012E\u0130\u012E\u0130\u012E\u0131", false},
        {u"\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54", false},
        {std::u16string(u"localhost\0.example.com", 22), false},
    };
    // U+016C cut to its low byte is 0x6C, the letter l, so a check that narrows characters would
    // wrongly accept such a row. The fullwidth row guards against folding look-alike letters to
    // plain ones.
    for (const auto& c : cases)
        EXPECT_EQ(Network::IsLocalHost(c.name), c.local) << Common::WideToUtf8(c.name);

    // Each address of an adapter is this machine too.
    std::vector<Network::LocalAdapter> adapters;
    ASSERT_TRUE(Network::GetLocalAddresses(adapters));
    for (const auto& a : adapters)
        for (const auto& s : a.addresses) {
            std::string text;
            // Only IPv4 addresses are tried. GetHostName gives the numeric form by default, so no
            // name lookup takes part.
            if (s.Family() == Network::kFamilyIPv4 && s.GetHostName(text)) {
                EXPECT_TRUE(Network::IsLocalHost(Common::Utf8ToWide(text))) << text;
            }
        }
}

}  // namespace
