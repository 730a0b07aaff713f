/*
 * Tests the password logon by running both ends in one process over real SSL connections made from
 * socket pairs, then checks the token bytes and the methods of the default provider. Exchange
 * carries the tokens between the client's context and a PasswordLogon and reports both results.
 * The logons that need PAM run in a child process, the "pam-logon" role, whose environment selects
 * the test service; it writes its results to a file that the parent test compares as text.
 */
#include "network/ssl/client_auth.h"

#include "network/ssl/ssl_stream.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"
#include "platform/password_check.h"

#include "common/bytes.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using Network::StreamSocket;

namespace {

std::unique_ptr<StreamSocket> Wrap(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

// Both ends of one SSL connection over a socket pair (anonymous suites: no certificates).
struct SSLPair {
    SSLPair()
    {
        Platform::Descriptor a, b;
        // An EXPECT, because googletest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0u);
        auto sa = Wrap(std::move(a));
        auto sb = Wrap(std::move(b));
        Network::SSLParameters p;
        p.cipherMode = Network::kCipherModeAnonymous;
        // The handshake needs both ends at work at once, so the server side gets its own thread.
        // That thread uses the locals by reference and sets `server`, so the join must come before
        // the constructor ends.
        std::thread t([&] { server = Network::StartSSLServer(p, std::move(sb)); });
        client = Network::StartSSLClient(p, std::move(sa));
        t.join();
    }
    std::unique_ptr<Network::SSLClient> client;
    std::unique_ptr<Network::SSLSocket> server;
};

// 99 is not a result any step returns, so a field that still holds it shows that the step did not
// run.
struct Outcome {
    uint32_t client = 99;  // the client's last step
    uint32_t server = 99;  // the answering side's step
    uint32_t error = 0;    // what the answering side refused with
};

// The whole exchange: the client's token goes to the answering side of the same (or
// another) connection, its verdict back to the client.
Outcome Exchange(const std::u16string& user, const std::u16string& password, StreamSocket* clientChannel,
                 StreamSocket* serverChannel, const std::string& service = "agent")
{
    Outcome o;
    auto handler = Network::GetDefaultClientAuthHandler();
    auto ctx = handler->Create(Network::kAuthMethodNtlm, u"VorniteAgent/host", user, password, clientChannel);
    if (!ctx)
        return o;
    std::vector<uint8_t> token(ctx->MaxTokenSize());
    size_t size = 0;
    o.client = ctx->Step(nullptr, 0, token.data(), size);
    // Stops when the client produced no token; `server` then stays at 99, which tells a failure on
    // this side from a refusal by the other.
    if (o.client != Network::kAuthContinue)
        return o;
    Network::PasswordLogon logon(serverChannel, service);
    std::vector<uint8_t> verdict(logon.MaxTokenSize());
    size_t verdictSize = 0;
    o.server = logon.Step(token.data(), size, verdict.data(), verdictSize);
    o.error = logon.Error();
    size_t none = 0;
    // The verdict goes back even after a refusal, since the client learns the outcome only from
    // it. Its second step writes nothing, so the token buffer can be passed again.
    o.client = ctx->Step(verdict.data(), verdictSize, token.data(), none);
    return o;
}

// Runs with the test's PAM service (pam_matrix): the three logons, one line each.
int PamLogonRole()
{
    // The exit codes keep the failures apart: 4 when there is no output file, 3 when the SSL
    // connection could not be made, 0 when all lines were written.
    const char* outPath = std::getenv("PAM_TEST_OUT");
    FILE* out = outPath ? std::fopen(outPath, "w") : nullptr;
    if (!out)
        return 4;
    SSLPair pair;
    if (!pair.client || !pair.server)
        return 3;
    struct Case {
        const char* name;
        const char16_t* user;
        const char16_t* password;
    } cases[] = {{"good", u"alice", u"secret"}, {"wrong", u"alice", u"guess"}, {"unknown", u"mallory", u"secret"}};
    // The three logons share one connection but get a new context and a new PasswordLogon each, as
    // neither can be used twice.
    for (auto& c : cases) {
        Outcome o = Exchange(c.user, c.password, pair.client.get(), pair.server.get());
        std::fprintf(out, "%s %u %u %u\n", c.name, o.client, o.server, o.error);
    }
    // The same check without tokens or SSL: if these lines are right and those above are wrong,
    // the fault lies in the exchange and not in the PAM setup.
    int pam = 0;
    uint32_t direct = Platform::CheckPassword("agent", "alice", "secret", &pam);
    std::fprintf(out, "direct %u %d\n", direct, pam);
    direct = Platform::CheckPassword("agent", "nobody-here", "secret", &pam);
    std::fprintf(out, "direct-unknown %u\n", direct);
    std::fclose(out);
    return 0;
}

// The initializer runs before main, so the role is registered by the time the tests start.
// googletest takes ownership of the environment object.
static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"pam-logon", &PamLogonRole}}));

