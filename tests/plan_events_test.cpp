// The two scheme plans (tests/harness/scheme_policies.h) applied to one machine through the
// policy manager (component 162) of the agent's own module, seen as the outside sees them:
// a subscriber of the event manager (component 132) is told of each plan made (6, 12), the
// plan list reports both, and an attached management server gets each plan as a card of
// type 6 with verb 1 (made). A failed backup of either plan changes its status to failed,
// and that change reaches the subscriber as (6, 15) carrying the failed plan.
#include "common/text.h"
#include "datasync/card.h"
#include "events/typed_event.h"
#include "policy/records/backup_plan.h"
#include "tests/datasync/sync_test_master.h"
#include "tests/harness/event_watch.h"
#include "tests/harness/policy_plan_host.h"
#include "tests/harness/scheme_policies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;
using EndToEnd::PlanEvent;

const char kDisksId[] = "E7E00000-0000-4000-8000-000000000001";
const char kFilesId[] = "E7E00000-0000-4000-8000-000000000002";
const Common::GUID kDisks = Common::Guid::ParseOrThrow(kDisksId);
const Common::GUID kFiles = Common::Guid::ParseOrThrow(kFilesId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("E7E00000-0000-4000-8000-0000000000A1");
const Common::GUID kMaster = Common::Guid::ParseOrThrow("E7E000AA-0000-4000-8000-000000000001");

std::u16string Text(const Common::GUID& id) { return Common::WidenAscii(Common::GuidToString(id)); }

class PlanEventsAndCards : public EndToEnd::PolicyPlanHostTest {
protected:
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        // Both listen before anything is applied.
        watch.reset(new EndToEnd::EventWatch(6));
        ASSERT_TRUE(watch->subscribed.IsSuccess()) << ErrorMessage(watch->subscribed);
        master.Use(client.get());
        DataSynchronization::AttachmentResult attached;
        Common::Error e = master.StartSync(true, attached);
        ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
        DataSynchronization::CardList first;
        ASSERT_TRUE(master.BeginDownload(first).IsSuccess());
        ASSERT_TRUE(master.EndDownload().IsSuccess());

        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Nightly disks", kInstance));
        for (const Policy& policy : {EndToEnd::GfsDiskPolicy(kDisksId), EndToEnd::CustomFilePolicy(kFilesId)})
            ASSERT_NO_FATAL_FAILURE(DeployAndApply(policy, kInstance));
    }
    void TearDown() override
    {
        watch.reset();
        PolicyPlanHostTest::TearDown();
    }

    // The plan of the policy on the test's instance, as GetInstanceList reports it.
    InstancePolicyInfo PlanOf(const Common::GUID& policy)
    {
        for (const InstancePolicyInfo& plan : Plans())
            if (plan.Policy == policy && plan.Instance == kInstance)
                return plan;
        ADD_FAILURE() << "no plan of " << Common::GuidToString(policy);
        return InstancePolicyInfo();
    }

    std::unique_ptr<EndToEnd::EventWatch> watch;
    SyncEndToEnd::SyncTestMaster master{kMaster, u"test management server"};
};

