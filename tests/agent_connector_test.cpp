// Calls through an access point over the agent connector: the real host with the call test
// module and its acceptor, reached through a relay that connects from 127.0.0.2 (so the
// agent takes the caller for a remote one), under TLS whose server certificate no root of
// this process vouches for, so that only the security manager's pin lets it through. The
// computer is opened in a test browser whose directory object takes the "SPWD" request as
// the file manager's does.
#include "binding/access_point.h"
#include "binding/agent_connector.h"
#include "binding/binder.h"
#include "binding/binding_error.h"
#include "binding/connect_operation.h"
#include "binding/default_certificate_check.h"
#include "binding/local_endpoint.h"
#include "binding/testing/test_browser.h"
#include "common/test_account.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/security_token.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "fs/file_system.h"
#include "network/network_settings.h"
#include "network/test_helpers.h"
#include "platform/testing/kerberos_realm.h"
#include "platform/testing/tcp_ports.h"
#include "platform/token.h"
#include "security/trusted_certificates_checker.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/pin_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ConnectTesting::Certificates;
using EndToEnd::UserName;

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

uint32_t CatalogueText(const Common::Error& e)
{
    uint32_t text = 0;
    e.CatalogueNumber(text);
    return text;
}

uint32_t CallerUid() { return static_cast<uint32_t>(::geteuid()); }
std::u16string Caller() { return Common::Utf8ToWide(UserName(CallerUid())); }

using BindingTesting::TestBrowser;

// The agent's computer behind `address`, TLS with the server's certificate checked.
boost::shared_ptr<Connectivity::ComputerIdentifier> AgentAt(const Network::SocketAddress& address)
{
    Connectivity::ComputerDataPtr data = ConnectTesting::AgentComputer(address, 0x24 | 0x18);
    data->hostName = u"agent.test";
    data->options.ClientEncryption = 1;
    data->options.ClientCertificateAuthentication = 2;
    return boost::make_shared<Connectivity::ComputerIdentifier>(data);
}

std::unique_ptr<Binding::Connector> AgentConnector(const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                                                   const boost::shared_ptr<Connectivity::ComputerIdentifier>& computer,
                                                   const std::u16string& user, const std::u16string& password,
                                                   uint32_t kind = 35)
{
    std::unique_ptr<Binding::Connector> c;
    Binding::CreateAgentConnector(c, u"agent.test", kind, 2, 0, browser, computer,
                                  boost::make_shared<Binding::ComputerGuard>(), user, password,
                                  Connectivity::ConnectionInfo());
    return c;
}

const char16_t kReportedName[] = u"reported-agent";

// The client's network browser: one for the process, as the binder keeps the first one it
// is given.
TestBrowser& ProcessBrowser()
{
    static TestBrowser* browser = [] {
        TestBrowser* b = new TestBrowser;
        Connectivity::SetComputerBrowserFactory(BindingTesting::TestBrowserFactory{b, nullptr});
        return b;
    }();
    return *browser;
}

std::unique_ptr<Binding::ServiceBrowser> Bind(const std::string& host, const std::u16string& user,
                                              const std::u16string& password,
                                              const boost::shared_ptr<Network::SSLCredentials>& clientObject = nullptr)
{
    std::unique_ptr<Binding::Binder> binder;
    Binding::CreateBinder(binder);
    Binding::BrowseTarget target;
    target.host = host;
    target.user = user;
    target.password = password;
    if (clientObject)
        target.clientObjects[35] = clientObject;
    std::unique_ptr<Binding::ServiceBrowser> browser;
    Common::Error e;
    binder->Bind(e, target, browser);
    EXPECT_TRUE(e.IsSuccess());
    return browser;
}

Common::Error Echo(Binding::AccessPoint& point, std::vector<uint8_t>& data, std::u16string& user)
{
    Binding::Detail::MethodDescriptor d(EndToEnd::kEchoComponent, EndToEnd::kEchoMethod,
                                        EndToEnd::kEchoComponentName, EndToEnd::kEchoMethodName, 1, 1);
    Common::Error result;
    Binding::Detail::SubmitRequest(
        result, point,
        Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(d, {data, "data", 0}, {user, "user", 2}));
    return result;
}

