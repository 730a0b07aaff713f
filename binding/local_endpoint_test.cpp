// The local endpoint helpers: the per-kind tables, the local address list over adapters
// laid out by hand, the host test on this machine, and the rebuilding of the list on a real
// address-change notification inside a network namespace of its own.
#include "binding/local_endpoint.h"

#include "common/error.h"
#include "network/test_helpers.h"
#include "network/test_namespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Binding::LocalAddressList;
using Network::LocalAdapter;
using Network::SocketAddress;

TEST(LocalEndpoint, PipesAndTextsByServiceKind)
{
    struct Case {
        uint32_t kind;
        const char* pipe;  // null: none
        uint32_t connectFailure, interrupted;
    } cases[] = {
        {33, "local_add_zul_pipe", 544, 509},
        {34, "local_add_ss_pipe", 546, 512},
        {35, "local_add_qrv_pipe", 545, 511},
        {36, nullptr, 547, 510},
        {0, nullptr, 547, 510},
        {0xFFFFFFFFu, nullptr, 547, 510},
    };
    for (const Case& c : cases) {
        const char* pipe = Binding::GetLocalPipeName(c.kind);
        if (c.pipe)
            EXPECT_STREQ(pipe, c.pipe) << c.kind;
        else
            EXPECT_EQ(pipe, nullptr) << c.kind;
        EXPECT_EQ(Binding::GetLocalConnectFailureText(c.kind), c.connectFailure) << c.kind;
        EXPECT_EQ(Binding::GetConnectionInterruptedText(c.kind), c.interrupted) << c.kind;
    }
}

TEST(LocalEndpoint, ThePlatformCountsAsVistaOrLater) { EXPECT_TRUE(Binding::IsVistaOrLater()); }

// ---- the list over adapters laid out by hand ------------------------------------------------

SocketAddress Numeric(const char* text) { return Network::ParseNumericAddress(text); }

// An address whose length stops short of its family's whole address.
SocketAddress Truncated(const char* text)
{
    SocketAddress a = Numeric(text);
    a.Raw().length = 8;
    return a;
}

LocalAdapter Adapter(const std::string& name, const std::vector<SocketAddress>& addresses)
{
    LocalAdapter a;
    a.name = name;
    a.flags = Network::kAdapterUp;
    a.addresses = addresses;
    return a;
}

// Adapters and announcements that a test changes as it goes.
struct FakeMachine {
    std::vector<LocalAdapter> adapters;
    bool listable = true;
    int listings = 0;
    std::shared_ptr<std::atomic<bool>> announced = std::make_shared<std::atomic<bool>>(false);

    class Source : public Binding::AddressChangeSource {
    public:
        explicit Source(std::shared_ptr<std::atomic<bool>> announced) : m_announced(std::move(announced)) {}
        bool Changed() override { return m_announced->exchange(false); }

    private:
        std::shared_ptr<std::atomic<bool>> m_announced;
    };

    std::unique_ptr<LocalAddressList> List()
    {
        return std::unique_ptr<LocalAddressList>(new LocalAddressList(
            [this](std::vector<LocalAdapter>& out) {
                ++listings;
                out = adapters;
                return listable;
            },
            std::unique_ptr<Binding::AddressChangeSource>(new Source(announced))));
    }
};

// The code and catalogue number of what `f` throws; code 0 when it throws nothing.
template <class F>
std::pair<uint32_t, uint32_t> Thrown(F f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        uint32_t number = 0;
        e.CatalogueNumber(number);
        return {e.Code(), number};
    }
    return {0, 0};
}

TEST(LocalAddressList, ListsEveryFamilyInAdapterOrderThenTheLoopbacks)
{
    FakeMachine m;
    m.adapters = {Adapter("eth0", {Numeric("192.0.2.7"), Numeric("fd00::7"), Numeric("::ffff:198.51.100.3")}),
                  Adapter("eth1", {Numeric("fe80::1"), Numeric("192.0.2.7")}),
                  Adapter("lo", {Numeric("127.0.0.1"), Numeric("::1")})};
    EXPECT_EQ(m.List()->Get(), (std::vector<std::string>{"192.0.2.7", "fd00::7", "198.51.100.3", "fe80::1",
                                                         "127.0.0.1", "::1"}));

    m.adapters.clear();
    EXPECT_EQ(m.List()->Get(), (std::vector<std::string>{"127.0.0.1", "::1"})) << "loopbacks on every computer";
}

TEST(LocalAddressList, AFailedBuildThrowsAndIsTriedAgain)
{
    struct Case {
        const char* what;
        bool listable;
        std::vector<LocalAdapter> adapters;
        uint32_t text;
    } cases[] = {
        {"the adapters cannot be listed", false, {}, 551},
        {"an address has no numeric text", true, {Adapter("eth0", {Numeric("192.0.2.7"), Truncated("fd00::7")})}, 552},
        {"a truncated IPv4 address", true, {Adapter("eth0", {Truncated("192.0.2.7")})}, 552},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.listable = c.listable;
        m.adapters = c.adapters;
        std::unique_ptr<LocalAddressList> list = m.List();
        EXPECT_EQ(Thrown([&] { list->Get(); }), std::make_pair(0xAD0001u, c.text)) << c.what;
        EXPECT_EQ(Thrown([&] { list->IsLocal("127.0.0.1"); }), std::make_pair(0xAD0001u, c.text)) << c.what;

        m.listable = true;
        m.adapters = {Adapter("eth0", {Numeric("192.0.2.7")})};
        EXPECT_EQ(list->Get(), (std::vector<std::string>{"192.0.2.7", "127.0.0.1", "::1"})) << c.what;
    }
}

