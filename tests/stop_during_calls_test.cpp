// A stop that comes while calls end and sessions drop: 64 clients of the call module each
// open a session, make a few Echo calls and drop it, again and again, and the host gets a
// SIGTERM in the middle of it. It stops in time, with its stop line and without a sanitizer
// report, round after round: nothing that a call's last steps reach (its worker, the worker
// manager, its conversation record) is gone before those steps are done.
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(StopDuringCalls, ASigtermWhileSixtyFourCallsEndAndSessionsDropStopsTheHostCleanly)
{
    const int kClients = 64;
    const int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        EndToEnd::CallHost host;
        ASSERT_TRUE(host.Prepare());
        ASSERT_TRUE(host.Start()) << host.host.Errors();
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                while (!stop.load()) {
                    Common::Error why;
                    std::unique_ptr<EndToEnd::CallClient> client =
                        EndToEnd::CallClient::OverLocalPipe(why, nullptr, std::chrono::seconds(1));
                    if (!client)
                        return;  // the host has gone
                    for (int s = 0; s < 1 + c % 3 && !stop.load(); ++s) {
                        std::vector<uint8_t> data(100, static_cast<uint8_t>(c));
                        std::u16string user;
                        if (EndToEnd::CallEcho(*client, data, user, std::chrono::seconds(10)).IsFailure())
                            return;
                        ++answered;
                    }
                    // The session drops here, often while its last call's worker still ends.
                }
            });
        }
        for (int i = 0; i < 3000 && answered.load() < 4 * kClients; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(answered.load(), 4 * kClients) << "round " << round;
        EXPECT_EQ(host.Stop(), 0) << "round " << round << "\n" << host.host.Errors().substr(0, 4000);
        stop = true;
        for (std::thread& t : clients)
            t.join();
        EXPECT_TRUE(host.host.WaitForLine("QRV Bundle stopped.")) << "round " << round;
        EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "") << "round " << round;
    }
}

}  // namespace
