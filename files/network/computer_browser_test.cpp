// Looking up one computer on 127.0.0.1 against a Python peer that stands in for the agent
// (a UDP responder on "ServerUDPPort", or a TCP peer for the probe), and the change
// notifications of the computer table.
#include "files/network/computer_browser.h"
#include "files/network/testing/browse_test_helpers.h"

#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using BrowseTesting::Answer;
using BrowseTesting::Deliver;
using BrowseTesting::Peer;
using FileManagement::ComputerBrowser;
using FileManagement::ComputerBrowserPrivateData;
using Network::SocketAddress;

// Port 9876, attributes 0x24, identity 7, the service 35 (1, 2), the name "PC1".
const char kAnswer[] = "0000 0000 9426 2400 07000000 1a00 0300 1400 0100  2300 0100 0200  5000 4300 3100";
// The probe's request: a frame of 12 bytes, code 3, 8 bytes: the 6-byte query.
const char kProbeRequest[] = "0c000000" "0300" "0800" "0600" "37e502000000";

int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class Lookup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Made()); }
    Network::ComputerBrowserConfig Udp(uint16_t serverPort)
    {
        Network::ComputerBrowserConfig c;
        c.ServerUDPPort = serverPort;
        c.ClientUDPPort = 0;
        return c;
    }
    Network::ComputerBrowserConfig Tcp(uint16_t serverPort)
    {
        Network::ComputerBrowserConfig c;
        c.ServerUDPPort = 0;
        c.ClientUDPPort = 0xFFFFFFFFu;
        c.ServerTCPPort = serverPort;
        return c;
    }
    NetworkTest::StateDir m_dir;
};

TEST_F(Lookup, AUnicastQueryFindsTheComputer)
{
    Peer peer(m_dir.Path(), "udp", {"--answer", BrowseTesting::ToHex(BrowseTesting::FromHex(kAnswer))});
    ASSERT_NE(peer.Port(), 0);
    ComputerBrowser browser(Udp(peer.Port()));
    auto found = browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1"));
    ASSERT_TRUE(found);
    {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        const auto& record = *found->Data();
        EXPECT_EQ(record.hostName, u"PC1");
        ASSERT_EQ(record.services.count(35), 1u);
        EXPECT_EQ(record.services.at(35).lowest, 1);
        EXPECT_EQ(record.services.at(35).highest, 2);
        ASSERT_EQ(record.addresses.size(), 1u);
        EXPECT_EQ(record.addresses[0].GetPort(), 9876);
    }
    std::vector<BrowseTesting::PeerRecord> seen = peer.Records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hex, "37e502000000");

    // Known now: no query goes out.
    auto again = browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1", 1234));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Data(), found->Data());
    EXPECT_EQ(peer.Records().size(), 1u);
    EXPECT_TRUE(browser.LookupComputerByAddress(Network::ParseNumericAddress("127.0.0.1")));
}

TEST_F(Lookup, ASilentComputerIsAskedTwiceThenGivenUp)
{
    Peer peer(m_dir.Path(), "udp", {});
    ASSERT_NE(peer.Port(), 0);
    ComputerBrowser browser(Udp(peer.Port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1")));
    const int64_t took = ElapsedMs(start);
    EXPECT_GE(took, 900) << "two waits of 500 ms";
    EXPECT_LT(took, 10000);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return peer.Records().size() >= 2; }, 5000));
    std::vector<BrowseTesting::PeerRecord> seen = peer.Records();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen)
        EXPECT_EQ(r.hex, "37e502000000");
    EXPECT_FALSE(browser.LookupComputerByAddress(Network::ParseNumericAddress("127.0.0.1")));
}

