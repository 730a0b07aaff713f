// The policy manager's card handlers among the real store, task manager and event manager:
// each card type and verb with its effect and its confirmations, refused cards, the
// machine-state dump, the reset that removes the server's policies, a local policy that the
// server sends again, and publication on the site.
#include "policy/component/policy_card_handlers.h"

#include "common/testing/recording_sink.h"
#include "datasync/testing/recording_sync_site.h"
#include "policy/binding/policy_manager.h"
#include "policy/logic/testing/logic_fixture.h"
#include "policy/records/policy_error.h"
#include "policy/sources/testing/sample_sources.h"
#include "policy/store/policy_datasync_decorator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyLogicTesting;
using DataSynchronization::Card;
using DataSynchronization::DB::BackupPlanHandler;
using DataSynchronization::DB::kPlanCreated;
using DataSynchronization::DB::kPlanDeleted;
using DataSynchronization::DB::kPolicyUpdated;
using DataSynchronization::DB::PolicyHandler;

// A site that also keeps what was published and unpublished on it, and can refuse to
// publish.
class PublishingSite : public DataSyncTesting::RecordingSyncSite {
public:
    Common::Error PublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler*, uint32_t component) override
    {
        // Noted before the answer, so a refused attempt shows up too: type 4 for component 162
        // gives "publish 4 162".
        calls.push_back("publish " + std::to_string(type) + " " + std::to_string(component));
        return refuse;
    }
    Common::Error UnpublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler*) override
    {
        calls.push_back("unpublish " + std::to_string(type));
        return Common::Error();
    }
    std::vector<std::string> calls;
    // Success while default-constructed, so the site accepts handlers until a test assigns a
    // failure.
    Common::Error refuse;
};

// The decoded object of a confirmation card. Its id names the confirmed policy or plan, not the
// confirmation card itself.
struct Confirmation {
    Common::GUID id;
    uint32_t operation = 0;
    Common::Error result;
};

// Checks the parts that all confirmations share, then decodes the object. The expectations do not
// stop the test, so a wrong card is still decoded and reported further.
Confirmation ReadConfirmation(const Card& card)
{
    EXPECT_EQ(card.ObjectType, DataSynchronization::CardType::kConfirmation);
    EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_CREATE);
    // The top four bits of Data3 hold the GUID version: 0x4A3F >> 12 is 4.
    EXPECT_EQ(card.ObjectID.Data3 >> 12, 4u) << "a random ID of version 4";
    Confirmation c;
    DataSynchronization::DecodePayload(
        [](Serialization::Deserializer& d, Confirmation& r) {
            // The field names must match those the confirmation is written with.
            d.Read("ObjectID", r.id);
            d.Read("Operation", r.operation);
            d.Read("HandleResult", r.result);
        },
        card.Object, c);
    return c;
}

// Keeps the cards of a dump in the order they were emitted, which the dump test relies on.
class ListPublisher : public DataSynchronization::CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

// Sets both handlers on one logic and one recording site, so a test can check the store, the tasks
// and the cards sent after each call.
class CardHandlerTest : public LogicFixture {
protected:
    void SetUp() override
    {
        LogicFixture::SetUp();
        MakeLogic();
        policies.reset(new PolicyHandler(logic.get(), db, &site));
        // The plan handler gets `plain` where the policy handler gets `db`, in the way
        // PolicyManagerImpl::Initialize hands its plain store to the plan handler alone.
        plans.reset(new BackupPlanHandler(logic.get(), plain, &site));
    }
    void TearDown() override
    {
        // The handlers hold a bare pointer to the logic, so they go before the base fixture is
        // torn down.
        policies.reset();
        plans.reset();
        LogicFixture::TearDown();
    }

