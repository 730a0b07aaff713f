#include "core/service/server_run.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "core/service/service_error.h"
#include "core/service/testing/service_fixture.h"
#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>

namespace {

using CoreTesting::CountingNotification;
using CoreTesting::TestComponent;
using CoreTesting::TestProvider;
using Strings = std::vector<std::string>;

const std::vector<const char*> kConsole = {"-mode", "console"};

// Runs ServerRun on a thread of its own, as the add-on's Start does.
class Runner {
public:
    Runner(Core::ServiceHost& host, Core::ComponentModelProvider& provider)
        : m_thread([this, &host, &provider] {
              Core::ServerRun(host, m_result, provider);
              m_ended.Set();
          })
    {
    }
    ~Runner()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Bounded: false when ServerRun did not return in time (the thread is then left to
    // end with the process, so the failure is reported rather than hung on).
    bool End()
    {
        if (!m_ended.Wait(std::chrono::seconds(20))) {
            m_thread.detach();
            return false;
        }
        m_thread.join();
        return true;
    }
    const Common::Error& Result() const { return m_result; }

private:
    Common::Error m_result;
    CommonTesting::Latch m_ended;
    std::thread m_thread;
};

class ServiceRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fixture.AddModule(TEST_ADDON_A_PATH, "a.so");
        m_fixture.AddModule(TEST_ADDON_B_PATH, "b.so");
        m_fixture.WriteConfiguration("addons.config",
                                     "<configuration><addons><module path='a.so'/><module path='b.so'/></addons>"
                                     "</configuration>");
        m_provider.makers = {[] { return new TestComponent(3, {9}); }, [] { return new TestComponent(5); },
                             [] { return new TestComponent(9); }};
    }

    CoreTesting::ServiceFixture m_fixture;
    TestProvider m_provider;
    CountingNotification m_notification;
};

TEST_F(ServiceRoad, StartAndStopTakeTheirSteps)
{
    auto host = m_fixture.MakeHost(kConsole, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(m_notification.notified.Wait());
    // The service object may still be on its way: stop it once it is there.
    for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.End());
    EXPECT_TRUE(run.Result().IsSuccess());
    EXPECT_EQ(m_notification.calls.load(), 1);
    EXPECT_EQ(m_notification.last.load(), 1);
    EXPECT_EQ(m_fixture.Events(),
              (Strings{"init 3", "init 5", "init 9", "A start", "B start", "post-init 3", "post-init 5", "post-init 9",
                       "network start", "network stop", "workers stop", "A stop", "B stop", "deinit 3", "deinit 5",
                       "deinit 9"}));
    EXPECT_EQ(host->Components(), nullptr);
    EXPECT_EQ(host->Dispatcher(), nullptr);
}

// A component whose deinitialisation fails.
class FailingDeinit : public TestComponent {
public:
    using TestComponent::TestComponent;
    void Deinitialize() override
    {
        TestComponent::Deinitialize();
        throw Common::Error(1, 0x1234, "cannot let go");
    }
};

TEST_F(ServiceRoad, AComponentThatFailsToDeinitialiseIsLoggedWithoutVerbose)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    m_provider.makers = {[] { return new FailingDeinit(3); }, [] { return new TestComponent(5); }};
    auto host = m_fixture.MakeHost(kConsole, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(m_notification.notified.Wait());
    for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.End());
    const Strings events = m_fixture.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "deinit 5"), events.end()) << "the next one goes on";
    size_t told = 0;
    for (const auto& e : sink->Errors())
        told += e.level == Common::Trace::kWarning && e.error.Code() == Core::ServiceErrorCode::kComponentDeinitialize &&
                e.error.Reason().Code() == 0x1234u;
    EXPECT_EQ(told, 1u);
}

TEST_F(ServiceRoad, ASecondStopDoesNothing)
{
    auto host = m_fixture.MakeHost(kConsole, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(m_notification.notified.Wait());
    std::thread a([&] { Core::ServerStop(*host); });
    std::thread b([&] { Core::ServerStop(*host); });
    a.join();
    b.join();
    for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.End());
    Strings events = m_fixture.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "network stop"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "deinit 9"), 1);
}

