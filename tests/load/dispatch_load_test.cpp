// The dispatcher under a sustained load of access points: 64 access points of one process
// call Echo for 30 s, each call on a new channel of the point's session, so that every call
// opens a conversation and its record ends with it. The ended records are released as fast
// as they end: the host's queue of records waiting for their release and its resident memory
// are printed every second and stay bounded. The run is bounded; the figures are printed,
// only the bounds asserted.
#include "binding/access_point.h"
#include "binding/local_access_point.h"
#include "binding/request.h"
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/process_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::ResidentKib;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// The host's release queue now and the most it held.
Common::Error ReleaseFigures(EndToEnd::CallClient& client, uint32_t& queued, uint32_t& most)
{
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<uint32_t&, uint32_t&>(
        EndToEnd::MethodOf(EndToEnd::kFiguresMethod, "Figures"), {queued, "queued", 2}, {most, "mostQueued", 2});
    return client.Call(*request);
}

TEST(DispatchLoad, EndedRecordsAreReleasedAsFastAsTheyEndUnderSixtyFourAccessPoints)
{
    const int kPoints = 64;
    const auto kLoad = std::chrono::seconds(30);
    // Far above what the release threads leave queued while they keep up, far below what one
    // thread that falls behind queues in a few seconds.
    const uint32_t kMostQueued = 2000;
    EndToEnd::CallHost host;
    ASSERT_TRUE(host.Prepare());
    ASSERT_TRUE(host.Start()) << host.host.Errors();
    const pid_t pid = host.host.Pid();
    Common::Error why;
    std::unique_ptr<EndToEnd::CallClient> watcher = EndToEnd::CallClient::OverLocalPipe(why);
    ASSERT_TRUE(watcher) << Describe(why);

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::mutex lock;
    std::string failure;
    std::vector<std::thread> points;
    for (int p = 0; p < kPoints; ++p) {
        points.emplace_back([&, p] {
            std::unique_ptr<Binding::AccessPoint> point;
            Common::Error made = Binding::CreateLocalAccessPoint(35, nullptr, point);
            for (int s = 0; point && !stop.load(); ++s) {
                std::vector<uint8_t> data(100, static_cast<uint8_t>(p));
                std::u16string user;
                Common::Error e = EndToEnd::CallEcho(*point, data, user);
                if (e.IsFailure()) {
                    made = e;
                    break;
                }
                ++calls;
            }
            std::lock_guard<std::mutex> hold(lock);
            if (made.IsFailure() && failure.empty())
                failure = "point " + std::to_string(p) + ": " + Describe(made);
        });
    }

    const auto begin = Clock::now();
    uint32_t mostQueued = 0;
    long firstKib = -1, mostKib = 0;
    long lastCalls = 0;
    while (Clock::now() - begin < kLoad) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint32_t queued = 0, most = 0;
        Common::Error e = ReleaseFigures(*watcher, queued, most);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        const long kib = ResidentKib(pid);
        const long now = calls.load();
        // What the host holds once the load has run for a while: the first seconds grow its
        // heaps to what the calls need at once.
        if (Clock::now() - begin >= std::chrono::seconds(5) && firstKib < 0)
            firstKib = kib;
        mostKib = std::max(mostKib, kib);
        mostQueued = std::max(mostQueued, most);
        std::printf("%3lld s: %6ld calls/s, release queue %5u (most %5u), host %7ld KiB\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count()),
                    now - lastCalls, queued, most, kib);
        std::fflush(stdout);
        lastCalls = now;
    }
    stop = true;
    for (std::thread& t : points)
        t.join();

    EXPECT_EQ(failure, "");
    EXPECT_GT(calls.load(), 0);
    EXPECT_LE(mostQueued, kMostQueued) << "ended records waited for their release";
    // The memory of the records that wait is what would grow: the peak stays near what the
    // host held after the first seconds.
    ASSERT_GT(firstKib, 0);
    EXPECT_LT(double(mostKib - firstKib) / double(firstKib), 0.5)
        << firstKib << " KiB after 5 s, at most " << mostKib << " KiB";
    watcher.reset();
    EXPECT_EQ(host.Stop(), 0) << host.host.Errors().substr(0, 4000);
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

}  // namespace
