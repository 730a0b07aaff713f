// The sessions of one local user through the real host with the agent's module, bounded by
// "MaxLocalSessionsPerUser" (20 here): sessions past the bound are refused at once with the
// reason on the pipe, the host's threads grow by what the bound allows and no more, and a
// quiet session that holds an event queue is kept.
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/local_pipe.h"
#include "connectivity/testing/agent_server_testing.h"
#include "events/event_manager.h"
#include "network/pipe.h"
#include "network/session.h"
#include "platform/local_socket.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/process_threads.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::CallClient;

const uint32_t kBound = 20;
const uint32_t kSessionLimit = 0xAF0012;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// A session with one channel that then says nothing, like an idle client of the local pipe.
using Sessions = std::vector<std::unique_ptr<AgentServerTesting::ClientSession>>;
std::unique_ptr<AgentServerTesting::ClientSession> SilentSession()
{
    return std::make_unique<AgentServerTesting::ClientSession>(
        AgentServerTesting::OpenLocal(Connectivity::GetCurrentToken()));
}

class LocalSessionBounds : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::AgentModule(); }
    void Install() override
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                          u"MaxLocalSessionsPerUser", Common::RegVariant(kBound))
                        .IsSuccess());
        EndToEnd::ServedHostTest::Install();
    }
};

TEST_F(LocalSessionBounds, SessionsPastTheUsersBoundAreRefusedAndTheHostsThreadsStayWithinTheBound)
{
    // A console that holds an event queue, the first of the user's sessions.
    Common::Error why;
    std::unique_ptr<CallClient> console = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(console) << Describe(why);
    uint32_t queue = 0;
    std::unique_ptr<Binding::Request> create = EventManagement::MakeCreateQueueRequest(11, queue);
    ASSERT_TRUE(create);
    why = console->Call(*create);
    ASSERT_TRUE(why.IsSuccess()) << Describe(why);
    const auto quietSince = std::chrono::steady_clock::now();
    const pid_t host = m_host.host.Pid();
    auto settledThreads = [&] {
        return EndToEnd::SettledThreadCount(host, std::chrono::milliseconds(500), std::chrono::seconds(20));
    };
    const int baseline = settledThreads();

    // The rest of the bound, silent.
    Sessions silent;
    for (uint32_t i = 1; i < kBound; ++i) {
        silent.push_back(SilentSession());
        ASSERT_TRUE(silent.back()->channel) << i;
    }
    const int atTheBound = settledThreads();
    // Each session is read, dispatched and has its connection read: a few threads each.
    EXPECT_LE(atTheBound, baseline + 4 * static_cast<int>(kBound - 1)) << "baseline " << baseline;

    // Thirty more: each learns why it is refused, and its session ends.
    {
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        Sessions refused;
        for (int i = 0; i < 30; ++i)
            refused.push_back(SilentSession());
        size_t ended = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (const auto& s : refused) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            ended += s->session && s->session->WaitClosed(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
        }
        EXPECT_EQ(ended, refused.size());
        size_t told = 0;
        for (const CommonTesting::RecordingSink::Entry& e : log->Errors()) {
            const Common::Error reason = e.error.Reason();
            int64_t limit = 0, uid = -1;
            if (e.error.Code() == 0xAF0007u && reason.Code() == kSessionLimit &&
                reason.GetIntParameter("limit", limit) && reason.GetIntParameter("uid", uid) && limit == kBound &&
                uid == ::geteuid())
                ++told;
        }
        EXPECT_EQ(told, refused.size());
    }
    const int afterRefusals = settledThreads();
    EXPECT_LE(afterRefusals, atTheBound + 4) << "the refused sessions hold nothing";

    // The bytes a refused client reads where a session hello would be.
    Platform::Descriptor fd;
    ASSERT_EQ(Platform::ConnectPipe("local_add_qrv_pipe", fd), 0u);
    Network::PipeImpl raw(std::move(fd));
    Connectivity::WriteLocalPipeOpening(raw, 2, *Connectivity::GetCurrentToken());
    uint8_t mark = 0;
    ASSERT_EQ(raw.ReadWithTimeout(&mark, 1, 10000), 1u);
    EXPECT_EQ(mark, Connectivity::kSessionRefusalMark);
    std::vector<uint8_t> message;
    raw.ReadMessage(message);
    Common::Error sent;
    ASSERT_TRUE(Common::Error::Deserialize(sent, message.data(), message.size()));
    EXPECT_EQ(sent.Code(), kSessionLimit) << Describe(sent);
    raw.Close();

    // The console's session was quiet all the while, beyond the sessions' linger and the
    // reaper's passes: it still serves its caller.
    std::this_thread::sleep_until(quietSince + std::chrono::seconds(9));
    EXPECT_TRUE(console->Call(*create).IsSuccess()) << "a second queue on the same session";
    std::u16string name, uid;
    why = EndToEnd::CallConnectedUser(*console, name, uid);
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
    for (const auto& s : silent)
        EXPECT_TRUE(s->session->IsOpen());
}

}  // namespace

namespace {

// With a bound of two sessions a user, a client that closes its second session and connects
// again at once is admitted each time: a session gives its place back as its peer goes, not
// at a later pass of the reaper.
class TwoLocalSessions : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::AgentModule(); }
    void Install() override
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                          u"MaxLocalSessionsPerUser", Common::RegVariant(uint32_t(2)))
                        .IsSuccess());
        EndToEnd::ServedHostTest::Install();
    }
};

TEST_F(TwoLocalSessions, ReconnectingAtOnceAfterClosingIsAdmitted)
{
    std::unique_ptr<CallClient> first = Client();
    ASSERT_TRUE(first);
    std::u16string name, uid;
    Common::Error why = EndToEnd::CallConnectedUser(*first, name, uid);
    ASSERT_TRUE(why.IsSuccess()) << Describe(why);
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<CallClient> second = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(second) << round << ": " << Describe(why);
        why = EndToEnd::CallConnectedUser(*second, name, uid);
        ASSERT_TRUE(why.IsSuccess()) << "round " << round << ": " << Describe(why) << m_host.host.Errors().substr(0, 4000);
        second.reset();
    }
    why = EndToEnd::CallConnectedUser(*first, name, uid);
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
}

}  // namespace