// A component whose initialisation waits until the test lets it go.
class SlowComponent : public TestComponent {
public:
    SlowComponent(CommonTesting::Latch& entered, CommonTesting::Latch& go)
        : TestComponent(3), m_entered(entered), m_go(go)
    {
    }
    void Initialize(ComponentManagement::ComponentManager* m) override
    {
        m_entered.Set();
        m_go.Wait();
        TestComponent::Initialize(m);
    }

private:
    CommonTesting::Latch& m_entered;
    CommonTesting::Latch& m_go;
};

TEST_F(ServiceRoad, AStopDuringTheStartWaitsForIt)
{
    CommonTesting::Latch entered, go, stopped;
    m_provider.makers = {[&] { return new SlowComponent(entered, go); }};
    auto host = m_fixture.MakeHost(kConsole, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(entered.Wait());
    std::thread stop([&] {
        Core::ServerStop(*host);
        stopped.Set();
    });
    EXPECT_FALSE(stopped.Wait(std::chrono::milliseconds(100)));
    go.Set();
    EXPECT_TRUE(stopped.Wait());
    stop.join();
    host->StopServiceObject();
    for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.End());
    EXPECT_EQ(m_fixture.Events(), (Strings{"init 3", "A start", "B start", "post-init 3", "network start",
                                           "network stop", "workers stop", "A stop", "B stop", "deinit 3"}));
}

class ThrowingComponent : public TestComponent {
public:
    ThrowingComponent() : TestComponent(5) {}
    void Initialize(ComponentManagement::ComponentManager*) override { throw std::runtime_error("cannot start"); }
};

TEST_F(ServiceRoad, AFailedStartStillEndsTheService)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    m_provider.makers = {[] { return new TestComponent(3); }, [] { return new ThrowingComponent; },
                         [] { return new TestComponent(9); }};
    auto host = m_fixture.MakeHost(kConsole, &m_notification);
    Runner run(*host, m_provider);
    // No stop from outside: the failed start stops the service object itself, even one
    // built after the failure.
    ASSERT_TRUE(run.End());
    EXPECT_TRUE(run.Result().IsSuccess());
    EXPECT_EQ(m_notification.calls.load(), 1);
    EXPECT_EQ(sink->Count(Common::Trace::kError, Core::ServiceErrorCode::kServerRun), 1u);
    EXPECT_TRUE(sink->LoggedText("cannot start"));
    EXPECT_EQ(m_fixture.Events(), (Strings{"init 3", "network stop", "workers stop", "deinit 3"}));
}

// A dispatcher whose server does not start.
class BrokenDispatcher : public CoreTesting::RecordingDispatcher {
public:
    void StartServer() override { throw Common::Error(1, 0x30002, "no port"); }
    static std::unique_ptr<Core::ServerDispatcherBase> Make(const std::string&, const std::string&)
    {
        return std::unique_ptr<Core::ServerDispatcherBase>(new BrokenDispatcher);
    }
};

TEST_F(ServiceRoad, ANetworkServerThatDoesNotStartStopsTheService)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Core::SetServerDispatcherFactory(&BrokenDispatcher::Make);
    m_provider.makers = {[] { return new TestComponent(3); }};
    auto host = m_fixture.MakeHost({"-mode", "console", "-verbose", ""}, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(run.End());
    EXPECT_EQ(m_notification.calls.load(), 1);
    bool found = false;
    for (const auto& e : sink->Errors())
        if (e.error.Code() == Core::ServiceErrorCode::kServerRun &&
            e.error.Reason().Code() == Core::ServiceErrorCode::kNetworkServerStart &&
            e.error.Reason().Reason().Code() == 0x30002u)
            found = true;
    EXPECT_TRUE(found);
    bool told = false;
    for (const auto& m : sink->Messages())
        told |= m.text == u"Error during network server initialization." && m.source == 127 && m.level == 3;
    EXPECT_TRUE(told);
    // Verbose: the console form logs its start and stop lines.
    bool startedLine = false;
    for (const auto& m : sink->Messages())
        startedLine |= m.text == u"QRV Bundle started." && m.level == 2;
    EXPECT_TRUE(startedLine);
}

TEST_F(ServiceRoad, WithoutAPipeNameNoNetworkServerRuns)
{
    m_provider.makers = {[] { return new TestComponent(3); }};
    auto host = m_fixture.MakeHost(kConsole, &m_notification, "");
    Runner run(*host, m_provider);
    ASSERT_TRUE(m_notification.notified.Wait());
    for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.End());
    EXPECT_EQ(m_fixture.Events(), (Strings{"init 3", "A start", "B start", "post-init 3", "A stop", "B stop",
                                           "deinit 3"}));
    EXPECT_EQ(host->Dispatcher(), nullptr);
}

