// The acceptor program between the computer connector and the agent connection server:
// a caller known by its password reaches an agent in a third process with that user's
// identity, its own address and the remote access rules, through TLS that a relay in the
// middle cannot read; a local caller comes through the agent pipe; a silent caller is
// dropped at the deadline while others are served; without an agent the caller hears that
// the service is not running; SIGTERM ends the program. Kerberos callers (a realm the test
// runs on loopback) come with their own tickets or with a ticket their password gets, and
// fall back to the password logon when the KDC is gone.
#include "connectivity/agent_server.h"
#include "connectivity/computer_connector.h"
#include "connectivity/connector_error.h"
#include "connectivity/testing/agent_server_testing.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "network/network_settings.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "platform/socket.h"
#include "platform/testing/kerberos_realm.h"
#include "security/connection_trust.h"
#include "tests/harness/syslog_reader.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace AgentServerTesting;
using ConnectTesting::Certificates;
using ConnectTesting::Relay;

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

// True when the peer closes the stream within `ms`.
bool SeesEnd(Network::StreamSocket& socket, int ms = 10000)
{
    if (Platform::WaitDescriptor(socket.GetDescriptor()->Get(), false, nullptr, ms) != Platform::WaitResult::kReady)
        return false;
    uint8_t b;
    return socket.ReadAll(&b, 1, nullptr, 0, true) == 0;
}

// The agent in a process of its own: the connection server on the transfer pipe, with the
// shipped access rules and remote users mapped to a group nobody is in; it writes one line
// per connection ("info SID HOST ACCESSFLAGS TLS") and per refusal ("error CODE").
int AgentRole()
{
    const std::string dir = Platform::StateDirectory();
    LoadResource("1", "0");
    MapGroup(Connectivity::kRemoteUsersGroup, kNoSuchGroup);
    SecurityManagement::InstallConnectionTrust();
    RecordingHandler handler;
    // The callers go on writing on what they opened: a connection dropped as soon as it came
    // could reset theirs under their first write.
    handler.keepConnections = true;
    Connectivity::AgentServer server(kTransferPipe, nullptr);
    server.Start(&handler);
    std::ofstream(dir + "/agent.ready") << "1";
    size_t infos = 0, errors = 0;
    for (int i = 0; i < 1200 && ::access((dir + "/agent.stop").c_str(), F_OK) != 0; ++i) {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> g(handler.rec.lock);
            for (; infos < handler.infos.size(); ++infos) {
                const Connectivity::ConnectionInfo& c = handler.infos[infos];
                lines.push_back("info " + Common::WideToUtf8(c.token ? c.token->GetSidString() : u"-") + " " +
                                Common::WideToUtf8(c.peerHost) + " " + std::to_string(c.accessFlags) + " " +
                                std::to_string(c.tls));
            }
            for (; errors < handler.errors.size(); ++errors) {
                char code[16];
                std::snprintf(code, sizeof code, "%X", handler.errors[errors].Code());
                lines.push_back(std::string("error ") + code);
            }
        }
        if (!lines.empty()) {
            std::ofstream out(dir + "/agent.log", std::ios::app);
            for (const std::string& l : lines)
                out << l << "\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.Stop();
    return 0;
}

static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"agent", &AgentRole}}));

// What a child started in a role runs when its role is unknown: it fails, so that a role
// that never ran cannot pass for one that succeeded.
TEST(NetworkRoles, Child)
{
    const char* role = std::getenv("AGENT_NET_ROLE");
    EXPECT_EQ(role, nullptr) << "unknown role " << role;
}

class AcceptorTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(Certificates::Get().ok);
        // Port 0: the system chooses, the acceptor tells.
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0,
                                          u"ServerTCPPort", Common::RegVariant(uint32_t(0)))
                        .IsSuccess());
        SetSetting(u"AcceptorConnectTimeout", Common::RegVariant(uint32_t(3)));
    }
    void TearDown() override
    {
        std::ofstream(m_state.Path() + "/agent.stop") << "1";
        if (m_agent) {
            EXPECT_EQ(m_agent->Wait(20000), 0);
        }
        if (m_acceptor) {
            ::kill(m_acceptor->Pid(), SIGTERM);
            EXPECT_EQ(m_acceptor->Wait(10000), 0) << "SIGTERM ends it cleanly";
        }
        ServerFixture::TearDown();
    }
    // The certificate both the acceptor and the agent serve with: a PEM file with its key,
    // named by "UseCertificate".
    void InstallCertificate()
    {
        ASSERT_TRUE(ConnectTesting::UseServerCertificate(m_state.Path(), "server"));
    }
    void StartAgent()
    {
        m_agent.reset(new NetworkTest::Child(NetworkTest::StartRole("agent")));
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return ::access((m_state.Path() + "/agent.ready").c_str(), F_OK) == 0; },
                                         20000));
    }
    // The acceptor under a test PAM service that knows "nobody" with the password "secret".
    uint16_t StartAcceptor(const std::map<std::string, std::string>& more = {})
    {
        std::map<std::string, std::string> env = NetworkTest::PamWrapperService(m_state.Path(), "nobody:secret:agent\n");
        EXPECT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        env.insert(more.begin(), more.end());
        const std::string output = m_state.Path() + "/acceptor.out";
        m_acceptor.reset(new NetworkTest::Child({AGENT_ACCEPTOR_PATH, "--state", m_state.Path()}, env, "", output));
        return ListeningPort(output);
    }
    // The first line of the agent's log that starts with `prefix`, waiting for it; empty
    // when none came.
    std::string AgentLine(const std::string& prefix)
    {
        std::string found;
        NetworkTest::WaitFor([&] {
            std::istringstream lines(CommonTesting::ReadFile(m_state.Path() + "/agent.log"));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    static Connectivity::ComputerDataPtr Remote(const Network::SocketAddress& at)
    {
        Connectivity::ComputerDataPtr d = ConnectTesting::AgentComputer(at, 0x24 | 0x18);
        d->userName = u"nobody";
        d->password = u"secret";
        d->options.ClientCertificateAuthentication = 1;
        return d;
    }

    std::unique_ptr<NetworkTest::Child> m_agent;
    std::unique_ptr<NetworkTest::Child> m_acceptor;
};

TEST_F(AcceptorTest, PasswordCallerReachesTheAgentAsThatUserThroughTls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "presenting another user to the agent needs root";
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0) << "the acceptor did not start listening";
    Relay relay(port);

    Common::Error e;
    Connectivity::ComputerDataPtr d = Remote(relay.Address());
    auto stream = ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    const std::string marker = "MARKER-5f3b-inside-a-request";
    ASSERT_TRUE(stream->Write(marker.data(), marker.size()));

    // The agent sees the user the password names, the caller's address and the remote
    // rule: remote users only, and "nobody" is in no remote users' group.
    EXPECT_EQ(AgentLine("info "), "info S-1-22-1-65534 127.0.0.2 1 0");
    const std::string seen = relay.Seen();
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.find(marker), std::string::npos) << "the stream stays encrypted after the authentication";
    EXPECT_EQ(seen.find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos) << "the password never travels clear";
    stream.reset();
    d.reset();

    // A wrong password is refused by the acceptor; the agent sees nothing of it.
    Connectivity::ComputerDataPtr wrong = Remote(relay.Address());
    wrong->password = u"guess";
    EXPECT_FALSE(ConnectTesting::OpenAgentService(wrong, e, Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);
}

TEST_F(AcceptorTest, SilentCallerIsDroppedWhileOthersAreServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "presenting another user to the agent needs root";
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);

    Network::TCPSocket silent(Network::ParseNumericAddress("127.0.0.1", port), 10000);
    ASSERT_TRUE(silent.IsConnected());
    auto quiet = Network::CreateInterruptibleSocket(silent.TakeDescriptor());
    const auto start = std::chrono::steady_clock::now();

    Common::Error e;
    Connectivity::ComputerDataPtr d = Remote(Network::ParseNumericAddress("127.0.0.1", port));
    auto stream = ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
    EXPECT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "served before the silent one ends";
    EXPECT_TRUE(SeesEnd(*quiet, 10000)) << "dropped at the deadline";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// A TCP connection to the acceptor, as a raw stream.
std::unique_ptr<Network::StreamSocket> Open(uint16_t port)
{
    Network::TCPSocket tcp(Network::ParseNumericAddress("127.0.0.1", port), 10000);
    return tcp.IsConnected() ? Network::CreateInterruptibleSocket(tcp.TakeDescriptor()) : nullptr;
}

// True when the peer has not closed the stream within `ms`.
bool StaysOpen(Network::StreamSocket& socket, int ms = 300)
{
    return Platform::WaitDescriptor(socket.GetDescriptor()->Get(), false, nullptr, ms) == Platform::WaitResult::kTimeout;
}

// With every place taken, a new caller closes the silent caller that came first: one that
// sent nothing, or a byte now and then (never a whole read), goes before one that sent a
// whole frame header, whatever their order.
TEST_F(AcceptorTest, NewCallerBeyondTheLimitClosesTheSilentOneThatCameFirst)
{
    SetSetting(u"AcceptorCallerLimit", Common::RegVariant(uint32_t(3)));
    SetSetting(u"AcceptorConnectTimeout", Common::RegVariant(uint32_t(60)));
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };

    auto talker = Open(port);
    ASSERT_TRUE(talker);
    // A frame's length (12) and two bytes of its body: one whole read, then a wait.
    const uint8_t part[] = {12, 0, 0, 0, 1, 0};
    ASSERT_TRUE(talker->Write(part, sizeof part));
    settle();
    auto trickler = Open(port);
    ASSERT_TRUE(trickler);
    const uint8_t byte = 12;
    ASSERT_TRUE(trickler->Write(&byte, 1));
    settle();
    auto silent = Open(port);
    ASSERT_TRUE(silent);
    settle();

    auto first = Open(port);
    ASSERT_TRUE(first);
    EXPECT_TRUE(SeesEnd(*trickler, 5000)) << "the first silent caller goes";
    EXPECT_TRUE(StaysOpen(*silent));
    settle();
    auto second = Open(port);
    ASSERT_TRUE(second);
    EXPECT_TRUE(SeesEnd(*silent, 5000));
    EXPECT_TRUE(StaysOpen(*first));
    settle();
    auto third = Open(port);
    ASSERT_TRUE(third);
    EXPECT_TRUE(SeesEnd(*first, 5000));
    EXPECT_TRUE(StaysOpen(*second));
    EXPECT_TRUE(StaysOpen(*talker)) << "the caller that talked outlasts every silent one";
}