    Policy MakeFilePolicy(const Common::GUID& id, const std::u16string& name)
    {
        Policy p = PolicyStoreTesting::MakePolicy(id, name, kOwner);
        p.SourceContent.SourceData = PolicySourcesTesting::FilledFileSource();
        return p;
    }
    // Sets just the three IDs; Status and State keep the defaults of the record, 3 and 16.
    static InstancePolicyInfo Plan(const Common::GUID& id, const Common::GUID& policy, const Common::GUID& instance)
    {
        InstancePolicyInfo plan;
        plan.ID = id;
        plan.Policy = policy;
        plan.Instance = instance;
        return plan;
    }
    // Hands out the recorded cards and empties the site, so each call returns what was sent since
    // the one before.
    std::vector<Card> SiteCards()
    {
        std::vector<Card> cards = site.Cards();
        site.Clear();
        return cards;
    }

    PublishingSite site;
    std::unique_ptr<PolicyHandler> policies;
    std::unique_ptr<BackupPlanHandler> plans;
    const Common::GUID kPlanX = Id("0000000B-0000-0000-0000-000000000001");
    const Common::GUID kPlanY = Id("0000000B-0000-0000-0000-000000000002");
};

TEST_F(CardHandlerTest, CardsOfAnotherTypeOrVerbAreRefusedWithCodeOneAndChangeNothing)
{
    // Both cards start out well formed; the loop changes type and verb alone, so a refusal cannot
    // come from the object.
    const Card policyCard = DataSynchronization::MakePolicyCard(MakeFilePolicy(kPolicyP, u"P"),
                                                                DataSynchronization::PERFORM_CREATE);
    const Card planCard = DataSynchronization::MakeBackupPlanCard(Plan(kPlanX, kPolicyP, kInstanceA),
                                                                  DataSynchronization::PERFORM_CREATE);
    // One refused card: `type` and `verb` replace those of `card` before it is handled, and `text`
    // is the expected error text.
    struct Row {
        const char* what;
        bool toPolicies;
        Card card;
        uint32_t type;
        uint32_t verb;
        const char* text;
    };
    const Row rows[] = {
        {"a plan card to the policy handler", true, planCard, 6, 1, "Received a card of unexpected type"},
        {"a machine card to the plan handler", false, planCard, 9, 1, "Received a card of unexpected type"},
        {"a policy card to the plan handler", false, policyCard, 4, 4, "Received a card of unexpected type"},
        {"verb 7 to the policy handler", true, policyCard, 4, 7, "Received a card with unsupported verb"},
        {"verb 0 to the plan handler", false, planCard, 6, 0, "Received a card with unsupported verb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Card card = row.card;
        card.ObjectType = row.type;
        // The cast brings in values that the handlers have no case for, here 0 and 7.
        card.Verb = static_cast<DataSynchronization::StatementType>(row.verb);
        const Common::Error e = row.toPolicies ? policies->HandleCard(card) : plans->HandleCard(card);
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_EQ(e.NarrowText(), row.text);
    }
    // Checked once after all the rows: a single card that got through would leave a policy, a plan
    // or a confirmation behind.
    EXPECT_TRUE(plain->GetPolicyIDs(PolicyFilter()).empty());
    EXPECT_TRUE(plain->GetBackupPlans(PolicyFilter()).empty());
    EXPECT_TRUE(SiteCards().empty());
    EXPECT_TRUE(Script().calls.empty());
}

TEST_F(CardHandlerTest, EachVerbHasItsEffectAndItsConfirmations)
{
    using namespace DataSynchronization;
    // The rows below run in order on one store and build on each other: the plan rows need the
    // policy deployed by the first row, and the last row expects its deletion to leave the store
    // empty. Moving or removing a row changes what the later ones find.
    const Policy p = MakeFilePolicy(kPolicyP, u"From the server");
    Policy renamed = p;
    renamed.Name = u"Renamed by the server";
    // Differs from the initial State 16, so the update row can show that the card's State is not
    // kept, while Status 1 and LastRunTime 777 are.
    renamed.Statistics.State = 19;
    renamed.Statistics.Status = 1;
    renamed.Statistics.LastRunTime = 777;
    // Never deployed by any row, so its update must fail with kPolicyNotFound.
    const Policy unknown = MakeFilePolicy(kPolicyQ, u"Never deployed");

    struct Row {
        const char* what;
        // Wrapped in a function so that the card is handled inside the loop, when the earlier rows
        // have taken effect, and not while the table is built.
        std::function<Common::Error()> handle;
        uint32_t code;                          // of the result
        std::vector<uint32_t> confirmations;    // their operations, in order
        uint32_t confirmedCode;                 // of the confirmations' results
        bool planUpdateFollows;                 // a verb-2 card of the stored plan
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"a new policy is deployed, unconfirmed", [&] { return policies->HandleCard(MakePolicyCard(p, PERFORM_CREATE)); },
         0, {}, 0, false,
         [&] { EXPECT_EQ(plain->GetPolicy(kPolicyP, false).Name, p.Name); }},
        {"a changed policy is updated with the server's Statistics, State 16, and confirmed",
         [&] { return policies->HandleCard(MakePolicyCard(renamed, PERFORM_ASSIGN)); }, 0, {kPolicyUpdated}, 0, false,
         [&] {
             const Policy stored = plain->GetPolicy(kPolicyP, false);
             EXPECT_EQ(stored.Name, renamed.Name);
             // The card said 19.
             EXPECT_EQ(stored.Statistics.State, kInitialState);
             EXPECT_EQ(stored.Statistics.Status, 1u);
             EXPECT_EQ(stored.Statistics.LastRunTime, 777);
         }},
        {"a change of an unknown policy is confirmed with its failure",
         [&] { return policies->HandleCard(MakePolicyCard(unknown, PERFORM_ASSIGN)); }, ErrorCode::kPolicyNotFound,
         {kPolicyUpdated}, ErrorCode::kPolicyNotFound, false,
         [&] { EXPECT_EQ(plain->GetPolicyIDs(PolicyFilter()).size(), 1u); }},
        {"a plan is created, confirmed and reported as stored",
         [&] { return plans->HandleCard(MakeBackupPlanCard(Plan(kPlanX, kPolicyP, kInstanceA), PERFORM_CREATE)); }, 0,
         {kPlanCreated}, 0, true,
         [&] {
             // The plan is stored under the ID the server chose, and applying the policy to the
             // instance gives two tasks.
             EXPECT_EQ(plain->GetBackupPlan(kPolicyP, kInstanceA).ID, kPlanX);
             EXPECT_EQ(TasksOf(kPolicyP, kInstanceA).size(), 2u);
         }},
        {"a plan for an unknown instance is confirmed with its failure and leaves nothing",
         [&] { return plans->HandleCard(MakeBackupPlanCard(Plan(kPlanY, kPolicyP, kUnknownInstance), PERFORM_CREATE)); },
         ErrorCode::kPlanCreationFailed, {kPlanCreated}, ErrorCode::kPlanCreationFailed, false,
         [&] {
             // Neither a plan nor a task may remain of a creation that failed.
             EXPECT_FALSE(plain->HasBackupPlan(kPolicyP, kUnknownInstance));
             EXPECT_TRUE(TasksOf(kPolicyP, kUnknownInstance).empty());
         }},
        {"a changed plan is ignored",
         [&] { return plans->HandleCard(MakeBackupPlanCard(Plan(kPlanX, kPolicyQ, kInstanceB), PERFORM_ASSIGN)); }, 0,
         {}, 0, false, [&] { EXPECT_EQ(plain->GetBackupPlanByID(kPlanX).Policy, kPolicyP); }},
        {"a retrieved plan changes nothing",
         [&] { return plans->HandleCard(Card(PERFORM_RETRIEVE, kPlanX, CardType::kBackupPlan)); }, 0, {}, 0, false,
         [&] { EXPECT_TRUE(plain->HasBackupPlan(kPolicyP, kInstanceA)); }},
        {"a retrieved policy changes nothing",
         [&] { return policies->HandleCard(Card(PERFORM_RETRIEVE, kPolicyP, CardType::kPolicy)); }, 0, {}, 0, false,
         [&] { EXPECT_EQ(plain->GetPolicyIDs(PolicyFilter()).size(), 1u); }},
        {"a deleted plan is revoked and confirmed",
         [&] { return plans->HandleCard(MakeBackupPlanDeleteCard(kPlanX)); }, 0, {kPlanDeleted}, 0, false,
         [&] {
             // Revoking takes the tasks away together with the stored plan.
             EXPECT_FALSE(plain->HasBackupPlan(kPolicyP, kInstanceA));
             EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
         }},
        {"a deletion of an unknown plan is confirmed with its failure",
         [&] { return plans->HandleCard(MakeBackupPlanDeleteCard(kPlanY)); }, ErrorCode::kPlanNotFound, {kPlanDeleted},
         ErrorCode::kPlanNotFound, false, [] {}},
        {"a creation cancelled by its deletion is confirmed as deleted",
         [&] {
             // Creation and deletion are passed in together, the way to OnCreateCancelled; the
             // answer is one confirmation of a deletion, none of a creation.
             return plans->CardsMerged(MakeBackupPlanCard(Plan(kPlanY, kPolicyP, kInstanceB), PERFORM_CREATE),
                                       MakeBackupPlanDeleteCard(kPlanY));
         },
         0, {kPlanDeleted}, 0, false, [&] { EXPECT_FALSE(plain->HasBackupPlan(kPolicyP, kInstanceB)); }},
        {"a deleted policy is removed, unconfirmed", [&] { return policies->HandleCard(MakePolicyDeleteCard(kPolicyP)); },
         0, {}, 0, false, [&] { EXPECT_TRUE(plain->GetPolicyIDs(PolicyFilter()).empty()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.handle().Code(), row.code);
        // Taken before the checks, so that cards of this row are not counted for the next one.
        std::vector<Card> cards = SiteCards();
        // Has to stop the test on a mismatch, since the indexing and back() below depend on the
        // count. The created plan gives 1 + 1 = 2 cards, a retrieval 0.
        ASSERT_EQ(cards.size(), row.confirmations.size() + (row.planUpdateFollows ? 1 : 0));
        for (size_t i = 0; i < row.confirmations.size(); ++i) {
            const Confirmation c = ReadConfirmation(cards[i]);
            EXPECT_EQ(c.operation, row.confirmations[i]);
            EXPECT_EQ(c.result.Code(), row.confirmedCode);
        }
        if (row.planUpdateFollows) {
            // Being the last card, the update is shown to come after the confirmation.
            const Card& update = cards.back();
            EXPECT_EQ(update.ObjectType, CardType::kBackupPlan);
            EXPECT_EQ(update.Verb, PERFORM_ASSIGN);
            EXPECT_EQ(update.ObjectID, kPlanX);
            InstancePolicyInfo sent;
            DecodePayload(&LoadInstancePolicyInfo, update.Object, sent);
            // The sent plan is compared with the stored one because State and Status are computed
            // at creation and are not those of the server's card.
            const InstancePolicyInfo stored = plain->GetBackupPlanByID(kPlanX);
            EXPECT_EQ(sent.State, stored.State);
            EXPECT_EQ(sent.Status, stored.Status);
            EXPECT_EQ(sent.Instance, kInstanceA);
        }
        row.check();
    }
}

TEST_F(CardHandlerTest, ConfirmationsNameTheObjectTheyConfirm)
{
    using namespace DataSynchronization;
    policies->HandleCard(MakePolicyCard(MakeFilePolicy(kPolicyP, u"P"), PERFORM_CREATE));
    plans->HandleCard(MakeBackupPlanCard(Plan(kPlanX, kPolicyP, kInstanceA), PERFORM_CREATE));
    plans->HandleCard(MakeBackupPlanDeleteCard(kPlanX));
    const std::vector<Card> cards = SiteCards();
    // The policy's creation adds no card. The plan gives a confirmation at 0 and its update at 1,
    // and the deletion gives the confirmation at 2.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(ReadConfirmation(cards[0]).id, kPlanX);
    EXPECT_EQ(ReadConfirmation(cards[2]).id, kPlanX);
    // Each confirmation card has a fresh ID of its own; the plan is named inside the object.
    EXPECT_NE(cards[0].ObjectID, cards[2].ObjectID);
    EXPECT_NE(cards[0].ObjectID, kPlanX);
}

TEST_F(CardHandlerTest, TheDumpHoldsEveryPolicyThenEveryPlanAsCreations)
{
    // Two policies and three plans, applied through the logic directly, make the five cards
    // expected below.
    Deployed(kPolicyP, PolicySourcesTesting::FilledFileSource());
    Deployed(kPolicyQ, PolicySourcesTesting::FilledFileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    logic->ApplyPolicy(kPolicyP, kInstanceB, db);
    logic->ApplyPolicy(kPolicyQ, kInstanceA, db);

    ListPublisher dump;
    ASSERT_TRUE(policies->PublishCards(DataSynchronization::kDumpCards, dump).IsSuccess());
    std::vector<uint32_t> types;
    for (const Card& card : dump.cards) {
        types.push_back(card.ObjectType);
        EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_CREATE);
    }
    // Policies come before plans; the order within each group is not checked beyond this.
    EXPECT_EQ(types, (std::vector<uint32_t>{4, 4, 6, 6, 6}));
    Policy first;
    DataSynchronization::DecodePayload(&LoadPolicy, dump.cards[0].Object, first);
    // The ID on the card must agree with the one in its object, checked on the first policy and
    // the last plan.
    EXPECT_EQ(first.ID, dump.cards[0].ObjectID);
    InstancePolicyInfo plan;
    DataSynchronization::DecodePayload(&LoadInstancePolicyInfo, dump.cards[4].Object, plan);
    EXPECT_EQ(plan.ID, dump.cards[4].ObjectID);
    EXPECT_TRUE(SiteCards().empty()) << "the dump goes to its consumer, not through the site";

    // The informational cards and the plan handler's dump hold nothing.
    ListPublisher informational, planDump;
    EXPECT_TRUE(policies->PublishCards(DataSynchronization::kInformationalCards, informational).IsSuccess());
    EXPECT_TRUE(plans->PublishCards(DataSynchronization::kDumpCards, planDump).IsSuccess());
    EXPECT_TRUE(informational.cards.empty());
    EXPECT_TRUE(planDump.cards.empty());
}

TEST_F(CardHandlerTest, AResetRemovesTheServersPoliciesAndKeepsTheLocalOnes)
{
    Deployed(kPolicyP, PolicySourcesTesting::FilledFileSource());
    Policy central = MakeFilePolicy(kPolicyQ, u"From the server");
    central.IsCentralized = true;
    // Put straight into the store, so that the policy is there as centralized without a card
    // having been handled.
    plain->AddPolicy(central);
    logic->ApplyPolicy(kPolicyQ, kInstanceA, db);
    // Makes sure there are tasks to lose; without it the empty list after the reset would prove
    // nothing.
    ASSERT_EQ(TasksOf(kPolicyQ, kInstanceA).size(), 2u);

    EXPECT_TRUE(policies->ResetHandler().IsSuccess());
    // Comparing the whole list shows both that the local policy stays and that the centralized one
    // is gone.
    EXPECT_EQ(plain->GetPolicyIDs(PolicyFilter()), std::list<Common::GUID>{kPolicyP});
    EXPECT_TRUE(TasksOf(kPolicyQ, kInstanceA).empty());
    EXPECT_FALSE(plain->HasBackupPlan(kPolicyQ, kInstanceA));
    // The plan handler's reset does nothing, so the remaining policy must still be there.
    EXPECT_TRUE(plans->ResetHandler().IsSuccess());
    EXPECT_EQ(plain->GetPolicyIDs(PolicyFilter()).size(), 1u);
}

TEST_F(CardHandlerTest, TheServerSendingALocalPolicyAgainReplacesItAndSaysSo)
{
    // Must exist before the card is handled, since the notice is read from its messages.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    ASSERT_TRUE(CommonTesting::LoadCatalogue(
        {{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}, {1850, u"Found {0} from {1}."}}).IsSuccess());
    Deployed(kPolicyP, PolicySourcesTesting::FilledFileSource());
    logic->ApplyPolicy(kPolicyP, kInstanceA, db);
    // Same ID as the stored local policy but another name, so the test can tell which of the two
    // names the notice and the store hold.
    Policy again = MakeFilePolicy(kPolicyP, u"Converted");
    again.IsCentralized = true;

    EXPECT_TRUE(policies->HandleCard(DataSynchronization::MakePolicyCard(again, DataSynchronization::PERFORM_CREATE))
                    .IsSuccess());
    const Policy stored = plain->GetPolicy(kPolicyP, false);
    EXPECT_EQ(stored.Name, u"Converted");
    EXPECT_TRUE(stored.IsCentralized);
    // The replacement drops the plan and the tasks made for the old policy.
    EXPECT_FALSE(plain->HasBackupPlan(kPolicyP, kInstanceA));
    EXPECT_TRUE(TasksOf(kPolicyP, kInstanceA).empty());
    size_t notices = 0;
    for (const auto& m : sink->Messages()) {
        // Other messages may be logged on the way; the notice is picked out by its source and
        // number.
        if (m.source != kPolicyManagerId || m.code != 36)
            continue;
        ++notices;
        EXPECT_EQ(m.level, Common::Trace::kWarning);
        // The name is that of the incoming policy. The server's part is empty because the machine
        // is attached to none, which leaves "from ." at the end.
        EXPECT_EQ(m.text, u"Found Converted from .");
    }
    EXPECT_EQ(notices, 1u);

    // Now the stored one is the server's: a second card deploys over it without a notice.
    EXPECT_TRUE(policies->HandleCard(DataSynchronization::MakePolicyCard(again, DataSynchronization::PERFORM_CREATE))
                    .IsSuccess());
    // The sink still holds the first notice, so a total of 1 means the second card added none.
    notices = 0;
    for (const auto& m : sink->Messages())
        notices += m.source == kPolicyManagerId && m.code == 36;
    EXPECT_EQ(notices, 1u);
}

