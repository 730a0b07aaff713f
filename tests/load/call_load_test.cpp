// The call path under load: 64 clients, each on a connection of its own, make 2,000 Echo
// calls each through the real host, every call carrying its client and sequence number.
// Each call is bounded (10 s) and the run too (300 s); these are hang guards, not speed
// figures (the speed is measured by tests/call_bench.cpp). A stop during the load ends
// the host cleanly.
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/process_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::CallClient;
using EndToEnd::CallHost;
using EndToEnd::SettledThreadCount;

const int kClients = 64;
const int kCallsPerClient = 2000;
const int kCallsBeforeFirstMeasure = 200;
const auto kRunLimit = std::chrono::seconds(300);

// The host's resident set in KiB, from /proc.
long ResidentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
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
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Common::Error why;
            std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
            if (!client)
                tally.Fail("no connection: " + Common::WideToUtf8(Common::ErrorLongText(why)));
            for (int s = 0; client && s < kCallsPerClient && std::chrono::steady_clock::now() < deadline; ++s) {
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
    const long lastKib = tally.lastKib;

    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end in time";
    EXPECT_EQ(tally.failed.load(), 0) << tally.firstFailure;
    EXPECT_EQ(tally.answered.load(), kClients * kCallsPerClient);
    EXPECT_EQ(tally.wrong.load(), 0) << "replies carried another call's bytes";
    ASSERT_GT(tally.firstKib.load(), 0);
    ASSERT_GT(lastKib, 0);
    const double growth = double(lastKib - tally.firstKib.load()) / double(tally.firstKib.load());
    EXPECT_LT(growth < 0 ? -growth : growth, 0.10) << tally.firstKib.load() << " KiB after the first calls, " << lastKib
                                                   << " KiB at the end";

    // The clients have gone: no worker, session or connection thread stays (the sessions
    // linger a few seconds before they close).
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
