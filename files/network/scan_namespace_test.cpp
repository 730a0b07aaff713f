// Scans of the local networks, inside a network namespace of their own (loopback carries no
// IPv6 multicast, and the browser uses only adapters that take multicast): a veth pair
// whose one end holds 10.77.0.1 and fd77::1, and the Python peer joined to both groups on
// it, recording each datagram with the kernel's arrival time.
#include "files/network/computer_browser.h"
#include "files/network/computer_directories.h"
#include "files/network/testing/browse_test_helpers.h"
#include "network/test_namespace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using BrowseTesting::Peer;
using BrowseTesting::PeerRecord;

const uint16_t kServerPort = 47011;
const uint16_t kClientPort = 47012;

std::vector<PeerRecord> From(const std::vector<PeerRecord>& all, const std::string& family, const std::string& address)
{
    std::vector<PeerRecord> out;
    for (const PeerRecord& r : all)
        if (r.family == family && r.address == address)
            out.push_back(r);
    return out;
}

// Two rounds from one source: the query both times, the second not before 500 ms after the
// first (the multiplexer's timer counts whole milliseconds, hence 499).
int CheckTwoRounds(const std::vector<PeerRecord>& rounds, const char* what)
{
    if (rounds.size() != 2) {
        std::fprintf(stderr, "%s: %zu datagrams, not 2\n", what, rounds.size());
        return 1;
    }
    for (const PeerRecord& r : rounds)
        if (r.hex != "37e502000000") {
            std::fprintf(stderr, "%s: %s is not the query\n", what, r.hex.c_str());
            return 1;
        }
    const int64_t apart = rounds[1].monotonicNs - rounds[0].monotonicNs;
    if (apart < 499000000) {
        std::fprintf(stderr, "%s: rounds %lld ns apart\n", what, static_cast<long long>(apart));
        return 1;
    }
    return 0;
}

int ScanRole()
{
    if (int rc = NetworkTest::MakeVethPair())
        return rc;

    NetworkTest::StateDir dir;
    FileManagement::ComputerAnswer me;
    me.tcpPort = 9876;
    me.identity = 5;
    me.name = u"scanned";
    me.services = {{35, 1, 2}};
    Peer peer(dir.Path(), "groups",
              {"--port", std::to_string(kServerPort), "--interface", "nt0", "--interface-address", "10.77.0.1",
               "--answer", BrowseTesting::ToHex(FileManagement::WriteAnswerDatagram(me))});
    if (peer.Port() == 0)
        return 12;

    Network::ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, true);
    config.ServerUDPPort = kServerPort;
    config.ClientUDPPort = kClientPort;
    FileManagement::ComputerBrowser browser(config);
    browser.Rescan();
    if (!NetworkTest::WaitFor([&] { return From(peer.Records(), "v6", "fd77::1").size() >= 2; }, 5000))
        return 13;
    // Time for a third round, which must not come.
    NetworkTest::WaitFor([] { return false; }, 800);
    const std::vector<PeerRecord> scan = peer.Records();
    if (CheckTwoRounds(From(scan, "v4", "10.77.0.1"), "IPv4 scan") != 0)
        return 14;
    if (CheckTwoRounds(From(scan, "v6", "fd77::1"), "IPv6 scan") != 0)
        return 15;

    // The peer's answers filled the table: the root lists the computer.
    i_dir::iterator_ptr list = browser.List();
    if (!list || list->HasError() || std::u16string(list->GetName()) != u"scanned")
        return 16;

    // A new address on the adapter: two more rounds, through its socket too.
    if (NetworkTest::RunQuietly("ip addr add 10.77.0.2/24 dev nt0") != 0)
        return 17;
    if (!NetworkTest::WaitFor([&] { return From(peer.Records(), "v4", "10.77.0.2").size() >= 2; }, 5000))
        return 18;
    NetworkTest::WaitFor([] { return false; }, 800);
    if (CheckTwoRounds(From(peer.Records(), "v4", "10.77.0.2"), "after the change") != 0)
        return 19;
    return 0;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"browse-scan", &ScanRole}}));

// The child of a role runs this test only; the role itself runs before it.
TEST(NetworkRoles, Child) {}

TEST(BrowseScan, TwoRoundsToBothGroupsAndTwoMoreAfterAnAddressChange)
{
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0 || std::system("ip -V >/dev/null 2>&1") != 0 ||
        std::system("python3 -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "a private network namespace (unshare -rn), the ip tool or python3 is not available";
    NetworkTest::StateDir state;
    NetworkTest::Child child = NetworkTest::StartRole("browse-scan", {}, {"unshare", "-rn", "--"});
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(child.Wait(40000), 0) << "see the role's messages above";
}

}  // namespace
