// Component 205 through the real host with the agent's own module, on a fresh state
// directory: tickets for a caller's public key read back by the openssl command line, who
// may ask for one, and the trust tables across a restart of the host.
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "network/ssl/openssl_test_files.h"
#include "platform/token.h"
#include "security/security_manager.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using EndToEnd::CallClient;
using EndToEnd::CallHost;
using SecurityManagement::Ticket;

// The code every refused ticket carries on the outside. The reason below it tells the refusals
// apart, so the tests check the two separately.
const uint32_t kAcquireTicketFailed = 0xCD0005;
const uint32_t kNotAdministrator = 0xCD0008;
const uint32_t kBootableAgent = 0xCD000B;
const uint32_t kNoServiceCertificate = 0xCD0006;

// Describes one method of component 205 for a hand-built request. The number and name must belong
// together, and the argument types given to MakeRequest must follow that method's parameters in
// order.
Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(205, number, "SecurityManager", name, 2, 1);
    d.SelectedVersion = 2;
    return d;
}

// Lets a test call the host as another local account, by handing the result to Client().
Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

std::string Describe(const Common::Error& e)
{
    return Common::WideToUtf8(Common::ErrorLongText(e));
}

// SetUp only prepares the files and settings; each test calls Start() itself. The certificates and
// the setting that points to them are therefore in place before the host runs.
class SecurityManagerCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.Made());
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModule(EndToEnd::AgentModule());
        // The service's certificate (an authority, "nsComment" 7) with its key, in the
        // client folder of this module's kind.
        ASSERT_TRUE(files.SelfSigned("service", "/CN=Service 7", {"nsComment=7"}));
        // The copy under certs/QRV holds the key followed by the certificate. The service.pem
        // outside it keeps the certificate alone and is what VerifiedTicketText verifies against.
        ASSERT_TRUE(files.Run("mkdir -p certs/QRV && cat service.key service.pem > certs/QRV/service.pem"));
        // caller.pub is the bare RSA public key in DER (PKCS #1), without the algorithm header
        // that openssl's -pubout form has. These bytes are sent as they are as the publicKey
        // argument.
        ASSERT_TRUE(files.Run("openssl genrsa -out caller.key 2048 && "
                              "openssl rsa -in caller.key -RSAPublicKey_out -outform DER -out caller.pub"));
        // The setting names the parent folder certs/, not the QRV folder inside it.
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Client", 0,
                                          u"Certificates",
                                          Common::RegVariant(Common::Utf8ToWide("file://" + files.Dir() + "/certs/")))
                        .IsSuccess());
    }
    void TearDown() override
    {
        // Only a host that is still running is stopped here; the restart test stops its own and
        // clears the flag.
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        // Read after the stop, since a sanitizer may report only when the process exits, as it
        // does for leaks.
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    void Start()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
    }
    // Without a token the call is made as the test's own account. A failed connection is reported
    // here with its reason but does not end the test, so callers must check the pointer before
    // they use it.
    std::unique_ptr<CallClient> Client(Connectivity::SecurityTokenPtr token = nullptr)
    {
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, std::move(token));
        EXPECT_TRUE(client) << Describe(why);
        return client;
    }
    // The ticket is bound as an output argument: a successful call fills the caller's object, and
    // fields the server leaves alone keep what the caller put there.
    Common::Error AcquireTicket(CallClient& client, uint32_t service, const std::vector<uint8_t>& key, Ticket& ticket,
                                bool longLived = false)
    {
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<uint32_t, const std::vector<uint8_t>&, Ticket&>(
                Method(5, "AcquireTicket"), {service, "serviceID", 0}, {key, "publicKey", 0}, {ticket, "newTicket", 0});
        // The property must be on the request before the call. Without it the ticket gets the
        // short validity of one day.
        if (longLived)
            request->SetProperty("{57985570-4FCE-4c1f-8EA8-00F01384D59A}", u"yes");
        return client.Call(*request);
    }
    // The ticket's certificate as openssl reads it, after `openssl verify` against the
    // service's certificate.
    std::string VerifiedTicketText(const Ticket& ticket)
    {
        // Each call overwrites ticket.der and ticket.pem. The checks do not stop the function, so
        // the text comes back even for a ticket that fails to verify and can be shown in the
        // caller's messages.
        CommonTesting::WriteFile(files.Path("ticket.der"), ticket.Body);
        EXPECT_TRUE(files.Run("openssl x509 -inform DER -in ticket.der -out ticket.pem"));
        EXPECT_NE(files.Output("openssl verify -CAfile service.pem ticket.pem").find("ticket.pem: OK"),
                  std::string::npos);
        // The serial option adds a line "serial=...", distinct from the "Serial Number:" of the
        // text dump; the first test searches for the former.
        return files.Output("openssl x509 -in ticket.pem -noout -text -serial -enddate");
    }

    // What the second host of the restart test must answer.
    void CheckTrustAfterRestart();

    // Declared before m_host and so destroyed after it: the certificate files outlast the host
    // object.
    NetworkTest::OpenSslFiles files{"security-calls-"};
    CallHost m_host;
    bool m_started = false;
};