// A call of the test component returns its data unchanged and ran as the user.
::testing::AssertionResult EchoesAs(Binding::AccessPoint& point, const std::u16string& user, uint8_t seed = 0)
{
    std::vector<uint8_t> data(64), sent;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + seed);
    sent = data;
    std::u16string ranAs;
    Common::Error e = Echo(point, data, ranAs);
    if (e.IsFailure())
        return ::testing::AssertionFailure() << Text(e);
    if (data != sent)
        return ::testing::AssertionFailure() << "the data came back changed";
    if (ranAs != user)
        return ::testing::AssertionFailure() << "ran as " << Common::WideToUtf8(ranAs);
    return ::testing::AssertionSuccess();
}

// Connects an access point over the connector; the error of its Connect.
Common::Error Connect(std::unique_ptr<Binding::Connector> connector, std::unique_ptr<Binding::AccessPointImpl>& point)
{
    point.reset(new Binding::AccessPointImpl(35, std::move(connector), nullptr));
    try {
        point->Connect();
    } catch (const Common::Error& e) {
        point.reset();
        return e;
    }
    return Common::Error();
}

class AgentConnectorCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessBrowser().Clear();
        ASSERT_TRUE(Certificates::Get().ok);
        ASSERT_TRUE(m_tables.Make("agent-connector-pins-"));
        ASSERT_TRUE(m_host.Prepare());
        ASSERT_TRUE(ConnectTesting::UseServerCertificate(m_host.State(), "server"));
    }
    void TearDown() override
    {
        Binding::SetDefaultCertificateCheck(nullptr);
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    // Starts the host, its logons checked by a PAM of the test's own (`passdb` lines; by
    // default the caller's with password "secret"), with `more` in its environment.
    void Start(const std::map<std::string, std::string>& more = {}, std::string passdb = "")
    {
        if (passdb.empty())
            passdb = UserName(CallerUid()) + ":secret:agent\n";
        std::map<std::string, std::string> env = NetworkTest::PamWrapperService(m_host.State(), passdb);
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        for (const auto& entry : more)
            env[entry.first] = entry.second;
        ASSERT_TRUE(m_host.Start(env)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();
    }
    // The agent serves remote callers who are members of the remote users' group (the
    // shipped rule): the group stands for the caller's own group, or for one that does not
    // exist.
    void MapRemoteUsers(bool member) { MapRemoteUsersTo(member ? ::getegid() : 0, member); }
    // The same with the group of `gid` for the remote users' group.
    void MapRemoteUsersTo(gid_t gid, bool member = true)
    {
        std::string group = "agent-no-such-group";
        if (member) {
            const ::group* g = ::getgrgid(gid);
            ASSERT_TRUE(g);
            group = g->gr_name;
        }
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kGroupMappingKey, 0,
                                          Connectivity::kRemoteUsersGroup,
                                          Common::RegVariant(Common::Utf8ToWide(group)))
                        .IsSuccess());
    }
    // The security manager's pin check becomes the access points' default check, with the
    // server's certificate pinned for agent.test and service 35 when `pin` is set.
    void UsePinCheck(bool pin)
    {
        m_manager = EndToEnd::PinManager(m_tables.Path());
        if (pin) {
            EndToEnd::AsAdministrator admin;
            Common::Error e = m_manager->AddTrustedCertificate(u"agent.test", 35, Certificates::Get().Der("server"));
            ASSERT_TRUE(e.IsSuccess()) << Text(e);
        }
        m_check = SecurityManagement::CreateAccessPointCheck(m_manager.get());
        Binding::SetDefaultCertificateCheck(m_check);
    }

    // The agent, as the client's network browser knows it: at 127.0.0.2 on the agent's
    // port, reached through the relay, offering the agent service and reporting its name.
    void KnowRemoteComputer(ConnectTesting::Relay& relay)
    {
        Connectivity::ComputerDataPtr data = AgentAt(relay.Address())->Data();
        data->reportedName = kReportedName;
        ProcessBrowser().Add("127.0.0.2", m_host.Port(), data);
    }
    std::string RemoteHost() const { return "127.0.0.2:" + std::to_string(m_host.Port()); }
    // A bound browser for that computer, with the caller's password.
    std::unique_ptr<Binding::ServiceBrowser> BindRemoteComputer(ConnectTesting::Relay& relay)
    {
        KnowRemoteComputer(relay);
        return Bind(RemoteHost(), Caller(), u"secret");
    }
    // The host started (as Start), serving the caller as a remote user, and the server's
    // certificate pinned.
    void StartPinnedAgent(const std::map<std::string, std::string>& more = {}, const std::string& passdb = "")
    {
        MapRemoteUsers(true);
        Start(more, passdb);
        UsePinCheck(true);
    }

    CommonTesting::TempDir m_tables;
    EndToEnd::CallHost m_host;
    bool m_started = false;
    std::unique_ptr<SecurityManagement::SecurityManagerImpl> m_manager;
    boost::shared_ptr<Network::CheckCertificateCallback> m_check;
};

