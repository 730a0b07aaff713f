// The places of a pipe listener: clients that say nothing cost no thread and give way to one
// that talks, in the order the listener promises; the opening's deadline and its end when
// the handler reads the rest of the opening.
#include "network/pipe_listener.h"

#include "common/bytes.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "network/network_error.h"
#include "network/pipe.h"
#include "network/test_helpers.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Network::PipeImpl;


std::unique_ptr<PipeImpl> Connect(const std::string& name)
{
    std::unique_ptr<PipeImpl> p(new PipeImpl(name));
    EXPECT_TRUE(p->IsOpen()) << name;
    return p;
}

void WriteValue(PipeImpl& p)
{
    uint8_t w[4];
    Common::SetU32(w, 2);
    ASSERT_TRUE(p.Write(w, 4));
}

// True when the listener's end closes within the time.
bool SeesEndWithin(PipeImpl& p, int ms)
{
    uint8_t b;
    return p.ReadWithTimeout(&b, 1, ms) == 0 && p.LastError() != Platform::kErrorTimeout;
}

// The answer to one message, reversed, within the time; empty when none came.
std::string Echo(PipeImpl& p, const std::string& text, int ms)
{
    uint8_t head[4];
    Common::SetU32(head, static_cast<uint32_t>(text.size()));
    if (!p.Write(head, 4) || !p.Write(text.data(), text.size()))
        return std::string();
    if (p.ReadWithTimeout(head, 4, ms) != 4)
        return std::string();
    std::string got(Common::GetU32(head), '\0');
    if (p.ReadWithTimeout(&got[0], got.size(), ms) != got.size())
        return std::string();
    return got;
}

int ThreadsOfThisProcess()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Answers each message reversed until the client goes; with `readsRest`, reads one byte of
// the opening first and then ends the opening, keeping what that said.
class Handler : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override { Serve(*pipe); }
    void OnOpening(std::unique_ptr<Network::Pipe> pipe, Network::PipeOpening& opening) override
    {
        ++openings;
        uint8_t rest = 0;
        pipe->ReadPartial(&rest, 1);
        const Common::Error e = opening.EndOpening();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_ends.push_back(e);
        }
        m_changed.notify_all();
        if (e.IsSuccess())
            Serve(*pipe);
    }
    void OnError(const Common::Error&) override {}

    std::atomic<int> openings{0};

    // The answers of EndOpening once there are `n` of them.
    std::vector<Common::Error> Ends(size_t n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_ends.size() >= n; });
        return m_ends;
    }

private:
    static void Serve(Network::Pipe& pipe)
    {
        std::vector<uint8_t> m;
        try {
            for (;;) {
                pipe.ReadMessage(m);
                std::reverse(m.begin(), m.end());
                pipe.WriteMessage(m);
            }
        } catch (const Common::Error&) {
            // the client went
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Common::Error> m_ends;
};

TEST(PipeListenerPlaces, ANewClientClosesTheClientThatKeptTheListenerWaitingLongest)
{
    NetworkTest::StateDir state;
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    Handler handler;
    Network::PipeListenerOptions options;
    options.maxConcurrentClients = 3;
    options.openingTimeoutMs = 60000;
    auto listener = Network::CreatePipeListener("places", handler, options);
    listener->Start();

    // One that has sent part of its opening value, then two that say nothing.
    std::unique_ptr<PipeImpl> half = Connect("places");
    ASSERT_TRUE(half->Write("\x02", 1));
    std::unique_ptr<PipeImpl> silent1 = Connect("places");
    std::unique_ptr<PipeImpl> silent2 = Connect("places");

    // Each talker closes one, silent ones first in the order they came, then the one heard
    // from least lately; the talkers are served at once.
    std::vector<std::unique_ptr<PipeImpl>> talkers;
    for (PipeImpl* closed : {silent1.get(), silent2.get(), half.get()}) {
        talkers.push_back(Connect("places"));
        WriteValue(*talkers.back());
        EXPECT_EQ(Echo(*talkers.back(), "abc", 10000), "cba");
        EXPECT_TRUE(SeesEndWithin(*closed, 10000));
    }
    EXPECT_TRUE(log->LoggedText("closed in its opening for a new client"));

    // Every place is now held by a talker in the handler: a new client waits for one.
    std::unique_ptr<PipeImpl> waiting = Connect("places");
    WriteValue(*waiting);
    uint8_t head[4];
    Common::SetU32(head, 2);
    ASSERT_TRUE(waiting->Write(head, 4));
    ASSERT_TRUE(waiting->Write("xy", 2));
    EXPECT_EQ(waiting->ReadWithTimeout(head, 4, 300), 0u) << "served while every place was taken";
    talkers.front().reset();
    ASSERT_EQ(waiting->ReadWithTimeout(head, 4, 10000), 4u);
    char answer[2];
    ASSERT_EQ(waiting->ReadWithTimeout(answer, 2, 10000), 2u);
    EXPECT_EQ(std::string(answer, 2), "yx");
}

// Silent clients hold no thread and are closed for new ones as fast as they come, so a
// client that talks is served however many stand in its way.
TEST(PipeListenerPlaces, SilentClientsCostNoThreadAndGiveWay)
{
    NetworkTest::StateDir state;
    Handler handler;
    Network::PipeListenerOptions options;
    options.maxConcurrentClients = 8;
    options.openingTimeoutMs = 60000;
    auto listener = Network::CreatePipeListener("crowd", handler, options);
    listener->Start();
    const int before = ThreadsOfThisProcess();
    std::vector<std::unique_ptr<PipeImpl>> silent;
    for (int i = 0; i < 200; ++i)
        silent.push_back(Connect("crowd"));
    // All of them accepted: the last ones hold the places, the others were closed.
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return SeesEndWithin(*silent[191], 0); }));
    EXPECT_LE(ThreadsOfThisProcess(), before + 2);

    std::unique_ptr<PipeImpl> talker = Connect("crowd");
    WriteValue(*talker);
    EXPECT_EQ(Echo(*talker, "hello", 10000), "olleh");
    size_t closed = 0;
    for (auto& s : silent)
        closed += SeesEndWithin(*s, 0) ? 1 : 0;
    EXPECT_GE(closed, 192u);
}