// Callers from an address that has had its refused logons go first when a new caller needs
// room: here a talker from there before a silent one from elsewhere.
TEST_F(AcceptorTest, NewCallerBeyondTheLimitClosesOneFromASuspectedAddressFirst)
{
    SetSetting(u"AcceptorCallerLimit", Common::RegVariant(uint32_t(2)));
    SetSetting(u"AcceptorConnectTimeout", Common::RegVariant(uint32_t(60)));
    SetSetting(u"LogonFailureLimit", Common::RegVariant(uint32_t(1)));
    SetSetting(u"LogonFailureDelay", Common::RegVariant(uint32_t(0)));
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    Relay relay(port, "127.0.0.2");
    Connectivity::ComputerDataPtr d = ConnectTesting::AgentComputer(relay.Address(), 0x24 | 0x08);
    d->userName = u"nobody";
    d->password = u"guess";
    Common::Error e;
    EXPECT_FALSE(ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);

    auto silent = Open(port);
    ASSERT_TRUE(silent);
    Network::TCPSocket viaRelay(relay.Address(), 10000);
    ASSERT_TRUE(viaRelay.IsConnected());
    auto suspected = Network::CreateInterruptibleSocket(viaRelay.TakeDescriptor());
    // A frame's length and a byte of its body: it has spoken, the other one has not.
    const uint8_t part[] = {12, 0, 0, 0, 1};
    ASSERT_TRUE(suspected->Write(part, sizeof part));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto next = Open(port);
    ASSERT_TRUE(next);
    EXPECT_TRUE(SeesEnd(*suspected, 5000)) << "the caller from the suspected address goes first";
    EXPECT_TRUE(StaysOpen(*silent));
}