TEST_F(AgentConnectorCalls, APinnedAgentServesTheCallAsThePasswordsUser)
{
    StartPinnedAgent();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    auto browser = boost::make_shared<TestBrowser>();
    auto computer = AgentAt(relay.Address());
    std::unique_ptr<Binding::AccessPointImpl> point;
    Common::Error e = Connect(AgentConnector(browser, computer, Caller(), u"secret"), point);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    // Every connect opens the computer (the access point also connects for the service's
    // component list and the connected user).
    EXPECT_GE(browser->opened.load(), 1);
    EXPECT_EQ(computer->GetUserName(), Caller()) << "the credentials reached the computer through \"SPWD\"";
    EXPECT_EQ(point->GetConnectedUser().UID, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(CallerUid())));

    for (int call = 0; call < 2; ++call)
        EXPECT_TRUE(EchoesAs(*point, Caller(), static_cast<uint8_t>(call)));

    // The relay listens on 127.0.0.1: the published host is this computer's first address.
    Binding::ConnectorAddress address;
    point->GetAddress(address);
    EXPECT_EQ(address, (Binding::ConnectorAddress{0, Common::Utf8ToWide(Binding::GetLocalAddresses().front()),
                                                  u"agent.test", 2}));
    EXPECT_EQ(relay.Seen().find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos)
        << "the password travelled clear";
}

TEST_F(AgentConnectorCalls, AnUnpinnedAgentIsRefused)
{
    MapRemoteUsers(true);
    Start();
    UsePinCheck(false);
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    auto browser = boost::make_shared<TestBrowser>();
    std::unique_ptr<Binding::AccessPointImpl> point;
    Common::Error e = Connect(AgentConnector(browser, AgentAt(relay.Address()), Caller(), u"secret"), point);
    EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << Text(e);
    EXPECT_EQ(CatalogueText(e), 548u) << Text(e);
    EXPECT_FALSE(point);
}

// A computer given by address and port: the bound browser finds the agent service and the
// name the computer reports, and its access point reaches the agent over the network.
TEST_F(AgentConnectorCalls, ABoundComputerServesTheCallOverTheNetwork)
{
    StartPinnedAgent();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    std::unique_ptr<Binding::ServiceBrowser> browser = BindRemoteComputer(relay);

    std::vector<uint32_t> kinds;
    Common::Error e = browser->GetAvailableServices(kinds);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(kinds, std::vector<uint32_t>{35});
    std::u16string name;
    e = browser->GetComputerName(name);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(name, kReportedName);
    EXPECT_EQ(ProcessBrowser().lastHost, "127.0.0.2");
    EXPECT_EQ(ProcessBrowser().lastPort, m_host.Port());

    std::unique_ptr<Binding::AccessPoint> point;
    e = browser->GetAccessPoint(35, nullptr, point);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_TRUE(EchoesAs(*point, Caller()));
    Binding::ConnectorAddress address;
    point->GetAddress(address);
    EXPECT_EQ(address, (Binding::ConnectorAddress{0, Common::Utf8ToWide(Binding::GetLocalAddresses().front()),
                                                  Common::Utf8ToWide(RemoteHost()), 2}))
        << "the agent connector, named as the caller named the computer";
    EXPECT_NE(relay.Seen(), "");
}

