// The local pipe opening: its bytes laid out by hand and checked with socat, the identity a
// receiver sees for clients of this process, of a test user's process, of a root thread
// acting for the test user, and of a process that claims what it is not, and what a client
// makes of the service's answer: its session hello, or a refusal.
#include "connectivity/local_pipe.h"

#include "common/bytes.h"
#include "common/test_account.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "connectivity/external_token.h"
#include "connectivity/testing/identity.h"
#include "network/pipe_listener.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace Connectivity;
using Bytes = std::vector<uint8_t>;
using CommonTesting::CodeOf;
using IdentityTesting::AccountTokenOf;
using IdentityTesting::CountedToken;
using IdentityTesting::PipePair;
using IdentityTesting::SidTransfer;

const char kAgentPipe[] = "local_add_qrv_pipe";

// The opening of a version-2 pipe with a system token, byte by byte.
const Bytes kVersion2Opening = {
    0x02, 0x00, 0x00, 0x00,              // the opening value 2
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00,  // pipe message of 2 bytes: version 2
    0x01, 0x00, 0x00, 0x00, 0x01,        // the identity message, credentials attached
};



TEST(LocalPipeOpening, BytesOfVersionsTwoAndThree)
{
    std::unique_ptr<WindowsToken> self = AccountTokenOf(static_cast<uint32_t>(::geteuid()));
    {
        PipePair p;
        WriteLocalPipeOpening(*p.a, 2, *self);
        Bytes head(10);
        ASSERT_EQ(p.b->Read(head.data(), head.size()), head.size());
        EXPECT_EQ(head, Bytes(kVersion2Opening.begin(), kVersion2Opening.begin() + 10)) << "no kind byte";
        Bytes token(5);
        Platform::PeerCredentials sender;
        ASSERT_EQ(p.b->ReadWithCredentials(token.data(), token.size(), sender), 5u);
        EXPECT_EQ(token, Bytes(kVersion2Opening.begin() + 10, kVersion2Opening.end()));
        EXPECT_EQ(sender.uid, static_cast<uint32_t>(::geteuid()));
        EXPECT_EQ(sender.pid, static_cast<uint32_t>(::getpid()));
    }
    {
        PipePair p;
        WriteLocalPipeOpening(*p.a, 3, *self);
        Bytes all(16);
        ASSERT_EQ(p.b->Read(all.data(), all.size()), all.size());
        EXPECT_EQ(all, (Bytes{0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01,  // kind 1
                              0x01, 0x00, 0x00, 0x00, 0x01}));
    }
    {
        RegisterExternalTokenTransfer(0x41, boost::make_shared<SidTransfer>());
        PipePair p;
        ExternalToken external(0x41, SecurityTokenPtr(new IdentityTesting::FakeInnerToken(u"S-9")));
        WriteLocalPipeOpening(*p.a, 3, external);
        Bytes all(19);
        ASSERT_EQ(p.b->Read(all.data(), all.size()), all.size());
        // Kind 2, then the type byte and the transfer's message.
        EXPECT_EQ(all, (Bytes{0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x41, 0x03, 0x00,
                              0x00, 0x00, 'S', '-', '9'}));
        RegisterExternalTokenTransfer(0x41, nullptr);
    }
    EXPECT_EQ(CodeOf([&] {
                  PipePair p;
                  WriteLocalPipeOpening(*p.a, 2, IdentityTesting::FakeInnerToken(u"S-9"));
              }),
              0xAF0002u)
        << "a token of no known kind";
}

// What the service side of the agent pipe received from each client.
struct Received {
    uint32_t code = 0;  // the Common::Error that ended the opening, 0 for none
    uint16_t version = 0;
    SecurityTokenPtr token;
    std::string after;  // the first bytes the connection carried after the opening
};

class OpeningReceiver : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        Received r;
        try {
            Bytes message;
            pipe->ReadMessage(message, 16);
            if (message.size() != 2)
                throw Common::Error(1, 0xAF0002, "not a version message");
            r.version = Common::GetU16(message.data());
            uint8_t kind = kSystemTokenKind;
            if (r.version > 2 && pipe->Read(&kind, 1) != 1)
                throw Common::Error(2, 0xAF0002, "no kind");
            SecurityTokenPtr token = kind == kExternalTokenKind ? SecurityTokenPtr(CreateEmptyExternalToken())
                                                                : SecurityTokenPtr(CreateEmptyWindowsToken());
            ReceiveToken(*pipe, *token);
            r.token = std::move(token);
            char after[4] = {};
            if (pipe->Read(after, 4) == 4)
                r.after.assign(after, 4);
        } catch (const Common::Error& e) {
            r.code = e.Code();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.push_back(std::move(r));
        m_changed.notify_all();
    }
    void OnError(const Common::Error&) override {}

    // The next client's outcome, waiting at most 20 seconds.
    bool Next(Received& out)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_taken < m_received.size(); }))
            return false;
        out = std::move(m_received[m_taken++]);
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
    size_t m_taken = 0;
};