TEST(PolicyCardHandlerPublication, PublishedOnceAndUnpublishedAtTheEndRefusalLeavesItUnpublished)
{
    PublishingSite site;
    {
        // Publication uses the site alone, so neither a logic nor a database is needed, not even
        // by the destructor.
        PolicyHandler handler(nullptr, nullptr, &site);
        EXPECT_TRUE(handler.Publish(162).IsSuccess());
        EXPECT_TRUE(handler.IsPublished());
        // Succeeds without reaching the site: the list below holds one "publish" for the two
        // calls.
        EXPECT_TRUE(handler.Publish(162).IsSuccess());
    }
    // The handler's scope has ended, so the "unpublish" comes from its destructor.
    EXPECT_EQ(site.calls, (std::vector<std::string>{"publish 4 162", "unpublish 4"}));

    site.calls.clear();
    site.refuse = Common::Error(1, 0x4444, "refused");
    {
        BackupPlanHandler handler(nullptr, nullptr, &site);
        // The site's own error is returned unchanged.
        EXPECT_EQ(handler.Publish(0).Code(), 0x4444u);
        EXPECT_FALSE(handler.IsPublished());
    }
    // No "unpublish" follows, since the refused handler never recorded a site to leave.
    EXPECT_EQ(site.calls, std::vector<std::string>{"publish 6 0"});
}

}  // namespace
