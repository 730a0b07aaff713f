// Kerberos contexts against a realm the test runs on loopback: tickets from the credential
// cache and from a password, mutual authentication, channel bindings, replays, keytabs that
// do not hold the service's key, a KDC that is gone, and the mapping of principals to local
// account names.
#include "platform/gss/gss_context.h"

#include "platform/password_check.h"
#include "platform/system_error.h"
#include "platform/testing/kerberos_realm.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using Platform::GssAcceptor;
using Platform::GssInitiator;
using Platform::GssStep;

// Names no realm, so it is looked up in the default one.
const char kService[] = "VorniteAgent/localhost";

// One realm serves the whole suite because it is costly to set up; the tests share its principals
// and keytabs, while SetUp renews the KDC and the credential cache for each of them.
class Realm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/gss-realm-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_dir = pattern;
        s_realm = new PlatformTesting::KerberosRealm(s_dir);
        ASSERT_TRUE(s_realm->Ok()) << s_realm->Failure();
        ASSERT_TRUE(s_realm->AddPrincipal(kService));
        ASSERT_TRUE(s_realm->Keytab(kService, Keytab()));
        ASSERT_TRUE(s_realm->AddPrincipal("alice"));
        ASSERT_TRUE(s_realm->Keytab("alice", s_dir + "/alice.keytab"));
        // Only bob is given a password here; alice gets her tickets through a keytab.
        ASSERT_TRUE(s_realm->AddPrincipal("bob", "bobs-password"));
        // A second service whose keytab is valid but holds the wrong key for kService.
        ASSERT_TRUE(s_realm->AddPrincipal("VorniteAgent/elsewhere"));
        ASSERT_TRUE(s_realm->Keytab("VorniteAgent/elsewhere", s_dir + "/elsewhere.keytab"));
    }
    static void TearDownTestSuite()
    {
        // The realm goes before its directory, where its files live. Setting KEEP_REALM in the
        // environment leaves the directory for inspection.
        delete s_realm;
        s_realm = nullptr;
        std::error_code ignored;
        if (!s_dir.empty())
            if (!std::getenv("KEEP_REALM")) std::filesystem::remove_all(s_dir, ignored);
    }
    void SetUp() override
    {
        // A failed suite setup may leave s_realm null; this fails the test before the pointer is
        // used.
        ASSERT_TRUE(s_realm && s_realm->Ok());
        // An earlier test may have stopped the KDC, as FirstStepFailsWithoutCredentials does.
        ASSERT_TRUE(s_realm->StartKdc());
        // Without this, a ticket left by an earlier test could let an initiator without a password
        // succeed.
        s_realm->Kdestroy();
    }
    static std::string Keytab() { return s_dir + "/service.keytab"; }
    // The ASSERT macros need a function returning void; a failure here returns from this helper,
    // not from the calling test.
    static void TicketForAlice() { ASSERT_TRUE(s_realm->Kinit("alice", s_dir + "/alice.keytab")); }

    // Runs the exchange to its end; the outcome of the side that ended it.
    struct Outcome {
        GssStep initiator = GssStep::kFailed;
        // Stays kFailed when the client fails at once and the server never runs, so a test that
        // expects a refusal needs a further check that the server was reached.
        GssStep acceptor = GssStep::kFailed;
        std::vector<uint8_t> firstToken;
    };
    // Passes tokens back and forth. A mutual Kerberos exchange typically takes one round: the
    // client continues, the server completes with an answer, and the client completes on that
    // answer.
    static Outcome Exchange(GssInitiator& client, GssAcceptor& server)
    {
        Outcome o;
        std::vector<uint8_t> toServer, toClient;
        o.initiator = client.Step(nullptr, 0, toServer);
        // Copied now because later client steps overwrite toServer; the replay test needs the
        // original bytes.
        o.firstToken = toServer;
        // The cap keeps a pair that never finishes from hanging the test.
        for (int legs = 0; legs < 8 && o.initiator == GssStep::kContinue; ++legs) {
            o.acceptor = server.Step(toServer.data(), toServer.size(), toClient);
            if (o.acceptor == GssStep::kFailed)
                return o;
            // Without an answer the client cannot go on, since its Step rejects empty input after
            // the first leg.
            if (toClient.empty())
                break;
            o.initiator = client.Step(toClient.data(), toClient.size(), toServer);
            // Checked only after the client has taken the server's last token, which it needs to
            // complete; another server step would be refused as the context has ended.
            if (o.acceptor == GssStep::kComplete)
                break;
        }
        return o;
    }

    static std::string s_dir;
    static PlatformTesting::KerberosRealm* s_realm;
};

std::string Realm::s_dir;
PlatformTesting::KerberosRealm* Realm::s_realm = nullptr;

