// The pipe connector against the real agent connection server on its local pipe, in a fresh
// state directory: one pipe session shared by all connections, each connection one channel,
// the identity presented (the caller's, or a logon's in a child process with an account
// database and PAM service of its own), credentials that keep or drop the pipe, interruption
// and the failures by service kind.
#include "binding/pipe_connector.h"

#include "common/testing/identity_rights.h"
#include "common/testing/recording_sink.h"
#include "connectivity/agent_server.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/adapters.h"
#include "network/test_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace AgentServerTesting;
using Binding::PipeConnector;
using Connectivity::AgentServer;
using Connectivity::Connection;
using Connectivity::ConnectionInfo;

const uint32_t kAgentKind = 35;

uint32_t CauseCode(const Common::Error& e) { return e.HasReason() ? e.Reason().Code() : 0; }

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

// What a client of this module presents as its client information.
ConnectionInfo Presentation()
{
    ConnectionInfo info;
    info.peerHost = u"localhost";
    info.clientFlag = 1;
    info.clientVersion = 1;
    info.messageVersion = 2;
    return info;
}

std::unique_ptr<PipeConnector> MakeConnector(uint32_t kind, const std::u16string& user = u"",
                                             const std::u16string& password = u"", bool elevate = false)
{
    return std::unique_ptr<PipeConnector>(
        new PipeConnector(u"this computer", kind, 2, user, password, Presentation(), elevate));
}

Common::Error Connect(Binding::Connector& connector, std::unique_ptr<Connection>& connection)
{
    Common::Error result;
    connector.Connect(result, connection, nullptr, nullptr);
    return result;
}

// Tells when the peer's client information arrived on a connection.
class ClientInfoWaiter : public Connectivity::ConnectionStatusHandler {
public:
    void OnClosed(Connection*) override {}
    void OnError(Connection*, const Common::Error&) override {}
    void OnClientInfo(Connection*, const ConnectionInfo* info) override
    {
        rec.Change([&] { seen = info != nullptr; });
    }
    bool Wait() { return rec.WaitUntil([&] { return seen; }, 10000); }

    ConnectivityTest::Recorder rec;
    bool seen = false;
};

class PipeConnectorTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        handler.keepConnections = true;
        server.reset(new AgentServer(kTransferPipe, &localPipe));
        server->Start(&handler);
    }
    void TearDown() override
    {
        // The server waits for the local pipes whose connections are still held.
        handler.DropConnections();
        server.reset();
        ServerFixture::TearDown();
    }

    const std::string localPipe = kLocalPipe;
    RecordingHandler handler;
    std::unique_ptr<AgentServer> server;
};

TEST_F(PipeConnectorTest, EveryConnectOpensOneChannelOfOnePipe)
{
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    std::unique_ptr<Connection> first, second;
    ASSERT_TRUE(Connect(*connector, first).IsSuccess());
    // The first connect opens the pipe, its keep-alive channel and the connection's own.
    ASSERT_TRUE(handler.WaitInfos(2));
    ASSERT_TRUE(Connect(*connector, second).IsSuccess());
    ASSERT_TRUE(handler.WaitInfos(3));
    ASSERT_TRUE(first && second);

    // One pipe, accepted once; every channel is a connection of its session.
    EXPECT_EQ(handler.OpenedCount(), 1u);
    boost::shared_ptr<Network::Session> session = connector->CachedSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ChannelCount(), 3u);
    {
        std::lock_guard<std::mutex> g(handler.rec.lock);
        for (uint64_t id : handler.sessionOfConnection)
            EXPECT_EQ(id, handler.opened.at(0));
    }
    // The identity presented without credentials is the caller's own.
    Connectivity::SecurityTokenPtr own = Connectivity::GetCurrentToken();
    ASSERT_TRUE(own);
    for (size_t i = 0; i < 3; ++i) {
        ConnectionInfo info = handler.Info(i);
        ASSERT_TRUE(info.token);
        EXPECT_EQ(info.token->GetSidString(), own->GetSidString());
        EXPECT_EQ(info.peerHost, u"localhost");
    }
    // Each connection carries the connector's presentation, and it reaches the server on
    // the connection's own channel.
    EXPECT_EQ(second->GetConnectionInfo().clientFlag, 1);
    EXPECT_EQ(second->GetConnectionInfo().messageVersion, 2);
    ClientInfoWaiter atServer;
    {
        std::lock_guard<std::mutex> g(handler.rec.lock);
        handler.connections.at(2)->SetStatusHandler(&atServer);
        handler.connections.at(2)->Start();
    }
    second->Start();
    EXPECT_TRUE(atServer.Wait());
    {
        std::lock_guard<std::mutex> g(handler.rec.lock);
        handler.connections.at(2)->SetStatusHandler(nullptr);
    }
}

