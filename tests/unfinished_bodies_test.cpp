// Unfinished packet bodies through the real host with the call module: channels of one
// connection that each announce a large body, send most of it and then say nothing. The
// host's memory stays bounded by the connection's budget, the channels past the budget are
// closed with the error of a body above the limit, the others once their body has stalled
// for "BodyStallTimeout" (2 s here), and another caller is served all the while. Over the
// local pipe with the default budgets, and over TCP through the acceptor with a smaller one.
// Bodies that trickle a byte a second after their first part are closed as stalled too,
// and one user's trickling bodies hold no more than that user's share of the process
// budget, so that another user's large call goes through meanwhile.
#include "common/registry.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/agent_server_testing.h"
#include "connectivity/testing/connect_peer.h"
#include "network/session.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/process_memory.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::CallClient;
using std::chrono::milliseconds;
using std::chrono::seconds;
typedef std::vector<uint8_t> Bytes;

const uint32_t kStallSeconds = 2;
const char kOversize[] = "Packet body too large!";
const char kStalled[] = "A packet body stopped arriving; its channel is closed.";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A packet laid out by hand: the header (version 2, signature 0x5F3B, type, field) and the
// body length, then `body`.
Bytes Packet(uint8_t type, uint64_t field, uint64_t length, const Bytes& body = {})
{
    Bytes out = {2, 0, 0, 0, 0x3B, 0x5F, type};
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(field >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One channel that introduces itself as a client, announces a body of `announced` bytes
// and sends `sent` of them, then keeps quiet, or with `trickle` sends one byte more a second;
// the agent's bytes are read (and dropped) until the channel ends.
class StallingChannel {
public:
    StallingChannel(std::unique_ptr<Network::StreamSocket> channel, uint64_t announced, size_t sent,
                    bool trickle = false)
        : m_channel(std::move(channel))
    {
        m_reader = std::thread([this] {
            uint8_t b[4096];
            while (m_channel->ReadAll(b, sizeof b, nullptr, 0, true) > 0) {
            }
            m_readEnded.store(Clock::now().time_since_epoch().count());
        });
        m_writer = std::thread([this, announced, sent, trickle] {
            static const Bytes piece(1u << 20, 0x5A);
            // The client information of a client (docs/formats.md), then the request.
            const Bytes info = Packet(5, 1, 8, {8, 0, 0, 0, 3, 0, 1, 2}), request = Packet(1, 2, announced);
            bool ok = m_channel->Write(info.data(), info.size()) && m_channel->Write(request.data(), request.size());
            for (size_t at = 0; ok && at < sent; at += piece.size())
                ok = m_channel->Write(piece.data(), std::min(piece.size(), sent - at));
            m_lastWrite = Clock::now();
            m_sentAll.store(ok);
            m_written.store(true);
            while (ok && trickle && !Ended()) {
                {
                    std::unique_lock<std::mutex> l(m_lock);
                    if (m_stop.wait_for(l, seconds(1), [this] { return m_stopping; }))
                        break;
                }
                ok = m_channel->Write(piece.data(), 1);
            }
        });
    }
    ~StallingChannel()
    {
        // A channel the agent never ended is ended here, so that nothing waits.
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_channel->Interrupt();
        m_writer.join();
        m_reader.join();
    }
    bool Written() const { return m_written.load(); }
    bool SentAll() const { return m_sentAll.load(); }
    bool Ended() const { return m_readEnded.load() != 0; }
    Clock::time_point EndedAt() const { return Clock::time_point{Clock::duration(m_readEnded.load())}; }
    // From the last write of the body's first part to the end the agent gave.
    milliseconds QuietBeforeTheEnd() const
    {
        return std::chrono::duration_cast<milliseconds>(EndedAt() - m_lastWrite);
    }

private:
    std::unique_ptr<Network::StreamSocket> m_channel;
    std::thread m_reader, m_writer;
    Clock::time_point m_lastWrite;
    std::atomic<bool> m_written{false}, m_sentAll{false};
    std::atomic<Clock::rep> m_readEnded{0};
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
};

class UnfinishedBodies : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.Prepare()); }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors().substr(0, 4000);
        }
    }
    void Set(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    void StartHost(std::map<std::string, std::string> environment = {}, uint32_t stallSeconds = kStallSeconds)
    {
        Set(u"BodyStallTimeout", stallSeconds);
        // Under AddressSanitizer freed blocks wait in its quarantine (256 MiB by default)
        // before they leave the resident memory: that is the sanitizer's memory, not the
        // agent's.
        const char* ours = std::getenv("ASAN_OPTIONS");
        std::string& asan = environment["ASAN_OPTIONS"];
        if (asan.empty() && ours)
            asan = ours;
        asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=16";
        ASSERT_TRUE(m_host.Start(environment)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
    }

    // The channels, stalling, while a caller on another connection calls twice a second and
    // the host's resident memory is sampled: every channel ends within the time, and the
    // counts and the highest memory are told.
    struct Outcome {
        size_t refused = 0, stalled = 0;
        uint64_t mostResident = 0;
        bool othersServed = true;
    };
    // The host's log once it holds at least `refused` refusals and `stalled` stalls (at most
    // 10 s): the host logs a closing before it closes, but its standard error reaches the test
    // through a thread of the harness, a moment after the closing may have been seen.
    std::string LogOnceItHolds(size_t refused, size_t stalled)
    {
        std::string log;
        EndToEnd::WaitFor(
            [&] {
                log = m_host.host.Errors();
                return Count(log, kOversize) >= refused && Count(log, kStalled) >= stalled;
            },
            seconds(10));
        return log;
    }
    // Some channels were refused for the budget and the others closed as stalled, each logged
    // once with the peer, while other callers were served; the host's log.
    std::string ExpectEachClosedOnceAndLogged(const Outcome& out, size_t channels, const std::string& peer)
    {
        EXPECT_GE(out.refused, 1u);
        EXPECT_GE(out.stalled, 1u);
        EXPECT_EQ(out.refused + out.stalled, channels);
        EXPECT_TRUE(out.othersServed);
        const std::string log = LogOnceItHolds(out.refused, out.stalled);
        EXPECT_EQ(Count(log, kOversize), out.refused) << log.substr(0, 4000);
        EXPECT_EQ(Count(log, kStalled), out.stalled);
        EXPECT_GE(Count(log, "The channel from " + peer), channels) << "each closing names the peer";
        return log;
    }
    Outcome Watch(std::vector<std::unique_ptr<StallingChannel>>& channels)
    {
        Outcome out;
        Common::Error why;
        std::unique_ptr<CallClient> other = CallClient::OverLocalPipe(why);
        EXPECT_TRUE(other) << Describe(why);
        const Clock::time_point end = Clock::now() + seconds(120);
        auto allDone = [&] {
            return std::all_of(channels.begin(), channels.end(),
                               [](const std::unique_ptr<StallingChannel>& c) { return c->Written() && c->Ended(); });
        };
        int calls = 0;
        while (!allDone() && Clock::now() < end) {
            out.mostResident = std::max(out.mostResident, ResidentBytes(m_host.host.Pid()));
            if (other && calls++ % 5 == 0) {
                std::vector<uint8_t> data = {1, 2, 3, static_cast<uint8_t>(calls)};
                std::u16string ranAs;
                const Clock::time_point start = Clock::now();
                why = EndToEnd::CallEcho(*other, data, ranAs, seconds(5));
                EXPECT_TRUE(why.IsSuccess()) << "call " << calls << ": " << Describe(why);
                out.othersServed = out.othersServed && why.IsSuccess() && Clock::now() - start < seconds(5);
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        EXPECT_TRUE(allDone()) << "channels the agent did not end within two minutes";
        for (const auto& c : channels) {
            if (!c->SentAll()) {
                ++out.refused;
                continue;
            }
            ++out.stalled;
            // Closed after the deadline and within a quarter of it more (and the host's pace).
            EXPECT_GE(c->QuietBeforeTheEnd(), seconds(kStallSeconds));
            EXPECT_LT(c->QuietBeforeTheEnd(), seconds(kStallSeconds * 4));
        }
        return out;
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_F(UnfinishedBodies, SixteenStallingChannelsOfALocalConnectionStayWithinItsBudget)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    Common::Error why;
    std::unique_ptr<CallClient> warm = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(warm) << Describe(why);
    const uint64_t before = ResidentBytes(m_host.host.Pid());

    AgentServerTesting::ClientSession local = AgentServerTesting::OpenLocal(Connectivity::GetCurrentToken());
    ASSERT_TRUE(local.channel);
    std::vector<std::unique_ptr<StallingChannel>> channels;
    channels.emplace_back(new StallingChannel(std::move(local.channel), 64ull << 20, 48u << 20));
    for (int i = 1; i < 16; ++i) {
        std::unique_ptr<Network::StreamSocket> channel = local.session->OpenChannel(nullptr, 0, 1);
        ASSERT_TRUE(channel);
        channels.emplace_back(new StallingChannel(std::move(channel), 64ull << 20, 48u << 20));
    }
    const Outcome out = Watch(channels);

    // 128 MiB per connection hold one such body at most, and the rest of the channels'
    // bodies had to stop on their way (under ThreadSanitizer the host reaches some 790 MiB,
    // its shadow included).
    EXPECT_LT(out.mostResident, (700ull << 20) * EndToEnd::kSanitizerResidentFactor)
        << "from " << (before >> 20) << " MiB";
    RecordProperty("mostResidentMiB", static_cast<int>(out.mostResident >> 20));
    RecordProperty("residentBeforeMiB", static_cast<int>(before >> 20));
    ExpectEachClosedOnceAndLogged(out, channels.size(), "localhost");
    EXPECT_TRUE(local.session->IsOpen()) << "the connection itself goes on";
    channels.clear();
    std::vector<uint8_t> data = {9};
    std::u16string ranAs;
    why = EndToEnd::CallEcho(*warm, data, ranAs);
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
}

// Seventeen bodies of 64 MiB from one user, each on a local connection of its own, each sent
// up to 17 MiB (a buffer of 32 MiB) and then fed one byte a second, far below the least rate
// of 64 KiB a window: those beyond the user's share of the process budget (a quarter, 128
// MiB) are refused as over that budget, the others are closed as stalled within two windows
// of their first part. Meanwhile another user's Echo of 40 MiB goes through, which the
// trickling bodies would keep out if they could hold the whole process budget.
TEST_F(UnfinishedBodies, TricklingBodiesAreClosedAndHoldNoMoreThanTheirUsersShare)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the other caller is a test user";
    const uint32_t kWindowSeconds = 6;
    const size_t kBodies = 17;
    const uint64_t kBodyBuffer = 32ull << 20;  // of a body of 64 MiB with 17 MiB in
    const uint64_t kShare = 128ull << 20;      // a quarter of the default process budget
    TestSupport::TestAccount account("trickle");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    ASSERT_NO_FATAL_FAILURE(StartHost({}, kWindowSeconds));

    // The other user's connection and data are ready before the bodies start.
    Common::Error why;
    std::unique_ptr<CallClient> other = CallClient::OverLocalPipe(
        why, Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
    ASSERT_TRUE(other) << Describe(why);
    Bytes data(40u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
    const Bytes sent = data;

    // One body after the other, so that the first ones find room.
    std::vector<AgentServerTesting::ClientSession> sessions;
    std::vector<std::unique_ptr<StallingChannel>> bodies;
    for (size_t i = 0; i < kBodies; ++i) {
        sessions.push_back(AgentServerTesting::OpenLocal(Connectivity::GetCurrentToken()));
        ASSERT_TRUE(sessions.back().channel);
        bodies.emplace_back(new StallingChannel(std::move(sessions.back().channel), 64ull << 20, 17u << 20, true));
        ASSERT_TRUE(EndToEnd::WaitFor([&] { return bodies.back()->Written(); }, seconds(60)));
    }
    auto trickling = [&] {
        return std::count_if(bodies.begin(), bodies.end(), [](const std::unique_ptr<StallingChannel>& b) {
            return b->SentAll() && !b->Ended();
        });
    };
    const long tricklingAtTheCall = trickling();
    std::u16string ranAs;
    why = EndToEnd::CallEcho(*other, data, ranAs, seconds(120));
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
    EXPECT_TRUE(data == sent) << "the echo came back as it was sent";
    EXPECT_EQ(Common::WideToUtf8(ranAs), account.user);
    const long tricklingAfterTheCall = trickling();

    EXPECT_TRUE(EndToEnd::WaitFor(
        [&] {
            return std::all_of(bodies.begin(), bodies.end(),
                               [](const std::unique_ptr<StallingChannel>& b) { return b->Ended(); });
        },
        seconds(4 * kWindowSeconds + 60)))
        << "bodies the agent did not end";
    size_t refused = 0, stalled = 0;
    for (const auto& b : bodies) {
        if (!b->SentAll()) {
            ++refused;
            continue;
        }
        ++stalled;
        if (!b->Ended())
            continue;  // told above
        EXPECT_GE(b->QuietBeforeTheEnd(), seconds(kWindowSeconds));
        EXPECT_LT(b->QuietBeforeTheEnd(), seconds(2 * kWindowSeconds));
    }
    EXPECT_GE(stalled, 1u);
    EXPECT_LE(stalled * kBodyBuffer, kShare) << "more bodies held than the user's share takes";
    EXPECT_EQ(refused + stalled, kBodies);
    EXPECT_EQ(tricklingAtTheCall, static_cast<long>(stalled)) << "the other user's call came while they trickled";
    RecordProperty("tricklingAfterTheCall", static_cast<int>(tricklingAfterTheCall));

    const std::string log = LogOnceItHolds(refused, stalled);
    EXPECT_EQ(Count(log, kOversize), refused) << log.substr(0, 4000);
    EXPECT_EQ(Count(log, "user budget of 134217728 bytes"), refused);
    EXPECT_EQ(Count(log, "its account's share of 25 % of the process budget"), refused);
    EXPECT_EQ(Count(log, kStalled), stalled);
    EXPECT_EQ(Count(log, "fewer than the 65536 it must bring in that time"), stalled);
}

// Over TCP the connection is the caller's session through the acceptor; here its budget is
// 16 MiB, which one body of 8 MiB fits and two do not.
TEST_F(UnfinishedBodies, StallingChannelsOfATcpConnectionStayWithinItsBudget)
{
    ASSERT_NO_FATAL_FAILURE(Set(u"UnfinishedBodyConnectionBudget", 16u << 20));
    const std::string user = EndToEnd::UserName(static_cast<uint32_t>(::geteuid()));
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(m_host.State(), user + ":secret:agent\n");
    ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
    ASSERT_NO_FATAL_FAILURE(StartHost(env));
    ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();

    // A password logon of the caller under the default options; the channels after the first
    // share its session.
    Connectivity::ComputerDataPtr computer =
        ConnectTesting::AgentComputer(Network::ParseNumericAddress("127.0.0.1", m_host.Port()), 0x24 | 0x08);
    computer->userName = Common::Utf8ToWide(user);
    computer->password = u"secret";
    std::vector<std::unique_ptr<StallingChannel>> channels;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Network::StreamSocket> stream;
        uint16_t version = 0;
        const Common::Error e = computer->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{35, 1, 2}},
                                                  Network::GetDefaultClientAuthHandler(), &stream, &version, nullptr);
        ASSERT_TRUE(stream) << Describe(e);
        channels.emplace_back(new StallingChannel(std::move(stream), 8u << 20, 6u << 20));
    }
    const Outcome out = Watch(channels);

    const std::string log = ExpectEachClosedOnceAndLogged(out, channels.size(), "127.0.0.1");
    EXPECT_GE(Count(log, "connection budget of 16777216 bytes"), out.refused);
}

}  // namespace
