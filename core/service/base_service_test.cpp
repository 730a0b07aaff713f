#include "core/service/console_base_service.h"
#include "core/service/nt_base_service.h"

#include "common/testing/latch.h"
#include "core/service/service_error.h"
#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Platform::ServiceStatus;

// A form with the hooks a test watches.
template <class Form>
class Watched : public Form {
public:
    template <class... A>
    explicit Watched(A... a) : Form(a...)
    {
    }
    std::atomic<int> stops{0};
    std::vector<bool> stopRequests;
    Common::Error startResult;
    CommonTesting::Latch running;

    void OnStart(Common::Error& result, uint32_t, char**) override
    {
        result = startResult;
        running.Set();
    }
    void OnStop(Common::Error& result) override
    {
        ++stops;
        result = Common::Error::NoError();
    }
    void OnStopRequest(bool shutdown) override { stopRequests.push_back(shutdown); }
    std::string GetName() const override { return "Test Service"; }
};

TEST(EventLoop, AStopBeforeTheLoopEndsItAtOnce)
{
    Watched<BaseSvc::ConsoleBaseService> s(false);
    s.Stop();
    Common::Error result(1, 1);
    s.RunEventLoop(result);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(s.stops.load(), 1);
}

TEST(EventLoop, AWakeAloneDoesNotEndIt)
{
    Watched<BaseSvc::ConsoleBaseService> s(false);
    CommonTesting::Latch ended;
    std::thread loop([&] {
        Common::Error result;
        s.RunEventLoop(result);
        ended.Set();
    });
    s.Wake();
    s.Wake();
    EXPECT_FALSE(ended.Wait(std::chrono::milliseconds(100)));
    s.Stop();
    EXPECT_TRUE(ended.Wait());
    loop.join();
    EXPECT_EQ(s.stops.load(), 1);
}

TEST(ConsoleForm, TheControlHandlerIsInstalledOnlyWhenAsked)
{
    for (bool handler : {true, false}) {
        Watched<BaseSvc::ConsoleBaseService> s(handler);
        CommonTesting::Latch ended;
        Common::Error result(1, 1);
        std::thread run([&] {
            s.Run(result, 0, nullptr);
            ended.Set();
        });
        ASSERT_TRUE(s.running.Wait());
        EXPECT_EQ(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCEvent), handler);
        if (!handler) {
            EXPECT_FALSE(ended.Wait(std::chrono::milliseconds(50)));
            s.Stop();
        }
        EXPECT_TRUE(ended.Wait());
        run.join();
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(s.stopRequests, handler ? std::vector<bool>{false} : std::vector<bool>{});
        // Removed again after the run.
        EXPECT_FALSE(Platform::GenerateConsoleCtrlEvent(Platform::kCtrlCEvent));
    }
}

TEST(ConsoleForm, AFailedStartIsTheResult)
{
    Watched<BaseSvc::ConsoleBaseService> s(false);
    s.startResult = Common::Error(1, 0xB9000A);
    Common::Error result;
    s.Run(result, 0, nullptr);
    EXPECT_EQ(result.Code(), 0xB9000Au);
    EXPECT_EQ(s.stops.load(), 0);
}

class NtForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe(m_channel), 0);
        Platform::AttachServiceControl(m_channel[0]);
        Platform::ClearServiceStatusHistory();
    }
    void TearDown() override
    {
        Platform::AttachServiceControl(-1);
        ::close(m_channel[0]);
        ::close(m_channel[1]);
    }
    // Bounded: the running state is reported just after OnStart.
    void WaitUntilRunning()
    {
        for (int i = 0; i < 1000; ++i) {
            std::vector<ServiceStatus> h = Platform::ServiceStatusHistory();
            if (!h.empty() && h.back().currentState == Platform::kServiceRunning)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the service never reported running";
    }
    void Send(uint32_t control) { ASSERT_EQ(Platform::SendServiceControl(m_channel[1], control), 0u); }
    // Runs the service on a thread; the controls are sent once it runs.
    Common::Error RunWith(Watched<BaseSvc::NTBaseService>& s, std::vector<uint32_t> controls)
    {
        Common::Error result(1, 1);
        CommonTesting::Latch ended;
        std::thread run([&] {
            s.Run(result, 0, nullptr);
            ended.Set();
        });
        EXPECT_TRUE(s.running.Wait());
        if (!controls.empty())
            WaitUntilRunning();
        for (uint32_t c : controls)
            Send(c);
        EXPECT_TRUE(ended.Wait());
        run.join();
        return result;
    }

    int m_channel[2];
};