// A logon the throttle would hold back longer than the caller's deadline waits only as long
// as leaves time to check it: PAM is asked, within the deadline, and both waits and
// refusals are logged.
TEST_F(AcceptorTest, LogonHeldBackIsStillCheckedWithinItsDeadline)
{
    SetSetting(u"LogonFailureLimit", Common::RegVariant(uint32_t(1)));
    SetSetting(u"LogonFailureDelay", Common::RegVariant(uint32_t(30)));
    SetSetting(u"LogonFailureMaxDelay", Common::RegVariant(uint32_t(30)));
    CommonTesting::TempDir logs("acceptor-syslog-");
    EndToEnd::SyslogReader syslog(logs.Path() + "/syslog");
    ASSERT_TRUE(syslog.Bound());
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor({{"AGENT_SYSLOG_SOCKET", syslog.Path()}});
    ASSERT_NE(port, 0);
    auto guess = [&] {
        Connectivity::ComputerDataPtr d =
            ConnectTesting::AgentComputer(Network::ParseNumericAddress("127.0.0.1", port), 0x24 | 0x08);
        d->userName = u"nobody";
        d->password = u"guess";
        Common::Error e;
        EXPECT_FALSE(ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler()));
        return e;
    };
    EXPECT_EQ(guess().Code(), 0x40014u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(guess().Code(), 0x40014u) << "checked and refused, not cut off at the deadline";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3) + std::chrono::milliseconds(500)) << "the deadline is 3 s";
    const std::string refused = "The password logon of 'nobody' from 127.0.0.1 was refused";
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return syslog.Count(refused) == 2; })) << "PAM was asked both times";
    EXPECT_EQ(syslog.Count("The password logon of 'nobody' from 127.0.0.1 waits "), 1u);
    EXPECT_EQ(syslog.Count("was not checked"), 0u);
}

TEST_F(AcceptorTest, LocalCallerComesThroughTheAgentPipe)
{
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(NetworkTest::WaitFor([] { return ::access(Platform::PipePath("VorniteAgent").c_str(), F_OK) == 0; }));

    // Loopback without a user: the agent pipe, whose peer credentials say who calls.
    Connectivity::ComputerDataPtr d =
        ConnectTesting::AgentComputer(Network::ParseNumericAddress("127.0.0.1", port), 0x24 | 0x18 | 0x40);
    Common::Error e;
    auto stream = ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(AgentLine("info "), "info S-1-22-1-" + std::to_string(::geteuid()) + " localhost 0 0");
}

TEST_F(AcceptorTest, WithoutAnAgentTheServiceIsNotRunning)
{
    InstallCertificate();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    Connectivity::ComputerDataPtr d = ConnectTesting::AgentComputer(Network::ParseNumericAddress("127.0.0.1", port),
                                                                    0x24 | 0x18 | 0x40);
    Common::Error e;
    EXPECT_FALSE(ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x30422u);
    uint32_t text = 0;
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 1441u);
}

TEST_F(AcceptorTest, CallerKnownByItsCertificateIsJudgedByTheAgentsChecklist)
{
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    Connectivity::ComputerDataPtr d = Remote(Network::ParseNumericAddress("127.0.0.1", port));
    d->SetClientObject(35, Certificates::Get().Credentials("other"));
    Common::Error e;
    // The acceptor judges the certificate with the agent's checklist and refuses it in the
    // exchange, where the client reads that its certificate was refused; the caller is never
    // handed on.
    auto stream = ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
    EXPECT_FALSE(stream);
    EXPECT_EQ(e.Code(), 0x40014u) << Common::WideToUtf8(Common::ErrorLongText(e));
    uint32_t text = 0;
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 1431u);
    EXPECT_EQ(CommonTesting::ReadFile(m_state.Path() + "/agent.log").find("info "), std::string::npos)
        << "no connection reaches the agent's handler";
}

TEST(Acceptor, RefusesArgumentsItDoesNotKnow)
{
    const std::vector<std::vector<std::string>> refused = {
        {"--port", "1"}, {"--parent"}, {"--parent", "0"}, {"--parent", "12x"}, {"--parent", "-5"}};
    for (const std::vector<std::string>& arguments : refused) {
        std::vector<std::string> argv = {AGENT_ACCEPTOR_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        NetworkTest::Child acceptor(argv);
        EXPECT_EQ(acceptor.Wait(10000), 2) << arguments[0] << " " << (arguments.size() > 1 ? arguments[1] : "");
    }
}

// The host passes its pid, so that an acceptor whose host was killed outright does not
// hold the agent's port as an orphan.
TEST_F(AcceptorTest, EndsWithTheProcessThatStartedIt)
{
    // The orphaned acceptor comes to this process, where its end can be seen and reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Restore {
        ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } restore;
    const std::string output = m_state.Path() + "/acceptor.out";
    const std::string pidFile = m_state.Path() + "/acceptor.pid";
    NetworkTest::Child starter({"/bin/sh", "-c", "\"$0\" --state \"$1\" --parent $$ >\"$2\" 2>&1 & echo $! >\"$3\"; wait",
                                AGENT_ACCEPTOR_PATH, m_state.Path(), output, pidFile});
    ASSERT_NE(ListeningPort(output), 0);
    const pid_t acceptor = static_cast<pid_t>(std::stol(CommonTesting::ReadFile(pidFile)));
    ::kill(starter.Pid(), SIGKILL);
    starter.Wait();

    int status = 0;
    const bool ended =
        NetworkTest::WaitFor([&] { return ::waitpid(acceptor, &status, WNOHANG) == acceptor; }, 10000);
    if (!ended) {
        ::kill(acceptor, SIGKILL);
        ::waitpid(acceptor, &status, 0);
    }
    ASSERT_TRUE(ended) << "the acceptor outlived the process that started it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(AcceptorTest, StartedForAProcessThatIsNotItsParentItStopsAtOnce)
{
    const std::string output = m_state.Path() + "/acceptor.out";
    NetworkTest::Child acceptor({AGENT_ACCEPTOR_PATH, "--state", m_state.Path(), "--parent", "1"}, {}, "", output);
    EXPECT_EQ(acceptor.Wait(10000), 0);
    EXPECT_EQ(CommonTesting::ReadFile(output).find("listening"), std::string::npos);
}

std::string CurrentUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "";
}