TEST(PasswordLogon, GoodWrongAndUnknownAgainstAPamService)
{
    NetworkTest::StateDir state;
    const std::string dir = state.Path();
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(dir, "alice:secret:agent\n");
    ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
    const std::string out = dir + "/role.out";
    env["PAM_TEST_OUT"] = out;
    NetworkTest::Child child = NetworkTest::StartRole("pam-logon", env);
    // Checked before the file is read, because a role that stopped early leaves it missing or
    // without its lines.
    ASSERT_EQ(child.Wait(30000), 0);
    std::ifstream in(out);
    std::stringstream lines;
    lines << in.rdbuf();
    // A good password logs on (both steps complete); a wrong one and an unknown user are
    // refused alike, with ERROR_LOGON_FAILURE, so that the peer cannot tell them apart.
    EXPECT_EQ(lines.str(), "good 0 0 0\n"
                           "wrong 2 2 1326\n"
                           "unknown 2 2 1326\n"
                           "direct 0 0\n"
                           "direct-unknown 1326\n");
}

TEST(PasswordLogon, NeverOnAStreamWithoutSsl)
{
    Platform::Descriptor a, b;
    ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
    auto plain = Wrap(std::move(a));
    auto handler = Network::GetDefaultClientAuthHandler();
    auto ctx = handler->Create(Network::kAuthMethodNtlm, u"", u"alice", u"secret", plain.get());
    ASSERT_TRUE(ctx);
    // Filled with 0xEE so that a single written byte would show in the comparison below; `size`
    // starts at 99 to show that the step resets it.
    std::vector<uint8_t> token(ctx->MaxTokenSize(), 0xEE);
    size_t size = 99;
    EXPECT_EQ(ctx->Step(nullptr, 0, token.data(), size), Network::kAuthFailed);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(token, std::vector<uint8_t>(ctx->MaxTokenSize(), 0xEE)) << "nothing was written";
    // A null channel is refused like a plain one. The context is still created, as the stream is
    // first looked at in Step.
    EXPECT_EQ(handler->Create(Network::kAuthMethodNtlm, u"", u"alice", u"secret", nullptr)->Step(nullptr, 0, token.data(), size),
              Network::kAuthFailed);
}

TEST(PasswordLogon, TokenIsBoundToItsConnection)
{
    // Two separate handshakes give two different exported values, so the client of `one` and the
    // server of `other` cannot agree on a binding.
    SSLPair one, other;
    ASSERT_TRUE(one.client && other.server);
    // A token taken from one connection and played on another is refused before PAM runs.
    Outcome o = Exchange(u"alice", u"secret", one.client.get(), other.server.get());
    EXPECT_EQ(o.server, Network::kAuthFailed);
    // ERROR_ACCESS_DENIED, the binding's own error. A token that reached PAM and failed there
    // would give another one, such as 1326.
    EXPECT_EQ(o.error, 5u);
    // The client fails because the verdict carried that error back, not because of a check of its
    // own.
    EXPECT_EQ(o.client, Network::kAuthFailed);
}

