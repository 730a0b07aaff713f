// The policy logic among the real store, event manager and task manager, with a scripted
// instance manager and test appliers: a plan applied end to end, the failures of an
// application and what they leave, the task-state events, updates of policies with plans
// (and their rollbacks), revocation and removal, the owner rule, the start-up recovery, and
// the applier table with add-on modules loaded by the add-on loader.
#include "policy/logic/policy_manager_logic.h"

#include "binding/testing/no_components.h"
#include "common/text.h"
#include "core/service/testing/event_log.h"
#include "core/zul/testing/scoped_caller.h"
#include "core/zul/time_helpers.h"
#include "policy/logic/testing/logic_fixture.h"
#include "policy/records/policy_error.h"
#include "policy/sources/testing/sample_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyLogicTesting;
using TaskManagement::DeployedTaskList;

std::string Text(const Common::GUID& id) { return Common::GuidToString(id); }

// The code of the error the operation throws, 0 when none.
template <class Operation>
Common::Error Failure(Operation operation)
{
    try {
        operation();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

BackupSourceDataPtr FileSource() { return PolicySourcesTesting::FilledFileSource(); }

class PolicyLogicTest : public LogicFixture {};

TEST_F(PolicyLogicTest, ApplyStoresThePlanRaisesItsCreationAndComputesItsStatisticsFromTheNewTasks)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    Script().failFirstTask = true;
    const int64_t before = ZUL::GetCurrentTimeSeconds();

    logic->ApplyPolicy(kPolicyP, kInstanceA, db);

    // The file applier of (2, 1) made the tasks, marked with the pair.
    EXPECT_EQ(Script().calls, std::vector<std::string>{"2 1 apply " + Text(kInstanceA)});
    const DeployedTaskList made = TasksOf(kPolicyP, kInstanceA);
    ASSERT_EQ(made.size(), 2u);
    std::vector<Common::GUID> ids = Ids(made), deployed = Script().deployed;
    std::sort(ids.begin(), ids.end(), Common::GuidLessOrder());
    std::sort(deployed.begin(), deployed.end(), Common::GuidLessOrder());
    EXPECT_EQ(ids, deployed);

    const std::vector<InstancePolicyInfo> plans = PlansOf(kPolicyP);
    ASSERT_EQ(plans.size(), 1u);
    const InstancePolicyInfo& plan = plans[0];
    EXPECT_EQ(plan.Instance, kInstanceA);
    EXPECT_EQ(plan.ID.Data3 >> 12, 4u) << "a random (version 4) identifier";
    EXPECT_GE(plan.CreationTime, before);
    // Recomputed from the tasks: both idle, the first failed.
    EXPECT_EQ(plan.State, 16u);
    EXPECT_EQ(plan.Status, 1u);

    const std::vector<EventManagement::Event> raised = Take(m_planEvents);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].SubType, 12u);
    EXPECT_EQ(Common::WideToUtf8(raised[0].Context.at("PolicyID")), Text(kPolicyP));
    EXPECT_EQ(Common::WideToUtf8(raised[0].Context.at("InstanceID")), Text(kInstanceA));
    EXPECT_EQ(instances->Refreshed(), std::vector<Common::GUID>{kInstanceA});
}

