// The components of the remote-launch test module: the agent's own (module/component_list.cpp,
// built here under the name BuildAgentComponentList), then component 993 "TestLaunch"
// (tests/remote_launch/launch_component.h). A component plugin cannot stand in for it: the
// plugin is loaded through a descriptor, so it would not find the operational-context bridge
// beside it. Tests only.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "module/component_list.h"
#include "binding/routine.h"
#include "core/dispatch/operational_context.h"
#include "core/records/progress.h"
#include "jobs/job_error.h"
#include "platform/file.h"
#include "platform/state_dir.h"
#include "tests/harness/cancel_flag.h"
#include "tests/remote_launch/launch_component.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using EndToEnd::CancelFlag;

class TestLaunch {
public:
    virtual Common::Error Run(uint32_t mode) = 0;
    virtual ~TestLaunch() = default;
};

void Report(Core::OperationalContext& context, uint32_t current)
{
    Core::Progress p;
    p.SetTotal(10);
    p.SetCurrent(current);
    p.SetMessage(u"launch step");
    context.SetProgress(p);
}

void MarkStarted()
{
    int fd = Platform::OpenFile(Platform::StateDirectory() + "/" + LaunchTesting::kStartedFile, Platform::kFileWrite,
                                Platform::kOpenAlways);
    if (fd >= 0)
        Platform::CloseFile(fd);
}

class TestLaunchImpl : public TestLaunch, public ComponentManagement::Component {
public:
    TestLaunchImpl() { Register<ComponentManagement::Component>(this); }
    uint32_t GetNumber() const override { return LaunchTesting::kLaunchComponent; }
    std::string GetName() const override { return LaunchTesting::kLaunchComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error Run(uint32_t mode) override
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0993000000000001ull, 0x00EE0002, "no operational context");
        Report(*context, 1);
        Report(*context, 2);
        if (mode == LaunchTesting::kSucceed)
            return Common::Error();
        if (mode == LaunchTesting::kFail)
            return Common::Error(0x0993000000000002ull, LaunchTesting::kRemoteFailure, "the remote worker failed");
        if (mode == LaunchTesting::kHold)
            return Hold();
        CancelFlag flag;
        context->SetHandler(&flag);
        MarkStarted();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LaunchTesting::kWaitSeconds);
        while (!flag.cancelled && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        context->SetHandler(nullptr);
        if (!flag.cancelled)
            return Common::Error();
        return Common::Error(0x0993000000000003ull, JobManagement::ErrorCode::kJobCancelled, "cancelled");
    }

private:
    static Common::Error Hold()
    {
        MarkStarted();
        const std::string release = Platform::StateDirectory() + "/" + LaunchTesting::kReleaseFile;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LaunchTesting::kWaitSeconds);
        while (!Platform::FileExists(release) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Common::Error();
    }
};

class TestLaunchComponentStub : public Core::ComponentStub {
public:
    explicit TestLaunchComponentStub(TestLaunch* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<LaunchTesting::kLaunchComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        if (methodId != LaunchTesting::kRunMethod)
            Binding::Detail::ThrowUnknownComponentMethod(0x0993000000000004ull, methodId);
        Binding::Detail::CreateRoutine(routine, m_component, &TestLaunch::Run,
                                       Binding::Detail::RoutineDescriptor{LaunchTesting::kLaunchComponentName, "Run",
                                                                          version},
                                       body, length, handler, {"mode", 0});
    }

private:
    TestLaunch* m_component;
};

}  // namespace

void BuildAgentComponentList(Core::ComponentList& list);

void BuildComponentList(Core::ComponentList& list)
{
    BuildAgentComponentList(list);
    Core::ComponentListEntry entry;
    TestLaunchImpl* launch = new TestLaunchImpl;
    entry.component.reset(launch);
    entry.stub.reset(new TestLaunchComponentStub(launch));
    list.push_back(std::move(entry));
}