// This computer, by name or by address, is reached over the local pipe: nothing passes the
// network. With a client certificate for the service the agent connector is used instead.
TEST_F(AgentConnectorCalls, ThisComputerIsReachedOverThePipeUnlessACertificateIsGiven)
{
    StartPinnedAgent();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    ProcessBrowser().Add("localhost", 0, AgentAt(relay.Address())->Data());
    for (const char* host : {"localhost", "127.0.0.1"}) {
        std::unique_ptr<Binding::AccessPoint> point;
        Common::Error e = Bind(host, u"", u"")->GetAccessPoint(35, nullptr, point);
        ASSERT_TRUE(e.IsSuccess()) << host << ": " << Text(e);
        Binding::ConnectorAddress address;
        point->GetAddress(address);
        EXPECT_EQ(address.local, 1) << host << ": the pipe connector";
        EXPECT_EQ(address.name, Common::Utf8ToWide(host));
        EXPECT_TRUE(EchoesAs(*point, Caller())) << host;
    }
    EXPECT_EQ(relay.Seen(), "") << "the acceptor saw no connect";

    // Whether the agent then takes the certificate is a matter of its own trust, not of the
    // choice (the agent here does not trust the test authority).
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = Bind("localhost", Caller(), u"secret", Certificates::Get().Credentials("other"))
                          ->GetAccessPoint(35, nullptr, point);
    EXPECT_NE(relay.Seen(), "") << "the agent connector went over the network: " << Text(e);
}

// The address is published once: a second connect of the same connector, which reaches
// the computer at another address, keeps the first record.
TEST_F(AgentConnectorCalls, TheFirstConnectPublishesTheAddress)
{
    StartPinnedAgent();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    auto computer = AgentAt(relay.Address());
    std::unique_ptr<Binding::Connector> connector =
        AgentConnector(boost::make_shared<TestBrowser>(), computer, Caller(), u"secret");
    const Binding::ConnectorAddress first{0, Common::Utf8ToWide(Binding::GetLocalAddresses().front()), u"agent.test",
                                          2};
    for (int attempt = 0; attempt < 2; ++attempt) {
        Common::Error e;
        std::unique_ptr<Connectivity::Connection> connection;
        connector->Connect(e, connection, nullptr, m_check.get());
        ASSERT_TRUE(e.IsSuccess()) << attempt << ": " << Text(e);
        Binding::ConnectorAddress address;
        connector->GetAddress(address);
        EXPECT_EQ(address, first) << attempt;
        // The next connect finds the computer at 127.0.0.2.
        Common::CriticalSectionGuard g(Common::ModuleLock());
        computer->Data()->addresses = {Network::ParseNumericAddress("127.0.0.2", m_host.Port())};
    }
}

class CompletionHandler : public Binding::AccessPoint::StatusHandler {
public:
    void OnConnectComplete(Binding::AccessPoint* point) override
    {
        ++completes;
        completed = point;
    }
    void OnError(Binding::AccessPoint*, const Common::Error&) override { ++errors; }
    std::atomic<int> completes{0};
    std::atomic<int> errors{0};
    std::atomic<Binding::AccessPoint*> completed{nullptr};
};

TEST_F(AgentConnectorCalls, StartConnectHandsTheAccessPointToTheStatusHandler)
{
    StartPinnedAgent();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    std::unique_ptr<Binding::ServiceBrowser> browser = BindRemoteComputer(relay);
    CompletionHandler handler;
    std::unique_ptr<Binding::AccessPoint> slot;
    Common::Error e = browser->StartConnect(35, &handler, &slot);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    browser.reset();  // the operation runs on a copy
    ASSERT_TRUE(Binding::WaitForConnectOperations(90000));
    EXPECT_EQ(handler.completes.load(), 1);
    EXPECT_EQ(handler.errors.load(), 0);
    ASSERT_TRUE(slot);
    EXPECT_EQ(handler.completed.load(), slot.get());
    EXPECT_TRUE(EchoesAs(*slot, Caller()));
}

struct RuleRow {
    const char* what;
    bool member;
    // Through a bound service browser, else through an agent connector of the test's own.
    bool bound;
};

