// The network browser finds the agent of this computer at 127.0.0.1: the host runs the
// acceptor on the agent's TCP port, which answers the browser's computer query with this
// computer's description.
#include "common/computer_name.h"
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "files/network/computer_browser.h"
#include "platform/state_dir.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A port that was free a moment ago.
uint16_t FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

TEST(NetworkBrowse, TheBrowserFindsTheLocalAgentThroughTheTcpProbe)
{
    CommonTesting::TempDir dir("network-browse-");
    ASSERT_TRUE(dir.Made());
    const std::string state = dir.Path() + "/state";
    Platform::SetStateDirectory(state);
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Network", 0, u"ServerTCPPort",
                                      Common::RegVariant(uint32_t(port)))
                    .IsSuccess());

    EndToEnd::HostProcess host;
    EndToEnd::HostOptions options;
    options.stateOption = state;
    ASSERT_TRUE(host.Start(options));
    ASSERT_TRUE(host.WaitForLine("QRV Bundle started.")) << host.Output() << host.Errors();

    // UDP browsing off (the default): lookups go to "ServerTCPPort".
    Network::ComputerBrowserConfig settings;
    Network::LoadNetworkSettings(settings, true);
    ASSERT_EQ(settings.ServerUDPPort, 0u);
    ASSERT_EQ(settings.ServerTCPPort, port);
    settings.ClientUDPPort = 0xFFFFFFFFu;
    FileManagement::ComputerBrowser browser(settings);
    std::unique_ptr<Connectivity::ComputerIdentifier> found;
    for (int i = 0; i < 500 && !found; ++i) {
        found = browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1"));
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(found) << "the acceptor did not describe the computer\n" << host.Errors();
    {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        const Connectivity::ComputerIdentifierPrivateData& record = *found->Data();
        ASSERT_EQ(record.services.size(), 1u);
        const Connectivity::ServiceEntry& agent = record.services.at(35);
        EXPECT_EQ(agent.lowest, 1);
        EXPECT_EQ(agent.highest, 2);
        EXPECT_EQ(agent.sharingGroup, 1);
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

    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

}  // namespace
