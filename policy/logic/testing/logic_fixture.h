#pragma once
// Test support: the policy logic among real components in a fresh temporary state
// directory: the policy store over the protected storage, the event manager (132) and the
// task manager (144), with a scripted instance manager (129) and built-in appliers that
// deploy tasks into the task manager as the test scripts them. The events of Types 5 and 6
// land in two queues of the event manager, in the order raised. Tests only.
#include "common/testing/test_catalogue.h"
#include "core/records/instance.h"
#include "core/service/component_manager.h"
#include "events/event_manager_impl.h"
#include "policy/logic/policy_applier.h"
#include "policy/logic/policy_manager_logic.h"
#include "policy/sources/testing/sample_sources.h"
#include "policy/store/testing/store_fixture.h"
#include "tasks/store/task_sync_services.h"
#include "tasks/task_manager_impl.h"
#include "tasks/testing/fakes.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace PolicyLogicTesting {

using PolicyStoreTesting::Id;

// The code of the test appliers' refusal.
constexpr uint32_t kApplierRefusal = 0x7777;

// What the test appliers do and did.
struct ApplierScript {
    // "K T apply INSTANCE" for each plan handed to the built-in applier of (K, T).
    std::vector<std::string> calls;
    // Tasks each application deploys: the first "File backup", the others "Clean up".
    size_t tasksPerPlan = 2;
    // An application for this instance fails with kApplierRefusal after deploying this many.
    Common::GUID failingInstance;
    size_t failAfter = 0;
    // Gives the first task of each application the last result "failed".
    bool failFirstTask = false;
    // The tasks deployed, in order.
    std::vector<Common::GUID> deployed;
};

inline ApplierScript& Script()
{
    static ApplierScript script;
    return script;
}

template <uint32_t Kind, uint32_t Type>
class TestApplier {
public:
    void SetComponents(ComponentManagement::ComponentManager* manager)
    {
        ComponentManagement::Component* component = manager->GetComponent(TaskManagement::kTaskManagerId);
        m_tasks = dynamic_cast<TaskManagement::TaskManagerImpl*>(component);
    }
    Common::Error Apply(const PolicyManagement::Policy& policy, const Common::GUID& instanceId)
    {
        ApplierScript& script = Script();
        script.calls.push_back(std::to_string(Kind) + " " + std::to_string(Type) + " apply " +
                               Common::GuidToString(instanceId));
        for (size_t i = 0; i < script.tasksPerPlan; ++i) {
            if (instanceId == script.failingInstance && i == script.failAfter)
                return Common::Error(1, kApplierRefusal, "the test applier refuses");
            TaskManagement::Task task;
            Common::Guid::CreateRandom(task.ID);
            task.Name = u"Plan task " + Common::Utf8ToWide(std::to_string(i));
            task.Category = i == 0 ? "File backup" : "Clean up";
            task.CreatorID = policy.ID;
            task.InstanceID = instanceId;
            task.StartAs = {u"backup", u"pw"};
            const Common::Error deployed = m_tasks->Deploy(task);
            if (deployed.IsFailure())
                return deployed;
            script.deployed.push_back(task.ID);
            if (i == 0 && script.failFirstTask)
                m_tasks->SetTaskState(m_tasks->GetTask(task.ID), TaskManagement::TaskState::kIdle,
                                      TaskManagement::LastResult::kFailed);
        }
        return Common::Error();
    }

private:
    TaskManagement::TaskManagerImpl* m_tasks = nullptr;
};

inline PolicyManagement::BuiltInAppliers TestAppliers()
{
    using PolicyManagement::PolicyApplierProxy;
    PolicyManagement::BuiltInAppliers made;
    made.file = boost::make_shared<PolicyApplierProxy<TestApplier<2, 1>, 2, 1>>();
    made.centralizedFile = boost::make_shared<PolicyApplierProxy<TestApplier<3, 1>, 3, 1>>();
    made.disk = boost::make_shared<PolicyApplierProxy<TestApplier<0, 1>, 0, 1>>();
    made.centralizedDisk = boost::make_shared<PolicyApplierProxy<TestApplier<1, 1>, 1, 1>>();
    return made;
}