TEST_F(ServiceRoad, TheServiceFormOutsideTheServiceManagerStopsAtOnce)
{
    Platform::AttachServiceControl(-1);
    m_provider.makers = {[] { return new TestComponent(3); }};
    auto host = m_fixture.MakeHost({}, &m_notification);
    Runner run(*host, m_provider);
    ASSERT_TRUE(run.End());
    EXPECT_EQ(m_notification.calls.load(), 1);
    Strings events = m_fixture.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "deinit 3");
}

}  // namespace

// A logging server that records its steps, and a sink factory for it.
class RecordingLoggingServer : public Core::LoggingServer {
public:
    static inline bool s_failStart = false;
    Common::Error Start() override
    {
        CoreTesting::RecordEvent("logging start");
        return s_failStart ? Common::Error(1, 0xE807D1) : Common::Error::NoError();
    }
    Common::Error Stop() override
    {
        CoreTesting::RecordEvent("logging stop");
        return Common::Error::NoError();
    }
    void AddSink(Core::LogSink* sink) override { CoreTesting::RecordEvent(sink ? "logging sink" : "logging null sink"); }
    void RemoveSink(Core::LogSink*) override {}
    ~RecordingLoggingServer() override { CoreTesting::RecordEvent("logging destroyed"); }

    static std::unique_ptr<Core::LoggingServer> Make(const std::string& pipe)
    {
        CoreTesting::RecordEvent("logging server for " + pipe);
        return std::unique_ptr<Core::LoggingServer>(new RecordingLoggingServer);
    }
};

class NullSink : public Core::ErrorHandler {
public:
    void HandleError(const Common::Error&) override {}
    static void Make(std::unique_ptr<Core::ErrorHandler>& handler, ComponentManagement::ComponentManager*)
    {
        handler.reset(new NullSink);
    }
};

TEST_F(ServiceRoad, TheLoggingServerGetsTheSinkAndRunsWithTheService)
{
    struct Case {
        const char* what;
        bool failStart;
        Strings logging;
    } cases[] = {
        {"started", false,
         {"logging server for add_qrv_error_pipe", "logging sink", "logging start", "logging stop",
          "logging destroyed"}},
        // A failed start is told, and the service runs on; the server is still stopped.
        {"failing to start", true,
         {"logging server for add_qrv_error_pipe", "logging sink", "logging start", "logging stop",
          "logging destroyed"}},
    };
    Core::LoggingServerFactory previous = Core::SetLoggingServerFactory(&RecordingLoggingServer::Make);
    for (const Case& c : cases) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        RecordingLoggingServer::s_failStart = c.failStart;
        m_provider.makers = {[] { return new TestComponent(3); }};
        CountingNotification notification;
        const size_t before = m_fixture.Events().size();
        // Not verbose: a failure is logged all the same.
        auto host = m_fixture.MakeHost(kConsole, &notification, "add_qrv_pipe", &NullSink::Make);
        Runner run(*host, m_provider);
        ASSERT_TRUE(notification.notified.Wait()) << c.what;
        for (int i = 0; i < 1000 && !host->StopServiceObject(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(run.End()) << c.what;
        EXPECT_EQ(host->Logging(), nullptr) << c.what;
        Strings all = m_fixture.Events(), logging;
        Strings events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        for (const std::string& e : events)
            if (e.rfind("logging", 0) == 0)
                logging.push_back(e);
        EXPECT_EQ(logging, c.logging) << c.what;
        // Between the add-ons' start and the network's, and stopped after the network.
        auto at = [&](const char* e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
        EXPECT_LT(at("post-init 3"), at("logging start")) << c.what;
        EXPECT_LT(at("logging start"), at("network start")) << c.what;
        EXPECT_LT(at("workers stop"), at("logging stop")) << c.what;
        EXPECT_LT(at("logging destroyed"), at("A stop")) << c.what;
        bool told = false;
        for (const auto& m : sink->Messages())
            told |= m.text == u"Error during logging server starting." && m.level == Common::Trace::kWarning;
        EXPECT_EQ(told, c.failStart) << c.what;
    }
    RecordingLoggingServer::s_failStart = false;
    Core::SetLoggingServerFactory(previous);
}