// The acceptor with a realm: the service's keys in a keytab that "KerberosKeytab" names
// (unless a test leaves it out), the current user's and "nobody"'s principals.
class KerberosAcceptorTest : public AcceptorTest {
protected:
    void SetUp() override
    {
        AcceptorTest::SetUp();
        ASSERT_FALSE(CurrentUser().empty());
        m_realm.reset(new PlatformTesting::KerberosRealm(m_state.Path()));
        ASSERT_TRUE(m_realm->Ok()) << m_realm->Failure();
        ASSERT_TRUE(m_realm->AddPrincipal("VorniteAgent/agent.test"));
        ASSERT_TRUE(m_realm->Keytab("VorniteAgent/agent.test", Keytab()));
        ASSERT_TRUE(m_realm->AddPrincipal(CurrentUser()));
        ASSERT_TRUE(m_realm->Keytab(CurrentUser(), m_state.Path() + "/user.keytab"));
        // Another password than PAM's: a logon with it is Kerberos's.
        ASSERT_TRUE(m_realm->AddPrincipal("nobody", "kerberos-secret"));
        ASSERT_TRUE(m_realm->AddPrincipal("no-such-account-here"));
        ASSERT_TRUE(m_realm->Keytab("no-such-account-here", m_state.Path() + "/stranger.keytab"));
    }
    void TearDown() override
    {
        AcceptorTest::TearDown();
        m_realm.reset();
    }
    std::string Keytab() const { return m_state.Path() + "/service.keytab"; }
    void SetKeytab()
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0, u"KerberosKeytab",
                                          Common::RegVariant(Common::Utf8ToWide(Keytab())))
                        .IsSuccess());
    }
    void TicketOfTheCurrentUser() { ASSERT_TRUE(m_realm->Kinit(CurrentUser(), m_state.Path() + "/user.keytab")); }
    // The agent's computer as a caller sees it: TLS offered, both password methods.
    static Connectivity::ComputerDataPtr Computer(const Network::SocketAddress& at, const std::u16string& user = u"",
                                                  const std::u16string& password = u"")
    {
        Connectivity::ComputerDataPtr d = ConnectTesting::AgentComputer(at, 0x24 | 0x18);
        d->userName = user;
        d->password = password;
        return d;
    }
    std::string Info(uint32_t uid) const { return "info S-1-22-1-" + std::to_string(uid) + " "; }
    // The lines of the agent's log.
    std::string AgentLog() { return CommonTesting::ReadFile(m_state.Path() + "/agent.log"); }
    // Waits for the `n`th "info " line of the agent's log; empty when it did not come.
    std::string NthInfo(size_t n)
    {
        std::string found;
        NetworkTest::WaitFor([&] {
            std::istringstream lines(AgentLog());
            size_t seen = 0;
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("info ", 0) == 0 && ++seen == n) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::unique_ptr<PlatformTesting::KerberosRealm> m_realm;
};

TEST_F(KerberosAcceptorTest, TicketOfTheCacheIsServedAsTheCallerWithTlsAndWithoutEncryption)
{
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    SetKeytab();
    TicketOfTheCurrentUser();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);

    // No password anywhere: the caller's own ticket; with TLS, and with encryption off
    // (Kerberos needs no TLS), as a relay in the middle sees.
    const std::string marker = "MARKER-kerberos-inside-a-channel";
    for (bool encrypted : {true, false}) {
        Relay relay(port);
        Common::Error e;
        Connectivity::ComputerDataPtr d = Computer(relay.Address());
        if (!encrypted)
            d->options.ClientEncryption = 0;
        auto stream = ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
        ASSERT_TRUE(stream) << encrypted << " " << Common::WideToUtf8(Common::ErrorLongText(e));
        ASSERT_TRUE(stream->Write(marker.data(), marker.size()));
        EXPECT_EQ(NthInfo(encrypted ? 1 : 2).rfind(Info(::geteuid()) + "127.0.0.2 ", 0), 0u) << AgentLog();
        const std::string seen = relay.Seen();
        EXPECT_EQ(seen.find(marker) == std::string::npos, encrypted) << "encrypted " << encrypted;
    }
}