void PrintTo(const RuleRow& r, std::ostream* os) { *os << r.what; }

class RemoteUsersRule : public AgentConnectorCalls, public ::testing::WithParamInterface<RuleRow> {};

// The agent sees the caller come from 127.0.0.2, not from this machine's loopback: with
// the remote-users rule on, only a member of the remote users' group is served.
TEST_P(RemoteUsersRule, OnlyAMemberIsServed)
{
    const RuleRow& r = GetParam();
    ASSERT_TRUE(m_host.UseResourceValues({{"remote_access_remote_users_only", "1"}}));
    MapRemoteUsers(r.member);
    Start();
    UsePinCheck(true);
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e;
    if (r.bound) {
        e = BindRemoteComputer(relay)->GetAccessPoint(35, nullptr, point);
    } else {
        std::unique_ptr<Binding::AccessPointImpl> own;
        e = Connect(AgentConnector(boost::make_shared<TestBrowser>(), AgentAt(relay.Address()), Caller(), u"secret"),
                    own);
        point = std::move(own);
    }
    if (!r.member) {
        const Common::Error refused = e.FindCause(0xAF0006);
        EXPECT_EQ(refused.Code(), 0xAF0006u) << Text(e);
        EXPECT_EQ(CatalogueText(refused), 508u) << Text(e);
        return;
    }
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_TRUE(EchoesAs(*point, Caller()));
}

INSTANTIATE_TEST_SUITE_P(Members, RemoteUsersRule,
                         ::testing::Values(RuleRow{"NonMember", false, false}, RuleRow{"Member", true, false},
                                           RuleRow{"BoundNonMember", false, true}, RuleRow{"BoundMember", true, true}),
                         [](const ::testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.what); });

// A thread that acts for a test user and connects with explicit credentials connects as
// the process and acts for the test user again afterwards, on success and on failure; its
// credentials registration is gone.
TEST_F(AgentConnectorCalls, AnImpersonatingThreadIsItsUserAgainAfterTheConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the thread acts for a test user";
    StartPinnedAgent();
    TestSupport::TestAccount account("acon");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    struct Row {
        const char* what;
        bool refuseCredentials;
        bool connects;
    } rows[] = {{"connects", false, true}, {"the computer refuses the credentials", true, false}};
    for (const Row& r : rows) {
        auto browser = boost::make_shared<TestBrowser>();
        browser->refuseCredentials = r.refuseCredentials;
        std::unique_ptr<Binding::Connector> connector = AgentConnector(browser, AgentAt(relay.Address()), Caller(), u"secret");
        std::thread t([&] {
            Connectivity::WindowsToken token(Platform::AccountToken(uid));
            ASSERT_TRUE(token.Impersonate());
            const CredentialsCallback before = GetCredentialsCallback();
            Common::Error e;
            std::unique_ptr<Connectivity::Connection> connection;
            connector->Connect(e, connection, nullptr, m_check.get());
            EXPECT_EQ(e.IsSuccess(), r.connects) << r.what << ": " << Text(e);
            EXPECT_EQ(static_cast<bool>(connection), r.connects) << r.what;
            EXPECT_EQ(browser->impersonatingAtOpen.load(), 0) << r.what << ": the connect ran as the process";
            bool impersonating = false;
            EXPECT_TRUE(Connectivity::IsThreadImpersonating(impersonating).IsSuccess());
            EXPECT_TRUE(impersonating) << r.what;
            Connectivity::SecurityTokenPtr now = Connectivity::GetCurrentToken();
            ASSERT_TRUE(now);
            EXPECT_EQ(now->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid))) << r.what;
            EXPECT_EQ(GetCredentialsCallback(), before) << r.what << ": the registration is gone";
            connection.reset();
            token.Revert();
        });
        t.join();
    }
}