TEST_F(PolicyLogicTest, AFailedApplicationLeavesNeitherPlanNorTaskAndRaisesTheRemoval)
{
    MakeLogic();
    const Common::GUID kVm = Id("0000000A-0000-0000-0000-000000000001");
    const Common::GUID kGroup = Id("0000000A-0000-0000-0000-000000000002");
    const Common::GUID kNoSource = Id("0000000A-0000-0000-0000-000000000003");
    Deployed(kPolicyP, FileSource());
    Deployed(kVm, PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledDiskSource()));
    Deployed(kGroup, PolicySourcesTesting::FilledGroupRules(PolicySourcesTesting::FilledDiskSource()));
    Deployed(kNoSource, BackupSourceDataPtr());
    // A task of the pair made before the plan (by hand) is not the failed plan's.
    TaskManagement::Task older;
    older.ID = Id("0000000B-0000-0000-0000-000000000001");
    older.Name = u"older";
    older.CreatorID = kPolicyP;
    older.InstanceID = kInstanceB;
    ASSERT_TRUE(tasks->Deploy(older).IsSuccess());
    Script().failingInstance = kInstanceB;
    Script().failAfter = 1;

    struct Row {
        const char* what;
        Common::GUID policy;
        Common::GUID instance;
        uint32_t cause;
        size_t tasksLeft;
    };
    const Row rows[] = {
        {"virtual-machine source, no add-on", kVm, kInstanceA, ErrorCode::kCannotApply, 0},
        {"group rules, no add-on", kGroup, kInstanceA, ErrorCode::kCannotApply, 0},
        {"file source on an instance of type 2", kPolicyP, kInstanceOfType2, ErrorCode::kCannotApply, 0},
        {"an instance the manager does not know", kPolicyP, kUnknownInstance, ErrorCode::kNoInstanceData, 0},
        {"no backup source", kNoSource, kInstanceA, ErrorCode::kCannotApply, 0},
        {"the applier fails after deploying a task", kPolicyP, kInstanceB, kApplierRefusal, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Common::Error e = Failure([&] { logic->ApplyPolicy(row.policy, row.instance, db); });
        EXPECT_EQ(e.Code(), ErrorCode::kPlanCreationFailed);
        EXPECT_EQ(e.Reason().Code(), row.cause);
        EXPECT_TRUE(PlansOf(row.policy).empty());
        EXPECT_EQ(TasksOf(row.policy, row.instance).size(), row.tasksLeft);
        EXPECT_EQ(PlanEventKinds(), (std::vector<uint32_t>{12, 13}));
    }
    // The one task the applier deployed went; the older one stays.
    EXPECT_EQ(Script().deployed.size(), 1u);
    EXPECT_EQ(Ids(TasksOf(kPolicyP, kInstanceB)), std::vector<Common::GUID>{older.ID});
    EXPECT_EQ(RemovedTasks(), Script().deployed);
    EXPECT_TRUE(instances->Refreshed().empty());
}

TEST_F(PolicyLogicTest, TaskStateEventsRecomputeThePlanAndRaiseAChangeOnlyWhenSomethingChanged)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    const DeployedTaskList made = TasksOf(kPolicyP, kInstanceA);
    ASSERT_EQ(made.size(), 2u);
    TaskManagement::Task unmarked;
    unmarked.ID = Id("0000000C-0000-0000-0000-000000000001");
    unmarked.Name = u"no policy's";
    ASSERT_TRUE(tasks->Deploy(unmarked).IsSuccess());
    TaskManagement::Task orphan = unmarked;
    orphan.ID = Id("0000000C-0000-0000-0000-000000000002");
    orphan.CreatorID = kPolicyP;
    orphan.InstanceID = kInstanceB;
    ASSERT_TRUE(tasks->Deploy(orphan).IsSuccess());
    Take(m_planEvents);
    const InstancePolicyInfo applied = PlansOf(kPolicyP).at(0);

    // The handler the logic subscribes, called as the event manager calls it.
    EventManagement::TypedEventHandler<TaskStateChangedEvent, PolicyManagerLogic> handler(
        logic.get(), &PolicyManagerLogic::OnTaskStateChanged);
    struct Row {
        const char* what;
        Common::GUID task;
        uint32_t storedState;  // written into the plan before the event; 0: left alone
        uint32_t result;
        uint32_t cause;
        int writes;
        std::vector<uint32_t> raised;
    };
    const Row rows[] = {
        {"nothing changed", made.front().TaskObject.ID, 0, 0, 0, 0, {}},
        {"the stored state differs", made.back().TaskObject.ID, 19, 0, 0, 1, {15}},
        {"a task of no policy", unmarked.ID, 0, 0, 0, 0, {}},
        {"a task whose plan is gone", orphan.ID, 0, EventManagement::ErrorCode::kHandlingFailed,
         ErrorCode::kPlanNotFound, 0, {}},
        // The task manager's "no such task".
        {"a task that is gone", Id("0000000C-0000-0000-0000-0000000000FF"),
         0, EventManagement::ErrorCode::kHandlingFailed, 0x900011, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.storedState) {
            InstancePolicyInfo changed = applied;
            changed.State = row.storedState;
            plain->UpdateBackupPlan(changed);
        }
        counting->planUpdates = 0;
        TaskManagement::Events::TaskStateChanged data;
        data.ID = row.task;
        data.State = 4;  // not read: the plan's tasks are
        const Common::Error result =
            handler.Handle(boost::make_shared<EventManagement::Event>(TaskStateChangedEvent(data)));
        EXPECT_EQ(result.Code(), row.result);
        if (row.cause) {
            EXPECT_EQ(result.Reason().Code(), row.cause);
        }
        EXPECT_EQ(counting->planUpdates, row.writes);
        const std::vector<EventManagement::Event> raised = Take(m_planEvents);
        ASSERT_EQ(raised.size(), row.raised.size());
        for (size_t i = 0; i < raised.size(); ++i) {
            EXPECT_EQ(raised[i].SubType, row.raised[i]);
            EXPECT_EQ(Common::WideToUtf8(raised[i].Context.at("InstanceID")), Text(kInstanceA));
        }
        const InstancePolicyInfo now = PlansOf(kPolicyP).at(0);
        EXPECT_EQ(now.State, 16u);
        EXPECT_EQ(now.Status, 3u);
    }
}

