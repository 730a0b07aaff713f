// Service browsers over a test computer browser, without a network: what they find, the
// errors when the computer cannot be had, the per-computer guards, the local check and
// the connect operations, the process's exit included.
#include "binding/service_browser.h"

#include "binding/binding_error.h"
#include "binding/connect_operation.h"
#include "binding/testing/test_browser.h"
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/connector_error.h"
#include "platform/testing/tcp_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Binding::BrowseTarget;
using Binding::ServiceBrowserImpl;
using BindingTesting::ComputerAt;
using BindingTesting::TestBrowser;

uint32_t CatalogueText(const Common::Error& e)
{
    uint32_t text = 0;
    e.CatalogueNumber(text);
    return text;
}

std::string Text(const Common::Error& e) { return e.NarrowText(); }

BrowseTarget Target(const std::string& host, uint32_t port = 0)
{
    BrowseTarget t;
    t.host = host;
    t.port = port;
    t.user = u"someone";
    t.password = u"pass";
    return t;
}

// The agent service at versions 1 to 2, the storage server at 1 only, the management
// server at versions this side does not speak.
std::map<uint16_t, Connectivity::ServiceEntry> AgentAndStorage()
{
    return {{35, Connectivity::ServiceEntry{1, 2, 0}},
            {34, Connectivity::ServiceEntry{1, 1, 0}},
            {33, Connectivity::ServiceEntry{3, 4, 0}}};
}

// A port on which nothing listens any more, so that a connect that got that far fails.
uint16_t ClosedPort() { return PlatformTesting::FreeTcpPort(); }

TEST(ServiceBrowser, ListsTheServicesOfTheComputerAndItsName)
{
    auto browser = boost::make_shared<TestBrowser>();
    auto data = ComputerAt(Network::ParseNumericAddress("127.0.0.9", 9876), AgentAndStorage(), u"reported-name");
    browser->Add("127.0.0.9", 9876, data);
    ServiceBrowserImpl b(browser, Target("127.0.0.9", 9876));
    EXPECT_EQ(b.Name(), u"127.0.0.9:9876");

    std::vector<uint32_t> kinds = {99};
    Common::Error e = b.GetAvailableServices(kinds);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{35, 34})) << "in the order 33, 35, 34; 33 has no common version";
    EXPECT_EQ(data->userName, u"someone") << "the credentials reached the computer through \"SPWD\"";
    EXPECT_EQ(data->password, u"pass");
    EXPECT_FALSE(b.IsLocal());
    EXPECT_EQ(b.Host(), "127.0.0.9");

    std::u16string name;
    e = b.GetComputerName(name);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(name, u"reported-name");
    EXPECT_EQ(browser->lastHost, "127.0.0.9");
    EXPECT_EQ(browser->lastPort, 9876u);
}

