// The components of the jobs test module: the agent's event manager (132) and job manager
// (143), as the agent's module serves them, and the test component 991 "TestJobs" (tests/jobs/job_worker_component.h)
// whose routine is followed as a job.
#include "binding/component.h"
#include "binding/component_registration.h"
#include "binding/routine.h"
#include "common/text.h"
#include "core/dispatch/operational_context.h"
#include "core/records/progress.h"
#include "events/event_manager_impl.h"
#include "jobs/job_error.h"
#include "jobs/job_manager_impl.h"
#include "module/component_list.h"
#include "platform/file.h"
#include "platform/state_dir.h"
#include "tests/harness/cancel_flag.h"
#include "tests/jobs/job_worker_component.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using EndToEnd::CancelFlag;

class TestJobs {
public:
    virtual Common::Error Work(const std::u16string& name, std::u16string& seen) = 0;
    virtual Common::Error Quick() = 0;
    virtual ~TestJobs() = default;
};

void AppendLine(const std::string& line)
{
    int fd = Platform::OpenFile(Platform::StateDirectory() + "/" + JobsEndToEnd::kCancelledFile, Platform::kFileWrite,
                                Platform::kOpenAlways);
    if (fd < 0)
        return;
    uint64_t end = 0;
    Platform::SeekFile(fd, 0, Platform::kFromEnd, end);
    const std::string text = line + "\n";
    size_t done = 0;
    Platform::WriteFile(fd, text.data(), text.size(), done);
    Platform::CloseFile(fd);
}

void Report(Core::OperationalContext& context, uint32_t current, const std::u16string& message,
            const std::vector<uint8_t>& data = {})
{
    Core::Progress p;
    p.SetTotal(10);
    p.SetCurrent(current);
    p.SetMessage(message);
    p.SetApplicationData(data.data(), data.size());
    context.SetProgress(p);
}

class TestJobsImpl : public TestJobs, public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return JobsEndToEnd::kWorkComponent; }
    std::string GetName() const override { return JobsEndToEnd::kWorkComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error Work(const std::u16string& name, std::u16string& seen) override
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0991000000000001ull, 0x00EE0002, "no operational context");
        CancelFlag flag;
        context->SetHandler(&flag);
        for (uint32_t n = 1; n <= JobsEndToEnd::kWorkSteps; ++n) {
            const JobsEndToEnd::WorkStep step = JobsEndToEnd::WorkStepOf(n);
            Report(*context, step.current, step.message, step.data);
        }
        Common::Error called;
        uint32_t status = 99;
        Core::ParametersMap answer;
        context->Callback(called, {{"question", u"insert disk"}, {"name", name}}, status, answer);
        if (called.IsFailure()) {
            context->SetHandler(nullptr);
            return called;
        }
        seen = u"option " + Common::Utf8ToWide(std::to_string(status)) + u" Response=" + answer["Response"];
        Report(*context, 4, seen);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(JobsEndToEnd::kWorkLimitSeconds);
        while (!flag.cancelled && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!flag.cancelled) {
            context->SetHandler(nullptr);
            return Common::Error();
        }
        // Reported while the canceller waits for the end.
        Report(*context, 5, u"cancelling");
        AppendLine("cancelled " + Common::WideToUtf8(name) + " " + Common::WideToUtf8(seen));
        context->SetHandler(nullptr);
        return Common::Error(0x0991000000000002ull, JobManagement::ErrorCode::kJobCancelled, "cancelled");
    }

    Common::Error Quick() override { return Common::Error(); }
};

class TestJobsComponentStub : public Core::ComponentStub {
public:
    explicit TestJobsComponentStub(TestJobs* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<JobsEndToEnd::kWorkComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        using Binding::Detail::CreateRoutine;
        using Binding::Detail::RoutineDescriptor;
        const char* name = JobsEndToEnd::kWorkComponentName;
        switch (methodId) {
        case JobsEndToEnd::kWorkMethod:
            CreateRoutine(routine, m_component, &TestJobs::Work, RoutineDescriptor{name, "Work", version}, body, length,
                          handler, {"name", 0}, {"seen", 2});
            break;
        case JobsEndToEnd::kQuickMethod:
            CreateRoutine(routine, m_component, &TestJobs::Quick, RoutineDescriptor{name, "Quick", version}, body,
                          length, handler);
            break;
        default:
            Binding::Detail::ThrowUnknownComponentMethod(0x0991000000000003ull, methodId);
        }
    }

private:
    TestJobs* m_component;
};

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    using ComponentManagement::AddComponent;
    EventManagement::AddEventManagerComponent(list);
    AddComponent<JobManagement::JobManagerComponentStub, JobManagement::JobManagerImpl, JobManagement::JobManager>(
        list, std::unique_ptr<JobManagement::JobManagerImpl>(new JobManagement::JobManagerImpl));

    Core::ComponentListEntry entry;
    TestJobsImpl* jobs = new TestJobsImpl;
    entry.component.reset(jobs);
    entry.stub.reset(new TestJobsComponentStub(jobs));
    list.push_back(std::move(entry));
}
