// The session manager on a clock the tests drive: sessions that keep their identity across
// channels within the linger time, idle sessions closed by the reaper, and what Stop and a
// late channel see. The sessions run over real socket pairs.
#include "connectivity/session_manager.h"

#include "common/event.h"
#include "connectivity/connectivity_test_helpers.h"
#include "connectivity/security_token.h"
#include "platform/token.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace Connectivity;
using ConnectivityTest::Recorder;

// A clock whose time the test sets; the reaper makes one pass per Pass.
class FakeClock : public SessionClock {
public:
    int64_t NowSeconds() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_now;
    }
    void Wait(Common::Event& wakeup, uint32_t milliseconds) override
    {
        uint64_t ticks;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_passes;
            m_waits.push_back(milliseconds);
            m_waiting = true;
            ticks = m_ticks;
        }
        m_changed.notify_all();
        while (!wakeup.TimedWait(2)) {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_ticks != ticks)
                break;
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_waiting = false;
    }

    // Sets the time, then lets the waiting reaper make a whole pass at it. False when the
    // reaper did not come back within 10 s.
    bool Pass(int64_t now)
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_now = now;
        if (!m_changed.wait_for(l, std::chrono::seconds(10), [&] { return m_waiting; }))
            return false;
        const uint64_t passes = m_passes;
        ++m_ticks;
        return m_changed.wait_for(l, std::chrono::seconds(10), [&] { return m_passes > passes; });
    }
    std::vector<uint32_t> Waits()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_waits;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_now = 1000000;
    uint64_t m_passes = 0;
    uint64_t m_ticks = 0;
    bool m_waiting = false;
    std::vector<uint32_t> m_waits;
};

struct Reports : SessionHandler {
    void OnSessionOpened(uint64_t id) override
    {
        rec.Change([&] { opened.push_back(id); });
    }
    void OnSessionClosed(uint64_t id) override
    {
        rec.Change([&] { closed.push_back(id); });
    }
    size_t Closed()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return closed.size();
    }
    Recorder rec;
    std::vector<uint64_t> opened, closed;
};

// Keeps the channels the sessions hand over.
struct Channels : Network::ChannelListener {
    void OnChannel(const boost::shared_ptr<Network::Session>& session, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        rec.Change([&] {
            sessions.push_back(session->Id());
            channels.push_back(std::move(channel));
        });
    }
    bool WaitFor(size_t count)
    {
        return rec.WaitUntil([&] { return channels.size() >= count; });
    }
    void DropAll()
    {
        rec.Change([&] { channels.clear(); });
    }
    Recorder rec;
    std::vector<uint64_t> sessions;
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
};

// Told after the manager's own callback (callbacks run in the order they were registered),
// so once it is set the manager knows the session is empty.
struct EmptyWatch : Network::Session::OnEmptyCallback {
    void OnEmpty() override
    {
        rec.Change([&] { ++count; });
    }
    bool WaitFor(int n)
    {
        return rec.WaitUntil([&] { return count >= n; });
    }
    Recorder rec;
    int count = 0;
};

ConnectionInfo CallerInfo()
{
    ConnectionInfo info;
    info.token.reset(new WindowsToken(Platform::ProcessToken()));
    info.peerHost = u"10.1.2.3";
    info.accessFlags = 0;
    info.tls = 1;
    return info;
}

class SessionManagerTest : public ::testing::Test {
protected:
    SessionManagerTest() : clock(boost::make_shared<FakeClock>()), manager(3, clock)
    {
        manager.SetHandler(&reports);
    }
    ~SessionManagerTest() override { manager.Stop(); }

    // A session over a socket pair; its other end is a session of the "client".
    boost::shared_ptr<Network::Session> Add(boost::shared_ptr<Network::Session>& client)
    {
        std::unique_ptr<Network::StreamSocket> ours, theirs;
        ConnectivityTest::SocketPair(ours, theirs);
        client = Network::CreateSession(std::move(theirs), nullptr, 0, nullptr);
        return manager.AddSession(std::move(ours), &channels, CallerInfo(), nullptr);
    }

    boost::shared_ptr<FakeClock> clock;
    Reports reports;
    Channels channels;
    SessionManager manager;
};

TEST_F(SessionManagerTest, AChannelWithinTheLingerKeepsTheSessionAndItsInformation)
{
    boost::shared_ptr<Network::Session> client;
    boost::shared_ptr<Network::Session> session = Add(client);
    ASSERT_EQ(reports.opened, std::vector<uint64_t>{session->Id()});

    auto empty = boost::make_shared<EmptyWatch>();
    session->RegisterOnEmptyCallback(empty);

    std::unique_ptr<Network::StreamSocket> first = client->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(channels.WaitFor(1));
    // Both ends let the channel go: the session is empty and starts its linger.
    first.reset();
    channels.DropAll();
    ASSERT_TRUE(empty->WaitFor(1));
    ASSERT_TRUE(clock->Pass(1000002));
    EXPECT_EQ(reports.Closed(), 0u) << "still within the linger";

    std::unique_ptr<Network::StreamSocket> second = client->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(channels.WaitFor(1));
    EXPECT_EQ(channels.sessions.back(), session->Id());
    // In use again: the expiry is gone, so no time closes it.
    ASSERT_TRUE(clock->Pass(1000100));
    EXPECT_EQ(reports.Closed(), 0u);
    ConnectionInfo info = manager.GetConnectionInfo(session.get());
    EXPECT_EQ(info.peerHost, u"10.1.2.3");
    EXPECT_EQ(info.tls, 1);
    EXPECT_EQ(info.accessFlags, 0u);
    ASSERT_TRUE(info.token);
    EXPECT_EQ(info.token->GetSidString(), WindowsToken(Platform::ProcessToken()).GetSidString());
}

