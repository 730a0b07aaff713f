// Component 162 among the real store, task manager, event manager and protected storage,
// with a scripted instance manager and a recording sync site: its life (initialisation,
// publication of its card handlers, start-up recovery, deinitialisation), Apply end to end
// and twice, Deploy's owner rewriting and refusals, the callers' rights to list and change
// policies, the lists that replace the caller's, the instance-removed event, and a restart
// over the same state directory.
#include "policy/component/policy_manager_impl.h"

#include "binding/testing/no_components.h"
#include "common/testing/recording_sink.h"
#include "core/zul/testing/scoped_caller.h"
#include "policy/component/testing/component_fixture.h"
#include "policy/records/policy_error.h"
#include "policy/store/policy_datasync_decorator.h"
#include "serialization/credential_pair.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyComponentTesting;
using DataSynchronization::Card;

// A Win32 error wrapped as a failure HRESULT is 0x80070000 plus the code: error 5 gives
// 0x80070005, and error 87, which is 0x57, gives 0x80070057.
constexpr uint32_t kWin32AccessDeniedHResult = 0x80070005;
constexpr uint32_t kWin32InvalidParameterHResult = 0x80070057;

// Yields 0 both when the error has no reason and when the reason has no "code" parameter, so a
// comparison with either constant above fails in both cases. The cast keeps the low 32 bits, so a
// code stored sign-extended in the 64-bit parameter still compares equal.
uint32_t ReasonHResult(const Common::Error& e)
{
    int64_t code = 0;
    return e.HasReason() && e.Reason().GetIntParameter("code", code) ? static_cast<uint32_t>(code) : 0;
}

// Keeps the order of the list. Two results are compared as whole vectors, so equality means the
// same tasks in the same order, not merely as many of them.
std::vector<Common::GUID> Ids(const TaskManagement::DeployedTaskList& list)
{
    std::vector<Common::GUID> ids;
    for (const auto& t : list)
        ids.push_back(t.TaskObject.ID);
    return ids;
}

// Waits, at most ten seconds, for the condition.
bool WaitFor(const std::function<bool()>& condition)
{
    // 1000 rounds of 10 ms make up the ten seconds; a condition that already holds returns without
    // sleeping.
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return condition();
}

class PolicyManagerTest : public ComponentFixture {
protected:
    // Deploy needs a caller, whose policy it becomes.
    Common::Error DeployAs(const Policy& policy, const std::u16string& user = kOwner)
    {
        // The caller lasts only for this one call. A test that then calls the component directly,
        // with no ScopedCaller of its own, runs without an operational context and so isn't held
        // back by the ownership checks.
        ZULTesting::ScopedCaller caller(user);
        return component->Deploy(policy);
    }
};

TEST_F(PolicyManagerTest, InitialisationPublishesBothHandlersAndDeinitialisationTakesThemBack)
{
    // Vectors are compared element by element, so this fixes the order as well: type 4 is
    // published before type 6, and nothing else is.
    EXPECT_EQ(site->published, (std::vector<std::string>{"4 162", "6 0"}));
    EXPECT_EQ(site->handlers.count(4), 1u);
    EXPECT_EQ(site->handlers.count(6), 1u);
    EXPECT_EQ(component->GetNumber(), 162u);
    EXPECT_EQ(component->GetName(), "PolicyManager");
    EXPECT_EQ(component->GetInterfaceVersion(), 3u);
    EXPECT_EQ(component->GetSecondVersion(), 1u);

    component->Deinitialize();
    EXPECT_TRUE(site->handlers.empty());
    GuidList ids;
    EXPECT_EQ(component->GetIDs(ids, PolicyFilter()).Code(), ErrorCode::kNoComponentManager);
    EXPECT_EQ(DeployAs(FilePolicy(kPolicyP, u"P")).Code(), ErrorCode::kNoComponentManager);

    // Initialize reports failure by throwing, unlike the service methods, which return their
    // error. Without ADD_FAILURE a call that returned normally would pass unnoticed. The object is
    // also destroyed here without a Deinitialize, so the destructor must cope with an
    // initialisation that failed.
    PolicyManagerImpl fresh;
    try {
        fresh.Initialize(nullptr);
        ADD_FAILURE() << "initialised without a component manager";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kNoComponentManager);
    }
}

