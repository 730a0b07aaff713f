#pragma once
// Test support: the components that a context provider asks, as fakes that answer GetList
// from tables the test fills (task manager 144, job manager 143, policy manager 162,
// instance manager 129), and a component manager holding them with a machine manager 145.
// Every other method succeeds and does nothing. Tests only.
#include "binding/component.h"
#include "common/guid.h"
#include "core/records/instance.h"
#include "core/service/component_manager.h"
#include "datasync/testing/test_machine_manager.h"
#include "jobs/job_manager.h"
#include "logs/context_provider.h"
#include "policy/binding/policy_manager.h"
#include "tasks/task_manager.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace LogsTesting {

// What a GetList answers: the records kept for each id asked, in the order asked. With a
// failure set it also fills the records and then returns the failure, or throws it when
// `throws`, so that callers are seen to drop the answer of a failed call.
template <class Record>
class ListAnswers {
public:
    Common::Error Answer(const std::list<Common::GUID>& ids, std::list<Record>& out) const
    {
        ++calls;
        for (const Common::GUID& id : ids) {
            auto found = byId.find(id);
            if (found != byId.end())
                out.insert(out.end(), found->second.begin(), found->second.end());
        }
        if (throws)
            throw failure;
        return failure;
    }
    void Reset()
    {
        byId.clear();
        failure = Common::Error();
        throws = false;
        calls = 0;
    }

    std::map<Common::GUID, std::list<Record>, Common::GuidLessOrder> byId;
    Common::Error failure;
    bool throws = false;
    mutable std::atomic<int> calls{0};
};

class FakeTaskManager : public ComponentManagement::Component, public TaskManagement::TaskManager {
public:
    FakeTaskManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<TaskManagement::TaskManager>(this);
    }
    uint32_t GetNumber() const override { return TaskManagement::kTaskManagerId; }
    std::string GetName() const override { return TaskManagement::kTaskManagerName; }
    uint64_t GetInterfaceVersion() const override { return 3; }

    Common::Error GetList(const TaskManagement::TaskIdList& ids, bool,
                          TaskManagement::DeployedTaskList& result) const override
    {
        return answers.Answer(ids, result);
    }
    Common::Error GetIDs(uint32_t, bool, TaskManagement::TaskIdList&) const override { return Common::Error(); }
    Common::Error Deploy(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Modify(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error RunNow(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error RunNowInternal(const Common::GUID&) override { return Common::Error(); }
    Common::Error GetCapabilities(TaskManagement::Capabilities&) const override { return Common::Error(); }
    Common::Error Stop(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error GetIDsByFilter(const TaskManagement::TaskFilter&, TaskManagement::TaskIdList&) const override
    {
        return Common::Error();
    }

    ListAnswers<TaskManagement::DeployedTask> answers;
};

class FakeJobManager : public ComponentManagement::Component, public JobManagement::JobManager {
public:
    FakeJobManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<JobManagement::JobManager>(this);
    }
    uint32_t GetNumber() const override { return JobManagement::kJobManagerId; }
    std::string GetName() const override { return JobManagement::kJobManagerName; }
    uint64_t GetInterfaceVersion() const override { return JobManagement::kJobManagerHighestVersion; }

    Common::Error GetList(const JobManagement::JobIdList& ids, JobManagement::JobInfoList& result) const override
    {
        return answers.Answer(ids, result);
    }
    Common::Error GetIDs(JobManagement::JobFilter, JobManagement::JobIdList&) const override { return Common::Error(); }
    Common::Error Cancel(Common::GUID, bool) override { return Common::Error(); }
    Common::Error Resume(Common::GUID, const JobManagement::ResumeParameters&) override { return Common::Error(); }

    ListAnswers<JobManagement::CentralizedJobInfo> answers;
};

class FakePolicyManager : public ComponentManagement::Component, public PolicyManagement::PolicyManager {
public:
    FakePolicyManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<PolicyManagement::PolicyManager>(this);
    }
    uint32_t GetNumber() const override { return PolicyManagement::kPolicyManagerId; }
    std::string GetName() const override { return PolicyManagement::kPolicyManagerName; }
    uint64_t GetInterfaceVersion() const override { return 3; }

    Common::Error GetList(const PolicyManagement::GuidList& ids, const PolicyManagement::GetPolicyListFilter&,
                          PolicyManagement::PolicyList& result) const override
    {
        return answers.Answer(ids, result);
    }
    Common::Error GetIDs(PolicyManagement::GuidList&, const PolicyManagement::PolicyFilter&) const override
    {
        return Common::Error();
    }
    Common::Error Deploy(const PolicyManagement::Policy&) override { return Common::Error(); }
    Common::Error Apply(const Common::GUID&, const Common::GUID&) override { return Common::Error(); }
    Common::Error Revoke(const Common::GUID&, const Common::GUID&) override { return Common::Error(); }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Update(const PolicyManagement::Policy&) override { return Common::Error(); }
    Common::Error GetInstanceList(const PolicyManagement::PolicyFilter&,
                                  PolicyManagement::InstancePolicyInfoVector&) const override
    {
        return Common::Error();
    }

    ListAnswers<PolicyManagement::Policy> answers;
};

class FakeInstanceManager : public ComponentManagement::Component, public InstanceManagement::InstanceManager {
public:
    FakeInstanceManager()
    {
        Register<ComponentManagement::Component>(this);
        Register<InstanceManagement::InstanceManager>(this);
    }
    uint32_t GetNumber() const override { return InstanceManagement::kInstanceManagerId; }
    std::string GetName() const override { return "InstanceManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error GetList(const InstanceManagement::InstanceIdList& ids,
                          InstanceManagement::InstanceList& result) const override
    {
        return answers.Answer(ids, result);
    }
    Common::Error RefreshInstance(const Common::GUID&) override { return Common::Error(); }

    ListAnswers<InstanceManagement::Instance> answers;
};

// The components a provider is built over; each of them can be left out. The manager owns
// the components, the pointers stay valid while it lives.
struct ContextComponents {
    FakeTaskManager* tasks = nullptr;
    FakeJobManager* jobs = nullptr;
    FakePolicyManager* policies = nullptr;
    FakeInstanceManager* instances = nullptr;
    Core::ComponentManager manager;

    explicit ContextComponents(bool withTasks = true, bool withJobs = true, bool withPolicies = true,
                               bool withMachine = true, bool withInstances = true)
    {
        if (withInstances)
            instances = Add(new FakeInstanceManager);
        if (withTasks)
            tasks = Add(new FakeTaskManager);
        if (withJobs)
            jobs = Add(new FakeJobManager);
        if (withPolicies)
            policies = Add(new FakePolicyManager);
        if (withMachine)
            Add(new DataSyncTesting::TestMachineManager(u"machine"));
    }

private:
    template <class T>
    T* Add(T* component)
    {
        manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(component));
        return component;
    }
};

}  // namespace LogsTesting