class OpeningInHandler : public ::testing::Test {
protected:
    void Start(size_t places, int timeoutMs)
    {
        Network::PipeListenerOptions options;
        options.maxConcurrentClients = places;
        options.openingTimeoutMs = timeoutMs;
        options.openingInHandler = true;
        m_listener = Network::CreatePipeListener("rest", m_handler, options);
        m_listener->Start();
    }
    static std::string TextOf(const Common::Error& e) { return Common::WideToUtf8(e.Text()); }

    NetworkTest::StateDir m_state;
    Handler m_handler;
    std::unique_ptr<Network::PipeListener> m_listener;
};

TEST_F(OpeningInHandler, TheDeadlineCoversTheHandlersPartOfTheOpening)
{
    Start(4, 300);
    std::unique_ptr<PipeImpl> slow = Connect("rest");
    WriteValue(*slow);
    const std::vector<Common::Error> ends = m_handler.Ends(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Code(), Network::ErrorCode::kGeneral);
    EXPECT_EQ(TextOf(ends[0]), "A pipe client did not send its whole opening in time.");
    int64_t ms = 0;
    EXPECT_TRUE(ends[0].GetIntParameter("milliseconds", ms));
    EXPECT_EQ(ms, 300);
    EXPECT_TRUE(SeesEndWithin(*slow, 10000));
}

TEST_F(OpeningInHandler, AClientGivesItsPlaceBackWhenItsOpeningEnds)
{
    Start(1, 60000);
    std::vector<std::unique_ptr<PipeImpl>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect("rest"));
        WriteValue(*clients.back());
        ASSERT_TRUE(clients.back()->Write("r", 1));
        EXPECT_EQ(Echo(*clients.back(), "ab", 10000), "ba") << "client " << i;
    }
    for (const Common::Error& e : m_handler.Ends(3))
        EXPECT_TRUE(e.IsSuccess()) << TextOf(e);
    // The ones served before are still served.
    EXPECT_EQ(Echo(*clients[0], "12", 10000), "21");
}

TEST_F(OpeningInHandler, AClientInTheHandlersPartIsClosedForANewOne)
{
    Start(1, 60000);
    std::unique_ptr<PipeImpl> stalled = Connect("rest");
    WriteValue(*stalled);
    // Once its handler waits for the rest, a new client takes its place.
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return m_handler.openings.load() == 1; }));
    std::unique_ptr<PipeImpl> next = Connect("rest");
    WriteValue(*next);
    ASSERT_TRUE(next->Write("r", 1));
    EXPECT_EQ(Echo(*next, "xyz", 10000), "zyx");
    EXPECT_TRUE(SeesEndWithin(*stalled, 10000));
    const std::vector<Common::Error> ends = m_handler.Ends(2);
    ASSERT_EQ(ends.size(), 2u);
    size_t refused = 0;
    for (const Common::Error& e : ends)
        if (e.IsFailure()) {
            ++refused;
            EXPECT_EQ(TextOf(e), "A pipe client was closed in its opening for a new client: every place was taken.");
        }
    EXPECT_EQ(refused, 1u);
}

}  // namespace