TEST_F(PipeConnectorTest, ConcurrentFirstConnectsShareOnePipe)
{
    // With the elevate flag and no credentials the caller's token is elevated first; nothing
    // is limited here, so it is still the caller's identity.
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind, u"", u"", true);
    const size_t kThreads = 6;
    std::vector<std::unique_ptr<Connection>> connections(kThreads);
    std::vector<Common::Error> results(kThreads);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = Connect(*connector, connections[i]); });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < kThreads; ++i)
        EXPECT_TRUE(results[i].IsSuccess()) << i << ": " << Common::WideToUtf8(results[i].Text());
    ASSERT_TRUE(handler.WaitInfos(kThreads + 1));
    EXPECT_EQ(handler.OpenedCount(), 1u);
    Connectivity::SecurityTokenPtr own = Connectivity::GetCurrentToken();
    ASSERT_TRUE(own && handler.Info(0).token);
    EXPECT_EQ(handler.Info(0).token->GetSidString(), own->GetSidString());
}

TEST_F(PipeConnectorTest, EqualCredentialsKeepThePipe)
{
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    std::unique_ptr<Connection> connection;
    ASSERT_TRUE(Connect(*connector, connection).IsSuccess());
    boost::shared_ptr<Network::Session> session = connector->CachedSession();
    EXPECT_TRUE(connector->HasNoCredentials());
    connector->SetCredentials(u"", u"");
    EXPECT_EQ(connector->CachedSession(), session);
    ASSERT_TRUE(Connect(*connector, connection).IsSuccess());
    ASSERT_TRUE(handler.WaitInfos(3));
    EXPECT_EQ(handler.OpenedCount(), 1u);
}

TEST_F(PipeConnectorTest, AfterInterruptEveryConnectFailsWithoutTouchingThePipe)
{
    struct Case {
        uint32_t kind;
        uint32_t text;
    } cases[] = {{33, 509}, {34, 512}, {35, 511}, {36, 510}};
    for (const Case& c : cases) {
        std::unique_ptr<PipeConnector> connector = MakeConnector(c.kind);
        connector->Interrupt();
        std::unique_ptr<Connection> connection;
        Common::Error e = Connect(*connector, connection);
        EXPECT_EQ(e.Code(), 0xAD0012u) << c.kind;
        EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.kind;
        EXPECT_FALSE(connection) << c.kind;
        EXPECT_FALSE(connector->CachedSession()) << c.kind;
    }

    // A connected connector opens no more channels once interrupted, and stays so.
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    std::unique_ptr<Connection> connection;
    ASSERT_TRUE(Connect(*connector, connection).IsSuccess());
    ASSERT_TRUE(handler.WaitInfos(2));
    connector->Interrupt();
    connector->Interrupt();
    Connection* before = connection.get();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Connect(*connector, connection).Code(), 0xAD0012u);
    EXPECT_EQ(connection.get(), before) << "the caller's connection is left as it was";
    EXPECT_EQ(connector->CachedSession()->ChannelCount(), 2u);
    // The interrupted connectors above came before this one's pipe: the server saw only it.
    EXPECT_EQ(handler.OpenedCount(), 1u);
    EXPECT_EQ(handler.ErrorCount(), 0u);
}