TEST_F(PolicyLogicTest, ATaskThatStartsRunningThroughTheTaskManagerGivesItsPlanTheRunningState)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    Take(m_planEvents);
    const TaskManagement::DeployedTask first = TasksOf(kPolicyP, kInstanceA).front();

    tasks->SetTaskState(first, TaskManagement::TaskState::kRunning, TaskManagement::LastResult::kNone);
    ASSERT_TRUE(WaitForPlanEvents(1));
    EXPECT_EQ(PlanEventKinds(), std::vector<uint32_t>{15});
    EXPECT_EQ(PlansOf(kPolicyP).at(0).State, 18u);

    tasks->SetTaskState(tasks->GetTask(first.TaskObject.ID), TaskManagement::TaskState::kIdle,
                        TaskManagement::LastResult::kSucceeded);
    ASSERT_TRUE(WaitForPlanEvents(1));
    EXPECT_EQ(PlanEventKinds(), std::vector<uint32_t>{15});
    const InstancePolicyInfo done = PlansOf(kPolicyP).at(0);
    EXPECT_EQ(done.State, 16u);
    EXPECT_EQ(done.Status, 3u);
}

TEST_F(PolicyLogicTest, AnUpdateWhoseSecondPlanFailsKeepsTheFirstPlansNewTasksAndPutsTheOldPolicyBack)
{
    MakeLogic();
    const Policy original = Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    logic->ApplyPolicy(kPolicyP, kInstanceB, db);
    // The plans are updated in the store's order.
    const std::vector<InstancePolicyInfo> plans = PlansOf(kPolicyP);
    ASSERT_EQ(plans.size(), 2u);
    const Common::GUID first = plans[0].Instance, second = plans[1].Instance;
    const std::vector<Common::GUID> oldFirst = Ids(TasksOf(kPolicyP, first));
    const std::vector<Common::GUID> oldSecond = Ids(TasksOf(kPolicyP, second));
    Take(m_planEvents);
    RemovedTasks();
    Script() = ApplierScript();
    Script().failingInstance = second;
    Script().failAfter = 1;

    Policy changed = original;
    changed.Name = u"Renamed";
    const Common::Error e = Failure([&] { logic->UpdateDeployedPolicy(changed, db); });

    EXPECT_EQ(e.Code(), ErrorCode::kPlanUpdateFailed);
    EXPECT_EQ(e.Reason().Code(), kApplierRefusal);
    const std::vector<Common::GUID> nowFirst = Ids(TasksOf(kPolicyP, first));
    ASSERT_EQ(nowFirst.size(), 2u);
    for (const Common::GUID& id : nowFirst)
        EXPECT_EQ(std::count(oldFirst.begin(), oldFirst.end(), id), 0) << "plan 1 has its new tasks";
    EXPECT_EQ(Ids(TasksOf(kPolicyP, second)), oldSecond);
    EXPECT_EQ(plain->GetPolicy(kPolicyP, true).Name, original.Name);
    EXPECT_EQ(plain->GetPolicy(kPolicyP, true).Account.Password, original.Account.Password);
    EXPECT_EQ(PlanEventKinds(), (std::vector<uint32_t>{14, 14}));
    // Plan 1's old tasks gave way, then plan 2's one new task went.
    std::vector<Common::GUID> removed = oldFirst;
    removed.push_back(Script().deployed.back());
    EXPECT_EQ(RemovedTasks(), removed);
}

