// The component plugin of the task manager's end-to-end tests, installed as
// libHullBundleEx.so beside a copy of the agent's module: it appends the component 993 that
// the test tasks call (tests/task_plugin/task_target_component.h). Built with
// TASK_PLUGIN_SCRIPTED_JOBS it also takes the job manager's place (component 143) with a job
// manager whose records the tests script through component 994, so that the task manager's
// handling of job events can be driven through the real event manager, and adds a reboot
// manager (207) that only says what it was asked. Tests only.
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "binding/routine.h"
#include "common/text.h"
#include "core/dispatch/operational_context.h"
#include "core/records/progress.h"
#include "events/event_sender.h"
#include "jobs/job_events.h"
#include "jobs/job_manager.h"
#include "tasks/reboot_manager.h"
#include "tests/harness/graceful_cancel_info.h"
#include "tests/harness/resident_plugin.h"
#include "tests/task_plugin/task_target_component.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace TaskPluginTesting;

class TestTaskTarget {
public:
    virtual ~TestTaskTarget() = default;
    virtual Common::Error Fast(const std::u16string& tag) = 0;
    virtual Common::Error Slow(const uint32_t& limit) = 0;
};

class TestTaskTargetImpl : public TestTaskTarget, public ComponentManagement::Component {
public:
    TestTaskTargetImpl() { Register<ComponentManagement::Component>(this); }
    uint32_t GetNumber() const override { return kTargetComponent; }
    std::string GetName() const override { return kTargetComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        m_sender = EventManagement::CreateEventSender(*manager);
    }

    Common::Error Fast(const std::u16string& tag) override
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0993000000000001ull, kFastFailure, "no operational context");
        EventManagement::Event seen;
        seen.Type = kSeenType;
        seen.SubType = 1;
        context->GetParameters(seen.Context);
        seen.Context["Tag"] = tag;
        try {
            m_sender->Send(seen, {});
        } catch (const Common::Error& e) {
            return e;
        }
        const std::string asked = Common::WideToUtf8(tag);
        if (asked == kFailTag)
            return Common::Error(0x0993000000000002ull, kFastFailure, "failed as asked");
        if (asked == kRestartTag)
            return Common::Error(0x0993000000000006ull, 0x8F0006, "restart the machine");
        if (asked == kResumeTag)
            return Common::Error(0x0993000000000007ull, 0x8F0004, "restart the machine and go on");
        return Common::Error();
    }

    Common::Error Slow(const uint32_t& limit) override
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0993000000000003ull, kFastFailure, "no operational context");
        Core::Progress waiting;
        waiting.SetMessage(Common::Utf8ToWide(kSlowWaiting));
        context->SetProgress(waiting);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (context->IsCancelled())
                return Common::Error(0x0993000000000004ull, 0x8F0003, "cancelled");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Common::Error();
    }

private:
    std::unique_ptr<EventManagement::EventSender> m_sender;
};

// With the graceful-cancel property, so that the job manager can cancel the slow method.
typedef EndToEnd::GracefulCancelInfo<kTargetComponent> TestTaskTargetInfo;

class TestTaskTargetStub : public Core::ComponentStub {
public:
    explicit TestTaskTargetStub(TestTaskTarget* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        static TestTaskTargetInfo info;
        return info;
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        using Binding::Detail::CreateRoutine;
        using Binding::Detail::RoutineDescriptor;
        switch (methodId) {
        case kFastMethod:
            CreateRoutine(routine, m_component, &TestTaskTarget::Fast,
                          RoutineDescriptor{kTargetComponentName, "Fast", version}, body, length, handler, {"tag", 0});
            break;
        case kSlowMethod:
            CreateRoutine(routine, m_component, &TestTaskTarget::Slow,
                          RoutineDescriptor{kTargetComponentName, "Slow", version}, body, length, handler,
                          {"limit", 0});
            break;
        default:
            Binding::Detail::ThrowUnknownComponentMethod(0x0993000000000005ull, methodId);
        }
    }

private:
    TestTaskTarget* m_component;
};

#ifdef TASK_PLUGIN_SCRIPTED_JOBS

// The job manager of the tests: its records are what component 994 scripted; Cancel only
// records the identifier.
class ScriptedJobManager : public JobManagement::JobManager, public ComponentManagement::Component {
public:
    ScriptedJobManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<JobManagement::JobManager>(this);
    }
    uint32_t GetNumber() const override { return JobManagement::kJobManagerId; }
    std::string GetName() const override { return JobManagement::kJobManagerName; }
    uint64_t GetInterfaceVersion() const override { return JobManagement::kJobManagerHighestVersion; }

    Common::Error GetIDs(JobManagement::JobFilter filter, JobManagement::JobIdList& result) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        result.clear();
        for (const auto& job : m_jobs)
            if (filter.TaskID.IsNull() || job.second.TaskID == filter.TaskID)
                result.push_back(job.first);
        return Common::Error();
    }
    Common::Error GetList(const JobManagement::JobIdList& ids, JobManagement::JobInfoList& result) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        result.clear();
        for (const Common::GUID& id : ids) {
            auto it = m_jobs.find(id);
            if (it != m_jobs.end())
                result.push_back(it->second);
        }
        return Common::Error();
    }
    Common::Error Cancel(Common::GUID, bool) override { return Common::Error(); }
    Common::Error Resume(Common::GUID, const JobManagement::ResumeParameters&) override { return Common::Error(); }

    JobManagement::CentralizedJobInfo Script(const Common::GUID& job, const Common::GUID& task, uint32_t status)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        JobManagement::CentralizedJobInfo& info = m_jobs[job];
        info.ID = job;
        info.TaskID = task;
        info.Status = status;
        return info;
    }