TEST(PasswordLogon, TokensAreLaidOutAsDocumented)
{
    SSLPair pair;
    ASSERT_TRUE(pair.client);
    auto ctx = Network::GetDefaultClientAuthHandler()->Create(Network::kAuthMethodNtlm, u"", u"ab", u"x",
                                                              pair.client.get());
    std::vector<uint8_t> token(ctx->MaxTokenSize());
    size_t size = 0;
    ASSERT_EQ(ctx->Step(nullptr, 0, token.data(), size), Network::kAuthContinue);
    uint8_t binding[32];
    // Exported from the server's end while the token came from the client's, which also shows that
    // both ends compute the same value.
    ASSERT_TRUE(pair.server->ExportKeyingMaterial("EXPORTER-agent-password-logon", binding, sizeof binding));
    // Version 1, kind 1, then the counts with the low byte first: two units for "ab", one for "x".
    // With the 32 bytes of binding and 6 bytes of text the token is 44 bytes long.
    std::vector<uint8_t> expected = {1, 1, 2, 0, 1, 0};
    expected.insert(expected.end(), binding, binding + 32);
    expected.insert(expected.end(), {'a', 0, 'b', 0, 'x', 0});
    // The buffer was sized for the largest token, so it is cut to the length written before
    // comparing.
    token.resize(size);
    EXPECT_EQ(token, expected);
    // The verdict: version, kind 2, the Win32 error.
    const uint8_t refused[] = {1, 2, 0x2e, 0x05, 0, 0};
    size_t none = 0;
    // The last four bytes, 2E 05 00 00, read low byte first as 0x52E = 1326.
    EXPECT_EQ(ctx->Step(refused, sizeof refused, token.data(), none), Network::kAuthFailed);
    EXPECT_EQ(ctx->Error(), 1326u);
    EXPECT_EQ(ctx->Step(refused, sizeof refused, token.data(), none), Network::kAuthFailed) << "spent";

    // Malformed tokens are refused by the answering side.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {1, 1, 0, 0, 0, 0},                          // no user name
        {2, 1, 1, 0, 0, 0},                          // another version
        {1, 1, 1, 0, 0, 0, 1},                       // short
        std::vector<uint8_t>(6 + 32 + 2 + 1, 0),     // bytes left over (and version 0)
    };
    // Each token needs its own PasswordLogon: on a used one any token would fail with 87, and the
    // test would prove nothing about the token.
    for (auto& t : bad) {
        Network::PasswordLogon logon(pair.server.get(), "agent");
        std::vector<uint8_t> verdict(logon.MaxTokenSize());
        size_t n = 0;
        EXPECT_EQ(logon.Step(t.data(), t.size(), verdict.data(), n), Network::kAuthFailed);
        EXPECT_EQ(logon.Error(), 87u);
        // Even the empty token is answered with a full verdict of six bytes.
        EXPECT_EQ(n, 6u);
    }
}

TEST(ClientAuthHandler, MethodsOfTheDefaultProvider)
{
    auto h = Network::GetDefaultClientAuthHandler();
    // Both calls must return the same object, not merely equal providers.
    EXPECT_EQ(h, Network::GetDefaultClientAuthHandler());
    // 0x08 + 0x10 + 0x40: password logon, Negotiate and local pipe.
    EXPECT_EQ(h->SupportedMethods(), 0x58u);
    auto pipe = h->Create(Network::kAuthMethodLocalPipe, u"", u"", u"", nullptr);
    ASSERT_TRUE(pipe);
    uint8_t out[1];
    // Starts at 7 so that the 0 expected below can only come from the step.
    size_t n = 7;
    EXPECT_EQ(pipe->Step(nullptr, 0, out, n), Network::kAuthComplete);
    EXPECT_EQ(n, 0u);
    // Without a method, the user name and password decide: none gives null, both give the password
    // logon, even with no channel yet.
    EXPECT_FALSE(h->Create(Network::kAuthMethodNone, u"", u"", u"", nullptr));
    EXPECT_TRUE(h->Create(Network::kAuthMethodNone, u"", u"alice", u"secret", nullptr));
    EXPECT_FALSE(h->Create(0x01, u"", u"alice", u"secret", nullptr));
}

}  // namespace