class LocalPipe : public IdentityTesting::StateFixture {
protected:
    void SetUp() override
    {
        IdentityTesting::StateFixture::SetUp();
        m_listener = Network::CreatePipeListener(kAgentPipe, m_receiver);
        m_listener->Start();
    }
    void TearDown() override
    {
        m_listener.reset();
        IdentityTesting::StateFixture::TearDown();
    }

    // Lets other users reach the agent pipe.
    void OpenToEveryone()
    {
        ASSERT_EQ(::chmod(m_state.Path().c_str(), 0711), 0);
        ASSERT_EQ(::chmod((m_state.Path() + "/pipe").c_str(), 0711), 0);
        ASSERT_EQ(::chmod(Platform::PipePath(kAgentPipe).c_str(), 0666), 0);
    }

    // Connects with the token and writes "ping" on the connection.
    Common::Error Connect(SecurityTokenPtr token)
    {
        Common::Error result;
        std::unique_ptr<Network::StreamSocket> socket;
        ConnectLocalPipe(result, kAgentPipe, std::move(token), socket);
        if (result.IsSuccess()) {
            EXPECT_TRUE(socket);
            EXPECT_TRUE(socket && socket->Write("ping", 4));
        }
        return result;
    }

    OpeningReceiver m_receiver;
    std::unique_ptr<Network::PipeListener> m_listener;
};

TEST_F(LocalPipe, TheReceiverSeesTheCallersIdentity)
{
    ASSERT_TRUE(Connect(GetCurrentToken()).IsSuccess());
    Received r;
    ASSERT_TRUE(m_receiver.Next(r));
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.version, 2u);
    ASSERT_TRUE(r.token);
    const Platform::TokenRef& h = static_cast<WindowsToken&>(*r.token).Handle();
    EXPECT_EQ(h->uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_EQ(h->pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(r.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_EQ(r.after, "ping") << "the pipe carries the connection after the opening";
}

TEST_F(LocalPipe, ARootThreadActingForAUserPresentsThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    TestSupport::TestAccount account("lp");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    OpenToEveryone();
    std::unique_ptr<WindowsToken> user = AccountTokenOf(uid);
    ASSERT_TRUE(user->Impersonate());
    Common::Error e = Connect(GetCurrentToken());
    EXPECT_TRUE(user->Revert());
    ASSERT_TRUE(e.IsSuccess()) << std::hex << e.Code();
    Received r;
    ASSERT_TRUE(m_receiver.Next(r));
    ASSERT_TRUE(r.token);
    const Platform::TokenRef& h = static_cast<WindowsToken&>(*r.token).Handle();
    EXPECT_EQ(h->uid, uid) << "not the process's root";
    EXPECT_EQ(h->groups, user->Handle()->groups);
    EXPECT_EQ(h->capabilities, 0u);
}

// A client in a process of its own; LOCAL_PIPE_CLAIM says whom it claims to be.
int LocalPipeClientRole()
{
    const char* claim = std::getenv("LOCAL_PIPE_CLAIM");
    SecurityTokenPtr token =
        claim && std::string(claim) == "root" ? SecurityTokenPtr(AccountTokenOf(0)) : GetCurrentToken();
    try {
        Common::Error result;
        std::unique_ptr<Network::StreamSocket> socket;
        ConnectLocalPipe(result, kAgentPipe, std::move(token), socket);
        return result.IsSuccess() ? 0 : 2;
    } catch (const Common::Error& e) {
        return e.Code() == 0x3041Fu ? 3 : 4;
    }
}

static auto* roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"local-pipe-client", &LocalPipeClientRole}}));