TEST_F(NtForm, StartPendingRunningStopPendingStopped)
{
    Watched<BaseSvc::NTBaseService> s;
    // Interrogate first: the status is reported again as it stands.
    Common::Error result = RunWith(s, {Platform::kServiceControlInterrogate, Platform::kServiceControlStop});
    EXPECT_TRUE(result.IsSuccess());
    std::vector<ServiceStatus> history = Platform::ServiceStatusHistory();
    std::vector<uint32_t> states;
    for (const ServiceStatus& st : history)
        states.push_back(st.currentState);
    EXPECT_EQ(states, (std::vector<uint32_t>{2, 4, 4, 3, 1}));
    for (const ServiceStatus& st : history) {
        EXPECT_EQ(st.serviceType, 16u);
        EXPECT_EQ(st.controlsAccepted, 261u);
        EXPECT_EQ(st.checkPoint, 0u);
        EXPECT_EQ(st.win32ExitCode, 0u);
    }
    EXPECT_EQ(s.stops.load(), 1);
    EXPECT_EQ(s.stopRequests, std::vector<bool>{false});
}

TEST_F(NtForm, ShutdownControlsAreStopsOfTheSystem)
{
    for (uint32_t control : {Platform::kServiceControlShutdown, Platform::kServiceControlPreshutdown}) {
        Platform::ClearServiceStatusHistory();
        Watched<BaseSvc::NTBaseService> s;
        RunWith(s, {control});
        EXPECT_EQ(s.stopRequests, std::vector<bool>{true}) << control;
        EXPECT_EQ(Platform::ServiceStatusHistory().back().currentState, 1u);
    }
}

TEST_F(NtForm, AFailedStartReportsItsExitCodes)
{
    struct Case {
        const char* what;
        Common::Error failure;
        uint32_t win32, specific;
    } cases[] = {
        {"access denied below the top",
         Common::Error(1, 0xB9000A).SetCause(Common::Error(2, 0x1234).SetCause(Common::Error::System(0x80070005))), 5,
         0},
        {"no system error", Common::Error(1, 0xB9000A).SetCause(Common::Error(2, 0x1234)), 1066, 0xB9000A},
        {"a system error that is no Win32 error", Common::Error(1, 0xB9000A).SetCause(Common::Error::System(0xC0000022)),
         0xC0000022, 0},
    };
    for (const Case& c : cases) {
        Platform::ClearServiceStatusHistory();
        Watched<BaseSvc::NTBaseService> s;
        s.startResult = c.failure;
        Common::Error result = RunWith(s, {});
        EXPECT_TRUE(result.IsSuccess()) << c.what;
        std::vector<ServiceStatus> history = Platform::ServiceStatusHistory();
        ASSERT_EQ(history.size(), 2u) << c.what;
        EXPECT_EQ(history[0].currentState, 2u);
        EXPECT_EQ(history[1].currentState, 1u);
        EXPECT_EQ(history[1].win32ExitCode, c.win32) << c.what;
        EXPECT_EQ(history[1].serviceSpecificExitCode, c.specific) << c.what;
        EXPECT_EQ(s.stops.load(), 0) << c.what;
    }
}

TEST_F(NtForm, WithoutTheServiceManagerRunFails)
{
    Platform::AttachServiceControl(-1);
    Watched<BaseSvc::NTBaseService> s;
    Common::Error result;
    s.Run(result, 0, nullptr);
    EXPECT_EQ(result.Code(), Core::ServiceErrorCode::kServiceDispatcher);
    int64_t code = 0;
    ASSERT_TRUE(result.Reason().GetIntParameter("code", code));
    EXPECT_EQ(static_cast<uint32_t>(code), Common::HResultFromWin32(1063));
    EXPECT_TRUE(Platform::ServiceStatusHistory().empty());
}

TEST(NtFormControls, PreShutdownFromVersionSix)
{
    EXPECT_EQ(BaseSvc::NTBaseService::ControlsAcceptedFor(5), 5u);
    EXPECT_EQ(BaseSvc::NTBaseService::ControlsAcceptedFor(0x0105), 5u);
    EXPECT_EQ(BaseSvc::NTBaseService::ControlsAcceptedFor(6), 261u);
    EXPECT_EQ(BaseSvc::NTBaseService::ControlsAcceptedFor(10), 261u);
}

}  // namespace