// Component 129 as the test scripts it.
class ScriptedInstanceManager : public InstanceManagement::InstanceManager, public ComponentManagement::Component {
public:
    ScriptedInstanceManager() { Register<InstanceManagement::InstanceManager>(this); }
    uint32_t GetNumber() const override { return InstanceManagement::kInstanceManagerId; }
    std::string GetName() const override { return "InstanceManager"; }
    uint64_t GetInterfaceVersion() const override { return 5; }

    Common::Error GetList(const InstanceManagement::InstanceIdList& ids,
                          InstanceManagement::InstanceList& result) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Common::GUID& id : ids) {
            auto found = types.find(id);
            if (found == types.end())
                continue;
            InstanceManagement::Instance instance;
            instance.ID = id;
            instance.Type = found->second;
            result.push_back(instance);
        }
        return Common::Error();
    }
    Common::Error RefreshInstance(const Common::GUID& id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        refreshed.push_back(id);
        return failingRefresh.count(id) ? Common::Error(1, 0x8888, "refresh refused") : Common::Error();
    }
    std::vector<Common::GUID> Refreshed()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return refreshed;
    }

    std::map<Common::GUID, uint32_t, Common::GuidLessOrder> types;
    std::set<Common::GUID, Common::GuidLessOrder> failingRefresh;
    std::vector<Common::GUID> refreshed;

private:
    mutable std::mutex m_lock;
};

// The store as the logic sees it, counting the plan writes.
class CountingDatabase : public PolicyManagement::PolicyDatabase {
public:
    explicit CountingDatabase(const boost::shared_ptr<PolicyManagement::PolicyDatabase>& inner) : m_inner(inner) {}
    void AddPolicy(const PolicyManagement::Policy& p) override { m_inner->AddPolicy(p); }
    void UpdatePolicy(const PolicyManagement::Policy& p) override { m_inner->UpdatePolicy(p); }
    void RemovePolicy(const Common::GUID& id) override { m_inner->RemovePolicy(id); }
    PolicyManagement::Policy GetPolicy(const Common::GUID& id, bool withPasswords) override
    {
        return m_inner->GetPolicy(id, withPasswords);
    }
    std::list<Common::GUID> GetPolicyIDs(const PolicyManagement::PolicyFilter& f) override
    {
        return m_inner->GetPolicyIDs(f);
    }
    void GetPolicyList(const std::list<Common::GUID>& ids, std::list<PolicyManagement::Policy>& out) override
    {
        m_inner->GetPolicyList(ids, out);
    }
    void CheckUpdateAccess(const Common::GUID& id) override { m_inner->CheckUpdateAccess(id); }
    void CheckRemoveAccess(const Common::GUID& id) override { m_inner->CheckRemoveAccess(id); }
    void Browse(PolicyManagement::PolicyVisitor& v) override { m_inner->Browse(v); }
    void AddBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override { m_inner->AddBackupPlan(plan); }
    void UpdateBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override
    {
        ++planUpdates;
        m_inner->UpdateBackupPlan(plan);
    }
    void RemoveBackupPlans(const Common::GUID& policyId, const Common::GUID& instanceId) override
    {
        m_inner->RemoveBackupPlans(policyId, instanceId);
    }
    void RemoveBackupPlan(const PolicyManagement::InstancePolicyInfo& plan) override
    {
        m_inner->RemoveBackupPlan(plan);
    }
    bool HasBackupPlan(const Common::GUID& policyId, const Common::GUID& instanceId) override
    {
        return m_inner->HasBackupPlan(policyId, instanceId);
    }
    PolicyManagement::InstancePolicyInfo GetBackupPlan(const Common::GUID& policyId,
                                                       const Common::GUID& instanceId) override
    {
        return m_inner->GetBackupPlan(policyId, instanceId);
    }
    PolicyManagement::InstancePolicyInfo GetBackupPlanByID(const Common::GUID& id) override
    {
        return m_inner->GetBackupPlanByID(id);
    }
    std::list<Common::GUID> GetPolicyInstanceIDs(const Common::GUID& policyId) override
    {
        return m_inner->GetPolicyInstanceIDs(policyId);
    }
    std::vector<PolicyManagement::InstancePolicyInfo> GetBackupPlans(const PolicyManagement::PolicyFilter& f) override
    {
        return m_inner->GetBackupPlans(f);
    }