TEST_F(PolicyManagerTest, ASiteThatRefusesAHandlerLeavesTheComponentWorkingWithoutThatType)
{
    // Created before the restart, because the refusal is logged while the component starts.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Stop();
    // Must be set between Stop and Start: the handlers are offered to the site during
    // initialisation, so a later change would refuse nothing.
    refuseHandlerType = 4;
    Start();
    EXPECT_EQ(site->handlers.count(4), 0u);
    EXPECT_EQ(site->handlers.count(6), 1u);
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x4444), 1u);
    EXPECT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
}

TEST_F(PolicyManagerTest, WithoutAnInstanceManagerEveryCallAnswersWhy)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Declared before the component so that it is destroyed after it. Unlike the null manager of
    // the first test, this one must not make Initialize throw: the reason is kept and handed out
    // by each later call.
    BindingTesting::NoComponents none;
    PolicyManagerImpl lonely;
    lonely.Initialize(&none);
    GuidList ids;
    EXPECT_EQ(lonely.GetIDs(ids, PolicyFilter()).Code(), ErrorCode::kNoInstanceManager);
    EXPECT_EQ(lonely.Apply(kPolicyP, kInstanceA).Code(), ErrorCode::kNoInstanceManager);
    EXPECT_TRUE(sink->LoggedCode(ErrorCode::kNoInstanceManager));
    // There is no logic and no card handler to let go of in this state, and Deinitialize has to
    // accept that.
    lonely.Deinitialize();
}

TEST_F(PolicyManagerTest, ApplyMakesThePlanEndToEndAndASecondApplyOfThePairIsRefused)
{
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    // Drops the events and, on the next line, the cards left by Deploy, so that events[0] and
    // cards[0] below belong to Apply.
    TakePlanEvents();
    site->Clear();

    ASSERT_TRUE(component->Apply(kPolicyP, kInstanceA).IsSuccess());
    const InstancePolicyInfoVector plans = Plans();
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].Policy, kPolicyP);
    EXPECT_EQ(plans[0].Instance, kInstanceA);
    // The whole list is compared, so the applier was called exactly once, and for this instance.
    EXPECT_EQ(PolicyLogicTesting::Script().calls,
              std::vector<std::string>{"2 1 apply " + Common::GuidToString(kInstanceA)});
    EXPECT_EQ(TasksOf(kPolicyP, kInstanceA).size(), 2u);
    EXPECT_EQ(plans[0].State, 16u);
    EXPECT_EQ(plans[0].Status, 3u) << "no task has run";
    EXPECT_EQ(instances->Refreshed(), std::vector<Common::GUID>{kInstanceA});
    const std::vector<EventManagement::Event> events = TakePlanEvents();
    ASSERT_FALSE(events.empty());
    // Sub-type 12 comes first here and also in the failed applications further down, where 13
    // follows it, so 12 alone doesn't tell that a plan was made.
    EXPECT_EQ(events[0].SubType, 12u);
    EXPECT_EQ(events[0].Context.at("PolicyID"), Common::Utf8ToWide(Common::GuidToString(kPolicyP)));
    EXPECT_EQ(events[0].Context.at("InstanceID"), Common::Utf8ToWide(Common::GuidToString(kInstanceA)));
    // Through the decorated store: the server learns of the plan.
    std::vector<Card> cards = site->Cards();
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(cards[0].ObjectType, 6u);
    EXPECT_EQ(cards[0].Verb, DataSynchronization::PERFORM_CREATE);
    // The card names the plan by the plan's own ID, not by the ID of the policy or the instance.
    EXPECT_EQ(cards[0].ObjectID, plans[0].ID);

    // Opened after the first Apply, so the single warning counted below can only come from the
    // second.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const Common::Error again = component->Apply(kPolicyP, kInstanceA);
    EXPECT_EQ(again.Code(), ErrorCode::kAlreadyApplied);
    EXPECT_EQ(again.Text(), u"applied");
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kAlreadyApplied), 1u);
    // The refusal neither adds to the first application nor undoes it: still one plan and its two
    // tasks.
    EXPECT_EQ(Plans().size(), 1u);
    EXPECT_EQ(TasksOf(kPolicyP, kInstanceA).size(), 2u);

    // Uniqueness is per pair, not per policy: the same policy on another instance makes a second
    // plan.
    EXPECT_TRUE(component->Apply(kPolicyP, kInstanceB).IsSuccess());
    EXPECT_EQ(Plans().size(), 2u);
}