TEST_F(LocalPipe, ClientsOfATestUsersProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a test user";
    TestSupport::TestAccount account("lc");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    OpenToEveryone();
    const std::vector<std::string> asUser = {"setpriv", "--reuid=" + account.user, "--regid=" + account.group,
                                             "--init-groups"};

    // The test user's process presents itself.
    NetworkTest::Child honest = NetworkTest::StartRole("local-pipe-client", {}, asUser);
    EXPECT_EQ(honest.Wait(30000), 0);
    Received r;
    ASSERT_TRUE(m_receiver.Next(r));
    ASSERT_EQ(r.code, 0u);
    ASSERT_TRUE(r.token);
    const Platform::TokenRef& h = static_cast<WindowsToken&>(*r.token).Handle();
    std::unique_ptr<WindowsToken> expected = AccountTokenOf(uid);
    EXPECT_EQ(h->uid, uid);
    EXPECT_EQ(h->groups, expected->Handle()->groups);
    EXPECT_EQ(r.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid)));
    AccountName name;
    r.token->GetAccount(name);
    EXPECT_EQ(name.name, Common::Utf8ToWide(account.user));

    // Its claim to be root is refused by the kernel; the receiver reports the opening's
    // failure and serves the next client.
    NetworkTest::Child liar = NetworkTest::StartRole("local-pipe-client", {{"LOCAL_PIPE_CLAIM", "root"}}, asUser);
    EXPECT_EQ(liar.Wait(30000), 3) << "the client's send fails";
    ASSERT_TRUE(m_receiver.Next(r));
    EXPECT_EQ(r.code, 0xAF0002u);
    EXPECT_FALSE(r.token);

    ASSERT_TRUE(Connect(GetCurrentToken()).IsSuccess());
    ASSERT_TRUE(m_receiver.Next(r));
    EXPECT_EQ(r.code, 0u);
    EXPECT_TRUE(r.token);
}

TEST_F(LocalPipe, SocatsBytesAreAccepted)
{
    TestShell::TempPath golden("opening.bin");
    golden.Write(std::string(kVersion2Opening.begin(), kVersion2Opening.end()) + "ping");
    NetworkTest::Child socat({"socat", "-u", "OPEN:" + golden.Path(), "UNIX-CONNECT:" + Platform::PipePath(kAgentPipe)});
    EXPECT_EQ(socat.Wait(20000), 0);
    Received r;
    ASSERT_TRUE(m_receiver.Next(r));
    ASSERT_EQ(r.code, 0u);
    ASSERT_TRUE(r.token);
    // The kernel vouches for socat's own identity, which is this test's.
    EXPECT_EQ(static_cast<WindowsToken&>(*r.token).Handle()->uid, static_cast<uint32_t>(::getuid()));
    EXPECT_EQ(r.after, "ping");
}

TEST(LocalPipeAgainstSocat, TheClientSendsExactlyTheOpening)
{
    NetworkTest::StateDir state;
    TestShell::TempPath out("recorded.bin");
    NetworkTest::Child socat({"socat", "-u", "UNIX-LISTEN:" + Platform::PipePath(kAgentPipe),
                              "OPEN:" + out.Path() + ",creat,trunc"});
    Common::Error result(1, 1);
    std::unique_ptr<Network::StreamSocket> socket;
    ASSERT_TRUE(NetworkTest::WaitFor([&] {
        ConnectLocalPipe(result, kAgentPipe, GetCurrentToken(), socket);
        return result.IsSuccess();
    }));
    socket.reset();
    EXPECT_EQ(socat.Wait(20000), 0);
    EXPECT_EQ(CommonTesting::ReadBytes(out.Path()), kVersion2Opening);
}