TEST_F(PipeConnectorTest, FailuresByServiceKind)
{
    // Kind 36 has no pipe at all; the other services' pipes are not there.
    struct Case {
        uint32_t kind;
        uint32_t code;
        uint32_t text;
        uint32_t cause;
    } cases[] = {
        {36, 0xAD0004, 0, 0},
        {33, 0xAD0003, 544, 0xAF0007},
        {34, 0xAD0003, 546, 0xAF0007},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PipeConnector> connector = MakeConnector(c.kind);
        std::unique_ptr<Connection> connection;
        Common::Error e = Connect(*connector, connection);
        EXPECT_EQ(e.Code(), c.code) << c.kind;
        EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.kind;
        EXPECT_EQ(CauseCode(e), c.cause) << c.kind;
        EXPECT_FALSE(connection) << c.kind;
        EXPECT_FALSE(connector->CachedSession()) << c.kind;
    }

    // This agent's pipe without its server.
    server.reset();
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    std::unique_ptr<Connection> connection;
    Common::Error e = Connect(*connector, connection);
    EXPECT_EQ(e.Code(), 0xAD0003u);
    EXPECT_EQ(CatalogueNumberOf(e), 545u);
    EXPECT_EQ(CauseCode(e), 0xAF0007u);
}

TEST_F(PipeConnectorTest, AClosedPipeGivesNoChannel)
{
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    std::unique_ptr<Connection> connection;
    ASSERT_TRUE(Connect(*connector, connection).IsSuccess());
    boost::shared_ptr<Network::Session> session = connector->CachedSession();
    server->Stop();
    ASSERT_TRUE(session->WaitClosed(10000));
    Common::Error e = Connect(*connector, connection);
    EXPECT_EQ(e.Code(), 0xAD0001u);
    EXPECT_EQ(CatalogueNumberOf(e), 1432u);
}

TEST(PipeConnector, AddressIsTheFirstLocalAddress)
{
    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind);
    Binding::ConnectorAddress address;
    connector->GetAddress(address);
    EXPECT_EQ(address.local, 1);
    EXPECT_EQ(address.name, u"this computer");
    EXPECT_EQ(address.version, 2u);
    // An address of this computer, as the adapters list it.
    std::vector<Network::LocalAdapter> adapters;
    ASSERT_TRUE(Network::GetLocalAddresses(adapters));
    std::vector<std::u16string> local{u"127.0.0.1"};
    for (const Network::LocalAdapter& adapter : adapters)
        for (Network::SocketAddress a : adapter.addresses) {
            a.ToIPv4();
            std::string text;
            if (a.GetHostName(text))
                local.push_back(Common::Utf8ToWide(text));
        }
    EXPECT_NE(std::find(local.begin(), local.end(), address.host), local.end()) << Common::WideToUtf8(address.host);
}

TEST(PipeConnector, BuildersGiveAPipeConnectorWithTheirCredentials)
{
    std::unique_ptr<Binding::Connector> plain, withUser;
    Binding::CreatePipeConnector(plain, u"a", kAgentKind, 2, Presentation(), false);
    Binding::CreatePipeConnector(withUser, u"a", kAgentKind, 2, u"alice", u"", Presentation(), true);
    ASSERT_TRUE(dynamic_cast<PipeConnector*>(plain.get()));
    ASSERT_TRUE(dynamic_cast<PipeConnector*>(withUser.get()));
    EXPECT_TRUE(plain->HasNoCredentials());
    EXPECT_FALSE(withUser->HasNoCredentials()) << "a user name alone is a credential";
    EXPECT_EQ(dynamic_cast<PipeConnector*>(plain.get())->Local(), 2u);
}

// ---------------------------------------------------------------------------------------
// Logons, in a child process with accounts and a PAM service of its own

const char kAccounts[] = "alice:x:4242:4242:Alice:/nonexistent:/bin/sh\n"
                         "bob:x:4243:4243:Bob:/nonexistent:/bin/sh\n";
const char kGroups[] = "alices:x:4242:\nbobs:x:4243:\n";
const char kPasswords[] = "alice:secret:agent\nbob:hunter2:agent\n";