TEST_F(PolicyManagerTest, TwoApplicationsOfOnePairAtOnceMakeOnePlan)
{
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    // Set before the threads start, since both applications read the shared script. With one task
    // per plan, a pair applied twice would show up as two tasks.
    PolicyLogicTesting::Script().tasksPerPlan = 1;
    std::atomic<int> go{0};
    Common::Error results[2];
    std::thread a([&] {
        ++go;
        // Each thread spins until both have arrived, so the two Apply calls start as close
        // together as possible. The expectations hold whichever thread wins.
        while (go < 2) {
        }
        results[0] = component->Apply(kPolicyP, kInstanceA);
    });
    std::thread b([&] {
        ++go;
        while (go < 2) {
        }
        results[1] = component->Apply(kPolicyP, kInstanceA);
    });
    a.join();
    b.join();
    // The sum avoids asking who won. One success and one refusal give 0 + 0xA20018; two successes
    // would give 0, and two refusals 0x1440030. Reading both results is sound only after the
    // joins.
    EXPECT_EQ(results[0].Code() + results[1].Code(), ErrorCode::kAlreadyApplied);
    EXPECT_EQ(Plans().size(), 1u);
    EXPECT_EQ(TasksOf(kPolicyP, kInstanceA).size(), 1u);
}

TEST_F(PolicyManagerTest, AFailedApplicationLeavesNeitherPlanNorTask)
{
    Policy vm = FilePolicy(kPolicyQ, u"Q");
    // Deploy accepts this source kind; that nothing can apply it only comes out in Apply.
    vm.SourceContent.SourceData = PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledDiskSource());
    ASSERT_TRUE(DeployAs(vm).IsSuccess());
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    struct Row {
        const char* what;
        Common::GUID policy, instance;
        uint32_t cause;
    };
    // The first row varies the policy and the other two the instance, so each failure has a single
    // reason. An unknown instance has a cause of its own, distinct from one that is known but has
    // no applier.
    const Row rows[] = {
        {"no applier of the source kind", kPolicyQ, kInstanceA, ErrorCode::kCannotApply},
        {"no applier of the instance type", kPolicyP, kInstanceOfType2, ErrorCode::kCannotApply},
        {"an unknown instance", kPolicyP, kUnknownInstance, ErrorCode::kNoInstanceData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the deployments or the previous row left, so the event list below is this
        // row's alone.
        TakePlanEvents();
        const Common::Error e = component->Apply(row.policy, row.instance);
        EXPECT_EQ(e.Code(), ErrorCode::kPlanCreationFailed);
        // The caller sees the general failure on top; the particular reason must still be found in
        // the chain of causes beneath it.
        EXPECT_EQ(e.FindCause(row.cause).Code(), row.cause);
        std::vector<uint32_t> kinds;
        for (const EventManagement::Event& event : TakePlanEvents())
            kinds.push_back(event.SubType);
        // Exactly two events, in this order: 12 when the application begins and 13 when it has
        // failed.
        EXPECT_EQ(kinds, (std::vector<uint32_t>{12, 13}));
        EXPECT_TRUE(Plans().empty());
        EXPECT_TRUE(TasksOf(row.policy, row.instance).empty());
    }
}

