// The call path under load: 64 clients, each on a connection of its own, make 2,000 Echo
// calls each through the real host, every call carrying its client and sequence number.
// Once such a burst has gone, the host is as big as after a shorter one; clients that open
// a new connection, or a new channel of one session, for every call leave nothing behind
// in the host. Each call is bounded (10 s) and the run too (300 s); these are hang guards,
// not speed figures (the speed is measured by tests/call_bench.cpp). A stop during the load
// ends the host cleanly. Access points of one process, each with its own local session to the
// host and a new channel for every call, are all answered however fast the host lets the
// finished channels go, and leave nothing behind.
#include "binding/access_point.h"
#include "binding/argument.h"
#include "binding/local_access_point.h"
#include "common/text.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "network/session.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/process_memory.h"
#include "tests/harness/process_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::CallClient;
using EndToEnd::CallHost;
using EndToEnd::ResidentKib;
using EndToEnd::SettledThreadCount;

const int kClients = 64;
const int kCallsPerClient = 2000;
const int kCallsBeforeFirstMeasure = 200;
// The burst that the host must come back from, and its warm-up, as long as the burst: what
// the host keeps after a burst of these clients depends on how far the load went (its
// heaps' layout at the peak; in the sanitizer build some MiB more after 1,000 calls a client
// than after 300, and no more after 3,000, with a loaded machine's share of the spread), so
// that only the same burst again, not a shorter one, shows what the calls leave behind.
const int kBurstCallsPerClient = 2000;
const int kWarmUpCallsPerClient = kBurstCallsPerClient;
const auto kRunLimit = std::chrono::seconds(300);

// What calls can leave behind in the host, in KiB: the resident part of its mappings that
// no file backs (its heaps and stacks, and in the sanitizer build the sanitizer's own heap,
// quarantine and shadow), from /proc. Not its whole resident set: the pages of its files
// come and go as the system needs memory, and the module's own image (some hundred MiB in
// the sanitizer build) does not change with the calls.
long AnonymousKib(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    long kib = -1;
    bool anonymous = false;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first))
            continue;
        if (first.back() == ':') {
            long value = 0;
            if (first == "Rss:" && anonymous && fields >> value)
                kib += value;
            continue;
        }
        // A mapping's first line: "start-end perms offset device inode [path]".
        std::string perms, offset, device, inode, path;
        fields >> perms >> offset >> device >> inode >> path;
        anonymous = path.empty() || path[0] == '[';
        kib = kib < 0 ? 0 : kib;
    }
    return kib;
}

// How much `later` grew from `first`, as a share of `first`; below 0 when it shrank. Only
// growth stands for what calls left behind: the host may well be smaller later, once its
// heaps have handed back what earlier calls kept, or when the pages of a loaded machine
// were reclaimed meanwhile.
double Growth(long first, long later) { return double(later - first) / double(first); }

// The host's anonymous resident set once the heap it kept for the calls has gone back (the
// host does so a second or two after the calls stop): the value once it has not fallen for
// a few seconds, at most 30 s later.
long SettledAnonymousKib(pid_t pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto quiet = std::chrono::seconds(3);
    long kib = AnonymousKib(pid);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end && std::chrono::steady_clock::now() - since < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = AnonymousKib(pid);
        if (now < kib) {
            kib = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return kib;
}

// The body of one call: its client and sequence number, then filler.
std::vector<uint8_t> Body(uint32_t client, uint32_t sequence)
{
    std::vector<uint8_t> b(100, 0xA5);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(client >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    }
    return b;
}

struct Tally {
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<int> pastFirstMeasure{0};
    std::atomic<long> firstKib{-1};
    std::mutex lock;
    std::string firstFailure;
    std::condition_variable ended;
    int finished = 0;
    long lastKib = -1;

    // Each client, done with its calls, waits here with its connection open until every
    // client is done; the last one measures. So the end is measured on the same open
    // connections as the first measure, not while sessions close and free their threads.
    void Finish(pid_t pid, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (++finished == kClients) {
            lastKib = ResidentKib(pid);
            ended.notify_all();
            return;
        }
        ended.wait_until(hold, deadline, [&] { return finished == kClients; });
    }

    void Fail(const std::string& why)
    {
        ++failed;
        std::lock_guard<std::mutex> hold(lock);
        if (firstFailure.empty())
            firstFailure = why;
    }
};

// kClients clients, each on a connection of its own, make `calls` calls each and wait with
// their connections open until every one is done; the clients have gone when it returns.
void Burst(pid_t pid, int calls, Tally& tally, std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Common::Error why;
            std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
            if (!client)
                tally.Fail("no connection: " + Common::WideToUtf8(Common::ErrorLongText(why)));
            for (int s = 0; client && s < calls && std::chrono::steady_clock::now() < deadline; ++s) {
                const std::vector<uint8_t> sent = Body(c, s);
                std::vector<uint8_t> data = sent;
                std::u16string user;
                Common::Error e = EndToEnd::CallEcho(*client, data, user, std::chrono::seconds(10));
                if (e.IsFailure()) {
                    tally.Fail("client " + std::to_string(c) + " call " + std::to_string(s) + ": " +
                               Common::WideToUtf8(Common::ErrorLongText(e)));
                    break;
                }
                ++tally.answered;
                if (data != sent)
                    ++tally.wrong;
                if (s + 1 == kCallsBeforeFirstMeasure && ++tally.pastFirstMeasure == kClients)
                    tally.firstKib = ResidentKib(pid);
            }
            tally.Finish(pid, deadline);
        });
    }
    for (std::thread& t : clients)
        t.join();
}