// One line per step: what the connect gave, and the identity the server saw on the pipe.
int LogonRole()
{
    const char* outPath = std::getenv("PIPE_CONNECTOR_OUT");
    FILE* out = outPath ? std::fopen(outPath, "w") : nullptr;
    if (!out)
        return 4;
    LoadResource("1", "0");
    RecordingHandler handler;
    const std::string localPipe = kLocalPipe;
    AgentServer server(kTransferPipe, &localPipe);
    server.Start(&handler);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);

    auto infoCount = [&] {
        std::lock_guard<std::mutex> g(handler.rec.lock);
        return handler.infos.size();
    };
    auto step = [&](const char* name, PipeConnector& connector) {
        const size_t before = infoCount();
        boost::shared_ptr<Network::Session> previous = connector.CachedSession();
        std::unique_ptr<Connection> connection;
        Common::Error e = Connect(connector, connection);
        std::string line = name;
        char codes[64];
        std::snprintf(codes, sizeof codes, " %X %u %X", e.Code(), CatalogueNumberOf(e), CauseCode(e));
        line += e.IsSuccess() ? " OK" : codes;
        if (e.IsSuccess()) {
            // A new pipe brings its keep-alive connection first, which tells the identity
            // the pipe presented.
            const bool newPipe = connector.CachedSession() != previous;
            if (!handler.WaitInfos(before + (newPipe ? 2 : 1)))
                line += " no connection";
            else if (!newPipe)
                line += " same pipe";
            else if (ConnectionInfo info = handler.Info(before); info.token)
                line += " new pipe " + Common::WideToUtf8(info.token->GetSidString());
        }
        std::fprintf(out, "%s\n", line.c_str());
    };

    std::unique_ptr<PipeConnector> connector = MakeConnector(kAgentKind, u"alice", u"secret");
    step("alice", *connector);
    connector->SetCredentials(u"alice", u"secret");
    step("alice again", *connector);
    connector->SetCredentials(u"bob", u"hunter2");
    step("bob", *connector);
    connector->SetCredentials(u"bob", u"guess");
    step("bob wrong", *connector);
    std::fprintf(out, "logged %zu %zu\n", sink->Count(1, 0xAD0014), sink->Count(1, 0xAD0016));

    std::unique_ptr<PipeConnector> elevated = MakeConnector(kAgentKind, u"alice", u"guess", true);
    step("elevated wrong", *elevated);
    std::fprintf(out, "logged %zu %zu\n", sink->Count(1, 0xAD0014), sink->Count(1, 0xAD0016));

    // Without the rights to change ids the process can present only itself.
    if (!CommonTesting::DropIdentityRights())
        return 5;
    std::unique_ptr<PipeConnector> unprivileged = MakeConnector(kAgentKind, u"alice", u"secret");
    step("alice unprivileged", *unprivileged);
    CommonTesting::RaiseIdentityRights();

    std::fclose(out);
    handler.DropConnections();
    return 0;
}

static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"pipe-logon", &LogonRole}}));

TEST(PipeConnectorLogon, CredentialsPresentTheirUserAndNewOnesReopenThePipe)
{
    NetworkTest::StateDir state;
    const std::string dir = state.Path();
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(dir, kPasswords);
    ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
    NetworkTest::NssWrapperAccounts(env, dir, kAccounts, kGroups);
    const std::string out = dir + "/role.out";
    env["PIPE_CONNECTOR_OUT"] = out;
    NetworkTest::Child child = NetworkTest::StartRole("pipe-logon", env);
    ASSERT_EQ(child.Wait(60000), 0);
    std::ifstream in(out);
    std::stringstream lines;
    lines << in.rdbuf();

    // The kernel's refusal to let the process claim another user (0x3041F) is the cause of
    // 0xAD0003 with the agent's local-connection text 545. Only a process that may change
    // its ids presents another user at all.
    const bool mayChangeIds = ::geteuid() == 0;
    const std::string refused = " AD0003 545 3041F\n";
    std::string expected = "alice" + (mayChangeIds ? std::string(" OK new pipe S-1-22-1-4242\n") : refused) +
                           // Equal credentials: a channel of the same pipe.
                           "alice again" + (mayChangeIds ? std::string(" OK same pipe\n") : refused) +
                           // New credentials: a new pipe, as the new user.
                           "bob" + (mayChangeIds ? std::string(" OK new pipe S-1-22-1-4243\n") : refused) +
                           // A refused logon: no token, logged as a failed logon.
                           "bob wrong AD0003 548 AF0011\n"
                           "logged 0 1\n"
                           // The elevated logon is tried first, then the plain one.
                           "elevated wrong AD0003 548 AF0011\n"
                           "logged 1 2\n"
                           "alice unprivileged" +
                           refused;
    EXPECT_EQ(lines.str(), expected);
}

}  // namespace
