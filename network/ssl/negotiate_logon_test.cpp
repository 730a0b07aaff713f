// The Negotiate method of the default provider and its answering side, against a realm the
// test runs on loopback: the caller's own ticket or its password, on SSL streams (bound to
// them) and on plain ones; tokens moved to another connection, principals of no local
// account, an answering side without keys.
#include "network/ssl/client_auth.h"

#include "network/ssl/ssl_stream.h"
#include "platform/local_socket.h"
#include "platform/testing/kerberos_realm.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

using Network::StreamSocket;

namespace {

// The service that callers ask a ticket for. It has to match the principal whose keys
// SetUpTestSuite writes to service.keytab, or the answering side could not open the tickets.
const char16_t kService[] = u"VorniteAgent/localhost";

std::unique_ptr<StreamSocket> Wrap(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

// Both ends of one connection over a socket pair, with SSL (anonymous suites) or without.
struct Channel {
    explicit Channel(bool ssl)
    {
        Platform::Descriptor a, b;
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0u);
        client = Wrap(std::move(a));
        server = Wrap(std::move(b));
        if (!ssl)
            return;
        Network::SSLParameters p;
        p.cipherMode = Network::kCipherModeAnonymous;
        // Each handshake waits for messages of the other side, so the two cannot run one after the
        // other on one thread. The join makes sure that `server` is set before a test uses it.
        std::thread t([&] { server = Network::StartSSLServer(p, std::move(server)); });
        client = Network::StartSSLClient(p, std::move(client));
        t.join();
    }
    std::unique_ptr<StreamSocket> client;
    std::unique_ptr<StreamSocket> server;
};

// An account without a passwd entry gives an empty name, which SetUpTestSuite refuses.
std::string CurrentUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "";
}

// One realm and one folder of keytabs serve the whole suite. Its principals are the service, the
// account the test runs as, and one that is meant to have no local account. A test starts without
// tickets and gets one through Ticket when it needs it.
class Negotiate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/negotiate-realm-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_dir = pattern;
        s_realm = new PlatformTesting::KerberosRealm(s_dir);
        ASSERT_TRUE(s_realm->Ok()) << s_realm->Failure();
        ASSERT_FALSE(CurrentUser().empty());
        ASSERT_TRUE(s_realm->AddPrincipal("VorniteAgent/localhost"));
        ASSERT_TRUE(s_realm->Keytab("VorniteAgent/localhost", s_dir + "/service.keytab"));
        ASSERT_TRUE(s_realm->AddPrincipal(CurrentUser(), "pw-of-the-test"));
        ASSERT_TRUE(s_realm->Keytab(CurrentUser(), s_dir + "/user.keytab"));
        ASSERT_TRUE(s_realm->AddPrincipal("no-such-account-here"));
        ASSERT_TRUE(s_realm->Keytab("no-such-account-here", s_dir + "/stranger.keytab"));
    }
    static void TearDownTestSuite()
    {
        delete s_realm;
        s_realm = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(s_dir, ignored);
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_realm && s_realm->Ok());
        // A ticket left by an earlier test would let the tests that expect none log on.
        s_realm->Kdestroy();
    }
    static void Ticket(const std::string& principal, const std::string& keytab)
    {
        ASSERT_TRUE(s_realm->Kinit(principal, s_dir + "/" + keytab));
    }

    struct Outcome {
        // 99 marks a side whose Step was never called, which tells "not asked" from "refused".
        uint32_t client = 99;
        uint32_t server = 99;
        uint32_t clientError = 0;
        uint32_t serverError = 0;
        std::u16string user;
        std::vector<uint8_t> first;
    };
    // The client's steps on `clientChannel`, the answering side's on `serverChannel`.
    static Outcome Exchange(StreamSocket* clientChannel, StreamSocket* serverChannel, const std::u16string& user = u"",
                            const std::u16string& password = u"", const std::string& keytab = "service.keytab")
    {
        Outcome o;
        auto ctx = Network::GetDefaultClientAuthHandler()->Create(Network::kAuthMethodNegotiate, kService, user,
                                                                  password, clientChannel);
        if (!ctx)
            return o;
        Network::NegotiateLogon logon(serverChannel, keytab.empty() ? "" : s_dir + "/" + keytab);
        std::vector<uint8_t> toServer(ctx->MaxTokenSize()), toClient(logon.MaxTokenSize());
        size_t up = 0, down = 0;
        // The client speaks first, without input. When this step fails the loop is not entered and
        // the server's result stays 99.
        o.client = ctx->Step(nullptr, 0, toServer.data(), up);
        o.first.assign(toServer.begin(), toServer.begin() + up);
        // Each pass hands the client's token to the answering side and brings the answer back. A
        // refusal ends the loop before the client sees the answer, so the client stays at
        // kAuthContinue. After a completed logon the client still takes the last token, which it
        // needs to complete as well. Four passes bound an exchange that would not end.
        for (int legs = 0; legs < 4 && o.client == Network::kAuthContinue; ++legs) {
            o.server = logon.Step(toServer.data(), up, toClient.data(), down);
            if (o.server == Network::kAuthFailed)
                break;
            o.client = ctx->Step(toClient.data(), down, toServer.data(), up);
            if (o.server == Network::kAuthComplete)
                break;
        }
        o.clientError = ctx->Error();
        o.serverError = logon.Error();
        o.user = logon.User();
        return o;
    }

    static std::string s_dir;
    static PlatformTesting::KerberosRealm* s_realm;
};

