// The event manager proxy in this process against the real host with the agent's module
// (component 132), through a local access point: handlers of one Type share one remote
// queue and get each event in subscription order; the last one's removal cancels and
// destroys the queue; with the host stopped the pull backs off and logs its failure.
#include "binding/forwarding_access_point.h"
#include "binding/local_access_point.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "events/event_manager_proxy.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace EventManagement;
using namespace std::chrono_literals;

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// The local access point, counting the jobs made through it.
class CountingAccessPoint : public Binding::ForwardingAccessPoint {
public:
    explicit CountingAccessPoint(std::unique_ptr<Binding::AccessPoint> inner)
        : ForwardingAccessPoint(boost::shared_ptr<Binding::AccessPoint>(std::move(inner)))
    {
    }
    void CreateJob(Common::Error& result, std::unique_ptr<Binding::Request> request,
                   std::unique_ptr<JobManagement::Job>& job) override
    {
        ++jobs;
        ForwardingAccessPoint::CreateJob(result, std::move(request), job);
    }

    std::atomic<int> jobs{0};
};

class Receiver : public EventHandler {
public:
    Receiver(const char* name, std::vector<std::pair<std::string, EventPtr>>& seen, std::mutex& lock,
             std::condition_variable& changed)
        : m_name(name), m_seen(seen), m_lock(lock), m_changed(changed)
    {
    }
    Common::Error Handle(const EventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back({m_name, event});
        m_changed.notify_all();
        return Common::Error();
    }

private:
    std::string m_name;
    std::vector<std::pair<std::string, EventPtr>>& m_seen;
    std::mutex& m_lock;
    std::condition_variable& m_changed;
};

class ProxyToTheHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModule(EndToEnd::AgentModule());
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        std::unique_ptr<Binding::AccessPoint> point;
        Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
        ASSERT_TRUE(e.IsSuccess()) << Text(e);
        access = boost::make_shared<CountingAccessPoint>(std::move(point));
        proxy.reset(new EventManager_ProxyImpl(access));
    }
    void TearDown() override
    {
        proxy.reset();
        access.reset();
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    bool WaitForSeen(size_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 20s, [&] { return seen.size() >= n; });
    }
    void StopHost()
    {
        EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        m_started = false;
    }

    std::vector<std::pair<std::string, EventPtr>> seen;
    std::mutex lock;
    std::condition_variable changed;
    boost::shared_ptr<CountingAccessPoint> access;
    std::unique_ptr<EventManager_ProxyImpl> proxy;

private:
    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_F(ProxyToTheHost, TwoHandlersShareOneQueueAndTheLastOneEndsIt)
{
    Receiver first("first", seen, lock, changed), second("second", seen, lock, changed);
    ASSERT_TRUE(proxy->Subscribe(5, first).IsSuccess());
    ASSERT_TRUE(proxy->Subscribe(5, second).IsSuccess());

    EventPtr sent = boost::make_shared<Event>();
    sent->Type = 5;
    sent->SubType = 2;
    sent->Message = u"to every queue of type 5";
    Common::Error e = proxy->Dispatch(sent);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    ASSERT_TRUE(WaitForSeen(2));
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(seen[0].first, "first");
        EXPECT_EQ(seen[1].first, "second");
        EXPECT_EQ(seen[0].second, seen[1].second);
        EXPECT_EQ(seen[0].second->ID, sent->ID);
        EXPECT_EQ(seen[0].second->Message, sent->Message);
        EXPECT_NE(seen[0].second->MachineID, Common::GUID()) << "the host stamps the machine id";
        EXPECT_NE(seen[0].second->Time, 0);
    }

    ASSERT_TRUE(proxy->Unsubscribe(5, first).IsSuccess());
    ASSERT_TRUE(proxy->Unsubscribe(5, second).IsSuccess());
    // The queue (the proxy's, after the one the log view makes at its start) is gone.
    EventList none;
    e = proxy->AbsorbQueue(2, none);
    EXPECT_EQ(Common::WideToUtf8(e.Text()), "Absorb queue failed: queue not found.") << Text(e);
}

TEST_F(ProxyToTheHost, WithTheHostStoppedThePullBacksOffAndLogsItsFailure)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Receiver handler("h", seen, lock, changed);
    ASSERT_TRUE(proxy->Subscribe(0, handler).IsSuccess());
    StopHost();
    const int before = access->jobs;
    std::this_thread::sleep_for(2s);
    const int attempts = access->jobs - before;
    // Still trying, but 100, 200, 400, 800 ms and more apart (the count starts once the host
    // has gone, part of the way into the back-off); without it, thousands.
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, 7);
    size_t lines = 0;
    for (const auto& entry : sink->Errors())
        if (entry.level == Common::Trace::kWarning &&
            Common::WideToUtf8(entry.error.Text()).find("remote event queue") != std::string::npos)
            ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3u) << "once per change of error";
    // Unsubscribing with no host to answer returns (each step is bounded).
    CommonTesting::Latch done;
    std::thread unsubscriber([&] {
        proxy->Unsubscribe(0, handler);
        done.Set();
    });
    EXPECT_TRUE(done.Wait(10s));
    unsubscriber.join();
}

}  // namespace