TEST_F(PolicyManagerTest, DeployStoresTheCallersOwnLocalPolicyAndRefusesWhatItCannotStore)
{
    Policy sent = FilePolicy(kPolicyP, u"P");
    // Sent as true on purpose, so that the false read back shows Deploy overwrote it.
    sent.IsCentralized = true;
    {
        ZULTesting::ScopedCaller caller(kOwner);
        ASSERT_TRUE(DeployAs(sent).IsSuccess());
    }
    const Policy stored = Stored(kPolicyP);
    EXPECT_FALSE(stored.IsCentralized);
    EXPECT_EQ(stored.Owner.Name, kOwner);
    EXPECT_EQ(stored.Owner.UID, kOwner);
    // What is read back holds the mask in place of the password, in the policy's own account and
    // in the destination's.
    EXPECT_EQ(stored.Account.Password, CustomSerialization::kMaskedPassword);
    EXPECT_EQ(stored.Destination.Account.Password, CustomSerialization::kMaskedPassword);

    Policy unnamed = FilePolicy(kPolicyQ, u"");
    EXPECT_EQ(DeployAs(unnamed).Code(), ErrorCode::kEmptyName);
    const Common::Error zero = DeployAs(FilePolicy(Common::GUID(), u"Z"));
    // Without a caller there is no owner to give the policy.
    EXPECT_EQ(component->Deploy(FilePolicy(kPolicyQ, u"Q")).Code(), ZUL::ErrorCode::kNoOperationalContext);
    EXPECT_EQ(zero.Code(), ErrorCode::kNoPolicyId);
    EXPECT_EQ(ReasonHResult(zero), kWin32InvalidParameterHResult);
    GuidList ids;
    ASSERT_TRUE(component->GetIDs(ids, PolicyFilter()).IsSuccess());
    // The full list is compared, so none of the three refused deployments, unnamed, zero ID or
    // without caller, left an entry.
    EXPECT_EQ(ids, GuidList{kPolicyP});
}

TEST_F(PolicyManagerTest, OnlyTheOwnerOrAPrivilegedCallerChangesAPolicyAndOnlyAPrivilegedOneListsThem)
{
    {
        ZULTesting::ScopedCaller caller(kOwner);
        ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
        ASSERT_TRUE(component->Apply(kPolicyP, kInstanceA).IsSuccess());
    }
    // Taken before the stranger tries anything. Comparing IDs afterwards also catches tasks that
    // were deleted and made again, which a count would miss.
    const std::vector<Common::GUID> made = Ids(TasksOf(kPolicyP, kInstanceA));
    Policy takeover = FilePolicy(kPolicyP, u"Taken over");

    {
        ZULTesting::ScopedCaller stranger(kStranger);
        // Deploy is in the list because deploying under an existing ID is a change to the stored
        // policy, and so needs the same right as Update.
        const std::vector<std::pair<const char*, std::function<Common::Error()>>> calls = {
            {"deploy over", [&] { return component->Deploy(takeover); }},
            {"update", [&] { return component->Update(takeover); }},
            {"apply", [&] { return component->Apply(kPolicyP, kInstanceB); }},
            {"revoke", [&] { return component->Revoke(kPolicyP, kInstanceA); }},
            {"remove", [&] { return component->Remove(kPolicyP); }},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.first);
            EXPECT_EQ(call.second().Code(), ErrorCode::kAccessDenied);
        }
        GuidList ids{kPolicyP};
        // Starts with one blank entry. GetList appends, so a size still at 1 shows that the
        // refused call added nothing.
        PolicyList listed(1);
        const Common::Error denied = component->GetList(ids, GetPolicyListFilter(), listed);
        EXPECT_EQ(denied.Code(), ErrorCode::kListDenied);
        EXPECT_EQ(ReasonHResult(denied), kWin32AccessDeniedHResult);
        EXPECT_EQ(listed.size(), 1u) << "nothing read";
        // The identifiers and the plans are no secret.
        EXPECT_TRUE(component->GetIDs(ids, PolicyFilter()).IsSuccess());
        EXPECT_EQ(ids, GuidList{kPolicyP});
    }
    EXPECT_EQ(Stored(kPolicyP).Name, u"P");
    EXPECT_EQ(Plans().size(), 1u);
    EXPECT_EQ(Ids(TasksOf(kPolicyP, kInstanceA)), made);

    {
        // The same user as the stranger above, now with the privilege, so the privilege alone
        // accounts for the different answer.
        ZULTesting::ScopedCaller administrator(kStranger, true);
        PolicyList listed;
        GetPolicyListFilter onlyNames;
        // OnlyNames doesn't trim the result: the account's user name still arrives, so a caller
        // can't rely on this filter to keep account data out.
        onlyNames.OnlyNames = true;
        ASSERT_TRUE(component->GetList(GuidList{kPolicyP}, onlyNames, listed).IsSuccess());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().Account.UserName, u"alice") << "the filter changes nothing";
    }
    {
        // The owner, without the privilege, still manages its own policy.
        ZULTesting::ScopedCaller owner(kOwner);
        Policy renamed = FilePolicy(kPolicyP, u"Renamed");
        EXPECT_TRUE(component->Update(renamed).IsSuccess());
        EXPECT_TRUE(component->Revoke(kPolicyP, kInstanceA).IsSuccess());
        EXPECT_TRUE(component->Remove(kPolicyP).IsSuccess());
    }
    EXPECT_TRUE(Plans().empty());
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
}