TEST_F(KerberosAcceptorTest, PasswordGetsATicketAndFallsBackToThePasswordLogonWhenTheKdcIsGone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "presenting another user to the agent needs root";
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    SetKeytab();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    const Network::SocketAddress at = Network::ParseNumericAddress("127.0.0.1", port);

    // Kerberos's password for "nobody", which PAM does not know.
    Common::Error e;
    auto stream = ConnectTesting::OpenAgentService(Computer(at, u"nobody", u"kerberos-secret"), e,
                                                   Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(NthInfo(1).rfind(Info(65534), 0), 0u) << AgentLog();
    stream.reset();

    // Without the KDC the first step fails, and the password logon inside TLS takes PAM's
    // password; Kerberos's is then no good.
    m_realm->StopKdc();
    stream = ConnectTesting::OpenAgentService(Computer(at, u"nobody", u"secret"), e,
                                              Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(NthInfo(2).rfind(Info(65534), 0), 0u) << AgentLog();
    stream.reset();
    EXPECT_FALSE(ConnectTesting::OpenAgentService(Computer(at, u"nobody", u"kerberos-secret"), e,
                                                  Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);

    // Neither a ticket nor a password.
    EXPECT_FALSE(ConnectTesting::OpenAgentService(Computer(at), e, Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);
    uint32_t text = 0;
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 1422u);
}

// One frame of the connect-time exchange, laid out by hand.
std::vector<uint8_t> Frame(uint16_t code, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f;
    const uint32_t n = static_cast<uint32_t>(4 + body.size());
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(n >> (8 * i)));
    f.push_back(static_cast<uint8_t>(code));
    f.push_back(static_cast<uint8_t>(code >> 8));
    f.push_back(static_cast<uint8_t>(body.size()));
    f.push_back(static_cast<uint8_t>(body.size() >> 8));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Sends one frame on a new connection and reads the answer's body; false when none came.
bool AskOnce(uint16_t port, const std::vector<uint8_t>& frame, std::vector<uint8_t>& answer)
{
    Network::TCPSocket tcp(Network::ParseNumericAddress("127.0.0.1", port), 10000);
    if (!tcp.IsConnected())
        return false;
    auto s = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    if (!s->Write(frame.data(), frame.size()))
        return false;
    if (Platform::WaitDescriptor(s->GetDescriptor()->Get(), false, nullptr, 10000) != Platform::WaitResult::kReady)
        return false;
    uint8_t head[8];
    if (s->ReadAll(head, sizeof head, nullptr, 0, false) != sizeof head)
        return false;
    const size_t body = head[6] | (head[7] << 8);
    answer.assign(body, 0);
    return body == 0 || s->ReadAll(answer.data(), body, nullptr, 0, false) == body;
}

// The attribute word of the acceptor's description, as a network browser reads it from the
// answer to its computer query; 0 when none came.
uint16_t DescribedAttributes(uint16_t port)
{
    // The query (code 3): u16 6, u16 0xE537, u16 2, no service filter.
    std::vector<uint8_t> answer;
    if (!AskOnce(port, Frame(3, {0x06, 0x00, 0x37, 0xE5, 0x02, 0x00, 0x00, 0x00}), answer) || answer.size() < 3 + 8 ||
        answer[0] == 0)
        return 0;
    // u8 flag, u16 length, then the description: its attribute word at offset 6.
    return static_cast<uint16_t>(answer[3 + 6] | (answer[3 + 7] << 8));
}

TEST_F(KerberosAcceptorTest, DescriptionOffersKerberosOnlyWithAKeytab)
{
    InstallCertificate();
    for (bool keytab : {false, true}) {
        if (keytab)
            SetKeytab();
        const uint16_t port = StartAcceptor();
        ASSERT_NE(port, 0);
        // Encrypts, the password logon, options and certificates, the pipe; and Kerberos.
        EXPECT_EQ(DescribedAttributes(port), keytab ? 0x7C : 0x6C) << keytab;
        ::kill(m_acceptor->Pid(), SIGTERM);
        EXPECT_EQ(m_acceptor->Wait(10000), 0);
        m_acceptor.reset();
    }
}

TEST_F(KerberosAcceptorTest, WithoutAKeytabTheClientTakesThePasswordLogon)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "presenting another user to the agent needs root";
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    TicketOfTheCurrentUser();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    const Network::SocketAddress at = Network::ParseNumericAddress("127.0.0.1", port);

    // The methods the description offers, as a network browser fills them in.
    const uint16_t attributes = DescribedAttributes(port);
    ASSERT_EQ(attributes & 0x18, 0x08);
    auto described = [&](const std::u16string& user, const std::u16string& password) {
        Connectivity::ComputerDataPtr d = Computer(at, user, password);
        d->peerMask = attributes & ~0x40u;  // over TCP, not the agent pipe
        return d;
    };
    // A ticket alone is of no use here: the client does not try Kerberos at all.
    Common::Error e;
    EXPECT_FALSE(ConnectTesting::OpenAgentService(described(u"", u""), e, Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);
    // A password goes by the password logon (0x08) and PAM.
    auto stream = ConnectTesting::OpenAgentService(described(u"nobody", u"secret"), e,
                                                   Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(NthInfo(1).rfind(Info(65534), 0), 0u) << AgentLog();
}

TEST_F(KerberosAcceptorTest, PrincipalOfNoLocalAccountIsRefused)
{
    ConnectTesting::TrustTestRoot trust;
    InstallCertificate();
    SetKeytab();
    ASSERT_TRUE(m_realm->Kinit("no-such-account-here", m_state.Path() + "/stranger.keytab"));
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);
    Common::Error e;
    EXPECT_FALSE(ConnectTesting::OpenAgentService(Computer(Network::ParseNumericAddress("127.0.0.1", port)), e,
                                                  Network::GetDefaultClientAuthHandler()));
    EXPECT_EQ(e.Code(), 0x40014u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(AgentLog().find("info "), std::string::npos) << "nothing reaches the agent";
}

TEST_F(KerberosAcceptorTest, FirstTokenReplayedOnANewConnectionIsRefused)
{
    SetKeytab();
    TicketOfTheCurrentUser();
    StartAgent();
    const uint16_t port = StartAcceptor();
    ASSERT_NE(port, 0);

    // The first token of a context bound to no stream, in a connect request for service 35
    // at version 2 with method 0x10, sent without SSL.
    auto ctx = Network::GetDefaultClientAuthHandler()->Create(Network::kAuthMethodNegotiate, u"VorniteAgent/agent.test",
                                                              u"", u"", nullptr);
    ASSERT_TRUE(ctx);
    std::vector<uint8_t> token(ctx->MaxTokenSize());
    size_t n = 0;
    ASSERT_EQ(ctx->Step(nullptr, 0, token.data(), n), Network::kAuthContinue);
    std::vector<uint8_t> body = {0x00, 0x04, 0x00, 0x10, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                 0x23, 0x00, 0x02, 0x00};
    body.insert(body.end(), token.begin(), token.begin() + n);
    const std::vector<uint8_t> request = Frame(0, body);

    std::vector<uint8_t> answer;
    ASSERT_TRUE(AskOnce(port, request, answer));
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[0], 0) << "accepted";
    const size_t length = answer[1] | (answer[2] << 8);
    EXPECT_EQ(answer.size(), 3 + length);
    EXPECT_GT(length, 0u) << "the service proves itself to the client";
    size_t none = 0;
    std::vector<uint8_t> after(ctx->MaxTokenSize());
    EXPECT_EQ(ctx->Step(answer.data() + 3, length, after.data(), none), Network::kAuthComplete);

    ASSERT_TRUE(AskOnce(port, request, answer));
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[0], 2) << "refused";
}

}  // namespace