TEST(LocalAddressList, IsBuiltAgainOnlyAfterAnAnnouncedChange)
{
    FakeMachine m;
    m.adapters = {Adapter("eth0", {Numeric("192.0.2.7")})};
    std::unique_ptr<LocalAddressList> list = m.List();
    EXPECT_TRUE(list->IsLocal("192.0.2.7"));
    EXPECT_FALSE(list->IsLocal("192.0.2.8"));
    EXPECT_EQ(m.listings, 1);

    // Unannounced, the list stays as it was.
    m.adapters = {Adapter("eth0", {Numeric("192.0.2.8")})};
    EXPECT_TRUE(list->IsLocal("192.0.2.7"));
    EXPECT_EQ(m.listings, 1);

    *m.announced = true;
    EXPECT_FALSE(list->IsLocal("192.0.2.7"));
    EXPECT_TRUE(list->IsLocal("192.0.2.8"));
    EXPECT_EQ(list->Get(), (std::vector<std::string>{"192.0.2.8", "127.0.0.1", "::1"}));
    EXPECT_EQ(m.listings, 2);
}

TEST(LocalAddressList, DecidesAHostByItsFirstAddress)
{
    FakeMachine m;
    m.adapters = {Adapter("eth0", {Numeric("192.0.2.7"), Numeric("fd00::7")})};
    std::unique_ptr<LocalAddressList> list = m.List();
    struct Case {
        const char* host;
        bool local;
    } cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"192.0.2.7", true},
        {"fd00::7", true},
        {"::ffff:192.0.2.7", true},   // compared by its IPv4 form
        {"::ffff:127.0.0.1", true},
        {"127.0.0.2", false},         // the list is compared exactly, not by network
        {"::ffff:127.0.0.2", false},
        {"192.0.2.8", false},
        {"fd00::8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list->IsLocal(c.host), c.local) << c.host;

    // A zero inside the text is not resolved as its prefix.
    for (const std::string& host : {std::string(), std::string("no-such-host.invalid"), std::string("127.0.0.1\0", 10)})
        EXPECT_EQ(Thrown([&] { list->IsLocal(host); }), std::make_pair(0xAD0011u, 550u)) << host;
}

// ---- this machine ---------------------------------------------------------------------------

TEST(LocalEndpoint, OnThisMachine)
{
    std::vector<std::string> addresses = Binding::GetLocalAddresses();
    for (const char* loopback : {"127.0.0.1", "::1"})
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), loopback), 1) << loopback;
    for (const std::string& a : addresses)
        EXPECT_TRUE(Binding::IsLocalAddress(a)) << a;
    for (const char* host : {"localhost", "127.0.0.1", "::1"})
        EXPECT_TRUE(Binding::IsLocalAddress(host)) << host;
    EXPECT_FALSE(Binding::IsLocalAddress("127.0.0.2"));
    EXPECT_FALSE(Binding::IsLocalAddress("198.51.100.254"));
    EXPECT_THROW(Binding::IsLocalAddress("no-such-host.invalid"), Common::Error);
}

// Runs inside a network namespace of its own: addresses added to and removed from a test
// adapter count as local exactly once the kernel has announced them.
int AddressChangeRole()
{
    if (int rc = NetworkTest::MakeVethPair())
        return rc;
    if (!Binding::IsLocalAddress("10.77.0.1") || !Binding::IsLocalAddress("fd77::1"))
        return 20;
    if (Binding::IsLocalAddress("10.77.0.9") || Binding::IsLocalAddress("fd77::9"))
        return 21;
    // The kernel may announce an address after the tool has returned (IPv6 addresses are
    // announced from its address worker), so each change is waited for, bounded.
    auto local = [](const char* host) { return Binding::IsLocalAddress(host); };
    if (NetworkTest::RunQuietly("ip addr add 10.77.0.9/24 dev nt0") != 0 ||
        NetworkTest::RunQuietly("ip -6 addr add fd77::9/64 dev nt0 nodad") != 0)
        return 22;
    if (!NetworkTest::WaitFor([&] { return local("10.77.0.9") && local("fd77::9"); }))
        return 23;
    if (NetworkTest::RunQuietly("ip addr del 10.77.0.9/24 dev nt0") != 0)
        return 24;
    if (!NetworkTest::WaitFor([&] { return !local("10.77.0.9"); }) || !local("fd77::9"))
        return 25;
    return 0;
}

static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"address-change-namespace", &AddressChangeRole}}));

TEST(LocalEndpoint, AnAddedAddressIsLocalOnceAnnounced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    if (std::system("unshare --net true >/dev/null 2>&1") != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "network namespaces or the ip tool are not available";
    NetworkTest::StateDir state;
    NetworkTest::Child child = NetworkTest::StartRole("address-change-namespace", {}, {"unshare", "--net", "--"});
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(child.Wait(30000), 0);
}

TEST(NetworkRoles, Child) {}

}  // namespace