TEST_F(PolicyLogicTest, AFailedReapplicationRemovesExactlyTheNewTasksInIdentifierOrder)
{
    MakeLogic();
    const Policy original = Deployed(kPolicyP, FileSource());
    Script().tasksPerPlan = 4;
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    const std::vector<Common::GUID> old = Ids(TasksOf(kPolicyP, kInstanceA));
    RemovedTasks();
    Script() = ApplierScript();
    Script().tasksPerPlan = 5;
    Script().failingInstance = kInstanceA;
    Script().failAfter = 4;

    const Common::Error e = Failure([&] { logic->UpdateDeployedPolicy(original, db); });

    EXPECT_EQ(e.Code(), ErrorCode::kPlanUpdateFailed);
    std::vector<Common::GUID> fresh = Script().deployed;
    ASSERT_EQ(fresh.size(), 4u);
    std::sort(fresh.begin(), fresh.end(), Common::GuidLessOrder());
    EXPECT_EQ(RemovedTasks(), fresh);
    EXPECT_EQ(Ids(TasksOf(kPolicyP, kInstanceA)), old);
}

TEST_F(PolicyLogicTest, AnUpdateRenewsEveryPlanWhoseResetNumbersTheStatisticsThenShowAndKeepsTheCallersOwnership)
{
    // The owner applies and updates its policy: its tasks are its own to replace.
    ZULTesting::ScopedCaller caller(kOwner);
    MakeLogic();
    const Policy original = Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    const std::vector<Common::GUID> old = Ids(TasksOf(kPolicyP, kInstanceA));
    Take(m_planEvents);
    instances->refreshed.clear();

    Policy changed = original;
    changed.Statistics.State = 99;
    changed.Statistics.Status = 77;
    changed.Statistics.LastRunTime = 12345;
    changed.Statistics.IsApplied = false;
    changed.UseCurrentUserCredentials = true;
    changed.Owner.Name = kStranger;
    const Common::Error e = Failure([&] { logic->UpdateDeployedPolicy(changed, db); });
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    const Policy now = plain->GetPolicy(kPolicyP, true);
    // The caller's Statistics were stored; the renewed plan then wrote its own numbers.
    EXPECT_EQ(now.Statistics.State, 16u);
    EXPECT_EQ(now.Statistics.Status, 3u);
    EXPECT_EQ(now.Statistics.LastRunTime, 0);
    EXPECT_FALSE(now.Statistics.IsApplied);
    EXPECT_EQ(now.Owner.Name, kOwner);
    EXPECT_TRUE(now.Account.UserName.empty());
    EXPECT_TRUE(now.Account.Password.empty());
    const std::vector<Common::GUID> renewed = Ids(TasksOf(kPolicyP, kInstanceA));
    ASSERT_EQ(renewed.size(), 2u);
    EXPECT_NE(renewed, old);
    const InstancePolicyInfo plan = PlansOf(kPolicyP).at(0);
    EXPECT_EQ(plan.State, 16u);
    EXPECT_EQ(plan.Status, 3u);
    EXPECT_EQ(PlanEventKinds(), std::vector<uint32_t>{14});
    EXPECT_EQ(instances->Refreshed(), std::vector<Common::GUID>{kInstanceA});
}

