#include "network/browse_server_base.h"
#include "network/test_helpers.h"
#include "network/test_namespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using Network::BrowseServerBase;
using Network::SocketAddress;

class TestBrowser : public BrowseServerBase {
public:
    TestBrowser(const Network::ComputerBrowserConfig& c, bool withAddresses) : BrowseServerBase(c, withAddresses) {}
    ~TestBrowser() override { PauseForGood(); }

    void OnDatagram(SocketType&, const uint8_t* data, size_t size, const SocketAddress& source) override
    {
        std::lock_guard<std::mutex> g(lock);
        received.emplace_back(std::string(reinterpret_cast<const char*>(data), size), source);
        changed.notify_all();
    }
    void OnAddressListChange() override
    {
        BrowseServerBase::OnAddressListChange();
        std::lock_guard<std::mutex> g(lock);
        ++changes;
        changed.notify_all();
    }
    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), done);
    }
    bool Got(int family, const std::string& text)
    {
        for (auto& r : received)
            if (r.first == text && r.second.Family() == family)
                return true;
        return false;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::string, SocketAddress>> received;
    int changes = 0;
};

// Runs inside a network namespace of its own: two veth ends with IPv4 and IPv6 addresses.
int MulticastRole()
{
    if (int rc = NetworkTest::MakeVethPair())
        return rc;

    const uint16_t port = 47001;
    Network::ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, true);
    TestBrowser listener(config, true);
    if (!listener.OpenSocketV6(port) || !listener.OpenSocketV4(port))
        return 12;
    listener.JoinGroupsV6();
    listener.JoinGroupsV4();

    TestBrowser sender(config, true);
    if (!sender.OpenSocketV6(0) || !sender.OpenSocketV4(0))
        return 13;
    sender.SendToGroups("probe", 5, port);
    if (!listener.WaitFor([&] {
            return listener.Got(Network::kFamilyIPv4, "probe") && listener.Got(Network::kFamilyIPv6, "probe");
        })) {
        std::fprintf(stderr, "datagrams received: %zu\n", listener.received.size());
        return 14;
    }

    // A unicast datagram through the wildcard socket of each family.
    sender.SendDatagram("one", 3, Network::ParseNumericAddress("10.77.0.1", port));
    sender.SendDatagram("six", 3, Network::ParseNumericAddress("fd77::1", port));
    if (!listener.WaitFor([&] {
            return listener.Got(Network::kFamilyIPv4, "one") && listener.Got(Network::kFamilyIPv6, "six");
        }))
        return 15;
    if (sender.SendDatagram("x", 1, SocketAddress()))
        return 16;

    // A new address fires the change notification, and the adapter list holds it then.
    int before;
    {
        std::lock_guard<std::mutex> g(listener.lock);
        before = listener.changes;
    }
    // With a label, as older tools name a second address.
    if (NetworkTest::RunQuietly("ip addr add 10.77.0.2/24 dev nt0 label nt0:1") != 0)
        return 17;
    if (!listener.WaitFor(
            [&] { return listener.changes > before && NetworkTest::HasAddress(listener.Adapters(), "10.77.0.2"); }))
        return 18;
    return 0;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"multicast-namespace", &MulticastRole}}));

TEST(BrowseServer, MulticastAndAddressChangesInANamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    if (std::system("unshare --net true >/dev/null 2>&1") != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "network namespaces or the ip tool are not available";
    NetworkTest::StateDir state;
    NetworkTest::Child child = NetworkTest::StartRole("multicast-namespace", {}, {"unshare", "--net", "--"});
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(child.Wait(30000), 0);
}

TEST(BrowseServer, SocketArrayFollowsTheAdapters)
{
    Network::ComputerBrowserConfig config;
    TestBrowser b(config, true);
    size_t addresses = 0;
    for (const auto& a : b.Adapters()) {
        EXPECT_TRUE(a.flags & Network::kAdapterMulticast);
        addresses += a.addresses.size();
    }
    ASSERT_EQ(b.Sockets().size(), 2 + addresses);
    for (const auto& s : b.Sockets())
        EXPECT_FALSE(s->IsOpen());
    ASSERT_TRUE(b.OpenSocketV4(0));
    EXPECT_TRUE(b.Sockets()[1]->IsOpen());
    EXPECT_NE(b.Sockets()[1]->LocalAddress().GetPort(), 0) << "an ephemeral port was chosen";

    class Bare : public BrowseServerBase {
    public:
        void OnDatagram(SocketType&, const uint8_t*, size_t, const SocketAddress&) override {}
    } bare;
    EXPECT_EQ(bare.Sockets().size(), 2u);
    EXPECT_EQ(bare.ServerTCPPort, 0u);
    EXPECT_EQ(bare.options.Words(), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 0}));
}

}  // namespace