TEST_F(Lookup, WithoutSocketsAUnicastLookupFindsNothing)
{
    Network::ComputerBrowserConfig c = Udp(4000);
    c.ClientUDPPort = 0xFFFFFFFFu;
    ComputerBrowser browser(c);
    EXPECT_FALSE(browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1")));
    EXPECT_FALSE(browser.FindComputerByAddress(SocketAddress()));
}

struct ProbeCase {
    const char* what;
    std::string reply;  // the whole reply as sent, hex; empty: the peer never answers
    bool found;
};

TEST_F(Lookup, TheTcpProbeTakesOnlyAWholeAnswer)
{
    const std::string answer = BrowseTesting::ToHex(BrowseTesting::FromHex(kAnswer));  // 32 bytes
    const ProbeCase cases[] = {
        // frame of 39 bytes: code 3, body of 35: flag 1, length 32, the answer
        {"an answer", "27000000" "0300" "2300" "01" "2000" + answer, true},
        {"flag 0", "27000000" "0300" "2300" "00" "2000" + answer, false},
        {"a body of length + 4 bytes", "28000000" "0300" "2400" "01" "2000" + answer + "00", false},
        {"another message code", "27000000" "0200" "2300" "01" "2000" + answer, false},
        {"an answer the datagram tests refuse", "1a000000" "0300" "1600" "01" "1300" + answer.substr(0, 38), false},
        {"no answer at all", "", false},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        if (!c.reply.empty())
            args = {"--reply", c.reply};
        NetworkTest::StateDir dir;
        Peer peer(dir.Path(), "tcp", args);
        ASSERT_NE(peer.Port(), 0);
        FileManagement::ComputerBrowserLimits limits;
        limits.answerTimeoutMs = 300;
        ComputerBrowser browser(Tcp(peer.Port()), limits);
        const auto start = std::chrono::steady_clock::now();
        auto found = browser.FindComputerByName("127.0.0.1", 0);
        EXPECT_LT(ElapsedMs(start), 5000) << "the answer is waited for within its bound";
        EXPECT_EQ(found != nullptr, c.found);
        if (found) {
            Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
            EXPECT_EQ(found->Data()->hostName, u"127.0.0.1") << "the name asked for";
            EXPECT_EQ(found->Data()->reportedName, u"PC1");
            EXPECT_EQ(found->Data()->services.count(35), 1u);
        }
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return !peer.Records().empty(); }, 5000));
        EXPECT_EQ(peer.Records()[0].hex, kProbeRequest);
    }
}

TEST_F(Lookup, AProbeWithoutAnAnswerGivesTheComputerKnownThere)
{
    const std::string answer = BrowseTesting::ToHex(BrowseTesting::FromHex(kAnswer));
    NetworkTest::StateDir one, two;
    Peer good(one.Path(), "tcp", {"--reply", "27000000" "0300" "2300" "01" "2000" + answer});
    Peer refusing(two.Path(), "tcp", {"--reply", "27000000" "0300" "2300" "00" "2000" + answer});
    ASSERT_NE(good.Port(), 0);
    ASSERT_NE(refusing.Port(), 0);
    ComputerBrowser browser(Tcp(good.Port()));
    auto first = browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1"));
    ASSERT_TRUE(first);
    // The address's own port is the one probed.
    auto second = browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1", refusing.Port()));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Data(), first->Data());
    EXPECT_EQ(refusing.Records().size(), 1u);
}

TEST_F(Lookup, NothingListeningGivesNull)
{
    // A port that was just free: the connection is refused at once.
    NetworkTest::StateDir dir;
    uint16_t port;
    {
        Peer peer(dir.Path(), "tcp", {"--lifetime", "0.5"});
        port = peer.Port();
        ASSERT_NE(port, 0);
    }
    ComputerBrowser browser(Tcp(port));
    EXPECT_FALSE(browser.FindComputerByAddress(Network::ParseNumericAddress("127.0.0.1")));
}

// ---------------------------------------------------------------------------------------
// Change notification

class CountingHandler : public i_dir::notification {
public:
    explicit CountingHandler(bool rearm = false, int holdMs = 0) : m_rearm(rearm), m_holdMs(holdMs) {}
    void Notify(i_dir& changed) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_count;
            m_thread = Platform::CurrentThreadId();
            m_inside = true;
        }
        m_cv.notify_all();
        if (m_holdMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_holdMs));
        if (onNotify)
            onNotify(changed);
        if (m_rearm)
            changed.RearmChangeNotification();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_inside = false;
            ++m_done;
        }
        m_cv.notify_all();
    }
    bool WaitForCount(int n, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_done >= n; });
    }
    bool WaitInside(int ms = 5000)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_inside; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_count;
    }
    bool Inside()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_inside;
    }
    uint32_t Thread()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_thread;
    }
    std::function<void(i_dir&)> onNotify;

private:
    const bool m_rearm;
    const int m_holdMs;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_count = 0;
    int m_done = 0;
    bool m_inside = false;
    uint32_t m_thread = 0;
};

void Change(ComputerBrowser& browser, int n)
{
    Deliver(*browser.Data(), Answer(u"PC" + std::u16string(1, char16_t(u'0' + n % 10)), static_cast<uint32_t>(n)),
            Network::ParseNumericAddress("10.0.0." + std::to_string(1 + n % 200), 4000));
}