TEST_F(PolicyManagerTest, AZeroPolicyIdIsRefusedBeforeTheStoreIsAsked)
{
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    // These calls run without a caller and so have full access: the refusal comes from the ID, not
    // from missing rights. A default-constructed Policy has a zero ID, which is what Update is
    // given.
    const std::vector<std::pair<const char*, std::function<Common::Error()>>> calls = {
        {"remove", [&] { return component->Remove(Common::GUID()); }},
        {"apply", [&] { return component->Apply(Common::GUID(), kInstanceA); }},
        {"revoke", [&] { return component->Revoke(Common::GUID(), kInstanceA); }},
        {"update", [&] { return component->Update(Policy()); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        const Common::Error e = call.second();
        EXPECT_EQ(e.Code(), ErrorCode::kNoPolicyId);
        EXPECT_EQ(ReasonHResult(e), kWin32InvalidParameterHResult);
    }
    // A zero ID must not act as a wildcard either: the one real policy is untouched.
    EXPECT_EQ(Stored(kPolicyP).Name, u"P");
    EXPECT_TRUE(Plans().empty());
}

TEST_F(PolicyManagerTest, TheListsReplaceWhatTheCallerHeld)
{
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    ASSERT_TRUE(component->Apply(kPolicyP, kInstanceA).IsSuccess());
    // Neither ID is deployed. If GetIDs appended, they would still be in the list compared below.
    GuidList ids{kPolicyQ, kPolicyR};
    ASSERT_TRUE(component->GetIDs(ids, PolicyFilter()).IsSuccess());
    EXPECT_EQ(ids, GuidList{kPolicyP});
    InstancePolicyInfoVector plans(3);
    ASSERT_TRUE(component->GetInstanceList(PolicyFilter(), plans).IsSuccess());
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].Instance, kInstanceA);
    // GetList appends.
    PolicyList listed(1);
    // An ID that isn't stored is left out without an error: the blank entry plus P make 2, though
    // two IDs were asked for.
    ASSERT_TRUE(component->GetList(GuidList{kPolicyP, kPolicyQ}, GetPolicyListFilter(), listed).IsSuccess());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.back().ID, kPolicyP);
}