private:
    mutable std::mutex m_lock;
    std::map<Common::GUID, JobManagement::CentralizedJobInfo, Common::GuidLessOrder> m_jobs;
};

class RecordingRebootManager : public RebootManagement::RebootManager, public ComponentManagement::Component {
public:
    RecordingRebootManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<RebootManagement::RebootManager>(this);
    }
    uint32_t GetNumber() const override { return RebootManagement::kRebootManagerId; }
    std::string GetName() const override { return "RebootManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        m_sender = EventManagement::CreateEventSender(*manager);
    }

    Common::Error AddFile(const Common::GUID& id, const std::u16string& fileName,
                          const std::vector<uint8_t>& contents) override
    {
        return Raise(1, {{"Id", Common::GuidToWString(id)},
                         {"Name", fileName},
                         {"Size", Common::Utf8ToWide(std::to_string(contents.size()))}});
    }
    Common::Error Complete(const Common::GUID& id) override { return Raise(3, {{"Id", Common::GuidToWString(id)}}); }
    bool IsRestartPending() override { return false; }

private:
    Common::Error Raise(uint32_t subType, const Serialization::ParametersMap& context)
    {
        EventManagement::Event event;
        event.Type = kRebootType;
        event.SubType = subType;
        event.Context = context;
        try {
            m_sender->Send(event, {});
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error();
    }

    std::unique_ptr<EventManagement::EventSender> m_sender;
};

class TestJobScript {
public:
    virtual ~TestJobScript() = default;
    virtual Common::Error Raise(const Common::GUID& job, const Common::GUID& task, const uint32_t& status) = 0;
};

class TestJobScriptImpl : public TestJobScript, public ComponentManagement::Component {
public:
    explicit TestJobScriptImpl(ScriptedJobManager* jobs) : m_jobs(jobs) { Register<ComponentManagement::Component>(this); }
    uint32_t GetNumber() const override { return kScriptComponent; }
    std::string GetName() const override { return kScriptComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        m_sender = EventManagement::CreateEventSender(*manager);
    }

    Common::Error Raise(const Common::GUID& job, const Common::GUID& task, const uint32_t& status) override
    {
        JobManagement::JobEventData data;
        data.Info = m_jobs->Script(job, task, status);
        try {
            m_sender->Send(JobManagement::JobAddedEvent(data), {});
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error();
    }

private:
    ScriptedJobManager* m_jobs;
    std::unique_ptr<EventManagement::EventSender> m_sender;
};

class TestJobScriptStub : public Core::ComponentStub {
public:
    explicit TestJobScriptStub(TestJobScript* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<kScriptComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        if (methodId != kRaiseMethod)
            Binding::Detail::ThrowUnknownComponentMethod(0x0994000000000001ull, methodId);
        Binding::Detail::CreateRoutine(routine, m_component, &TestJobScript::Raise,
                                       Binding::Detail::RoutineDescriptor{kScriptComponentName, "Raise", version}, body,
                                       length, handler, {"job", 0}, {"task", 0}, {"status", 0});
    }

private:
    TestJobScript* m_component;
};

#endif  // TASK_PLUGIN_SCRIPTED_JOBS

void Append(Core::ComponentList& list, ComponentManagement::Component* component, Core::ComponentStub* stub)
{
    Core::ComponentListEntry entry;
    entry.component.reset(component);
    entry.stub.reset(stub);
    list.push_back(std::move(entry));
}

}  // namespace

PLUGIN_EXPORT uint32_t ComponentGetPluginVersion() { return 1; }

PLUGIN_EXPORT intptr_t ComponentInitializePlugin(void* argument)
{
    EndToEnd::KeepPluginResident(reinterpret_cast<void*>(&ComponentInitializePlugin));
    Core::ComponentList& list = *static_cast<Core::ComponentList*>(argument);
    TestTaskTargetImpl* target = new TestTaskTargetImpl;
    Append(list, target, new TestTaskTargetStub(target));
#ifdef TASK_PLUGIN_SCRIPTED_JOBS
    // The module's job manager makes way: the first component of a number is the one kept.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Core::ComponentListEntry& entry) {
                                  return entry.component && entry.component->GetNumber() == JobManagement::kJobManagerId;
                              }),
               list.end());
    ScriptedJobManager* jobs = new ScriptedJobManager;
    Append(list, jobs, nullptr);
    TestJobScriptImpl* script = new TestJobScriptImpl(jobs);
    Append(list, script, new TestJobScriptStub(script));
    Append(list, new RecordingRebootManager, nullptr);
#endif
    return 1;
}