// Milliseconds since 1970, the unit in which the tests compare ExpirationDate.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(SecurityManagerCalls, AnAdministratorGetsATicketThatTheServiceCertificateVerifies)
{
    Start();
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const std::vector<uint8_t> key = files.Bytes("caller.pub");
    // An empty key is itself a reason for refusal, so a missing key file must show here and not as
    // a refused ticket.
    ASSERT_FALSE(key.empty());

    Ticket ticket;
    // A marker that differs from the requested service 7, so that an answer which filled in the
    // field would be noticed.
    ticket.TargetService = 99;
    Common::Error e = AcquireTicket(*client, 7, key, ticket);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(ticket.TargetService, 99u) << "the server does not set it";
    const std::string text = VerifiedTicketText(ticket);
    EXPECT_NE(text.find("Subject: CN = Security ticket"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Service 7"), std::string::npos) << text;
    // The comment carries the service number, like the nsComment of the service's certificate. The
    // line breaks on both sides make the match exact: 70 or 17 would not pass.
    EXPECT_NE(text.find("Netscape Comment: \n                7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    const size_t serial = text.find("serial=");
    ASSERT_NE(serial, std::string::npos);
    // Nine characters are "serial=" and the first two hex digits. This turns down a serial of
    // zero, which openssl prints as 00.
    EXPECT_NE(text.substr(serial, 9), "serial=00") << text;
    // The type is 64 bits wide because 5475 days are 473040000000 ms, far beyond 32 bits.
    const int64_t day = 24 * 3600 * 1000ll;
    // The tolerance is ten minutes either way. The clock is read after the call, so the time the
    // call took counts against it.
    EXPECT_NEAR(static_cast<double>(ticket.ExpirationDate), static_cast<double>(NowMs() + day), 600000.0);

    // The start-up parameter asks for the long validity, whose length is the setting's.
    e = AcquireTicket(*client, 7, key, ticket, true);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    // With no setting written the long validity is 5475 days, which is 15 years of 365 days.
    EXPECT_NEAR(static_cast<double>(ticket.ExpirationDate), static_cast<double>(NowMs() + 5475 * day), 600000.0);
    // Written while the host runs: the next ticket must already follow it, without a restart.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"LongTicketValidityDays", Common::RegVariant(uint32_t(30)))
                    .IsSuccess());
    e = AcquireTicket(*client, 7, key, ticket, true);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_NEAR(static_cast<double>(ticket.ExpirationDate), static_cast<double>(NowMs() + 30 * day), 600000.0);
    // The text is not needed; the call is made for the verification inside it.
    VerifiedTicketText(ticket);
}

TEST_F(SecurityManagerCalls, TicketsAreRefusedWithTheirReasons)
{
    Start();
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const std::vector<uint8_t> key = files.Bytes("caller.pub");
    struct Row {
        const char* what;
        uint32_t service;
        std::vector<uint8_t> key;
        uint32_t reason;  // 0: none looked at
    } rows[] = {
        {"an empty key", 7, {}, 0},
        {"a key that is no key", 7, {1, 2, 3}, 0},
        {"a service without a certificate", 8, key, kNoServiceCertificate},
    };
    for (const Row& r : rows) {
        Ticket ticket;
        Common::Error e = AcquireTicket(*client, r.service, r.key, ticket);
        EXPECT_EQ(e.Code(), kAcquireTicketFailed) << r.what << ": " << Describe(e);
        if (r.reason) {
            EXPECT_EQ(e.Reason().Code(), r.reason) << r.what << ": " << Describe(e);
        }
        // A refusal must leave the output untouched, so each row starts with a new, empty ticket.
        EXPECT_TRUE(ticket.Body.empty()) << r.what;
    }

    // The rows above need no special rights, but the last refusal needs a second account, which
    // only root can create. Without root the test ends here as passed, with a note in its output.
    if (::geteuid() != 0) {
        std::cout << "not root: no test user\n";
        return;
    }
    TestSupport::TestAccount account("sec");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    std::unique_ptr<CallClient> user = Client(TokenOf(uid));
    ASSERT_TRUE(user);
    Ticket ticket;
    // The service and the key are those for which the first test gets a ticket, so only the
    // caller's account can be the cause of this refusal.
    Common::Error e = AcquireTicket(*user, 7, key, ticket);
    EXPECT_EQ(e.Code(), kAcquireTicketFailed) << Describe(e);
    EXPECT_EQ(e.Reason().Code(), kNotAdministrator) << Describe(e);
    EXPECT_TRUE(ticket.Body.empty());
}

// The agent's module is the bootable agent (its machine manager sets the OS capability), so
// it refuses trusted services: only the pin is kept.
TEST_F(SecurityManagerCalls, PinsSurviveARestartOfTheHostAndTheBootableAgentRefusesTrustedServices)
{
    const std::vector<uint8_t> certificate = files.Bytes("service.der");
    Common::GUID machine;
    machine.Data1 = 0x1234;
    SecurityManagement::ServiceInfo info;
    info.TargetMachine = machine;
    info.TargetService = 33;
    // The inner block closes the client before the host is stopped.
    Start();
    {
        std::unique_ptr<CallClient> client = Client();
        ASSERT_TRUE(client);
        // The address is stored in mixed case and looked up after the restart as "peer.example",
        // so the test also shows that case does not matter.
        std::unique_ptr<Binding::Request> pin =
            Binding::Detail::MakeRequest<const std::u16string&, uint32_t, const std::vector<uint8_t>&>(
                Method(7, "AddTrustedCertificate"), {u"Peer.Example", "address", 0}, {35, "serviceID", 0},
                {certificate, "certificate", 0});
        Common::Error e = client->Call(*pin);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        std::unique_ptr<Binding::Request> add =
            Binding::Detail::MakeRequest<const SecurityManagement::ServiceInfo&, const std::vector<uint8_t>&>(
                Method(2, "AddTrustedService"), {info, "info", 0}, {certificate, "certificate", 0});
        e = client->Call(*add);
        // The code is searched for along the chain of causes, because it need not be the outermost
        // error.
        EXPECT_EQ(e.FindCause(kBootableAgent).Code(), kBootableAgent) << Describe(e);
    }
    ASSERT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
    // Keeps TearDown from stopping the first host a second time.
    m_started = false;
    // A second host on the same state directory.
    EndToEnd::HostProcess again;
    EndToEnd::HostOptions options;
    options.module = EndToEnd::AgentModule();
    options.stateOption = m_host.State();
    // The start line is awaited before a client connects, so that the checks do not race with the
    // second host's start.
    ASSERT_TRUE(again.Start(options) && again.WaitForLine("QRV Bundle started.")) << again.Output() << again.Errors();
    // A failed assert in there returns only to this point, so the second host is still told to
    // stop and waited for.
    CheckTrustAfterRestart();
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitForExit(), 0) << again.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(again.Errors()), "");
}

// The first host is gone by now, so the client reaches the second one, which can know the pin only
// from the state directory.
void SecurityManagerCalls::CheckTrustAfterRestart()
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    std::vector<uint8_t> hash;
    std::unique_ptr<Binding::Request> find =
        Binding::Detail::MakeRequest<const std::u16string&, uint32_t, std::vector<uint8_t>&>(
            Method(9, "GetTrustedHash"), {u"peer.example", "address", 0}, {35, "serviceID", 0}, {hash, "hash", 0});
    Common::Error e = client->Call(*find);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    // 20 bytes is the length of a SHA-1 digest; the loop below turns them into 40 upper-case hex
    // digits to compare with openssl's fingerprint.
    EXPECT_EQ(hash.size(), 20u);
    std::string hex;
    for (uint8_t b : hash) {
        // Two digits and the terminating zero. The format pads, so a byte of 10 gives "0A" and not
        // "A".
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    EXPECT_EQ(hex, files.Fingerprint("service"));

    std::vector<SecurityManagement::ServiceInfo> services;
    std::unique_ptr<Binding::Request> list = Binding::Detail::MakeRequest<std::vector<SecurityManagement::ServiceInfo>&>(
        Method(4, "GetTrustedServices"), {services, "services", 0});
    e = client->Call(*list);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    // The refused AddTrustedService must have left nothing behind in the stored tables either.
    EXPECT_TRUE(services.empty());
}

}  // namespace
