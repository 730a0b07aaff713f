// Methods that run on the session reader that read their requests, through the real host
// with the call module on the local pipe: a method that waits after it started there (on an
// event, which tells the reader at once, or asleep, which the reader watch finds) passes the
// reading of its session to another thread, so that the session's other channels, and its
// own channel's next requests, are answered meanwhile; a caller that stops waiting for such a
// call goes on calling; and such a call runs as its caller, with its caller's operational
// context, before and after the hand-over. Cancels and job time-outs of such calls are in
// local_access_point_test.cpp (SlowCalls).
#include "binding/request.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "network/session.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/echo_component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::CallClient;
using std::chrono::milliseconds;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

// Pause of the test component, with the property "tag" when one is given.
Common::Error CallPause(CallClient& client, uint32_t limit, bool notice, std::u16string& user, std::u16string& tag,
                        milliseconds wait = std::chrono::seconds(30), const std::u16string& sentTag = u"")
{
    std::unique_ptr<Binding::Request> request =
        Binding::Detail::MakeRequest<const uint32_t&, const bool&, std::u16string&, std::u16string&>(
            EndToEnd::MethodOf(EndToEnd::kPauseMethod, "Pause"), {limit, "limit", 0}, {notice, "notice", 0},
            {user, "user", 2}, {tag, "tag", 2});
    if (!sentTag.empty())
        request->SetProperty("tag", sentTag);
    return client.Call(*request, wait);
}

// One local session of the test's own with as many channels as asked, each a call client.
struct SharedSession {
    bool Open(size_t channels, Connectivity::SecurityTokenPtr token, Common::Error& why)
    {
        std::unique_ptr<Network::StreamSocket> stream;
        Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", std::move(token), stream);
        if (why.IsFailure())
            return false;
        session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
        for (size_t i = 0; i < channels; ++i) {
            std::unique_ptr<CallClient> client = CallClient::OverChannel(why, session->OpenChannel(nullptr, 0, 1));
            if (!client)
                return false;
            clients.push_back(std::move(client));
        }
        return true;
    }
    ~SharedSession()
    {
        clients.clear();
        if (session)
            session->Close();
    }
    boost::shared_ptr<Network::Session> session;
    std::vector<std::unique_ptr<CallClient>> clients;
};