std::string Negotiate::s_dir;
PlatformTesting::KerberosRealm* Negotiate::s_realm = nullptr;

TEST_F(Negotiate, OwnTicketLogsOnAsTheCallerWithAndWithoutSsl)
{
    Ticket(CurrentUser(), "user.keytab");
    for (bool ssl : {true, false}) {
        Channel c(ssl);
        ASSERT_TRUE(c.client && c.server);
        Outcome o = Exchange(c.client.get(), c.server.get());
        EXPECT_EQ(o.server, Network::kAuthComplete) << ssl << " " << o.serverError;
        EXPECT_EQ(o.client, Network::kAuthComplete) << ssl << " " << o.clientError;
        EXPECT_EQ(Common::WideToUtf8(o.user), CurrentUser()) << ssl;
    }
}

TEST_F(Negotiate, PasswordWithoutTicket)
{
    Channel c(true);
    Outcome o = Exchange(c.client.get(), c.server.get(), Common::Utf8ToWide(CurrentUser()), u"pw-of-the-test");
    EXPECT_EQ(o.client, Network::kAuthComplete) << o.clientError;
    EXPECT_EQ(Common::WideToUtf8(o.user), CurrentUser());
    // The password never travels: only the tickets do.
    const std::string password = "pw-of-the-test";
    // Looks for the password's plain bytes in the client's first token; search returns the end
    // when they do not occur.
    EXPECT_EQ(std::search(o.first.begin(), o.first.end(), password.begin(), password.end()), o.first.end());
}

TEST_F(Negotiate, FirstStepFailsWithoutTicketOrGoodPassword)
{
    Channel c(true);
    // The first pass has neither ticket nor password, the second a wrong password for a real
    // principal. Both must end in the client's first step with the same code.
    for (const std::u16string& password : {std::u16string(), std::u16string(u"guess")}) {
        Outcome o = Exchange(c.client.get(), c.server.get(), password.empty() ? u"" : Common::Utf8ToWide(CurrentUser()),
                             password);
        EXPECT_EQ(o.client, Network::kAuthFailed);
        EXPECT_EQ(o.clientError, 1326u);
        EXPECT_EQ(o.server, 99u) << "nothing was sent";
    }
}

TEST_F(Negotiate, TokenOfAnotherConnectionIsRefused)
{
    Ticket(CurrentUser(), "user.keytab");
    struct Case {
        const char* what;
        bool clientSsl, serverSsl;
    } cases[] = {
        {"bound to another SSL stream", true, true},
        {"not bound, answered on an SSL stream", false, true},
    };
    // The client makes its token for `one`, but it is answered on `other`. In the first case these
    // are two different SSL sessions; in the second the plain client has no session to bind to.
    // Both are refused with 5, not with the 1326 of a failed logon.
    for (const Case& k : cases) {
        Channel one(k.clientSsl), other(k.serverSsl);
        Outcome o = Exchange(one.client.get(), other.server.get());
        EXPECT_EQ(o.server, Network::kAuthFailed) << k.what;
        EXPECT_EQ(o.serverError, 5u) << k.what;
        EXPECT_NE(o.client, Network::kAuthComplete) << k.what;
        EXPECT_TRUE(o.user.empty()) << k.what;
    }
}

TEST_F(Negotiate, PrincipalOfNoLocalAccountIsRefusedAsAWrongPassword)
{
    Ticket("no-such-account-here", "stranger.keytab");
    Channel c(true);
    Outcome o = Exchange(c.client.get(), c.server.get());
    EXPECT_EQ(o.server, Network::kAuthFailed);
    EXPECT_EQ(o.serverError, 1326u);
    EXPECT_NE(o.client, Network::kAuthComplete) << "the client gets no token that completes it";
    EXPECT_TRUE(o.user.empty());
}

TEST_F(Negotiate, AnsweringSideWithoutTheKeysRefuses)
{
    Ticket(CurrentUser(), "user.keytab");
    // No keytab, a file that does not exist, and a file that exists but holds the user's keys
    // instead of the service's.
    for (const std::string& keytab : {std::string(), std::string("missing.keytab"), std::string("user.keytab")}) {
        Channel c(true);
        Outcome o = Exchange(c.client.get(), c.server.get(), u"", u"", keytab);
        EXPECT_EQ(o.server, Network::kAuthFailed) << keytab;
        EXPECT_EQ(o.serverError, 1326u) << keytab;
    }
}

TEST_F(Negotiate, AnsweringSideTakesOneContextOnly)
{
    Ticket(CurrentUser(), "user.keytab");
    Channel c(false);
    auto ctx = Network::GetDefaultClientAuthHandler()->Create(Network::kAuthMethodNegotiate, kService, u"", u"",
                                                              c.client.get());
    std::vector<uint8_t> token(ctx->MaxTokenSize()), answer(64 * 1024);
    size_t n = 0, m = 0;
    ASSERT_EQ(ctx->Step(nullptr, 0, token.data(), n), Network::kAuthContinue);
    Network::NegotiateLogon logon(c.server.get(), s_dir + "/service.keytab");
    ASSERT_EQ(logon.Step(token.data(), n, answer.data(), m), Network::kAuthComplete);
    EXPECT_GT(m, 0u) << "the answer proves the service to the client";
    // Starts at 7 so that the check below proves that the refused step sets the length to 0 and
    // does not just leave it alone.
    size_t again = 7;
    EXPECT_EQ(logon.Step(token.data(), n, answer.data(), again), Network::kAuthFailed);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(logon.Error(), 87u);
}

}  // namespace