TEST_F(PolicyLogicTest, AnUpdateOfAPolicyWithoutPlansStoresTheStatisticsTheCallerSends)
{
    MakeLogic();
    const Policy original = Deployed(kPolicyP, FileSource());
    Policy changed = original;
    changed.Statistics.State = 19;
    changed.Statistics.Status = 1;
    changed.Statistics.LastRunTime = 12345;
    changed.Statistics.IsInherited = true;
    const Common::Error e = Failure([&] { logic->UpdateDeployedPolicy(changed, db); });
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    const PolicyStatus now = plain->GetPolicy(kPolicyP, false).Statistics;
    EXPECT_EQ(now.State, 19u);
    EXPECT_EQ(now.Status, 1u);
    EXPECT_EQ(now.LastRunTime, 12345);
    EXPECT_TRUE(now.IsInherited);
}

TEST_F(PolicyLogicTest, DeployResetsTheStatisticsAndDropsTheAccountOfAPolicyRunAsTheCaller)
{
    MakeLogic();
    Policy p = PolicyStoreTesting::MakePolicy(kPolicyP, u"Nightly");
    p.Statistics.State = 18;
    p.Statistics.Status = 1;
    p.UseCurrentUserCredentials = true;
    logic->DeployPolicy(p, db);
    const Policy stored = plain->GetPolicy(kPolicyP, true);
    EXPECT_EQ(stored.Statistics.State, 16u);
    EXPECT_EQ(stored.Statistics.Status, 3u);
    EXPECT_TRUE(stored.Account.UserName.empty());
    EXPECT_TRUE(stored.Account.Password.empty());
    EXPECT_EQ(stored.Destination.Account.Password, u"pw-bob");
    EXPECT_TRUE(PlansOf(kPolicyP).empty());
    EXPECT_TRUE(Take(m_planEvents).empty());
}

TEST_F(PolicyLogicTest, DeployOverAStoredPolicyNeedsTheRightToChangeIt)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    Policy central = PolicyStoreTesting::MakePolicy(kPolicyQ, u"From the server");
    central.IsCentralized = true;
    plain->AddPolicy(central);
    Policy replacement = PolicyStoreTesting::MakePolicy(kPolicyP, u"Replacement", kStranger);

    struct Row {
        const char* what;
        const char16_t* caller;  // null: no operational context
        Common::GUID id;
        uint32_t code;
    };
    const Row rows[] = {
        {"another user's policy", kStranger, kPolicyP, ErrorCode::kAccessDenied},
        {"a centralized policy, by a caller", kOwner, kPolicyQ, ErrorCode::kAccessDenied},
        {"a centralized policy, by the management server", nullptr, kPolicyQ, 0},
        {"the caller's own policy", kOwner, kPolicyP, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::u16string before = plain->GetPolicy(row.id, false).Name;
        replacement.ID = row.id;
        std::unique_ptr<ZULTesting::ScopedCaller> caller;
        if (row.caller)
            caller.reset(new ZULTesting::ScopedCaller(row.caller));
        const Common::Error e = Failure([&] { logic->DeployPolicy(replacement, db); });
        caller.reset();
        EXPECT_EQ(e.Code(), row.code);
        EXPECT_EQ(plain->GetPolicy(row.id, false).Name, row.code ? before : replacement.Name);
    }
}

TEST_F(PolicyLogicTest, AStrangerCanNeitherApplyNorRevokeNorRedeployAndNothingChanges)
{
    MakeLogic();
    const InstancePolicyInfo plan = AppliedPlan(kPolicyP, kInstanceA);
    const std::vector<Common::GUID> made = Ids(TasksOf(kPolicyP, kInstanceA));
    Script() = ApplierScript();

    ZULTesting::ScopedCaller stranger(kStranger);
    Policy redeployed = plain->GetPolicy(kPolicyP, false);
    redeployed.Name = u"Taken over";
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"apply", [&] { logic->ApplyPolicy(kPolicyP, kInstanceB, db); }},
        {"revoke", [&] { logic->RevokePlan(plan.ID, db); }},
        {"redeploy", [&] { logic->RedeployPolicy(redeployed, db); }},
        {"delete", [&] { logic->DeletePolicy(kPolicyP, db); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        EXPECT_EQ(Failure(operation.second).Code(), ErrorCode::kAccessDenied);
    }
    EXPECT_TRUE(Script().calls.empty());
    EXPECT_EQ(PlansOf(kPolicyP).size(), 1u);
    EXPECT_EQ(Ids(TasksOf(kPolicyP, kInstanceA)), made);
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceB).empty());
    EXPECT_EQ(plain->GetPolicy(kPolicyP, false).Name, u"Policy " + Common::Utf8ToWide(Text(kPolicyP)));
    EXPECT_TRUE(Take(m_planEvents).empty());
    EXPECT_TRUE(RemovedTasks().empty());
}

