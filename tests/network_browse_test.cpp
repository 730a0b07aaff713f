// The network browser finds the agent of this computer at 127.0.0.1: the host runs the
// acceptor on the agent's TCP port, which answers the browser's computer query with this
// computer's description.
#include "common/computer_name.h"
#include "files/network/computer_browser.h"
#include "tests/harness/call_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(NetworkBrowse, TheBrowserFindsTheLocalAgentThroughTheTcpProbe)
{
    EndToEnd::CallHost agent;
    ASSERT_TRUE(agent.Prepare());
    agent.UseModule(EndToEnd::AgentModule());
    ASSERT_TRUE(agent.Start()) << agent.host.Output() << agent.host.Errors();
    const uint16_t port = agent.Port();

    // UDP browsing off (the default): lookups go to "ServerTCPPort".
    Network::ComputerBrowserConfig settings;
    Network::LoadNetworkSettings(settings, true);
    ASSERT_EQ(settings.ServerUDPPort, 0u);
    ASSERT_EQ(settings.ServerTCPPort, port);
    settings.ClientUDPPort = 0xFFFFFFFFu;
    FileManagement::ComputerBrowser browser(settings);
    ASSERT_TRUE(agent.WaitForAcceptor()) << agent.host.Errors();
    std::unique_ptr<Connectivity::ComputerIdentifier> found =
        browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1"));
    ASSERT_TRUE(found) << "the acceptor did not describe the computer\n" << agent.host.Errors();
    {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        const Connectivity::ComputerIdentifierPrivateData& record = *found->Data();
        ASSERT_EQ(record.services.size(), 1u);
        const Connectivity::ServiceEntry& service = record.services.at(35);
        EXPECT_EQ(service.lowest, 1);
        EXPECT_EQ(service.highest, 2);
        EXPECT_EQ(service.sharingGroup, 1);
        EXPECT_EQ(record.reportedName, Network::GetComputerName());
        ASSERT_EQ(record.addresses.size(), 1u);
        EXPECT_EQ(record.addresses[0].GetPort(), port);
        EXPECT_TRUE(record.peerMask & 0x20) << "the acceptor answers the options exchange";
    }

    // The root of the computer tree lists it.
    i_dir::iterator_ptr list = browser.List();
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->HasError());
    EXPECT_EQ(std::u16string(list->GetName()), Network::GetComputerName());
    EXPECT_EQ(list->GetType(), FILE_NET_HOST);
    EXPECT_FALSE(list->Next());

    EXPECT_EQ(agent.Stop(), 0) << agent.host.Errors();
}

}  // namespace
