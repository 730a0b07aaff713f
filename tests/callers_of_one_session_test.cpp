// Many threads of one client that call through the real host on one local session at once:
// whichever of them reads the session, each gets the reply to its own request, whole, on
// one conversation shared by all and on channels of their own alike.
#include "common/text.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "network/session.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::CallClient;

class CallersOfOneSession : public EndToEnd::ServedHostTest {
protected:
    // `threads` threads, thread t calling Echo on clients[t % clients.size()] `calls` times
    // with bytes of its own (from 100 B to past 64 KiB, so that replies of several frames
    // interleave with short ones): the first wrong or failed reply of each.
    static std::vector<std::string> EchoFromThreads(std::vector<CallClient*> clients, int threads, int calls)
    {
        std::mutex lock;
        std::vector<std::string> wrong;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                CallClient& client = *clients[static_cast<size_t>(t) % clients.size()];
                for (int i = 0; i < calls; ++i) {
                    const size_t size = (t + i) % 4 == 0 ? 64 * 1024 + 17 : 100 + static_cast<size_t>(t * 37 + i);
                    std::vector<uint8_t> data(size), sent;
                    for (size_t k = 0; k < size; ++k)
                        data[k] = static_cast<uint8_t>(t * 31 + i * 7 + k);
                    sent = data;
                    std::u16string user;
                    const Common::Error e = EndToEnd::CallEcho(client, data, user, std::chrono::seconds(60));
                    std::string problem;
                    if (e.IsFailure())
                        problem = Common::WideToUtf8(Common::ErrorLongText(e));
                    else if (data != sent)
                        problem = "another reply (" + std::to_string(data.size()) + " bytes for " +
                                  std::to_string(sent.size()) + ")";
                    if (!problem.empty()) {
                        std::lock_guard<std::mutex> g(lock);
                        wrong.push_back("thread " + std::to_string(t) + ", call " + std::to_string(i) + ": " + problem);
                        return;
                    }
                }
            });
        for (std::thread& th : running)
            th.join();
        return wrong;
    }
};

TEST_F(CallersOfOneSession, ThreadsOnOneConversationEachGetTheirOwnReplies)
{
    Common::Error why;
    std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
    EXPECT_EQ(EchoFromThreads({client.get()}, 8, 40), std::vector<std::string>());
}

TEST_F(CallersOfOneSession, ThreadsOnChannelsOfTheirOwnEachGetTheirOwnReplies)
{
    Common::Error why;
    std::unique_ptr<Network::StreamSocket> stream;
    Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", Connectivity::GetCurrentToken(), stream);
    ASSERT_TRUE(why.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(why));
    boost::shared_ptr<Network::Session> session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
    std::vector<std::unique_ptr<CallClient>> clients;
    std::vector<CallClient*> callers;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(CallClient::OverChannel(why, session->OpenChannel(nullptr, 0, 1)));
        ASSERT_TRUE(clients.back()) << Common::WideToUtf8(Common::ErrorLongText(why));
        callers.push_back(clients.back().get());
    }
    // Two threads a channel: followers of one channel and of others at once.
    EXPECT_EQ(EchoFromThreads(callers, 8, 40), std::vector<std::string>());
    clients.clear();
    session->Close();
}

}  // namespace