TEST_F(PolicyLogicTest, RevokeRemovesThePlansTasksAndThePlan)
{
    MakeLogic();
    const InstancePolicyInfo plan = AppliedPlan(kPolicyP, kInstanceA);
    const std::vector<Common::GUID> made = Ids(TasksOf(kPolicyP, kInstanceA));
    instances->refreshed.clear();

    logic->RevokePlan(plan.ID, db);

    EXPECT_TRUE(PlansOf(kPolicyP).empty());
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
    EXPECT_EQ(RemovedTasks(), made);
    const std::vector<EventManagement::Event> raised = Take(m_planEvents);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].SubType, 13u);
    EXPECT_EQ(instances->Refreshed(), std::vector<Common::GUID>{kInstanceA});
    EXPECT_EQ(Failure([&] { logic->RevokePlan(plan.ID, db); }).Code(), ErrorCode::kPlanNotFound);
}

TEST_F(PolicyLogicTest, DeleteRevokesEveryPlanEvenWhenOneFailsAndRemovesThePolicy)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    logic->ApplyPolicy(kPolicyP, kInstanceB, db);
    Take(m_planEvents);
    instances->failingRefresh.insert(kInstanceA);

    logic->DeletePolicy(kPolicyP, db);

    EXPECT_TRUE(PlansOf(kPolicyP).empty());
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceB).empty());
    EXPECT_TRUE(plain->GetPolicyIDs(PolicyFilter()).empty());
    EXPECT_EQ(PlanEventKinds(), (std::vector<uint32_t>{13, 13}));
}

TEST_F(PolicyLogicTest, RedeployReplacesThePolicyWithoutItsPlans)
{
    MakeLogic();
    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    Take(m_planEvents);
    Policy next = PolicyStoreTesting::MakePolicy(kPolicyP, u"Second version");
    next.SourceContent.SourceData = FileSource();

    logic->RedeployPolicy(next, db);

    EXPECT_EQ(plain->GetPolicy(kPolicyP, false).Name, u"Second version");
    EXPECT_TRUE(PlansOf(kPolicyP).empty());
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
    EXPECT_EQ(PlanEventKinds(), std::vector<uint32_t>{13});
}

TEST_F(PolicyLogicTest, RecoveryResetsThePlansLeftActiveAndLeavesTheOthers)
{
    Deployed(kPolicyP, FileSource());
    struct Row {
        uint32_t state, status;
        uint32_t expectedState, expectedStatus;
    };
    const Row rows[] = {{17, 2, 16, 1}, {18, 3, 16, 1}, {20, 2, 16, 1}, {19, 2, 19, 2}, {16, 3, 16, 3}};
    std::vector<Common::GUID> ids;
    uint32_t n = 0;
    for (const Row& row : rows) {
        InstancePolicyInfo plan;
        plan.ID = Id(("0000000D-0000-0000-0000-00000000000" + std::to_string(++n)).c_str());
        plan.Policy = kPolicyP;
        Common::Guid::CreateRandom(plan.Instance);
        plan.State = row.state;
        plan.Status = row.status;
        plan.CreationTime = 1000 + n;
        plain->AddBackupPlan(plan);
        ids.push_back(plan.ID);
    }
    MakeLogic();

    logic->RecoverInterruptedPlans();

    for (size_t i = 0; i < ids.size(); ++i) {
        const InstancePolicyInfo plan = plain->GetBackupPlanByID(ids[i]);
        EXPECT_EQ(plan.State, rows[i].expectedState) << "from " << rows[i].state;
        EXPECT_EQ(plan.Status, rows[i].expectedStatus) << "from " << rows[i].state;
        EXPECT_EQ(plan.CreationTime, static_cast<int64_t>(1001 + i));
    }
    EXPECT_TRUE(Take(m_planEvents).empty());
}