TEST_F(PolicyManagerTest, ARemovedInstanceLosesEveryPlanEvenWhenOneRevocationFails)
{
    for (const Common::GUID& id : {kPolicyP, kPolicyQ, kPolicyR}) {
        ASSERT_TRUE(DeployAs(FilePolicy(id, u"Policy " + Common::Utf8ToWide(Common::GuidToString(id))))
                        .IsSuccess());
        ASSERT_TRUE(component->Apply(id, kInstanceA).IsSuccess());
    }
    // The control: a plan of the same policy on another instance, which the removal of instance A
    // must leave alone.
    ASSERT_TRUE(component->Apply(kPolicyP, kInstanceB).IsSuccess());
    GuidList order;
    PolicyFilter ofA;
    ofA.Instances.push_back(kInstanceA);
    ASSERT_TRUE(component->GetIDs(order, ofA).IsSuccess());
    ASSERT_EQ(order.size(), 3u);
    // The middle of three, so there is a plan on either side of the failure; a handler that walked
    // this order and stopped at the first error would leave the third behind. The size check above
    // makes std::next valid.
    const Common::GUID second = *std::next(order.begin());

    // The site refuses the removal card of the second plan: its revocation fails (after the
    // change, as the decorator reports a site's failure).
    const Common::GUID secondPlan = [&] {
        // Cards carry plan IDs, so the chosen policy has to be turned into the ID of its plan on
        // instance A.
        for (const InstancePolicyInfo& plan : Plans())
            if (plan.Policy == second && plan.Instance == kInstanceA)
                return plan.ID;
        return Common::GUID();
    }();
    site->answer = [&](const Card& card) {
        // All three conditions are needed: the removal cards of the other plans, and cards of any
        // other kind, must go through.
        if (card.ObjectType == 6 && card.Verb == DataSynchronization::PERFORM_DELETE && card.ObjectID == secondPlan)
            return Common::Error(1, 0x5555, "the site refuses the card");
        return Common::Error();
    };
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    InstanceManagement::Events::InstanceRemoved removed{kInstanceA};
    ASSERT_TRUE(eventManager->Dispatch(boost::make_shared<InstanceRemovedEvent>(removed)).IsSuccess());
    // A successful Dispatch doesn't mean the event has been handled, hence the wait. Four plans
    // less the three of instance A leave 1: the failed revocation still took its plan away,
    // because the site's refusal comes after the store was changed.
    ASSERT_TRUE(WaitFor([&] { return sink->Count(Common::Trace::kError, 0x5555) == 1 && Plans().size() == 1; }));

    const InstancePolicyInfoVector left = Plans();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Instance, kInstanceB);
    for (const Common::GUID& id : order)
        EXPECT_TRUE(TasksOf(id, kInstanceA).empty());
    EXPECT_EQ(TasksOf(kPolicyP, kInstanceB).size(), 2u);
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x5555), 1u);
}

TEST_F(PolicyManagerTest, ARestartListsTheSamePoliciesAndPlansAndRecoversAPlanLeftActive)
{
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyP, u"P")).IsSuccess());
    ASSERT_TRUE(DeployAs(FilePolicy(kPolicyQ, u"Q")).IsSuccess());
    ASSERT_TRUE(component->Apply(kPolicyP, kInstanceA).IsSuccess());
    ASSERT_TRUE(component->Apply(kPolicyQ, kInstanceA).IsSuccess());
    InstancePolicyInfoVector before = Plans();
    ASSERT_EQ(before.size(), 2u);
    // The component has to let go of the store before the block below opens the same state
    // directly.
    Stop();
    // A plan whose task was running when the service went: State 18.
    {
        PolicyStoreTesting::ProtectedStorageHolder storage;
        boost::shared_ptr<PolicyDatabase> raw = CreatePolicyDatabase(storage.Get());
        InstancePolicyInfo running = before[0];
        running.State = 18;
        raw->UpdateBackupPlan(running);
        InstancePolicyInfo done = before[1];
        // The counterpart to the running plan: 19 isn't an active state, so the restart must leave
        // it as it is.
        done.State = 19;
        raw->UpdateBackupPlan(done);
    }
    Start();

    GuidList ids;
    ASSERT_TRUE(component->GetIDs(ids, PolicyFilter()).IsSuccess());
    EXPECT_EQ(ids.size(), 2u);
    const InstancePolicyInfoVector after = Plans();
    ASSERT_EQ(after.size(), 2u);
    // Plans are matched by ID, as the order of the list after a restart isn't relied on. The
    // active one goes from 18 back to 16, the state of a freshly applied plan, but with Status 1
    // where a new plan has 3.
    for (const InstancePolicyInfo& plan : after) {
        if (plan.ID == before[0].ID) {
            EXPECT_EQ(plan.State, 16u);
            EXPECT_EQ(plan.Status, 1u);
        } else {
            EXPECT_EQ(plan.ID, before[1].ID);
            EXPECT_EQ(plan.State, 19u);
        }
    }
    EXPECT_EQ(Stored(kPolicyQ).Name, u"Q");
}

}  // namespace