TEST_F(PlanEventsAndCards, EachPlanMadeIsAnnouncedListedAndSentAsACard)
{
    const InstancePolicyInfoVector plans = Plans();
    EXPECT_EQ(plans.size(), 2u);
    const InstancePolicyInfo disks = PlanOf(kDisks), files = PlanOf(kFiles);
    EXPECT_NE(Common::GuidToString(disks.ID), Common::GuidToString(files.ID));

    const std::vector<PlanEvent> expected = {{12, Text(kDisks), Text(kInstance)},
                                             {12, Text(kFiles), Text(kInstance)}};
    const std::vector<EventManagement::Event> seen = watch->WaitFor([](const std::vector<EventManagement::Event>& e) {
        const std::vector<PlanEvent> plans = EndToEnd::PlanEvents(e);
        return std::count_if(plans.begin(), plans.end(), [](const PlanEvent& p) { return p.subType == 12; }) >= 2;
    });
    std::vector<PlanEvent> made;
    for (const PlanEvent& e : EndToEnd::PlanEvents(seen))
        if (e.subType == 12)
            made.push_back(e);
    EXPECT_EQ(made, expected);

    DataSynchronization::CardList cards;
    const Common::Error e = master.BeginDownload(cards);
    ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
    ASSERT_TRUE(master.EndDownload().IsSuccess());
    std::map<std::string, InstancePolicyInfo> sent;
    for (const DataSynchronization::Card& card : cards) {
        if (card.ObjectType != 6)
            continue;
        EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_CREATE) << Common::GuidToString(card.ObjectID);
        ASSERT_TRUE(card.Object);
        InstancePolicyInfo plan;
        DataSynchronization::DecodePayload(&LoadInstancePolicyInfo, card.Object, plan);
        EXPECT_EQ(Common::GuidToString(plan.ID), Common::GuidToString(card.ObjectID));
        sent[Common::GuidToString(card.ObjectID)] = plan;
    }
    ASSERT_EQ(sent.size(), 2u);
    for (const InstancePolicyInfo* plan : {&disks, &files}) {
        auto card = sent.find(Common::GuidToString(plan->ID));
        ASSERT_NE(card, sent.end()) << "no card of the plan of " << Common::GuidToString(plan->Policy);
        EXPECT_EQ(card->second.Policy, plan->Policy);
        EXPECT_EQ(card->second.Instance, kInstance);
    }
}

// One backup of each plan fails at its test server (the disk manager's "Perform", the
// file-backup manager's "Backup"): each plan's status becomes failed (1), and each change
// reaches the subscriber with the plan in its data.
TEST_F(PlanEventsAndCards, AFailedBackupOfEachPlanReachesTheSubscriberAsAChangeOfThePlan)
{
    struct Row {
        Common::GUID policy;
        const char* category;
        uint32_t component, method;
    };
    const Row rows[] = {{kDisks, "Disk backup", 149, 10}, {kFiles, "File backup", 163, 1}};
    for (const Row& row : rows) {
        EXPECT_NE(PlanOf(row.policy).Status, 1u) << row.category << ": nothing has failed yet";
        Fixture(row.component, row.method, "<fixture><result code=\"0x00950021\" text=\"gone\"/></fixture>");
        const TaskManagement::Task* backup = nullptr;
        const std::vector<TaskManagement::Task> tasks = TasksOf(row.policy);
        for (const TaskManagement::Task& task : tasks)
            if (task.Category == row.category)
                backup = &task;
        ASSERT_NE(backup, nullptr) << row.category;
        const TaskManagement::DeployedTask ran = RunToEnd(backup->ID);
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kFailed) << row.category;
    }

    // The (6, 15) whose plan is the policy's with status 1, for each policy.
    const auto failedPlans = [](const std::vector<EventManagement::Event>& events) {
        std::map<std::u16string, std::string> failed;
        for (const EventManagement::Event& e : events) {
            if (e.Type != 6 || e.SubType != 15)
                continue;
            const Connectivity::FieldTextMap data = EventManagement::FlattenEventData(e);
            auto status = data.find("PackedObject.BackupPlanObject.Status");
            auto planPolicy = data.find("PackedObject.BackupPlanObject.Policy");
            auto policy = e.Context.find("PolicyID");
            if (status != data.end() && status->second == u"1" && policy != e.Context.end())
                failed[policy->second] = planPolicy == data.end() ? "" : Common::WideToUtf8(planPolicy->second);
        }
        return failed;
    };
    const std::vector<EventManagement::Event> seen =
        watch->WaitFor([&](const std::vector<EventManagement::Event>& e) { return failedPlans(e).size() == 2u; });
    const std::map<std::u16string, std::string> failed = failedPlans(seen);
    EXPECT_EQ(failed, (std::map<std::u16string, std::string>{{Text(kDisks), kDisksId}, {Text(kFiles), kFilesId}}))
        << seen.size() << " events";
    for (const Row& row : rows)
        EXPECT_EQ(PlanOf(row.policy).Status, 1u) << row.category;
}

}  // namespace