// Every way of not having the computer, for a computer that is not this one; nothing of it
// reaches the network.
TEST(ServiceBrowser, AComputerThatCannotBeHad)
{
    struct Row {
        const char* what;
        bool browser, known, opens, refuses, offersAgent;
        uint32_t listCode;     // GetAvailableServices
        uint32_t accessText;   // GetAccessPoint: 0xAD0003 with this text
        uint32_t accessCause;  // its cause's code, 0: none
        uint32_t nameCode;     // GetComputerName
    } rows[] = {
        {"no network browser", false, false, true, false, true, 0xAD0002, 547, 0, 0xAD0018},
        {"an unknown computer", true, false, true, false, true, 0xAD0002, 547, 0, 0xAD0018},
        {"a computer that cannot be opened", true, true, false, false, true, 0xAD0002, 547, 0, 0},
        {"a computer that refuses the credentials", true, true, true, true, true, 0xAD0002, 547, 0x40014, 0},
        {"a computer without the agent service", true, true, true, false, false, 0, 548, 0x30431, 0},
    };
    const uint16_t closed = ClosedPort();
    for (const Row& r : rows) {
        auto browser = boost::make_shared<TestBrowser>();
        std::map<uint16_t, Connectivity::ServiceEntry> services;
        if (!r.offersAgent)
            services[34] = Connectivity::ServiceEntry{1, 2, 0};
        else
            services = AgentAndStorage();
        if (r.known)
            browser->Add("127.0.0.9", 0, ComputerAt(Network::ParseNumericAddress("127.0.0.1", closed), services));
        browser->opens = r.opens;
        browser->refuseCredentials = r.refuses;
        ServiceBrowserImpl b(r.browser ? browser : nullptr, Target("127.0.0.9"));

        std::vector<uint32_t> kinds = {1, 2};
        Common::Error e = b.GetAvailableServices(kinds);
        EXPECT_EQ(e.Code(), r.listCode) << r.what << ": " << Text(e);
        if (r.listCode != 0) {
            EXPECT_TRUE(kinds.empty()) << r.what;
        }

        std::unique_ptr<Binding::AccessPoint> point;
        e = b.GetAccessPoint(35, nullptr, point);
        EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << r.what << ": " << Text(e);
        EXPECT_EQ(CatalogueText(e), r.accessText) << r.what << ": " << Text(e);
        EXPECT_EQ(e.Reason().Code(), r.accessCause) << r.what << ": " << Text(e);
        if (r.accessCause == 0x30431) {
            EXPECT_EQ(CatalogueText(e.Reason()), 1440u) << r.what;
        }
        EXPECT_FALSE(point) << r.what;

        std::u16string name = u"kept";
        e = b.GetComputerName(name);
        EXPECT_EQ(e.Code(), r.nameCode) << r.what << ": " << Text(e);
    }
}

TEST(ServiceBrowser, AnUnknownKindHasNoAccessPoint)
{
    ServiceBrowserImpl b(nullptr, Target("127.0.0.9"));
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = b.GetAccessPoint(36, nullptr, point);
    EXPECT_EQ(e.Code(), 0xAF0002u) << Text(e);
    EXPECT_FALSE(point);
}

// The local check runs once; a copy keeps what it found, so that a copy of a local browser
// (whose host is "localhost" by then) is local too.
TEST(ServiceBrowser, TheLocalCheckAndCopies)
{
    struct Row {
        const char* host;
        bool local;
    } rows[] = {{"127.0.0.1", true}, {"localhost", true}, {"127.0.0.2", false}, {"no-such-host.invalid", false}};
    for (const Row& r : rows) {
        ServiceBrowserImpl b(nullptr, Target(r.host, 9876));
        ServiceBrowserImpl before(b);
        b.ResolveLocal();
        EXPECT_EQ(b.IsLocal(), r.local) << r.host;
        EXPECT_EQ(b.Host(), r.local ? "localhost" : r.host) << r.host;
        EXPECT_EQ(b.Name(), Common::Utf8ToWide(std::string(r.host) + ":9876")) << "the name stays as given";
        ServiceBrowserImpl copy(b);
        EXPECT_EQ(copy.IsLocal(), r.local) << r.host;
        EXPECT_EQ(copy.Host(), b.Host()) << r.host;
        EXPECT_EQ(copy.Name(), b.Name()) << r.host;
        EXPECT_FALSE(before.IsLocal()) << r.host << ": a copy made before the check checks for itself";
    }
}

TEST(ComputerGuards, ANameAndAnAddressOfOneComputerShareOneGuard)
{
    const std::u16string byName = Binding::GetComputerGuardKey("localhost", 0);
    const std::u16string byAddress = Binding::GetComputerGuardKey("127.0.0.1", 9876);
    EXPECT_EQ(byName, byAddress);
    EXPECT_EQ(Binding::GetComputerGuardKey("127.0.0.2", 0), u"127.0.0.2") << "no name: the numeric form";
    EXPECT_EQ(Binding::GetComputerGuardKey("no-such-host.invalid", 0), u"no-such-host.invalid");

    boost::shared_ptr<Binding::ComputerGuard> one = Binding::GetComputerGuard(byName);
    boost::shared_ptr<Binding::ComputerGuard> two = Binding::GetComputerGuard(byAddress);
    boost::shared_ptr<Binding::ComputerGuard> other = Binding::GetComputerGuard(u"127.0.0.2");
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
    boost::weak_ptr<Binding::ComputerGuard> watch = one;
    one.reset();
    EXPECT_TRUE(Binding::HasComputerGuardEntry(byName)) << "one holder is left";
    two.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(Binding::HasComputerGuardEntry(byName)) << "the guard is gone when both are";
    EXPECT_TRUE(Binding::HasComputerGuardEntry(u"127.0.0.2"));
}