    int planUpdates = 0;

private:
    boost::shared_ptr<PolicyManagement::PolicyDatabase> m_inner;
};

class LogicFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("policy-logic-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}}).IsSuccess());
        m_previousSync = TaskManagement::MDB::SetTaskSyncServices(TaskManagement::MDB::TaskSyncServices());
        Serialization::ClearObjectFactoriesForTesting();
        PolicyManagement::RegisterPolicyFactories();
        m_storage.reset(new PolicyStoreTesting::ProtectedStorageHolder);
        ASSERT_TRUE(m_storage->Get());
        plain = PolicyManagement::CreatePolicyDatabase(m_storage->Get());
        counting = boost::make_shared<CountingDatabase>(plain);
        db = counting;
        Script() = ApplierScript();
        m_previousAppliers = PolicyManagement::SetBuiltInAppliersFactory(&TestAppliers);

        std::unique_ptr<ScriptedInstanceManager> made(new ScriptedInstanceManager);
        instances = made.get();
        instances->types[kInstanceA] = 1;
        instances->types[kInstanceB] = 1;
        instances->types[kInstanceOfType2] = 2;
        m_components.RegisterComponent(std::move(made));
        Core::ComponentList list;
        EventManagement::AddEventManagerComponent(list);
        for (Core::ComponentListEntry& entry : list)
            m_components.RegisterComponent(std::move(entry.component));
        eventManager = m_components.GetComponent(EventManagement::kEventManagerId)
                           ->Find<EventManagement::EventManagerImpl>();
        std::unique_ptr<TaskManagement::TaskManagerImpl> taskManager(new TaskManagement::TaskManagerImpl);
        taskManager->Register<TaskManagement::TaskManager>(taskManager.get());
        tasks = taskManager.get();
        m_components.RegisterComponent(std::move(taskManager));
        m_components.InitializeComponents();
        ASSERT_TRUE(eventManager->CreateQueue(6, m_planEvents).IsSuccess());
        ASSERT_TRUE(eventManager->CreateQueue(5, m_taskEvents).IsSuccess());
    }
    void TearDown() override
    {
        // The event manager stops delivering (and waits for the deliveries under way) before
        // the logic that receives them goes.
        m_components.DeinitializeComponents(false);
        logic.reset();
        db.reset();
        counting.reset();
        plain.reset();
        m_storage.reset();
        PolicyManagement::SetBuiltInAppliersFactory(m_previousAppliers);
        TaskManagement::MDB::SetTaskSyncServices(m_previousSync);
        Serialization::ClearObjectFactoriesForTesting();
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
    }

    void MakeLogic(std::unique_ptr<Core::AddonsLoader> addons = std::unique_ptr<Core::AddonsLoader>())
    {
        logic.reset(new PolicyManagement::PolicyManagerLogic(&m_components, db, std::move(addons)));
    }

    // A stored local policy of the owner with the backup source, credentials as the store
    // test's policies have them.
    PolicyManagement::Policy Deployed(const Common::GUID& id, const PolicyManagement::BackupSourceDataPtr& source,
                                      const std::u16string& owner = kOwner)
    {
        PolicyManagement::Policy p = PolicyStoreTesting::MakePolicy(id, u"Policy " + Common::Utf8ToWide(
                                                                                      Common::GuidToString(id)),
                                                                    owner);
        p.SourceContent.SourceData = source;
        plain->AddPolicy(p);
        return p;
    }

    // The file policy deployed and applied to the instance, the events of both forgotten.
    PolicyManagement::InstancePolicyInfo AppliedPlan(const Common::GUID& policy, const Common::GUID& instance)
    {
        Deployed(policy, PolicySourcesTesting::FilledFileSource());
        logic->ApplyPolicy(policy, instance, db);
        Take(m_planEvents);
        Take(m_taskEvents);
        return plain->GetBackupPlan(policy, instance);
    }

    TaskManagement::DeployedTaskList TasksOf(const Common::GUID& policy, const Common::GUID& instance)
    {
        return PolicyManagement::TaskManagerWrapper(tasks).GetTasks(policy, instance);
    }
    static std::vector<Common::GUID> Ids(const TaskManagement::DeployedTaskList& list)
    {
        std::vector<Common::GUID> ids;
        for (const auto& t : list)
            ids.push_back(t.TaskObject.ID);
        return ids;
    }
    std::vector<PolicyManagement::InstancePolicyInfo> PlansOf(const Common::GUID& policy)
    {
        PolicyManagement::PolicyFilter filter;
        filter.Policies.push_back(policy);
        return plain->GetBackupPlans(filter);
    }

    // The events of a queue raised since the last call, in order.
    std::vector<EventManagement::Event> Take(uint32_t queue)
    {
        if (eventManager->QueuedEvents(queue) == 0)
            return {};
        EventManagement::EventList events;
        EXPECT_TRUE(eventManager->AbsorbQueue(queue, events).IsSuccess());
        return std::vector<EventManagement::Event>(events.begin(), events.end());
    }
    std::vector<uint32_t> PlanEventKinds()
    {
        std::vector<uint32_t> kinds;
        for (const EventManagement::Event& e : Take(m_planEvents))
            kinds.push_back(e.SubType);
        return kinds;
    }
    // The IDs of the tasks removed since the last call, in the order removed.
    std::vector<Common::GUID> RemovedTasks()
    {
        std::vector<Common::GUID> removed;
        for (const EventManagement::Event& e : Take(m_taskEvents))
            if (e.SubType == 3)
                removed.push_back(Common::Guid::ParseOrThrow(Common::WideToUtf8(e.Context.at("TaskID")).c_str()));
        return removed;
    }
    // Waits, at most ten seconds, until the plan-event queue holds `count` events.
    bool WaitForPlanEvents(size_t count)
    {
        for (int i = 0; i < 1000; ++i) {
            if (eventManager->QueuedEvents(m_planEvents) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static constexpr const char16_t* kOwner = u"S-1-22-1-1000";
    static constexpr const char16_t* kStranger = u"S-1-22-1-2000";
    const Common::GUID kPolicyP = PolicyStoreTesting::kPolicyP;
    const Common::GUID kPolicyQ = PolicyStoreTesting::kPolicyQ;
    const Common::GUID kInstanceA = PolicyStoreTesting::kInstanceA;
    const Common::GUID kInstanceB = PolicyStoreTesting::kInstanceB;
    const Common::GUID kInstanceOfType2 = Id("33333333-3333-3333-3333-333333333333");
    const Common::GUID kUnknownInstance = Id("44444444-4444-4444-4444-444444444444");

    boost::shared_ptr<PolicyManagement::PolicyDatabase> plain;
    boost::shared_ptr<CountingDatabase> counting;
    boost::shared_ptr<PolicyManagement::PolicyDatabase> db;
    ScriptedInstanceManager* instances = nullptr;
    EventManagement::EventManagerImpl* eventManager = nullptr;
    TaskManagement::TaskManagerImpl* tasks = nullptr;
    std::unique_ptr<PolicyManagement::PolicyManagerLogic> logic;
    uint32_t m_planEvents = 0;
    uint32_t m_taskEvents = 0;

private:
    CommonTesting::StateDir m_state;
    std::unique_ptr<PolicyStoreTesting::ProtectedStorageHolder> m_storage;
    Core::ComponentManager m_components;
    PolicyManagement::BuiltInAppliersFactory m_previousAppliers;
    TaskManagement::MDB::TaskSyncServices m_previousSync;
};

}  // namespace PolicyLogicTesting