// Echo calls on a client again and again until told to stop: how many, the longest, the
// first failure.
class Echoes {
public:
    explicit Echoes(CallClient& client)
    {
        m_thread = std::thread([this, &client] {
            while (!m_stop.load()) {
                std::vector<uint8_t> data(100, 0x3C);
                std::u16string user;
                const auto begin = Clock::now();
                Common::Error e = EndToEnd::CallEcho(client, data, user, std::chrono::seconds(10));
                const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
                if (e.IsFailure()) {
                    m_failure = Describe(e);
                    return;
                }
                m_longest = std::max<long long>(m_longest.load(), took.count());
                ++m_calls;
            }
        });
    }
    ~Echoes() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Calls() const { return m_calls.load(); }
    long long Longest() const { return m_longest.load(); }
    std::string Failure() { return m_failure; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_calls{0};
    std::atomic<long long> m_longest{0};
    std::string m_failure;
};

class CallsWhereRead : public EndToEnd::ServedHostTest {};

struct WaitCase {
    const char* what;
    bool notice;
};

TEST_F(CallsWhereRead, AMethodThatWaitsAfterItStartedLetsTheSessionsOtherChannelsBeAnswered)
{
    const uint32_t kPauseMs = 1500;
    for (const WaitCase& c : {WaitCase{"on an event", true}, WaitCase{"asleep", false}}) {
        SharedSession shared;
        Common::Error why;
        ASSERT_TRUE(shared.Open(2, Connectivity::GetCurrentToken(), why)) << Describe(why);
        // The other channel calls before the pause as well, so that both are under way.
        std::vector<uint8_t> data(100, 1);
        std::u16string user, tag;
        ASSERT_TRUE(EndToEnd::CallEcho(*shared.clients[1], data, user).IsSuccess()) << c.what;

        Common::Error paused;
        std::thread pause([&] { paused = CallPause(*shared.clients[0], kPauseMs, c.notice, user, tag); });
        // Give the pause a moment to begin before the echoes start.
        std::this_thread::sleep_for(milliseconds(100));
        Echoes echoes(*shared.clients[1]);
        pause.join();
        echoes.Stop();
        EXPECT_TRUE(paused.IsSuccess()) << c.what << ": " << Describe(paused);
        EXPECT_EQ(Common::WideToUtf8(user), EndToEnd::UserName(::geteuid())) << c.what;
        EXPECT_EQ(echoes.Failure(), "") << c.what;
        // Answered all through the pause, not after it.
        EXPECT_GE(echoes.Calls(), 3) << c.what;
        EXPECT_LT(echoes.Longest(), 1000) << c.what;
    }
}

TEST_F(CallsWhereRead, ACallerThatStopsWaitingForSuchACallGoesOnCallingOnItsChannel)
{
    for (const WaitCase& c : {WaitCase{"on an event", true}, WaitCase{"asleep", false}}) {
        SharedSession shared;
        Common::Error why;
        ASSERT_TRUE(shared.Open(1, Connectivity::GetCurrentToken(), why)) << Describe(why);
        std::u16string user, tag;
        const auto begin = Clock::now();
        Common::Error e = CallPause(*shared.clients[0], 3000, c.notice, user, tag, milliseconds(300));
        EXPECT_EQ(e.Code(), EndToEnd::kCallTimedOut) << c.what << ": " << Describe(e);
        // The same channel's next request comes while the pause still runs.
        std::vector<uint8_t> data(100, 2), sent = data;
        std::u16string echoed;
        e = EndToEnd::CallEcho(*shared.clients[0], data, echoed, std::chrono::seconds(10));
        EXPECT_TRUE(e.IsSuccess()) << c.what << ": " << Describe(e);
        EXPECT_EQ(data, sent) << c.what;
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(2500)) << c.what << ": the echo waited for the pause";
    }
}

TEST_F(CallsWhereRead, SuchACallRunsAsItsCallerWithItsContextBeforeAndAfterItWaits)
{
    struct Row {
        const char* what;
        bool asTestUser;
        bool notice;
    } rows[] = {
        {"the caller's own identity, on an event", false, true},
        {"the caller's own identity, asleep", false, false},
        {"a test user (as root), on an event", true, true},
        {"a test user (as root), asleep", true, false},
    };
    std::unique_ptr<TestSupport::TestAccount> account;
    uint32_t n = 0;
    for (const Row& r : rows) {
        uint32_t uid = ::geteuid();
        if (r.asTestUser) {
            if (uid != 0) {
                std::cout << "not root: no test user row\n";
                continue;
            }
            if (!account) {
                account.reset(new TestSupport::TestAccount("where"));
                ASSERT_TRUE(account->made);
            }
            ASSERT_TRUE(Platform::LookupUserId(account->user, uid));
        }
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, TokenOf(uid));
        ASSERT_TRUE(client) << r.what << ": " << Describe(why);
        // A short call first: it runs where it was read and ends there.
        std::vector<uint8_t> data(100, 3);
        std::u16string user, tag;
        ASSERT_TRUE(EndToEnd::CallEcho(*client, data, user).IsSuccess()) << r.what;
        EXPECT_EQ(Common::WideToUtf8(user), EndToEnd::UserName(uid)) << r.what;
        // One that waits: its end comes after the reading passed on.
        const std::u16string sentTag = u"tag-" + Common::Utf8ToWide(std::to_string(++n));
        Common::Error e = CallPause(*client, 300, r.notice, user, tag, std::chrono::seconds(30), sentTag);
        ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Describe(e);
        EXPECT_EQ(Common::WideToUtf8(user), EndToEnd::UserName(uid)) << r.what;
        EXPECT_EQ(tag, sentTag) << r.what;
    }
}

}  // namespace
