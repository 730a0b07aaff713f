// The binder: the host table, the browser it gives without a network browser, and the
// settings of the process's network browser in each kind of module.
#include "binding/binder.h"

#include "binding/binding_error.h"
#include "binding/testing/test_browser.h"
#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "connectivity/computer_browser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Binding::BrowseTarget;

std::string Text(const Common::Error& e) { return e.NarrowText(); }

std::unique_ptr<Binding::ServiceBrowser> Bind(const std::string& host, uint32_t port = 0)
{
    std::unique_ptr<Binding::Binder> binder;
    Binding::CreateBinder(binder);
    BrowseTarget target;
    target.host = host;
    target.port = port;
    std::unique_ptr<Binding::ServiceBrowser> browser;
    Common::Error e(1, 1);
    binder->Bind(e, target, browser);
    EXPECT_TRUE(e.IsSuccess()) << Text(e);
    return browser;
}

TEST(Binder, SplitsAPortOffTheHost)
{
    struct Row {
        const char* host;
        uint32_t port;
        const char* splitHost;
        uint32_t splitPort;
        const char16_t* name;
    } rows[] = {
        {"h:9876", 0, "h", 9876, u"h:9876"},
        {"h:9876", 5, "h", 9876, u"h:9876"},  // the host's port wins
        {"h:", 7, "h:", 7, u"h::7"},           // nothing after the colon
        {"h:0", 0, "h:0", 0, u"h:0"},          // 0 is no port
        {"h:0", 12, "h:0", 12, u"h:0:12"},
        {"::1", 0, "::1", 0, u"::1"},          // an IPv6 literal is not split
        {"h:10h", 0, "h", 16, u"h:16"},        // the number parser reads hexadecimal
        {"h: 77", 0, "h", 77, u"h:77"},        // and skips leading blanks
        {"h:12x", 3, "h:12x", 3, u"h:12x:3"},  // not a number
        {"h", 0, "h", 0, u"h"},
        {"h:4294967296", 9, "h", 0, u"h"},  // a number, whose low 32 bits are 0
        {"h:4294967297", 0, "h", 1, u"h:1"},                      // the low 32 bits
        {"\xd0\xbc\xd0\xb0\xd1\x88\xd0\xb8\xd0\xbd\xd0\xb0:9876", 0, "\xd0\xbc\xd0\xb0\xd1\x88\xd0\xb8\xd0\xbd\xd0\xb0",
         9876, u"\u043c\u0430\u0448\u0438\u043d\u0430:9876"},  // the letters of a non-ASCII host are kept
    };
    for (const Row& r : rows) {
        BrowseTarget t;
        t.host = r.host;
        t.port = r.port;
        t.user = u"u";
        BrowseTarget split = Binding::SplitHostPort(t);
        EXPECT_EQ(split.host, r.splitHost) << r.host;
        EXPECT_EQ(split.port, r.splitPort) << r.host;
        EXPECT_EQ(split.user, u"u") << r.host;

        std::unique_ptr<Binding::ServiceBrowser> browser = Bind(r.host, r.port);
        auto* impl = dynamic_cast<Binding::ServiceBrowserImpl*>(browser.get());
        ASSERT_TRUE(impl) << r.host;
        EXPECT_EQ(impl->Name(), r.name) << r.host;
        EXPECT_EQ(impl->Host(), r.splitHost) << r.host;
        EXPECT_EQ(impl->Port(), r.splitPort) << r.host;
    }
}

// Until a network browser is installed, a bound browser reaches no other computer.
TEST(Binder, WithoutANetworkBrowserNoOtherComputerIsReached)
{
    Connectivity::ComputerBrowserFactory before = Connectivity::SetComputerBrowserFactory({});
    std::unique_ptr<Binding::ServiceBrowser> browser = Bind("127.0.0.9:9876");
    ASSERT_TRUE(browser);
    std::vector<uint32_t> kinds = {35};
    EXPECT_EQ(browser->GetAvailableServices(kinds).Code(), Binding::ErrorCode::kServicesNotAvailable);
    EXPECT_TRUE(kinds.empty());
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = browser->GetAccessPoint(35, nullptr, point);
    EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << Text(e);
    uint32_t text = 0;
    e.CatalogueNumber(text);
    EXPECT_EQ(text, 547u) << Text(e);
    Connectivity::SetComputerBrowserFactory(before);
}

// Binds in a module of the kind; 0 when the network browser was asked for with that client
// certificate-authentication setting, else the step that failed.
int BindInState(const std::string& behaviour, uint32_t expected)
{
    const std::string doc = "<resource><value key=\"components_behavior\">" + behaviour + "</value></resource>";
    if (Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsFailure())
        return 2;
    if (Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client", 0,
                              u"CertificateAuthentication", Common::RegVariant(uint32_t(1)))
            .IsFailure())
        return 3;
    static BindingTesting::TestBrowser* browser = new BindingTesting::TestBrowser;
    BindingTesting::TestBrowserFactory factory{browser, boost::make_shared<Network::ComputerBrowserConfig>()};
    factory.settings->options.ClientCertificateAuthentication = 99;
    Connectivity::SetComputerBrowserFactory(factory);
    Bind("h:9876");
    if (factory.settings->options.ClientCertificateAuthentication != expected ||
        !factory.settings->options.ClientCertificateAuthenticationSet ||
        Binding::GetComputerBrowserConfig().options.ClientCertificateAuthentication != expected ||
        Binding::GetSharedComputerBrowser().get() != browser)
        return 4;
    return 0;
}

// In a process of its own (the module's kind and the browser's settings are kept once
// known), with a state directory of its own that is removed before the process exits.
void BindInModule(const std::string& behaviour, uint32_t expected)
{
    int code = 1;
    {
        CommonTesting::StateDir state("binder-");
        code = BindInState(behaviour, expected);
    }
    std::_Exit(code);
}

TEST(Binder, AManagementServerModuleAlwaysAsksForCertificateAuthentication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(BindInModule("ZDM", 2), ::testing::ExitedWithCode(0), "") << "management server";
    EXPECT_EXIT(BindInModule("QRV", 1), ::testing::ExitedWithCode(0), "") << "agent: the registry's value";
}

}  // namespace