TEST(BrowserWatchers, OneNotificationUntilRearmed)
{
    ComputerBrowser browser(BrowseTesting::NoSockets(4000));
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler);
    browser.SetChangeHandler(handler.get());
    EXPECT_FALSE(browser.HasError());
    Change(browser, 1);
    ASSERT_TRUE(handler->WaitForCount(1));
    EXPECT_NE(handler->Thread(), Platform::CurrentThreadId()) << "on the notification thread";
    Change(browser, 2);
    EXPECT_FALSE(handler->WaitForCount(2, 300)) << "not armed again";
    browser.RearmChangeNotification();
    Change(browser, 3);
    ASSERT_TRUE(handler->WaitForCount(2));
    EXPECT_EQ(handler->Count(), 2);
    browser.SetChangeHandler(nullptr);
}

TEST(BrowserWatchers, AHandlerThatRearmsIsToldOfEachChange)
{
    ComputerBrowser browser(BrowseTesting::NoSockets(4000));
    ComputerBrowser other(browser);
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler(true));
    boost::intrusive_ptr<CountingHandler> second(new CountingHandler(true));
    browser.SetChangeHandler(handler.get());
    other.SetChangeHandler(second.get());
    for (int i = 1; i <= 5; ++i) {
        Change(browser, i);
        ASSERT_TRUE(handler->WaitForCount(i));
        ASSERT_TRUE(second->WaitForCount(i));
    }
    EXPECT_EQ(handler->Count(), 5);
    EXPECT_EQ(second->Count(), 5);
}

TEST(BrowserWatchers, TheThreadStopsWithTheLastHandler)
{
    ComputerBrowser browser(BrowseTesting::NoSockets(4000));
    ComputerBrowser other(browser);
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler(true));
    browser.SetChangeHandler(handler.get());
    other.SetChangeHandler(handler.get());
    Change(browser, 1);
    ASSERT_TRUE(handler->WaitForCount(2));
    EXPECT_TRUE(browser.Data()->NotificationThreadRunning());
    other.SetChangeHandler(nullptr);
    EXPECT_TRUE(browser.Data()->NotificationThreadRunning()) << "one handler is left";
    browser.SetChangeHandler(nullptr);
    EXPECT_FALSE(browser.Data()->NotificationThreadRunning());

    // A later handler and change start it again.
    browser.SetChangeHandler(handler.get());
    Change(browser, 2);
    ASSERT_TRUE(handler->WaitForCount(3));
    EXPECT_TRUE(browser.Data()->NotificationThreadRunning());
}

TEST(BrowserWatchers, RemovingAHandlerWaitsForItsCall)
{
    ComputerBrowser browser(BrowseTesting::NoSockets(4000));
    ComputerBrowser other(browser);
    boost::intrusive_ptr<CountingHandler> slow(new CountingHandler(false, 300));
    boost::intrusive_ptr<CountingHandler> kept(new CountingHandler(false));
    other.SetChangeHandler(kept.get());  // the thread keeps running after `slow` goes
    browser.SetChangeHandler(slow.get());
    Change(browser, 1);
    ASSERT_TRUE(slow->WaitInside());
    browser.SetChangeHandler(nullptr);
    EXPECT_FALSE(slow->Inside()) << "the call had ended when the handler was removed";
    EXPECT_TRUE(browser.Data()->NotificationThreadRunning());
}

TEST(BrowserWatchers, AHandlerMayRemoveItselfOnTheNotificationThread)
{
    std::unique_ptr<ComputerBrowser> browser(new ComputerBrowser(BrowseTesting::NoSockets(4000)));
    ComputerBrowserPrivateData::Ptr data = browser->Data();
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler);
    ComputerBrowser* raw = browser.get();
    handler->onNotify = [raw](i_dir&) { delete raw; };
    browser->SetChangeHandler(handler.get());
    browser.release();
    Change(*raw, 1);
    ASSERT_TRUE(handler->WaitForCount(1));
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return !data->NotificationThreadRunning(); }, 5000));

    // The data is whole: another browser on it is told again.
    ComputerBrowser next(data);
    boost::intrusive_ptr<CountingHandler> later(new CountingHandler);
    next.SetChangeHandler(later.get());
    Deliver(*data, Answer(u"X", 9), Network::ParseNumericAddress("10.0.9.9", 4000));
    EXPECT_TRUE(later->WaitForCount(1));
}

TEST(BrowserWatchers, AScanNotifiesOnce)
{
    ComputerBrowser browser(BrowseTesting::NoSockets(4000));
    boost::intrusive_ptr<CountingHandler> handler(new CountingHandler);
    browser.SetChangeHandler(handler.get());
    browser.Rescan();
    ASSERT_TRUE(handler->WaitForCount(1));
    EXPECT_FALSE(handler->WaitForCount(2, 200));
}

}  // namespace
