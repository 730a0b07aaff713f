#include "platform/service_manager.h"

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ServiceStatus;

// What one run of the fake service saw and did. The fake service main is a plain function,
// as the service manager wants, so it reaches the run through this.
struct ServiceRun {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> controls;
    std::thread::id handlerThread;
    bool stopSeen = false;
    Platform::ServiceStatusHandle handle = 0;
    std::string name = "Test Service";
    bool reportStopped = true;
};
ServiceRun* g_run = nullptr;

uint32_t Handler(uint32_t control, uint32_t, void*, void* context)
{
    ServiceRun& run = *static_cast<ServiceRun*>(context);
    std::lock_guard<std::mutex> guard(run.lock);
    run.controls.push_back(control);
    run.handlerThread = std::this_thread::get_id();
    if (control == Platform::kServiceControlStop)
        run.stopSeen = true;
    run.changed.notify_all();
    return 0;
}

void Report(ServiceRun& run, uint32_t state)
{
    ServiceStatus s;
    s.serviceType = Platform::kServiceWin32OwnProcess;
    s.currentState = state;
    EXPECT_TRUE(Platform::SetServiceStatus(run.handle, &s)) << state;
}

// Registers, reports start pending and running, waits (bounded) for a stop and reports
// stop pending and stopped.
void ServiceMain(uint32_t argc, char** argv)
{
    ServiceRun& run = *g_run;
    EXPECT_EQ(argc, 1u);
    EXPECT_EQ(std::string(argv[0]), run.name);
    run.handle = Platform::RegisterServiceCtrlHandlerExA(run.name.c_str(), &Handler, &run);
    ASSERT_NE(run.handle, 0u);
    Report(run, Platform::kServiceStartPending);
    Report(run, Platform::kServiceRunning);
    {
        std::unique_lock<std::mutex> guard(run.lock);
        run.changed.wait_for(guard, std::chrono::seconds(10), [&] { return run.stopSeen; });
    }
    if (!run.reportStopped)
        return;
    Report(run, Platform::kServiceStopPending);
    Report(run, Platform::kServiceStopped);
}

class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("AGENT_SERVICE_CONTROL_FD");
        ASSERT_EQ(::pipe(m_channel), 0);
        Platform::ClearServiceStatusHistory();
        g_run = &m_run;
    }
    void TearDown() override
    {
        Platform::AttachServiceControl(-1);
        ::close(m_channel[0]);
        ::close(m_channel[1]);
        g_run = nullptr;
    }
    std::vector<uint32_t> States()
    {
        std::vector<uint32_t> states;
        for (const ServiceStatus& s : Platform::ServiceStatusHistory())
            states.push_back(s.currentState);
        return states;
    }
    bool Dispatch()
    {
        std::string name = m_run.name;
        Platform::ServiceTableEntry table[] = {{name.c_str(), &ServiceMain}, {nullptr, nullptr}};
        return Platform::StartServiceCtrlDispatcherA(table);
    }

    int m_channel[2];
    ServiceRun m_run;
};

TEST_F(ServiceManager, WithoutAChannelTheDispatcherIsRefused)
{
    Platform::AttachServiceControl(-1);
    EXPECT_FALSE(Dispatch());
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorFailedServiceControllerConnect);
    EXPECT_TRUE(States().empty());
}

TEST_F(ServiceManager, ControlsReachTheHandlerOnTheDispatcherThread)
{
    Platform::AttachServiceControl(m_channel[0]);
    // Sent before the service registered: they wait in the channel.
    ASSERT_EQ(Platform::SendServiceControl(m_channel[1], Platform::kServiceControlInterrogate), 0u);
    ASSERT_EQ(Platform::SendServiceControl(m_channel[1], Platform::kServiceControlStop), 0u);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(m_run.controls, (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(m_run.handlerThread, std::this_thread::get_id());
    EXPECT_EQ(States(), (std::vector<uint32_t>{2, 4, 3, 1}));
    // The stopped report closed the handle.
    ServiceStatus s;
    EXPECT_FALSE(Platform::SetServiceStatus(m_run.handle, &s));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidHandle);
}

TEST_F(ServiceManager, AMainRoutineThatReturnsEndsTheDispatcher)
{
    Platform::AttachServiceControl(m_channel[0]);
    m_run.reportStopped = false;
    ASSERT_EQ(Platform::SendServiceControl(m_channel[1], 1), 0u);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(States(), (std::vector<uint32_t>{2, 4}));
}

TEST_F(ServiceManager, OnlyTheDispatchedServiceRegisters)
{
    EXPECT_EQ(Platform::RegisterServiceCtrlHandlerExA("Test Service", &Handler, &m_run), 0u);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorServiceDoesNotExist);
    ServiceStatus s;
    EXPECT_FALSE(Platform::SetServiceStatus(0, &s));
    EXPECT_FALSE(Platform::SetServiceStatus(12345, &s));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidHandle);
}

TEST_F(ServiceManager, RunningAndStopPendingReachTheSupervisor)
{
    char dir[] = "/tmp/notify-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string path = std::string(dir) + "/notify";
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    struct timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", path.c_str(), 1), 0);

    Platform::AttachServiceControl(m_channel[0]);
    ASSERT_EQ(Platform::SendServiceControl(m_channel[1], 1), 0u);
    EXPECT_TRUE(Dispatch());
    ::unsetenv("NOTIFY_SOCKET");

    std::vector<std::string> messages;
    char buffer[256];
    for (int i = 0; i < 2; ++i) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        messages.emplace_back(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(ServiceManagerLookup, TheExtendedRegistrationIsFoundByName)
{
    EXPECT_EQ(Platform::FindSystemExport("Advapi32.dll", "RegisterServiceCtrlHandlerExA"),
              reinterpret_cast<void*>(&Platform::RegisterServiceCtrlHandlerExA));
    EXPECT_EQ(Platform::FindSystemExport("ADVAPI32.DLL", "NoSuchFunction"), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorProcNotFound);
    EXPECT_EQ(Platform::FindSystemExport("kernel32.dll", "RegisterServiceCtrlHandlerExA"), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorModNotFound);
    EXPECT_GE(Platform::GetVersion() & 0xFF, 6u);
}

std::vector<std::string> g_consoleCalls;
int First(uint32_t type)
{
    g_consoleCalls.push_back("first " + std::to_string(type));
    return 1;
}
int Second(uint32_t type)
{
    g_consoleCalls.push_back("second " + std::to_string(type));
    return type == Platform::kCtrlCEvent;
}

TEST(ConsoleControl, TheLastHandlerAddedIsAskedFirst)
{
    g_consoleCalls.clear();
    EXPECT_FALSE(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCEvent));
    ASSERT_TRUE(Platform::SetConsoleCtrlHandler(&First, true));
    ASSERT_TRUE(Platform::SetConsoleCtrlHandler(&Second, true));
    EXPECT_TRUE(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCEvent));
    EXPECT_TRUE(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCloseEvent));
    EXPECT_EQ(g_consoleCalls, (std::vector<std::string>{"second 0", "second 2", "first 2"}));
    EXPECT_TRUE(Platform::SetConsoleCtrlHandler(&Second, false));
    EXPECT_TRUE(Platform::SetConsoleCtrlHandler(&First, false));
    EXPECT_FALSE(Platform::SetConsoleCtrlHandler(&First, false));
    EXPECT_FALSE(Platform::SetConsoleCtrlHandler(nullptr, true));
    EXPECT_FALSE(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCEvent));
}

}  // namespace