TEST_F(Realm, TicketOfTheCacheLogsOnMutuallyAndBound)
{
    TicketForAlice();
    const std::vector<uint8_t> binding = {'t', 'l', 's', 1, 2, 3};
    GssInitiator client(kService, "", "", binding);
    GssAcceptor server(Keytab(), binding);
    Outcome o = Exchange(client, server);
    ASSERT_EQ(o.initiator, GssStep::kComplete) << client.FailureText();
    ASSERT_EQ(o.acceptor, GssStep::kComplete) << server.FailureText();
    // A Negotiate token: an ASN.1 application 0 block that names SPNEGO first.
    ASSERT_GE(o.firstToken.size(), 10u);
    EXPECT_EQ(o.firstToken[0], 0x60);
    const std::vector<uint8_t> spnego = {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
    // Searched for rather than compared at a fixed offset, because the length field before it
    // varies in size with the token.
    EXPECT_NE(std::search(o.firstToken.begin(), o.firstToken.end(), spnego.begin(), spnego.end()), o.firstToken.end());
    // The target named no realm, yet the principal comes back with one; the local name below loses
    // it again.
    EXPECT_EQ(server.Initiator(), "alice@AGENT.TEST");
    EXPECT_TRUE(server.ChannelBound());
    std::string local;
    EXPECT_TRUE(server.LocalName(local));
    EXPECT_EQ(local, "alice");
}

TEST_F(Realm, PasswordGetsItsOwnTicket)
{
    // No ticket is fetched in this test and SetUp emptied the cache, so the password is the only
    // way to log on.
    GssInitiator client(kService, "bob", "bobs-password", {});
    GssAcceptor server(Keytab(), {});
    Outcome o = Exchange(client, server);
    ASSERT_EQ(o.initiator, GssStep::kComplete) << client.FailureText();
    EXPECT_EQ(server.Initiator(), "bob@AGENT.TEST");
    EXPECT_FALSE(server.ChannelBound()) << "no binding on either side";
}

// Each case must fail in the first Step with no token and the same error, whether the credential
// or the service ticket is what cannot be had.
TEST_F(Realm, FirstStepFailsWithoutCredentials)
{
    struct Case {
        const char* what;
        std::string target, user, password;
        bool kdcUp;
    } cases[] = {
        {"no ticket and no password", kService, "", "", true},
        {"a wrong password", kService, "bob", "guess", true},
        {"a user the realm does not know", kService, "carol", "x", true},
        {"a service the realm does not know", "VorniteAgent/nowhere", "bob", "bobs-password", true},
        {"the KDC is gone", kService, "bob", "bobs-password", false},
    };
    for (const Case& c : cases) {
        // Nothing restarts the KDC inside the loop, so the case without it has to stay last.
        if (!c.kdcUp)
            s_realm->StopKdc();
        GssInitiator client(c.target, c.user, c.password, {});
        std::vector<uint8_t> token;
        EXPECT_EQ(client.Step(nullptr, 0, token), GssStep::kFailed) << c.what;
        EXPECT_TRUE(token.empty()) << c.what;
        EXPECT_EQ(client.Error(), Platform::kErrorLogonFailure) << c.what;
        EXPECT_FALSE(client.FailureText().empty()) << c.what;
        // The failure text is meant for a log, so the password must not turn up in it.
        EXPECT_EQ(client.FailureText().find("bobs-password"), std::string::npos) << c.what;
    }
}

TEST_F(Realm, BindingsMustAgree)
{
    TicketForAlice();
    {
        GssInitiator client(kService, "", "", {'a'});
        GssAcceptor server(Keytab(), {'b'});
        Outcome o = Exchange(client, server);
        EXPECT_EQ(o.acceptor, GssStep::kFailed);
        // A binding mismatch has its own error, distinct from the logon failure given for bad
        // tickets.
        EXPECT_EQ(server.Error(), Platform::kErrorAccessDenied) << server.FailureText();
    }
    {
        // An initiator that binds nothing completes, but the acceptor can tell.
        GssInitiator client(kService, "", "", {});
        GssAcceptor server(Keytab(), {'b'});
        Outcome o = Exchange(client, server);
        EXPECT_EQ(o.acceptor, GssStep::kComplete) << server.FailureText();
        EXPECT_FALSE(server.ChannelBound());
    }
}

TEST_F(Realm, FirstTokenReplayedIsRefused)
{
    TicketForAlice();
    GssInitiator client(kService, "", "", {});
    GssAcceptor server(Keytab(), {});
    Outcome o = Exchange(client, server);
    ASSERT_EQ(o.acceptor, GssStep::kComplete) << server.FailureText();
    // The first acceptor would refuse any further step because it is done. A fresh one has no such
    // state, so the refusal has to come from the library's replay detection.
    GssAcceptor again(Keytab(), {});
    std::vector<uint8_t> out;
    EXPECT_EQ(again.Step(o.firstToken.data(), o.firstToken.size(), out), GssStep::kFailed);
    EXPECT_EQ(again.Error(), Platform::kErrorLogonFailure) << again.FailureText();
}

TEST_F(Realm, AcceptorWithoutTheServicesKeyRefuses)
{
    TicketForAlice();
    // Another service's key, a file that does not exist and an empty path; the last is stopped by
    // Step's own check.
    for (const std::string& keytab : {s_dir + "/elsewhere.keytab", s_dir + "/no-such.keytab", std::string()}) {
        GssInitiator client(kService, "", "", {});
        GssAcceptor server(keytab, {});
        Outcome o = Exchange(client, server);
        // Proves that the client produced a request, so the kFailed below is not merely the
        // default of an exchange that never reached the server.
        ASSERT_FALSE(o.firstToken.empty()) << client.FailureText();
        EXPECT_EQ(o.acceptor, GssStep::kFailed) << keytab;
        EXPECT_EQ(server.Error(), Platform::kErrorLogonFailure) << keytab;
        std::string local;
        // No completion took place, so there is no mapped name to hand out.
        EXPECT_FALSE(server.LocalName(local));
    }
}

TEST_F(Realm, MalformedAndOversizedTokens)
{
    std::vector<uint8_t> out;
    struct Case {
        const char* what;
        std::vector<uint8_t> token;
    } cases[] = {
        {"empty", {}},
        {"not a token", {1, 2, 3, 4}},
        {"a truncated header", {0x60, 0x82, 0xFF}},
        {"too large", std::vector<uint8_t>(Platform::kMaxGssToken + 1, 0x60)},
    };
    for (const Case& c : cases) {
        // A failure ends a context for good, so each token needs a new acceptor; a reused one
        // would refuse the later tokens without looking at them.
        GssAcceptor server(Keytab(), {});
        EXPECT_EQ(server.Step(c.token.data(), c.token.size(), out), GssStep::kFailed) << c.what;
        // Only a nonzero error is required: the empty and oversized tokens are caught by Step's
        // own check, while the code for the others depends on the library's status.
        EXPECT_NE(server.Error(), 0u) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // The initiator takes no answer before its request, and none that is empty.
    GssInitiator client(kService, "bob", "bobs-password", {});
    const uint8_t early[] = {0x60, 0};
    // Two bytes on the first leg are refused before any credential is acquired, so the KDC is not
    // asked.
    EXPECT_EQ(client.Step(early, sizeof early, out), GssStep::kFailed);
    EXPECT_EQ(client.Error(), Platform::kErrorInvalidParameter);
}

// A SPNEGO proposal of Kerberos without its token, laid out by hand: application 0, the
// SPNEGO identifier, a NegTokenInit whose only field is the list {Kerberos 5}.
const std::vector<uint8_t> kProposalWithoutToken = {0x60, 0x1b, 0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02,
                                                    0xa0, 0x11, 0x30, 0x0f, 0xa0, 0x0d, 0x30, 0x0b, 0x06, 0x09,
                                                    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};

TEST_F(Realm, ProposalWithoutATokenAsksForTheNextLeg)
{
    GssAcceptor server(Keytab(), {});
    std::vector<uint8_t> answer;
    // The proposal is valid but carries no Kerberos token, so the acceptor must answer and wait
    // instead of failing.
    ASSERT_EQ(server.Step(kProposalWithoutToken.data(), kProposalWithoutToken.size(), answer), GssStep::kContinue)
        << server.FailureText();
    // A NegTokenResp (context tag 1) that accepts the proposal incompletely.
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0xa1);
    const uint8_t garbage[] = {0xa1, 0x03, 0x30, 0x01, 0x00};
    // The same acceptor is used on purpose: this is the second leg of a started context, and
    // answer still holds the first leg's token, so finding it empty shows that a failure clears
    // it.
    EXPECT_EQ(server.Step(garbage, sizeof garbage, answer), GssStep::kFailed);
    EXPECT_TRUE(answer.empty());
}

TEST_F(Realm, PrincipalsMapToLocalNamesOfTheDefaultRealmOnly)
{
    struct Case {
        const char* principal;
        const char* local;  // null: maps to none
    } cases[] = {
        {"user@AGENT.TEST", "user"},
        {"user", "user"},
        {"user/admin@AGENT.TEST", nullptr},
        {"user@OTHER.TEST", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A marker value shows that a failed mapping leaves the caller's string alone.
        std::string local = "unchanged";
        const bool mapped = Platform::GssLocalName(c.principal, local);
        EXPECT_EQ(mapped, c.local != nullptr) << c.principal;
        EXPECT_EQ(local, c.local ? c.local : "unchanged") << c.principal;
    }
}

TEST(TlsExporterBinding, IsThePrefixAndTheExportedBytes)
{
    // Three bytes are enough, as the function does not check the length: 13 of prefix and 3
    // exported make 16.
    const uint8_t exported[3] = {0xAA, 0xBB, 0xCC};
    const std::vector<uint8_t> expected = {'t', 'l', 's', '-', 'e', 'x', 'p', 'o', 'r', 't', 'e', 'r', ':', 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Platform::TlsExporterBinding(exported, sizeof exported), expected);
    EXPECT_STREQ(Platform::kTlsExporterBindingLabel, "EXPORTER-Channel-Binding");
}

}  // namespace
