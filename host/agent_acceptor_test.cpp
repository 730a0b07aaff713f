// The acceptor program against the agent connection server in this process: a TCP caller
// reaches the agent through the socket-transfer pipe (and is dropped, since no identity is
// established yet); without an agent its connection is closed; SIGTERM ends the program.
#include "connectivity/agent_server.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/network_settings.h"
#include "network/test_helpers.h"
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace AgentServerTesting;

// The port the acceptor printed, 0 when it printed none within the time.
uint16_t ListeningPort(const std::string& output)
{
    const std::string prefix = "agent-acceptor: listening on port ";
    uint16_t port = 0;
    NetworkTest::WaitFor([&] {
        std::ifstream in(output);
        std::string line;
        if (!std::getline(in, line) || line.rfind(prefix, 0) != 0)
            return false;
        port = static_cast<uint16_t>(std::stoul(line.substr(prefix.size())));
        return true;
    });
    return port;
}

// True when the peer closes the stream within 10 s.
bool SeesEnd(Network::StreamSocket& socket)
{
    if (Platform::WaitDescriptor(socket.GetDescriptor()->Get(), false, nullptr, 10000) != Platform::WaitResult::kReady)
        return false;
    uint8_t b;
    return socket.ReadAll(&b, 1, nullptr, 0, true) == 0;
}

class AcceptorTest : public ServerFixture {};

TEST_F(AcceptorTest, ATcpCallerReachesTheAgentThroughTheTransferPipe)
{
    // Port 0: the system chooses, the acceptor tells.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0, u"ServerTCPPort",
                                      Common::RegVariant(uint32_t(0)))
                    .IsSuccess());
    RecordingHandler handler;
    std::unique_ptr<Connectivity::AgentServer> server(new Connectivity::AgentServer(kTransferPipe, nullptr));
    server->Start(&handler);

    const std::string output = m_state.Path() + "/acceptor.out";
    NetworkTest::Child acceptor({AGENT_ACCEPTOR_PATH, "--state", m_state.Path()}, {}, "", output);
    const uint16_t port = ListeningPort(output);
    ASSERT_NE(port, 0) << "the acceptor did not start listening";

    Network::TCPSocket caller(Network::ParseNumericAddress("127.0.0.2", port), 10000);
    ASSERT_TRUE(caller.IsConnected());
    std::unique_ptr<Network::StreamSocket> stream = Network::CreateInterruptibleSocket(caller.TakeDescriptor());
    ASSERT_TRUE(handler.WaitErrors(1));
    EXPECT_EQ(handler.Error(0).Code(), 0xAF0006u);
    EXPECT_EQ(handler.Error(0).NarrowText(), "Empty security token.");
    EXPECT_TRUE(SeesEnd(*stream)) << "the agent dropped the connection";
    EXPECT_EQ(handler.OpenedCount(), 0u);

    // Without the agent the acceptor closes what it accepts, and goes on.
    server.reset();
    Network::TCPSocket again(Network::ParseNumericAddress("127.0.0.1", port), 10000);
    ASSERT_TRUE(again.IsConnected());
    std::unique_ptr<Network::StreamSocket> second = Network::CreateInterruptibleSocket(again.TakeDescriptor());
    EXPECT_TRUE(SeesEnd(*second));

    ASSERT_EQ(::kill(acceptor.Pid(), SIGTERM), 0);
    EXPECT_EQ(acceptor.Wait(10000), 0) << "SIGTERM ends it cleanly";
}

TEST(Acceptor, RefusesArgumentsItDoesNotKnow)
{
    NetworkTest::Child acceptor({AGENT_ACCEPTOR_PATH, "--port", "1"});
    EXPECT_EQ(acceptor.Wait(10000), 2);
}

}  // namespace