TEST_F(LocalPipe, TheTokenIsFreedOnEveryPath)
{
    const Platform::TokenRef self = Platform::AccountToken(static_cast<uint32_t>(::geteuid()));
    Network::PipeHandler* none = &m_receiver;
    std::unique_ptr<Network::PipeListener> plain = Network::CreatePipeListener("plain_pipe", *none);
    plain->Start();
    struct Case {
        const char* what;
        const char* pipe;
        Platform::TokenRef handle;
        uint32_t returned, thrown, cause;
    } cases[] = {
        {"no such pipe", "local_add_qrv_pipe_missing", self, 0xAF0007, 0, 0},
        {"no version for the name", "plain_pipe", self, 0xAF0007, 0, 0xAF0002},
        {"a token that cannot be sent", kAgentPipe, nullptr, 0, 0xAF0002, 0},
        {"opened", kAgentPipe, self, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Common::Error result;
        std::unique_ptr<Network::StreamSocket> socket;
        uint32_t thrown = CodeOf([&] {
            ConnectLocalPipe(result, c.pipe, SecurityTokenPtr(new CountedToken(c.handle)), socket);
        });
        EXPECT_EQ(CountedToken::Alive().load(), 0) << c.what;
        EXPECT_EQ(thrown, c.thrown) << c.what;
        EXPECT_EQ(result.Code(), c.returned) << c.what;
        EXPECT_EQ(result.Reason().Code(), c.cause) << c.what;
        EXPECT_EQ(static_cast<bool>(socket), c.returned == 0 && c.thrown == 0) << c.what;
    }
}

// A service that reads each opening, answers with given bytes, and then waits for the
// client's end (or closes at once).
class AnsweringService : public Network::PipeHandler {
public:
    void Answer(const Bytes& bytes, bool closeAtOnce)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = bytes;
        m_closeAtOnce = closeAtOnce;
        m_clientEnded = false;
    }
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        Bytes answer;
        bool closeAtOnce = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            answer = m_answer;
            closeAtOnce = m_closeAtOnce;
        }
        try {
            Bytes message;
            pipe->ReadMessage(message, 16);
            std::unique_ptr<WindowsToken> token = CreateEmptyWindowsToken();
            ReceiveToken(*pipe, *token);
        } catch (const Common::Error&) {
            return;
        }
        pipe->Write(answer.data(), answer.size());
        if (closeAtOnce)
            return;
        uint8_t dropped[64];
        while (pipe->ReadPartial(dropped, sizeof dropped) > 0) {
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_clientEnded = true;
        m_changed.notify_all();
    }
    void OnError(const Common::Error&) override {}
    bool WaitClientEnd()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_clientEnded; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_answer;
    bool m_closeAtOnce = false;
    bool m_clientEnded = false;
};

TEST(LocalPipeAnswer, AHelloPassesAndARefusalIsLoggedWithItsReasonAndEndsTheStream)
{
    NetworkTest::StateDir state;
    AnsweringService service;
    std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener(kAgentPipe, service);
    listener->Start();

    Bytes refusal;
    Common::Error(0x00AF014200000001ull, 0xAF0012, "AB").Serialize(refusal);
    ASSERT_EQ(refusal.size(), 23u);
    const Bytes hello = {0x00, 0, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x04, 0};
    Bytes refused = {0xFF, 0x17, 0, 0, 0};
    refused.insert(refused.end(), refusal.begin(), refusal.end());
    struct Case {
        const char* what;
        Bytes answer;
        bool closeAtOnce;
        uint32_t reason;  // of the logged 0xAF0007; 0: nothing logged, the bytes pass
    } cases[] = {
        {"a session hello", hello, false, 0},
        {"a refusal", refused, false, 0xAF0012},
        {"a refusal cut short", {0xFF, 0x17, 0}, true, 0xAF0002},
        {"a refusal longer than a client takes", {0xFF, 0x01, 0x00, 0x01, 0x00}, false, 0xAF0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.Answer(c.answer, c.closeAtOnce);
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        Common::Error result;
        std::unique_ptr<Network::StreamSocket> socket;
        ASSERT_TRUE(NetworkTest::WaitFor([&] {
            ConnectLocalPipe(result, kAgentPipe, GetCurrentToken(), socket);
            return result.IsSuccess();
        }));
        Bytes read(c.answer.size());
        const size_t got = socket->ReadAll(read.data(), 5, read.data() + 5, read.size() - 5, false);
        std::vector<CommonTesting::RecordingSink::Entry> logged;
        for (const CommonTesting::RecordingSink::Entry& e : log->Errors())
            if (e.error.Code() == 0xAF0007u)
                logged.push_back(e);
        if (c.reason == 0) {
            EXPECT_EQ(got, c.answer.size());
            EXPECT_EQ(read, c.answer);
            EXPECT_TRUE(logged.empty());
            socket.reset();
        } else {
            EXPECT_EQ(got, 0u);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].level, Common::Trace::kError);
            EXPECT_EQ(logged[0].error.Reason().Code(), c.reason);
            uint8_t more = 0;
            EXPECT_EQ(socket->ReadAll(&more, 1, nullptr, 0, true), 0u) << "the stream stays ended";
        }
        if (!c.closeAtOnce) {
            EXPECT_TRUE(service.WaitClientEnd()) << "the client closes its end";
        }
    }
}

}  // namespace
