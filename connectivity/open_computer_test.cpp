// Opening a computer with a password, through a double of the network computer browser
// that fills the computer's record from a table.
#include "connectivity/open_computer.h"
#include "connectivity/testing/connect_peer.h"

#include "common/testing/temp_dir.h"
#include "fs/file_system.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

using ConnectTesting::PeerLink;
using ConnectTesting::ScriptedPeer;
using Connectivity::ComputerIdentifier;
using Connectivity::ComputerIdentifierPrivateData;

namespace {

// The directory of one opened computer: it takes credentials through "SPWD" and refuses
// the password the browser was told to refuse.
class ComputerDirectory : public i_dir {
public:
    ComputerDirectory(const Connectivity::ComputerDataPtr& data, const std::u16string& refused)
        : m_data(data), m_refused(refused)
    {
    }
    Common::Error Control(const void* request) override
    {
        const auto* p = static_cast<const FileControlPassword*>(request);
        if (p->tag != kFileControlPassword)
            return i_dir::Control(request);
        if (p->password && m_refused == p->password) {
            Fail(Common::Error(0x77, 0x40014, "refused"));
            return GetError();
        }
        Common::CriticalSectionGuard g(Common::ModuleLock());
        m_data->userName = p->userName ? p->userName : u"";
        m_data->password = p->password ? p->password : u"";
        Succeed();
        return Common::Error();
    }

private:
    Connectivity::ComputerDataPtr m_data;
    std::u16string m_refused;
};

class TableBrowser : public Connectivity::ComputerBrowser {
public:
    struct Entry {
        Network::SocketAddress address;  // the port is not compared
        uint16_t agentPort = 0;
        uint32_t mask = 0;
        std::map<uint16_t, Connectivity::ServiceEntry> services;
    };
    std::unique_ptr<ComputerIdentifier> FindComputer(const std::string& host, uint32_t port) override
    {
        std::vector<Network::SocketAddress> list;
        if (!Network::ResolveAddress(list, host, static_cast<uint16_t>(port)))
            return nullptr;
        return FindComputerByAddresses(list);
    }
    std::unique_ptr<ComputerIdentifier> FindComputerByAddresses(const std::vector<Network::SocketAddress>& list) override
    {
        ++finds;
        for (const Network::SocketAddress& a : list)
            for (const Entry& e : entries)
                if (Network::SocketAddress::Compare(a, e.address) == 0) {
                    auto d = boost::make_shared<ComputerIdentifierPrivateData>();
                    Network::SocketAddress at = e.address;
                    at.SetPort(e.agentPort);
                    d->addresses = {at};
                    d->peerMask = e.mask;
                    d->services = e.services;
                    d->hostName = u"agent.test";
                    d->options.ClientEncryption = 0;
                    return std::unique_ptr<ComputerIdentifier>(new ComputerIdentifier(d));
                }
        return nullptr;
    }
    std::unique_ptr<i_dir> OpenComputer(const ComputerIdentifier& computer) override
    {
        ++opens;
        return std::unique_ptr<i_dir>(new ComputerDirectory(computer.Data(), refusedPassword));
    }
    std::vector<Entry> entries;
    std::u16string refusedPassword = u"wrong";
    int finds = 0;
    int opens = 0;
};

class OpenComputer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("open-computer-")); }
    void TearDown() override
    {
        Connectivity::SetComputerBrowserFactory(Connectivity::ComputerBrowserFactory());
        m_state.Remove();
    }
    CommonTesting::StateDir m_state;
};

TEST_F(OpenComputer, WithoutServicesNothingButTheBrowserIsAsked)
{
    TableBrowser browser;
    browser.entries.push_back({Network::ParseNumericAddress("127.0.0.1"), 1, 0x24, {}});
    Binding::BrowseTarget target;
    target.host = "127.0.0.1";
    target.user = u"u";
    target.password = u"p";
    Connectivity::OpenComputerSource source;
    source.browser = &browser;
    std::unique_ptr<ComputerIdentifier> computer = Connectivity::OpenComputer(target, source);
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->GetUserName(), u"u");
    EXPECT_EQ(computer->GetPassword(), u"p");
    EXPECT_EQ(browser.opens, 1);
}

TEST_F(OpenComputer, RefusedPasswordFailsBeforeAnyCheck)
{
    int accepts = 0;
    ScriptedPeer peer([&](PeerLink&) { ++accepts; });
    TableBrowser browser;
    browser.entries.push_back({Network::ParseNumericAddress("127.0.0.1"), peer.Port(), 0x24,
                               {{35, Connectivity::ServiceEntry{1, 2, 1}}}});
    Binding::BrowseTarget target;
    target.host = "127.0.0.1";
    target.user = u"u";
    target.password = u"wrong";
    Connectivity::OpenComputerSource source;
    source.browser = &browser;
    source.triples = {{35, 1, 2}};
    std::unique_ptr<ComputerIdentifier> computer(new ComputerIdentifier(boost::make_shared<ComputerIdentifierPrivateData>()));
    ComputerIdentifier* before = computer.get();
    EXPECT_FALSE(Connectivity::OpenComputerWithPassword(target, source, computer));
    EXPECT_EQ(computer.get(), before) << "left as it was";
    EXPECT_EQ(peer.Accepts(), 0);
}

TEST_F(OpenComputer, ServicesAreCheckedThenProbed)
{
    // The probe is answered as a plain agent without authentication would.
    ScriptedPeer peer([](PeerLink& link) {
        uint16_t code;
        ConnectTesting::Bytes body;
        if (link.ReadMessage(code, body) && code == 0)
            link.WriteMessage(0, {0, 0, 0});
    });
    TableBrowser browser;
    browser.entries.push_back({Network::ParseNumericAddress("127.0.0.1"), peer.Port(), 0,
                               {{0x8035, Connectivity::ServiceEntry{1, 2, 1}}}});
    Connectivity::SetComputerBrowserFactory([&browser](const Network::ComputerBrowserConfig*) {
        return boost::shared_ptr<Connectivity::ComputerBrowser>(&browser, [](Connectivity::ComputerBrowser*) {});
    });
    Binding::BrowseTarget target;
    target.host = "127.0.0.1";
    Connectivity::OpenComputerSource source;  // the browser from the factory
    source.triples = {{0x8035, 1, 3}};
    std::unique_ptr<ComputerIdentifier> computer;
    EXPECT_TRUE(Connectivity::OpenComputerWithPassword(target, source, computer));
    ASSERT_TRUE(computer);
    ASSERT_TRUE(peer.WaitDone(1));
    EXPECT_EQ(peer.Accepts(), 1);

    source.triples = {{0x8035, 3, 4}};
    EXPECT_FALSE(Connectivity::OpenComputer(target, source)) << "no version in both ranges";
    EXPECT_EQ(peer.Accepts(), 1) << "the table is checked before the probe";

    target.host = "127.0.0.9";
    source.triples.clear();
    EXPECT_FALSE(Connectivity::OpenComputer(target, source)) << "no such computer";
}

TEST_F(OpenComputer, WithoutABrowserNothingIsFound)
{
    Binding::BrowseTarget target;
    target.host = "127.0.0.1";
    EXPECT_FALSE(Connectivity::OpenComputer(target, Connectivity::OpenComputerSource()));
    EXPECT_FALSE(Connectivity::CreateComputerBrowser());
}

}  // namespace