// Kerberos logons through the agent connector to the real host: a realm of the test's own
// whose service key the agent's acceptor reads from the keytab "KerberosKeytab" names. The
// caller's principal has another password than PAM's, so that which logon served a call
// shows. The connected user is the one the agent's service-calls component reports.
class KerberosCalls : public AgentConnectorCalls {
protected:
    void SetUp() override
    {
        AgentConnectorCalls::SetUp();
        ASSERT_TRUE(m_realmDir.Make("agent-connector-realm-"));
        m_realm.reset(new PlatformTesting::KerberosRealm(m_realmDir.Path()));
        ASSERT_TRUE(m_realm->Ok()) << m_realm->Failure();
        const std::string keytab = m_realmDir.Path() + "/service.keytab";
        ASSERT_TRUE(m_realm->AddPrincipal("VorniteAgent/agent.test"));
        ASSERT_TRUE(m_realm->Keytab("VorniteAgent/agent.test", keytab));
        ASSERT_TRUE(m_realm->AddPrincipal(UserName(CallerUid()), "kerberos-secret"));
        ASSERT_TRUE(m_realm->Keytab(UserName(CallerUid()), UserKeytab()));
        ASSERT_TRUE(m_realm->AddPrincipal("nobody", "kerberos-secret"));
        ASSERT_TRUE(m_realm->AddPrincipal("no-such-account-here"));
        ASSERT_TRUE(m_realm->Keytab("no-such-account-here", m_realmDir.Path() + "/stranger.keytab"));
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0,
                                          u"KerberosKeytab", Common::RegVariant(Common::Utf8ToWide(keytab)))
                        .IsSuccess());
        // The acceptor reads the keytab as the service; the realm's folder is the test's.
        ASSERT_EQ(::chmod(m_realmDir.Path().c_str(), 0755), 0);
    }
    void TearDown() override
    {
        AgentConnectorCalls::TearDown();
        m_realm.reset();
    }
    std::string UserKeytab() const { return m_realmDir.Path() + "/user.keytab"; }
    // The host with the realm in its environment; PAM knows the caller and "nobody" with
    // password "secret".
    void StartWithRealm()
    {
        StartPinnedAgent(m_realm->Environment(), UserName(CallerUid()) + ":secret:agent\nnobody:secret:agent\n");
    }
    // Connects through a relay from 127.0.0.2 with the credentials given; encryption off
    // when `encrypted` is not set.
    Common::Error ConnectAs(const Network::SocketAddress& at, const std::u16string& user,
                            const std::u16string& password, std::unique_ptr<Binding::AccessPointImpl>& point,
                            bool encrypted = true)
    {
        auto computer = AgentAt(at);
        if (!encrypted)
            computer->Data()->options.ClientEncryption = 0;
        return Connect(AgentConnector(boost::make_shared<TestBrowser>(), computer, user, password), point);
    }
    static std::u16string Sid(uint32_t uid) { return u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid)); }

    CommonTesting::TempDir m_realmDir;
    std::unique_ptr<PlatformTesting::KerberosRealm> m_realm;
};

TEST_F(KerberosCalls, TheCallersTicketIsServedAsTheCallerWithTlsAndWithoutEncryption)
{
    ASSERT_TRUE(m_realm->Kinit(UserName(CallerUid()), UserKeytab()));
    StartWithRealm();
    for (bool encrypted : {true, false}) {
        ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
        std::unique_ptr<Binding::AccessPointImpl> point;
        Common::Error e = ConnectAs(relay.Address(), u"", u"", point, encrypted);
        ASSERT_TRUE(e.IsSuccess()) << encrypted << ": " << Text(e);
        EXPECT_EQ(point->GetConnectedUser().UID, Sid(CallerUid())) << encrypted;
        EXPECT_TRUE(EchoesAs(*point, Caller())) << encrypted;
    }
}

