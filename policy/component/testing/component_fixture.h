#pragma once
// Test support: the policy manager (component 162) among real components in a fresh
// temporary state directory: the protected storage (201), the event manager (132), the task
// manager (144), a scripted instance manager (129) and a sync site (178) that keeps the
// cards and handlers it is given (or, when a test asks for it, the agent's own sync site
// with a test machine manager, 145), with the test appliers of the logic's fixture as the
// built-in ones. Start and Stop build and tear down the components over the same state
// directory, so a test can restart them. Tests only.
#include "common/text.h"
#include "core/service/component_manager.h"
#include "core/storage/protected_storage_impl.h"
#include "datasync/sync_site_impl.h"
#include "datasync/testing/recording_sync_site.h"
#include "datasync/testing/test_machine_manager.h"
#include "policy/component/policy_manager_impl.h"
#include "policy/logic/testing/logic_fixture.h"
#include "security/credentials/install.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PolicyComponentTesting {

// Component 178: the cards go to the recording site, whose answer a test may choose card by
// card; the handlers published stay known by card type.
class TestSyncSite : public DataSyncTesting::RecordingSyncSite, public ComponentManagement::Component {
public:
    TestSyncSite() { Register<DataSynchronization::SyncSite>(this); }
    uint32_t GetNumber() const override { return DataSynchronization::kSyncSiteComponent; }
    std::string GetName() const override { return "SyncSlot"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error PublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler* handler,
                                     uint32_t component) override
    {
        published.push_back(std::to_string(type) + " " + std::to_string(component));
        if (refuseType == type)
            return Common::Error(1, 0x4444, "the site refuses the handler");
        handlers[type] = handler;
        return Common::Error();
    }
    Common::Error UnpublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler* handler) override
    {
        if (handlers[type] == handler)
            handlers.erase(type);
        return Common::Error();
    }
    Common::Error PublishCard(const DataSynchronization::Card& card) override
    {
        const Common::Error kept = RecordingSyncSite::PublishCard(card);
        return answer ? answer(card) : kept;
    }

    std::vector<std::string> published;
    std::map<uint32_t, DataSynchronization::SiteCardHandler*> handlers;
    uint32_t refuseType = 0;
    std::function<Common::Error(const DataSynchronization::Card&)> answer;
};

class ComponentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("policy-component-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        ASSERT_TRUE(CommonTesting::LoadCatalogue(
                        {{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}, {478, u"no manager"}, {1822, u"applied"}})
                        .IsSuccess());
        m_previousSync = TaskManagement::MDB::SetTaskSyncServices(TaskManagement::MDB::TaskSyncServices());
        m_previousCredentials = Core::SetCredentialStorageFactory(nullptr);
        Credentials::Install();
        Serialization::ClearObjectFactoriesForTesting();
        PolicyManagement::RegisterPolicyFactories();
        PolicyLogicTesting::Script() = PolicyLogicTesting::ApplierScript();
        m_previousAppliers = PolicyManagement::SetBuiltInAppliersFactory(&PolicyLogicTesting::TestAppliers);
        Start();
    }
    void TearDown() override
    {
        Stop();
        PolicyManagement::SetBuiltInAppliersFactory(m_previousAppliers);
        Core::SetCredentialStorageFactory(m_previousCredentials);
        TaskManagement::MDB::SetTaskSyncServices(m_previousSync);
        Serialization::ClearObjectFactoriesForTesting();
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
    }

    // The components built, initialised and started.
    void Start()
    {
        m_components.reset(new Core::ComponentManager);
        std::unique_ptr<PolicyLogicTesting::ScriptedInstanceManager> made(new PolicyLogicTesting::ScriptedInstanceManager);
        instances = made.get();
        instances->types[kInstanceA] = 1;
        instances->types[kInstanceB] = 1;
        instances->types[kInstanceOfType2] = 2;
        m_components->RegisterComponent(std::move(made));
        Core::ComponentList list;
        EventManagement::AddEventManagerComponent(list);
        for (Core::ComponentListEntry& entry : list)
            m_components->RegisterComponent(std::move(entry.component));
        eventManager = m_components->GetComponent(EventManagement::kEventManagerId)
                           ->Find<EventManagement::EventManagerImpl>();
        std::unique_ptr<TaskManagement::TaskManagerImpl> taskManager(new TaskManagement::TaskManagerImpl);
        taskManager->Register<TaskManagement::TaskManager>(taskManager.get());
        tasks = taskManager.get();
        m_components->RegisterComponent(std::move(taskManager));
        m_components->RegisterComponent(Core::CreateProtectedStorage());
        if (agentSyncSite) {
            // Before the task manager initialises: the site links the task store to itself.
            std::unique_ptr<DataSynchronization::SyncSiteImpl> made(new DataSynchronization::SyncSiteImpl);
            syncSite = made.get();
            m_components->RegisterComponent(std::move(made));
            m_components->RegisterComponent(std::unique_ptr<ComponentManagement::Component>(
                new DataSyncTesting::TestMachineManager(u"test machine")));
        } else {
            std::unique_ptr<TestSyncSite> made(new TestSyncSite);
            made->refuseType = refuseHandlerType;
            site = made.get();
            m_components->RegisterComponent(std::move(made));
        }
        std::unique_ptr<PolicyManagement::PolicyManagerImpl> policyManager(new PolicyManagement::PolicyManagerImpl);
        policyManager->Register<PolicyManagement::PolicyManager>(policyManager.get());
        component = policyManager.get();
        m_components->RegisterComponent(std::move(policyManager));
        m_components->InitializeComponents();
        m_components->PostInitializeComponents();
        ASSERT_TRUE(eventManager->CreateQueue(6, planEvents).IsSuccess());
    }
    void Stop()
    {
        if (!m_components)
            return;
        m_components->DeinitializeComponents(false);
        m_components.reset();
        component = nullptr;
        site = nullptr;
        syncSite = nullptr;
        tasks = nullptr;
        eventManager = nullptr;
        instances = nullptr;
    }

    // A policy with a file source (kind 2) and two credential pairs, as a caller sends it.
    PolicyManagement::Policy FilePolicy(const Common::GUID& id, const std::u16string& name)
    {
        PolicyManagement::Policy p = PolicyStoreTesting::MakePolicy(id, name, u"S-1-22-1-9999");
        p.SourceContent.SourceData = PolicySourcesTesting::FilledFileSource();
        return p;
    }
    PolicyManagement::Policy Stored(const Common::GUID& id)
    {
        PolicyManagement::GuidList ids{id};
        PolicyManagement::PolicyList list;
        EXPECT_TRUE(component->GetList(ids, PolicyManagement::GetPolicyListFilter(), list).IsSuccess());
        return list.empty() ? PolicyManagement::Policy() : list.front();
    }
    PolicyManagement::InstancePolicyInfoVector Plans()
    {
        PolicyManagement::InstancePolicyInfoVector plans;
        EXPECT_TRUE(component->GetInstanceList(PolicyManagement::PolicyFilter(), plans).IsSuccess());
        return plans;
    }
    TaskManagement::DeployedTaskList TasksOf(const Common::GUID& policy, const Common::GUID& instance)
    {
        return PolicyManagement::TaskManagerWrapper(tasks).GetTasks(policy, instance);
    }
    std::vector<EventManagement::Event> TakePlanEvents()
    {
        if (eventManager->QueuedEvents(planEvents) == 0)
            return {};
        EventManagement::EventList events;
        EXPECT_TRUE(eventManager->AbsorbQueue(planEvents, events).IsSuccess());
        return std::vector<EventManagement::Event>(events.begin(), events.end());
    }

    static constexpr const char16_t* kOwner = u"S-1-22-1-1000";
    static constexpr const char16_t* kStranger = u"S-1-22-1-2000";
    const Common::GUID kPolicyP = PolicyStoreTesting::kPolicyP;
    const Common::GUID kPolicyQ = PolicyStoreTesting::kPolicyQ;
    const Common::GUID kPolicyR = PolicyStoreTesting::Id("0000000D-0000-0000-0000-000000000003");
    const Common::GUID kInstanceA = PolicyStoreTesting::kInstanceA;
    const Common::GUID kInstanceB = PolicyStoreTesting::kInstanceB;
    const Common::GUID kInstanceOfType2 = PolicyStoreTesting::Id("33333333-3333-3333-3333-333333333333");
    const Common::GUID kUnknownInstance = PolicyStoreTesting::Id("44444444-4444-4444-4444-444444444444");

    PolicyManagement::PolicyManagerImpl* component = nullptr;
    TestSyncSite* site = nullptr;  // null with the agent's sync site
    DataSynchronization::SyncSiteImpl* syncSite = nullptr;  // the agent's sync site, when asked for
    TaskManagement::TaskManagerImpl* tasks = nullptr;
    EventManagement::EventManagerImpl* eventManager = nullptr;
    PolicyLogicTesting::ScriptedInstanceManager* instances = nullptr;
    uint32_t planEvents = 0;
    // A card type whose handler the next Start's site refuses (0: none).
    uint32_t refuseHandlerType = 0;
    // Whether the next Start builds the agent's sync site in place of the recording one.
    bool agentSyncSite = false;

private:
    CommonTesting::StateDir m_state;
    std::unique_ptr<Core::ComponentManager> m_components;
    PolicyManagement::BuiltInAppliersFactory m_previousAppliers;
    TaskManagement::MDB::TaskSyncServices m_previousSync;
    Core::CredentialStorageFactory m_previousCredentials = nullptr;
};

}  // namespace PolicyComponentTesting
