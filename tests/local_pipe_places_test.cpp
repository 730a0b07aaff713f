// The local pipe of the real host against local clients that connect and say nothing: 64 of
// them held open, and 200 threads that renew theirs as fast as the agent closes them. A
// caller that talks opens its session and is answered within a second each time, and the
// silent ones cost the host no thread each.
#include "common/text.h"
#include "platform/local_socket.h"
#include "tests/harness/call_client.h"
#include "tests/harness/process_threads.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kLocalPipe[] = "local_add_qrv_pipe";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

class LocalPipePlaces : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::AgentModule(); }

    // A new session over the local pipe and one call on it; how long both took.
    milliseconds TalkingCaller(int round)
    {
        const Clock::time_point start = Clock::now();
        Common::Error why;
        std::unique_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverLocalPipe(why);
        EXPECT_TRUE(client) << "round " << round << ": " << Describe(why);
        if (!client)
            return milliseconds::max();
        std::u16string name, uid;
        why = EndToEnd::CallConnectedUser(*client, name, uid);
        EXPECT_TRUE(why.IsSuccess()) << "round " << round << ": " << Describe(why);
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }
};

// A client whose opening value is wrong, closed at once: once it is, the clients that came
// before it have been taken by the agent.
void PassedTheEarlierClients()
{
    Platform::Descriptor fd;
    ASSERT_EQ(Platform::ConnectPipe(kLocalPipe, fd), 0u);
    const uint8_t wrong[4] = {3, 0, 0, 0};
    ASSERT_EQ(::write(fd.Get(), wrong, sizeof wrong), 4);
    pollfd p{fd.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char b;
    EXPECT_EQ(::read(fd.Get(), &b, 1), 0);
}

TEST_F(LocalPipePlaces, SixtyFourSilentClientsDoNotHoldUpACallerThatTalks)
{
    const int baseline = EndToEnd::SettledThreadCount(m_host.host.Pid(), milliseconds(500));
    std::vector<Platform::Descriptor> silent(64);
    for (Platform::Descriptor& fd : silent)
        ASSERT_EQ(Platform::ConnectPipe(kLocalPipe, fd), 0u);
    ASSERT_NO_FATAL_FAILURE(PassedTheEarlierClients());
    // Silent clients cost the host no thread each.
    EXPECT_LE(EndToEnd::ThreadCount(m_host.host.Pid()), baseline + 4) << "baseline " << baseline;

    // More of them while the first ones are held: each new one closes a silent one.
    std::vector<Platform::Descriptor> more(60);
    for (int round = 0; round < 10; ++round) {
        EXPECT_LT(TalkingCaller(round), milliseconds(1000)) << "round " << round;
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(Platform::ConnectPipe(kLocalPipe, more[round * 6 + i]), 0u);
    }
}

// Threads that each connect, say nothing, and connect again as soon as the agent closes
// them.
class Renewers {
public:
    explicit Renewers(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~Renewers()
    {
        m_stop.store(true);
        for (auto& t : m_threads)
            t.join();
    }
    int Renewed() const { return m_renewed.load(); }

private:
    void Run()
    {
        while (!m_stop.load()) {
            Platform::Descriptor fd;
            if (Platform::ConnectPipe(kLocalPipe, fd) != 0) {
                m_failed.fetch_add(1);
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
            // Until the agent closes it; the stop is looked at each tenth of a second.
            for (;;) {
                pollfd p{fd.Get(), POLLIN, 0};
                if (::poll(&p, 1, 100) == 1) {
                    char b;
                    if (::read(fd.Get(), &b, 1) <= 0)
                        break;
                }
                if (m_stop.load())
                    return;
            }
            m_renewed.fetch_add(1);
        }
    }

    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_renewed{0};
    std::atomic<int> m_failed{0};
};

TEST_F(LocalPipePlaces, TwoHundredThreadsRenewingSilentClientsDoNotHoldUpACallerThatTalks)
{
    const int baseline = EndToEnd::SettledThreadCount(m_host.host.Pid(), milliseconds(500));
    std::unique_ptr<Renewers> renewers(new Renewers(200));
    // The pressure is on once the agent closes silent clients as fast as they come.
    ASSERT_TRUE(EndToEnd::WaitFor([&] { return renewers->Renewed() >= 500; }, std::chrono::seconds(60)))
        << "the agent closed " << renewers->Renewed() << " silent clients";
    // Silent clients cost the host no thread each, however fast they come.
    int mostThreads = 0;
    for (int i = 0; i < 10; ++i) {
        mostThreads = std::max(mostThreads, EndToEnd::ThreadCount(m_host.host.Pid()));
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_LE(mostThreads, baseline + 4) << "baseline " << baseline;
    for (int round = 0; round < 20; ++round)
        EXPECT_LT(TalkingCaller(round), milliseconds(1000)) << "round " << round;
    const int renewed = renewers->Renewed();
    renewers.reset();
    EXPECT_GT(renewed, 1000);
}

}  // namespace