TEST_F(KerberosCalls, APasswordGetsATicketAndFallsBackToPamWhenTheKdcIsGone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "presenting another user to the agent needs root";
    const ::passwd* nobodyAccount = ::getpwnam("nobody");
    ASSERT_TRUE(nobodyAccount);
    const uint32_t nobody = nobodyAccount->pw_uid;
    StartWithRealm();
    // The remote users' group stands for nobody's own group.
    MapRemoteUsersTo(nobodyAccount->pw_gid);
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    struct Row {
        const char* what;
        bool kdc;
        const char16_t* user;
        const char16_t* password;
        uint32_t cause;  // 0: served as "nobody"
    } rows[] = {
        // Kerberos's password, which PAM does not know.
        {"Kerberos's password", true, u"nobody", u"kerberos-secret", 0},
        // Without the KDC the first step fails and the password logon inside TLS takes
        // PAM's password; Kerberos's is then no good.
        {"PAM's password without a KDC", false, u"nobody", u"secret", 0},
        {"Kerberos's password without a KDC", false, u"nobody", u"kerberos-secret", 0x40014},
        {"neither ticket nor password", false, u"", u"", 0x40014},
    };
    for (const Row& r : rows) {
        if (!r.kdc)
            m_realm->StopKdc();
        std::unique_ptr<Binding::AccessPointImpl> point;
        Common::Error e = ConnectAs(relay.Address(), r.user, r.password, point);
        if (r.cause == 0) {
            ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
            EXPECT_EQ(point->GetConnectedUser().UID, Sid(nobody)) << r.what;
            continue;
        }
        EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << r.what << ": " << Text(e);
        const Common::Error cause = e.FindCause(r.cause);
        EXPECT_EQ(cause.Code(), r.cause) << r.what << ": " << Text(e);
        if (r.user[0] == u'\0') {
            EXPECT_EQ(CatalogueText(cause), 1422u) << r.what << ": " << Text(e);
        }
        EXPECT_FALSE(point) << r.what;
    }
}

TEST_F(KerberosCalls, APrincipalOfNoLocalAccountIsRefused)
{
    ASSERT_TRUE(m_realm->Kinit("no-such-account-here", m_realmDir.Path() + "/stranger.keytab"));
    StartWithRealm();
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    std::unique_ptr<Binding::AccessPointImpl> point;
    Common::Error e = ConnectAs(relay.Address(), u"", u"", point);
    EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << Text(e);
    // The acceptor refuses the logon as it refuses a wrong password (1326 on its side).
    EXPECT_EQ(e.FindCause(0x40014).Code(), 0x40014u) << Text(e);
    EXPECT_FALSE(point);
}

using PlatformTesting::SilentListener;

// What fails before anything reaches the network.
TEST(AgentConnector, FailsWithoutNetworkTraffic)
{
    SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    struct Row {
        const char* what;
        uint32_t kind;
        bool interrupted, browser, opens, refuses;
        uint32_t code, text;
    } rows[] = {
        {"interrupted", 35, true, true, true, false, Binding::ErrorCode::kConnectorInterrupted, 511},
        {"a kind without a service", 36, false, true, true, false, Binding::ErrorCode::kUnknownServiceKind, 0},
        {"no browser", 35, false, false, true, false, Binding::ErrorCode::kConnectionNotEstablished, 547},
        {"the computer cannot be opened", 35, false, true, false, false, Binding::ErrorCode::kConnectionNotEstablished,
         547},
        {"the computer refuses the credentials", 35, false, true, true, true,
         Binding::ErrorCode::kConnectionNotEstablished, 547},
    };
    for (const Row& r : rows) {
        auto browser = boost::make_shared<TestBrowser>();
        browser->opens = r.opens;
        browser->refuseCredentials = r.refuses;
        std::unique_ptr<Binding::Connector> connector =
            AgentConnector(r.browser ? browser : nullptr,
                           AgentAt(Network::ParseNumericAddress("127.0.0.1", listener.Port())), u"u", u"p", r.kind);
        if (r.interrupted)
            connector->Interrupt();
        Common::Error e;
        std::unique_ptr<Connectivity::Connection> connection;
        connector->Connect(e, connection, nullptr, nullptr);
        EXPECT_EQ(e.Code(), r.code) << r.what << ": " << Text(e);
        EXPECT_EQ(CatalogueText(e), r.text) << r.what << ": " << Text(e);
        EXPECT_FALSE(connection) << r.what;
        EXPECT_FALSE(listener.Connected()) << r.what;
        Binding::ConnectorAddress address;
        connector->GetAddress(address);
        EXPECT_EQ(address, Binding::ConnectorAddress()) << r.what << ": nothing published";
        if (r.interrupted) {
            EXPECT_EQ(browser->opened.load(), 0) << r.what;
        }
    }
}

}  // namespace