// While a browser opens its computer it holds the computer's guard: another thread cannot
// take the guard of the same computer, named by a name or by an address.
TEST(ComputerGuards, ABrowserHoldsTheGuardWhileItOpensTheComputer)
{
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto browser = boost::make_shared<TestBrowser>();
        browser->Add("localhost", 0,
                     ComputerAt(Network::ParseNumericAddress("127.0.0.1", ClosedPort()), AgentAndStorage()));
        std::atomic<int> heldElsewhere{-1};
        browser->onOpen = [&] {
            boost::shared_ptr<Binding::ComputerGuard> guard =
                Binding::GetComputerGuard(Binding::GetComputerGuardKey("127.0.0.1", 0));
            std::thread t([&] {
                const bool free = guard->TryEnter();
                if (free)
                    guard->Leave();
                heldElsewhere = free ? 0 : 1;
            });
            t.join();
        };
        ServiceBrowserImpl b(browser, Target(host));
        std::vector<uint32_t> kinds;
        EXPECT_TRUE(b.GetAvailableServices(kinds).IsSuccess()) << host;
        EXPECT_EQ(heldElsewhere.load(), 1) << host;
        EXPECT_FALSE(Binding::HasComputerGuardEntry(Binding::GetComputerGuardKey("localhost", 0)))
            << host << ": nothing holds the guard afterwards";
    }
}

class CountingHandler : public Binding::AccessPoint::StatusHandler {
public:
    void OnConnectComplete(Binding::AccessPoint*) override { ++calls; }
    void OnDisconnected(Binding::AccessPoint*) override { ++calls; }
    void OnError(Binding::AccessPoint*, const Common::Error&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(ConnectOperations, AFailingConnectTellsTheStatusHandlerNothing)
{
    auto browser = boost::make_shared<TestBrowser>();
    ServiceBrowserImpl b(browser, Target("127.0.0.9"));
    CountingHandler handler;
    std::unique_ptr<Binding::AccessPoint> slot;
    Common::Error e = b.StartConnect(35, &handler, &slot);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    ASSERT_TRUE(Binding::WaitForConnectOperations(30000));
    EXPECT_EQ(handler.calls.load(), 0);
    EXPECT_FALSE(slot);
    EXPECT_EQ(browser->finds, 1) << "the operation ran";
}

using PlatformTesting::SilentListener;

// In a process of its own: a connect that the peer holds is still running when the process
// exits; the exit waits for it, and it ends within the connect time limit (1 s here).
void ExitWhileAConnectIsHeld()
{
    CommonTesting::StateDir state("connect-operations-");
    if (!Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Connectivity", 0, u"ConnectTimeout",
                               Common::RegVariant(uint32_t(1)))
             .IsSuccess())
        std::_Exit(2);
    static SilentListener* listener = new SilentListener;
    static TestBrowser* browser = new TestBrowser;
    browser->Add("127.0.0.9", 0,
                 ComputerAt(Network::ParseNumericAddress("127.0.0.1", listener->Port()), AgentAndStorage()));
    browser->onOpen = [] { std::fprintf(stderr, "opened\n"); };
    browser->onEntryClosed = [] { std::fprintf(stderr, "connect ended\n"); };
    static ServiceBrowserImpl* b =
        new ServiceBrowserImpl(boost::shared_ptr<TestBrowser>(browser, [](TestBrowser*) {}), Target("127.0.0.9"));
    static std::unique_ptr<Binding::AccessPoint>* slot = new std::unique_ptr<Binding::AccessPoint>;
    if (b->StartConnect(35, nullptr, slot).IsFailure())
        std::_Exit(3);
    std::exit(0);
}

TEST(ConnectOperations, ProcessExitWaitsForARunningConnect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAConnectIsHeld(), ::testing::ExitedWithCode(0), "connect ended");
}

}  // namespace