TEST_F(SessionManagerTest, AnIdleSessionClosesAtTheFirstPassAfterItsExpiry)
{
    boost::shared_ptr<Network::Session> client;
    boost::shared_ptr<Network::Session> session = Add(client);
    auto empty = boost::make_shared<EmptyWatch>();
    session->RegisterOnEmptyCallback(empty);
    std::unique_ptr<Network::StreamSocket> channel = client->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(channels.WaitFor(1));
    channel.reset();
    channels.DropAll();
    ASSERT_TRUE(empty->WaitFor(1));

    // Emptied at 1000000 with a linger of 3 s: whole seconds decide.
    for (int64_t now : {1000001, 1000002}) {
        ASSERT_TRUE(clock->Pass(now));
        EXPECT_EQ(reports.Closed(), 0u) << now;
        EXPECT_EQ(manager.SessionCount(), 1u);
    }
    ASSERT_TRUE(clock->Pass(1000003));
    ASSERT_EQ(reports.Closed(), 1u);
    EXPECT_EQ(reports.closed[0], session->Id());
    EXPECT_EQ(manager.SessionCount(), 0u);
    EXPECT_FALSE(session->IsOpen());
    EXPECT_TRUE(client->WaitClosed(10000)) << "the peer sees the session end";
    for (uint32_t wait : clock->Waits())
        EXPECT_EQ(wait, SessionManager::kReaperWaitMs);
}

TEST_F(SessionManagerTest, ALateChannelOnAClosedSessionIsDenied)
{
    boost::shared_ptr<Network::Session> client;
    boost::shared_ptr<Network::Session> session = Add(client);
    EXPECT_EQ(manager.GetConnectionInfo(session.get()).accessFlags, 0u);
    manager.CloseAll();
    ConnectionInfo info = manager.GetConnectionInfo(session.get());
    EXPECT_EQ(info.accessFlags, kAccessDenied);
    EXPECT_FALSE(info.token);
    EXPECT_TRUE(info.peerHost.empty());
    EXPECT_EQ(info.tls, 0);
    EXPECT_EQ(info.clientFlag, 0);
    EXPECT_EQ(info.clientVersion, 0);
    EXPECT_EQ(info.messageVersion, 0);
    EXPECT_EQ(manager.GetConnectionInfo(nullptr).accessFlags, kAccessDenied);
}

TEST_F(SessionManagerTest, StopReportsEveryOpenSessionInIdentifierOrder)
{
    std::vector<boost::shared_ptr<Network::Session>> clients(4), sessions;
    for (auto& c : clients)
        sessions.push_back(Add(c));
    manager.Stop();
    std::vector<uint64_t> ids;
    for (auto& s : sessions) {
        ids.push_back(s->Id());
        EXPECT_FALSE(s->IsOpen());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(reports.closed, ids);
    EXPECT_EQ(manager.SessionCount(), 0u);

    std::unique_ptr<Network::StreamSocket> ours, theirs;
    ConnectivityTest::SocketPair(ours, theirs);
    try {
        manager.AddSession(std::move(ours), &channels, CallerInfo(), nullptr);
        ADD_FAILURE() << "a stopped manager takes no session";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x30002u);
    }
}

TEST_F(SessionManagerTest, ASessionWithoutChannelsStaysUntilItsPeerGoes)
{
    boost::shared_ptr<Network::Session> client;
    boost::shared_ptr<Network::Session> session = Add(client);
    ASSERT_TRUE(clock->Pass(1000000 + 3600));
    EXPECT_EQ(reports.Closed(), 0u) << "no time closes a session that was never emptied";
    client->Close();
    ASSERT_TRUE(session->WaitClosed(10000));
    ASSERT_TRUE(clock->Pass(1000000 + 3601));
    ASSERT_EQ(reports.Closed(), 1u) << "a session whose peer went goes at the next pass";
    EXPECT_EQ(reports.closed[0], session->Id());
}

// A session whose peer goes is closed at once, not at the reaper's next pass: its end wakes
// the reaper, whose clock here never moves on.
TEST_F(SessionManagerTest, ASessionWhosePeerGoesIsClosedAtOnce)
{
    boost::shared_ptr<Network::Session> client;
    boost::shared_ptr<Network::Session> session = Add(client);
    std::unique_ptr<Network::StreamSocket> channel = client->OpenChannel(nullptr, 0, 1);
    ASSERT_TRUE(channels.WaitFor(1));
    client->Close();
    EXPECT_TRUE(reports.rec.WaitUntil([&] { return reports.closed.size() == 1; }));
    EXPECT_EQ(manager.SessionCount(), 0u);
    EXPECT_FALSE(session->IsOpen());
    EXPECT_EQ(manager.CloseEnded(), 0u) << "nothing more to close";
}

}  // namespace