TEST(CallLoad, EveryCallIsAnsweredOnceWithItsOwnBytesAndNothingIsLeftBehind)
{
    CallHost host;
    ASSERT_TRUE(host.Prepare());
    // What the sanitizer itself keeps must not stand for growth of the host: a small
    // quarantine of freed blocks, and no stack traces of allocations (the checks stay on;
    // only their reports lose the allocation's stack).
    ASSERT_TRUE(host.Start({{"ASAN_OPTIONS", "quarantine_size_mb=8:malloc_context_size=0"}})) << host.host.Errors();
    const pid_t pid = host.host.Pid();
    {
        // One caller first: what the first connection starts for good is there before the
        // count of the idle host's threads.
        Common::Error why;
        std::unique_ptr<CallClient> warmUp = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(warmUp) << Common::WideToUtf8(Common::ErrorLongText(why));
        std::vector<uint8_t> data = Body(999, 0);
        std::u16string user;
        ASSERT_TRUE(EndToEnd::CallEcho(*warmUp, data, user).IsSuccess());
    }
    const int idleThreads = SettledThreadCount(pid, std::chrono::seconds(4));
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;

    Tally tally;
    Burst(pid, kCallsPerClient, tally, deadline);
    const long lastKib = tally.lastKib;

    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end in time";
    EXPECT_EQ(tally.failed.load(), 0) << tally.firstFailure;
    EXPECT_EQ(tally.answered.load(), kClients * kCallsPerClient);
    EXPECT_EQ(tally.wrong.load(), 0) << "replies carried another call's bytes";
    ASSERT_GT(tally.firstKib.load(), 0);
    ASSERT_GT(lastKib, 0);
    EXPECT_LT(Growth(tally.firstKib.load(), lastKib), 0.10)
        << tally.firstKib.load() << " KiB after the first calls, " << lastKib << " KiB at the end";

    // The clients have gone: no worker, session or connection thread stays (the sessions
    // linger a few seconds before they close).
    const int threads = SettledThreadCount(pid, std::chrono::seconds(4));
    EXPECT_LE(threads, idleThreads) << "threads of the host before the load: " << idleThreads;

    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

// What the sanitizer build keeps for itself must not stand for what the host keeps: no
// quarantine of freed blocks (a block is used again at once, as the system's heap does;
// the other tests keep it, and what is used after its free is caught there), and no stack
// traces of allocations (the checks stay on; only their reports lose the allocation's
// stack). The host hands the sanitizer's free memory back to the system once the calls
// have stopped, as it does its own heap.
const char kTightSanitizer[] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0";

// A burst leaves nothing behind that waits to be destroyed, and what its calls freed is
// not kept for good: once the clients have gone, the host is as big as after the warm-up
// (the same clients with as many calls, gone too).
TEST(CallLoad, AfterABurstTheHostIsAsBigAsAfterItsWarmUp)
{
    CallHost host;
    ASSERT_TRUE(host.Prepare());
    ASSERT_TRUE(host.Start({{"ASAN_OPTIONS", kTightSanitizer}})) << host.host.Errors();
    const pid_t pid = host.host.Pid();
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    Tally warmUp;
    Burst(pid, kWarmUpCallsPerClient, warmUp, deadline);
    ASSERT_EQ(warmUp.failed.load(), 0) << warmUp.firstFailure;
    SettledThreadCount(pid, std::chrono::seconds(4));
    const long warmKib = SettledAnonymousKib(pid);

    Tally burst;
    Burst(pid, kBurstCallsPerClient, burst, deadline);
    ASSERT_EQ(burst.failed.load(), 0) << burst.firstFailure;
    SettledThreadCount(pid, std::chrono::seconds(4));
    const long afterKib = SettledAnonymousKib(pid);
    ASSERT_GT(warmKib, 0);
    EXPECT_LT(Growth(warmKib, afterKib), 0.25)
        << warmKib << " KiB after the warm-up, " << afterKib << " KiB after the burst";
    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

// How each call of a client reaches the host: on a connection of its own, or on a channel
// of its own in the one session of the client's connection.
enum class EachCall { NewConnection, NewChannel };

struct PerCallCase {
    const char* name;
    EachCall each;
    // Per round, over all clients: a few seconds of calls in the sanitizer build.
    int callsPerRound;
};

void PrintTo(const PerCallCase& c, std::ostream* out) { *out << c.name; }

class CallLoadPerCall : public testing::TestWithParam<PerCallCase> {
protected:
    static constexpr int kClients = 8;

    // One round: the clients make their share of the calls, each on a new connection or
    // channel that closes after it; false with `why` at the first failure.
    static bool Round(const PerCallCase& c, uint32_t round, std::string& why)
    {
        std::atomic<int> failed{0};
        std::mutex lock;
        std::vector<std::thread> clients;
        for (int n = 0; n < kClients; ++n) {
            clients.emplace_back([&, n] {
                std::string failure = Calls(c.each, round * kClients + n, c.callsPerRound / kClients);
                if (failure.empty())
                    return;
                std::lock_guard<std::mutex> hold(lock);
                if (failed++ == 0)
                    why = failure;
            });
        }
        for (std::thread& t : clients)
            t.join();
        return failed == 0;
    }

private:
    static std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

    // A client's calls; empty, or what failed.
    static std::string Calls(EachCall each, uint32_t client, int calls)
    {
        boost::shared_ptr<Network::Session> session;
        if (each == EachCall::NewChannel) {
            Common::Error why;
            std::unique_ptr<Network::StreamSocket> stream;
            Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", Connectivity::GetCurrentToken(), stream);
            if (why.IsFailure())
                return "no connection: " + Text(why);
            session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
        }
        std::string failure;
        for (int s = 0; s < calls && failure.empty(); ++s) {
            Common::Error why;
            std::unique_ptr<CallClient> caller = session ? CallClient::OverChannel(why, session->OpenChannel(nullptr, 0, 1))
                                                         : CallClient::OverLocalPipe(why);
            if (!caller) {
                failure = "call " + std::to_string(s) + " found no way to the host: " + Text(why);
                break;
            }
            const std::vector<uint8_t> sent = Body(client, s);
            std::vector<uint8_t> data = sent;
            std::u16string user;
            Common::Error e = EndToEnd::CallEcho(*caller, data, user, std::chrono::seconds(10));
            if (e.IsFailure())
                failure = "call " + std::to_string(s) + ": " + Text(e);
            else if (data != sent)
                failure = "call " + std::to_string(s) + " came back with another call's bytes";
        }
        if (session)
            session->Close();
        return failure;
    }
};

// Nothing of a call stays in the host once its connection or channel has closed: after
// twice the calls the host is as big as after the first ones, each measured once the
// closed sessions have gone and the host has given back what the calls freed. A round
// before them grows the heaps to what the calls need at once, so that what the measured
// rounds add is what their calls leave behind.
TEST_P(CallLoadPerCall, NothingOfACallStaysInTheHost)
{
    const PerCallCase& c = GetParam();
    CallHost host;
    ASSERT_TRUE(host.Prepare());
    ASSERT_TRUE(host.Start({{"ASAN_OPTIONS", kTightSanitizer}})) << host.host.Errors();
    const pid_t pid = host.host.Pid();
    std::string why;
    ASSERT_TRUE(Round(c, 0, why)) << why;
    ASSERT_TRUE(Round(c, 1, why)) << why;
    SettledThreadCount(pid, std::chrono::seconds(4));
    const long firstKib = SettledAnonymousKib(pid);
    ASSERT_TRUE(Round(c, 2, why)) << why;
    SettledThreadCount(pid, std::chrono::seconds(4));
    const long secondKib = SettledAnonymousKib(pid);
    ASSERT_GT(firstKib, 0);
    EXPECT_LT(Growth(firstKib, secondKib), 0.10) << firstKib << " KiB after " << c.callsPerRound << " calls, "
                                                 << secondKib << " KiB after " << 2 * c.callsPerRound;
    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

// Fewer connections than channels: each connection starts threads of the host, and the
// sanitizer keeps a record of every thread there ever was (some hundred bytes each).
INSTANTIATE_TEST_SUITE_P(EachCall, CallLoadPerCall,
                         testing::Values(PerCallCase{"NewConnection", EachCall::NewConnection, 1000},
                                         PerCallCase{"NewChannel", EachCall::NewChannel, 8000}),
                         [](const testing::TestParamInfo<PerCallCase>& info) { return std::string(info.param.name); });

// 64 access points in one process call Echo at once, each call on a new channel of the
// point's session that the point closes after the reply. The host lets each finished
// channel go some time after the point closed it, later the more calls run: none of them
// may count against the point, whose next call would be refused. Once the points have gone,
// their sessions empty and close: no session or channel thread stays in the host.
TEST(CallLoad, AccessPointsOfOneProcessAreAllAnsweredAndLeaveNoChannelBehind)
{
    const int kPoints = 64;
    const int kCallsPerPoint = 200;
    CallHost host;
    ASSERT_TRUE(host.Prepare());
    ASSERT_TRUE(host.Start()) << host.host.Errors();
    const pid_t pid = host.host.Pid();
    auto echo = [](Binding::AccessPoint& point, std::vector<uint8_t>& data) {
        std::u16string user;
        return EndToEnd::CallEcho(point, data, user);
    };
    {
        // One point first: what the first session starts for good is there before the count
        // of the idle host's threads.
        std::unique_ptr<Binding::AccessPoint> point;
        Common::Error why = Binding::CreateLocalAccessPoint(35, nullptr, point);
        ASSERT_TRUE(point) << Common::WideToUtf8(Common::ErrorLongText(why));
        std::vector<uint8_t> data = Body(999, 0);
        ASSERT_TRUE(echo(*point, data).IsSuccess());
    }
    const int idleThreads = SettledThreadCount(pid, std::chrono::seconds(4));
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;

    Tally tally;
    std::vector<std::thread> clients;
    for (int c = 0; c < kPoints; ++c) {
        clients.emplace_back([&, c] {
            std::unique_ptr<Binding::AccessPoint> point;
            Common::Error why = Binding::CreateLocalAccessPoint(35, nullptr, point);
            if (!point)
                tally.Fail("no access point: " + Common::WideToUtf8(Common::ErrorLongText(why)));
            for (int s = 0; point && s < kCallsPerPoint && std::chrono::steady_clock::now() < deadline; ++s) {
                const std::vector<uint8_t> sent = Body(c, s);
                std::vector<uint8_t> data = sent;
                Common::Error e = echo(*point, data);
                if (e.IsFailure()) {
                    tally.Fail("point " + std::to_string(c) + " call " + std::to_string(s) + ": " +
                               Common::WideToUtf8(Common::ErrorLongText(e)));
                    break;
                }
                ++tally.answered;
                if (data != sent)
                    ++tally.wrong;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();

    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end in time";
    EXPECT_EQ(tally.failed.load(), 0) << tally.firstFailure;
    EXPECT_EQ(tally.answered.load(), kPoints * kCallsPerPoint);
    EXPECT_EQ(tally.wrong.load(), 0) << "replies carried another call's bytes";
    // A session that still held a channel would never empty, and its threads would stay.
    const int threads = SettledThreadCount(pid, std::chrono::seconds(4));
    EXPECT_LE(threads, idleThreads) << "threads of the host before the load: " << idleThreads;

    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

TEST(CallLoad, SigtermDuringTheLoadEndsTheHostCleanly)
{
    CallHost host;
    ASSERT_TRUE(host.Prepare());
    ASSERT_TRUE(host.Start()) << host.host.Errors();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            Common::Error why;
            std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
            for (int s = 0; client && !stop; ++s) {
                std::vector<uint8_t> data = Body(c, s);
                std::u16string user;
                if (EndToEnd::CallEcho(*client, data, user, std::chrono::seconds(10)).IsFailure())
                    break;
                ++answered;
            }
        });
    }
    for (int i = 0; i < 1000 && answered < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(answered.load(), 500);
    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    stop = true;
    for (std::thread& t : clients)
        t.join();
    EXPECT_TRUE(host.host.WaitForLine("QRV Bundle stopped.")) << host.host.Output();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

}  // namespace
