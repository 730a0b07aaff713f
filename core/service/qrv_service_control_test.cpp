#include "core/service/qrv_service_control.h"

#include "common/registry.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "core/service/install.h"
#include "core/service/testing/service_fixture.h"
#include "fs/uri/uri_components.h"
#include "network/network_settings.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

namespace {

using CoreTesting::CountingNotification;
using MachineManagement::QRVServiceControl;
using MachineManagement::ServiceControl;
using Strings = std::vector<std::string>;

// What the start-up of each run was given, and the fixture it builds on.
struct StartRecord {
    std::vector<std::string> arguments;
    bool runAsService = false;
    std::string bundle;
    CommonTesting::Latch* mayStart = nullptr;
};
StartRecord* g_record = nullptr;
CoreTesting::ServiceFixture* g_fixture = nullptr;

class Provider : public CoreTesting::TestProvider {
public:
    Provider() { makers = {[] { return new CoreTesting::TestComponent(3); }}; }
};

void TestStart(int32_t argc, const char* const* argv, Core::StartNotification* notification,
               const std::string& bundle, std::unique_ptr<Core::ServiceHost>& host,
               std::unique_ptr<Core::ComponentModelProvider>& provider, bool runAsService)
{
    if (g_record->mayStart)
        g_record->mayStart->Wait();
    g_record->arguments.assign(argv, argv + argc);
    g_record->runAsService = runAsService;
    g_record->bundle = bundle;
    std::vector<const char*> options;
    for (int32_t i = 1; i < argc; ++i)
        options.push_back(argv[i]);
    host = g_fixture->MakeHost(options, notification);
    provider.reset(new Provider);
}

class ServiceControlAddon : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_record = &m_record;
        g_fixture = &m_fixture;
        // No system log for these runs.
        ::setenv("AGENT_SYSLOG_SOCKET", (m_state.Path() + "/no-syslog").c_str(), 1);
    }
    void TearDown() override
    {
        g_record = nullptr;
        g_fixture = nullptr;
        ::unsetenv("AGENT_SYSLOG_SOCKET");
    }
    // Starts on a thread; stops once notified (repeating the stop as the host does).
    bool RunUntilStopped(QRVServiceControl& addon, int32_t console)
    {
        CommonTesting::Latch ended;
        std::thread start([&] {
            addon.Start(console, &m_notification);
            ended.Set();
        });
        bool notified = m_notification.notified.Wait();
        for (int i = 0; notified && i < 200 && !ended.Wait(std::chrono::milliseconds(50)); ++i)
            addon.Stop();
        bool done = ended.Wait(std::chrono::seconds(10));
        if (done)
            start.join();
        else
            start.detach();
        return notified && done;
    }

    CommonTesting::StateDir m_state{"service-control-"};
    CoreTesting::ServiceFixture m_fixture;
    StartRecord m_record;
    CountingNotification m_notification;
};

TEST_F(ServiceControlAddon, TheAddonOffersServiceControl)
{
    QRVServiceControl addon(&TestStart);
    addon.Register<ServiceControl>(&addon);
    Core::Addon& asAddon = addon;
    EXPECT_EQ(asAddon.GetName(), "QRVServiceAddon");
    EXPECT_EQ(asAddon.GetVersion(), 1u);
    // Found by the key's text, as a host with its own type information asks.
    std::string key = typeid(ServiceControl*).name();
    EXPECT_EQ(asAddon.FindInterface(key.c_str()), static_cast<ServiceControl*>(&addon));
    EXPECT_NE(asAddon.FindInterface(Common::InterfaceKey<Common::DynamicCaster>()), nullptr);
    EXPECT_EQ(asAddon.FindInterface("no such interface"), nullptr);
}

TEST_F(ServiceControlAddon, TheConsoleStartRunsTheConsoleForm)
{
    QRVServiceControl addon(&TestStart);
    ASSERT_TRUE(RunUntilStopped(addon, 1));
    EXPECT_EQ(m_record.arguments, (std::vector<std::string>{"/dummy", "-mode", "console"}));
    EXPECT_FALSE(m_record.runAsService);
    EXPECT_EQ(m_record.bundle, "QRV Bundle");
    EXPECT_EQ(m_notification.calls.load(), 1);
    EXPECT_EQ(m_fixture.Events(), (Strings{"init 3", "post-init 3", "network start", "network stop", "workers stop",
                                           "deinit 3"}));
}

TEST_F(ServiceControlAddon, AStopBeforeTheServiceObjectOnlyInterruptsSockets)
{
    QRVServiceControl addon(&TestStart);
    CommonTesting::Latch mayStart;
    m_record.mayStart = &mayStart;
    CommonTesting::Latch ended;
    std::thread start([&] {
        addon.Start(1, &m_notification);
        ended.Set();
    });
    addon.Stop();  // nothing runs yet
    mayStart.Set();
    ASSERT_TRUE(m_notification.notified.Wait());
    EXPECT_FALSE(ended.Wait(std::chrono::milliseconds(100)));
    for (int i = 0; i < 200 && !ended.Wait(std::chrono::milliseconds(50)); ++i)
        addon.Stop();
    ASSERT_TRUE(ended.Wait());
    start.join();
}

TEST_F(ServiceControlAddon, ASecondStartWhileOneRunsIsRefused)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    QRVServiceControl addon(&TestStart);
    CommonTesting::Latch ended;
    std::thread first([&] {
        addon.Start(1, &m_notification);
        ended.Set();
    });
    ASSERT_TRUE(m_notification.notified.Wait());
    CountingNotification second;
    addon.Start(1, &second);
    EXPECT_EQ(second.calls.load(), 0);
    bool told = false;
    for (const auto& m : sink->Messages())
        told |= m.text == u"The service is already running: a second start is refused." && m.level == 4;
    EXPECT_TRUE(told);
    for (int i = 0; i < 200 && !ended.Wait(std::chrono::milliseconds(50)); ++i)
        addon.Stop();
    ASSERT_TRUE(ended.Wait());
    first.join();
    EXPECT_EQ(m_notification.calls.load(), 1);
}

TEST_F(ServiceControlAddon, TheNetworkSettingsApplyWhenTheServiceStarts)
{
    Core::Install();
    for (auto value : {std::make_pair(u"ServerTCPPort", 12345u), std::make_pair(u"SSLHandshakeTimeout", 2500u)})
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0, value.first,
                                          Common::RegVariant(uint32_t(value.second)))
                        .IsSuccess());
    EXPECT_EQ(Network::DefaultPortOf(u"bsp"), 9876u);
    EXPECT_EQ(Network::GetSSLHandshakeTimeout(), Network::kDefaultSSLHandshakeTimeoutMs);
    QRVServiceControl addon(&TestStart);
    ASSERT_TRUE(RunUntilStopped(addon, 1));
    EXPECT_EQ(Network::DefaultPortOf(u"bsp"), 12345u);
    EXPECT_EQ(Network::GetSSLHandshakeTimeout(), 2500u);
    Network::SetBspDefaultPort(9876);
    Network::SetSSLHandshakeTimeout(Network::kDefaultSSLHandshakeTimeoutMs);
}

}  // namespace