TEST_F(PolicyLogicTest, WithoutAnInstanceManagerThereIsNoLogic)
{
    BindingTesting::NoComponents empty;
    const Common::Error e = Failure([&] { PolicyManagerLogic(&empty, db, std::unique_ptr<Core::AddonsLoader>()); });
    EXPECT_EQ(e.Code(), ErrorCode::kNoInstanceManager);
}

// The applier table with add-on modules loaded by the add-on loader: the test modules write
// what their appliers are given into the event log.
class ApplierAddons : public LogicFixture {
protected:
    void SetUp() override
    {
        LogicFixture::SetUp();
        m_log = m_addonState.Make("applier-addons-") ? m_addonState.Path() + "/events.log" : std::string();
        ASSERT_FALSE(m_log.empty());
        ::setenv("AGENT_TEST_EVENT_LOG", m_log.c_str(), 1);
    }
    void TearDown() override
    {
        LogicFixture::TearDown();
        ::unsetenv("AGENT_TEST_EVENT_LOG");
    }
    // The loader of the modules that a configuration file in a folder of the test names, as
    // the service finds its add-on modules.
    std::unique_ptr<Core::AddonsLoader> Loader(const std::vector<const char*>& paths)
    {
        std::string text = "<configuration><addons>";
        for (const char* path : paths)
            text += std::string("<module path='") + path + "'/>";
        text += "</addons></configuration>";
        const std::string folder = m_addonState.Path() + "/modules";
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/appliers.config") << text;
        std::unique_ptr<Core::AddonsLoader> loader;
        Core::AddonsLoader::LoadFromConfiguration(loader, Common::Utf8ToWide(folder));
        EXPECT_TRUE(loader);
        return loader;
    }
    std::vector<std::string> Log() { return CoreTesting::ReadEvents(m_log); }

    CommonTesting::TempDir m_addonState;
    std::string m_log;
};

TEST_F(ApplierAddons, AnAddonServesAPairWithoutApplierAndNeverReplacesABuiltInOne)
{
    MakeLogic(Loader({APPLIER_ADDON_PLAIN_PATH, APPLIER_ADDON_VM_PATH, APPLIER_ADDON_FILE_PATH}));
    // Both appliers were given the component manager at construction.
    // In the loader's order: by the modules' paths.
    EXPECT_EQ(Log(), (std::vector<std::string>{"applier 2 1 components", "applier 6 1 components"}));
    ASSERT_TRUE(logic->FindApplier(6, 1));
    EXPECT_FALSE(logic->FindApplier(6, 2));
    EXPECT_FALSE(logic->FindApplier(7, 1));

    const Common::GUID kVm = Id("0000000A-0000-0000-0000-000000000001");
    Deployed(kVm, PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledDiskSource()));
    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kVm, kInstanceA, db);
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);

    EXPECT_EQ(Log().back(), "applier 6 1 apply " + Text(kVm) + " " + Text(kInstanceA));
    EXPECT_EQ(Log().size(), 3u) << "the add-on of (2, 1) is never used";
    EXPECT_EQ(Script().calls, std::vector<std::string>{"2 1 apply " + Text(kInstanceA)});
    EXPECT_EQ(PlansOf(kVm).size(), 1u);
    EXPECT_EQ(PlansOf(kPolicyP).size(), 1u);
}

TEST_F(ApplierAddons, WithoutBuiltInAppliersTheAddonsAreStillOffered)
{
    SetBuiltInAppliersFactory(BuiltInAppliersFactory());
    MakeLogic(Loader({APPLIER_ADDON_FILE_PATH}));
    for (uint32_t kind : {0u, 1u, 3u})
        EXPECT_FALSE(logic->FindApplier(kind, 1)) << kind;
    ASSERT_TRUE(logic->FindApplier(2, 1));

    Deployed(kPolicyP, FileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    EXPECT_EQ(Log().back(), "applier 2 1 apply " + Text(kPolicyP) + " " + Text(kInstanceA));
    EXPECT_TRUE(Script().calls.empty());
}

}  // namespace
