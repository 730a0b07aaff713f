// The datasync decorator over the real policy store in a fresh state directory, publishing to
// a site that records the cards: which change sends which card, what a failure of the store
// or of the site leaves, the payloads as the server reads them and the card builders of the
// card handlers.
#include "policy/store/policy_datasync_decorator.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/text.h"
#include "datasync/testing/recording_sync_site.h"
#include "policy/records/policy_error.h"
#include "policy/store/testing/store_fixture.h"
#include "serialization/credential_pair.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyStoreTesting;
using CommonTesting::CodeOf;
using DataSynchronization::Card;
using DataSynchronization::StatementType;
using SerializationTesting::Crlf;

const char kHead[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

const Common::GUID kPlan1 = Id("B0000000-0000-0000-0000-000000000001");
const Common::GUID kPlan2 = Id("B0000000-0000-0000-0000-000000000002");
const Common::GUID kPlan3 = Id("B0000000-0000-0000-0000-000000000003");

InstancePolicyInfo MakePlan(const Common::GUID& id, const Common::GUID& policy, const Common::GUID& instance)
{
    InstancePolicyInfo plan;
    plan.ID = id;
    plan.Policy = policy;
    plan.Instance = instance;
    plan.CreationTime = 1700000000;
    return plan;
}

Policy Decoded(const Card& card)
{
    Policy p;
    DataSynchronization::DecodePayload(&LoadPolicy, card.Object, p);
    return p;
}

InstancePolicyInfo DecodedPlan(const Card& card)
{
    InstancePolicyInfo plan;
    DataSynchronization::DecodePayload(&LoadInstancePolicyInfo, card.Object, plan);
    return plan;
}

std::string Guid(const Common::GUID& id) { return Common::GuidToString(id); }

// What a test expects of one card: its type, verb and ID, and the name inside its payload
// (policy cards), the state (plan cards) or no payload at all (empty).
struct Expected {
    uint32_t type;
    StatementType verb;
    Common::GUID id;
    std::u16string name = u"";
    uint32_t state = 0;
};

void ExpectCards(const std::vector<Card>& cards, const std::vector<Expected>& expected)
{
    ASSERT_EQ(cards.size(), expected.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        const Card& c = cards[i];
        const Expected& e = expected[i];
        EXPECT_EQ(c.ObjectType, e.type);
        EXPECT_EQ(c.Verb, e.verb);
        EXPECT_EQ(c.ObjectID, e.id);
        EXPECT_FALSE(c.Credentials);
        ASSERT_TRUE(c.Object);
        if (e.verb == DataSynchronization::PERFORM_DELETE) {
            EXPECT_TRUE(c.Object->empty());
            continue;
        }
        if (e.type == DataSynchronization::CardType::kPolicy) {
            const Policy p = Decoded(c);
            EXPECT_EQ(p.ID, e.id);
            EXPECT_EQ(p.Name, e.name);
        } else {
            const InstancePolicyInfo plan = DecodedPlan(c);
            EXPECT_EQ(plan.ID, e.id);
            EXPECT_EQ(plan.State, e.state);
        }
    }
}

class PolicyDatasyncDecoratorTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        m_decorated = DataSynchronization::CreatePolicyDatasyncDecorator(m_db, &m_site);
    }
    void TearDown() override
    {
        m_decorated.reset();
        StoreFixture::TearDown();
    }

    DataSyncTesting::RecordingSyncSite m_site;
    boost::shared_ptr<PolicyDatabase> m_decorated;
};

TEST_F(PolicyDatasyncDecoratorTest, EveryChangeSendsItsCardAfterTheStoreChanged)
{
    using namespace DataSynchronization;
    Policy local = MakePolicy(kPolicyP, u"Local");
    Policy central = MakePolicy(kPolicyQ, u"Central");
    central.IsCentralized = true;
    InstancePolicyInfo plan1 = MakePlan(kPlan1, kPolicyP, kInstanceA);
    InstancePolicyInfo plan2 = MakePlan(kPlan2, kPolicyQ, kInstanceA);

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<Expected> cards;
        std::function<bool()> stored;  // the store holds the change
    };
    const std::vector<Step> steps = {
        {"a local policy is added",
         [&] { m_decorated->AddPolicy(local); },
         {{CardType::kPolicy, PERFORM_CREATE, kPolicyP, u"Local"}},
         [&] { return m_db->GetPolicy(kPolicyP, false).Name == u"Local"; }},
        {"a centralized policy is added: the server has it",
         [&] { m_decorated->AddPolicy(central); },
         {},
         [&] { return m_db->GetPolicy(kPolicyQ, false).IsCentralized; }},
        {"the local policy is changed",
         [&] {
             local.Name = u"Local 2";
             m_decorated->UpdatePolicy(local);
         },
         {{CardType::kPolicy, PERFORM_ASSIGN, kPolicyP, u"Local 2"}},
         [&] { return m_db->GetPolicy(kPolicyP, false).Name == u"Local 2"; }},
        {"the centralized policy is changed",
         [&] {
             central.Name = u"Central 2";
             m_decorated->UpdatePolicy(central);
         },
         {},
         [&] { return m_db->GetPolicy(kPolicyQ, false).Name == u"Central 2"; }},
        {"a plan is added",
         [&] { m_decorated->AddBackupPlan(plan1); },
         {{CardType::kBackupPlan, PERFORM_CREATE, kPlan1, u"", 16}},
         [&] { return m_db->HasBackupPlan(kPolicyP, kInstanceA); }},
        {"the plan is changed",
         [&] {
             plan1.State = 17;
             m_decorated->UpdateBackupPlan(plan1);
         },
         {{CardType::kBackupPlan, PERFORM_ASSIGN, kPlan1, u"", 17}},
         [&] { return m_db->GetBackupPlanByID(kPlan1).State == 17u; }},
        {"reads publish nothing",
         [&] {
             PolicyFilter all;
             EXPECT_EQ(m_decorated->GetPolicy(kPolicyP, true).Account.Password, u"pw-alice");
             EXPECT_EQ(m_decorated->GetPolicyIDs(all), m_db->GetPolicyIDs(all));
             std::list<Policy> listed;
             m_decorated->GetPolicyList({kPolicyP, kPolicyQ}, listed);
             EXPECT_EQ(listed.size(), 2u);
             m_decorated->CheckUpdateAccess(kPolicyP);
             m_decorated->CheckRemoveAccess(kPolicyQ);
             struct Counter : PolicyVisitor {
                 int seen = 0;
                 void Visit(const Policy&) override { ++seen; }
             } counter;
             m_decorated->Browse(counter);
             EXPECT_EQ(counter.seen, 2);
             EXPECT_TRUE(m_decorated->HasBackupPlan(kPolicyP, kInstanceA));
             EXPECT_EQ(m_decorated->GetBackupPlan(kPolicyP, kInstanceA).ID, kPlan1);
             EXPECT_EQ(m_decorated->GetBackupPlanByID(kPlan1).Policy, kPolicyP);
             EXPECT_EQ(m_decorated->GetPolicyInstanceIDs(kPolicyP), std::list<Common::GUID>{kInstanceA});
             EXPECT_EQ(m_decorated->GetBackupPlans(all).size(), m_db->GetBackupPlans(all).size());
         },
         {},
         [] { return true; }},
        {"the plan is removed",
         [&] { m_decorated->RemoveBackupPlan(plan1); },
         {{CardType::kBackupPlan, PERFORM_DELETE, kPlan1}},
         [&] { return !m_db->HasBackupPlan(kPolicyP, kInstanceA); }},
        {"the plans of a pair are removed",
         [&] {
             m_db->AddBackupPlan(plan2);
             m_decorated->RemoveBackupPlans(kPolicyQ, kInstanceA);
         },
         {{CardType::kBackupPlan, PERFORM_DELETE, kPlan2}},
         [&] { return !m_db->HasBackupPlan(kPolicyQ, kInstanceA); }},
        {"the local policy is removed: no card",
         [&] { m_decorated->RemovePolicy(kPolicyP); },
         {},
         [&] { return m_db->GetPolicyIDs(PolicyFilter()) == std::list<Common::GUID>{kPolicyQ}; }},
        {"the centralized policy is removed",
         [&] { m_decorated->RemovePolicy(kPolicyQ); },
         {{CardType::kPolicy, PERFORM_DELETE, kPolicyQ}},
         [&] { return m_db->GetPolicyIDs(PolicyFilter()).empty(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_site.Clear();
        step.change();
        ExpectCards(m_site.Cards(), step.cards);
        EXPECT_TRUE(step.stored());
    }
}

// A failure of the store publishes nothing and changes nothing.
TEST_F(PolicyDatasyncDecoratorTest, AFailingStoreSendsNoCard)
{
    m_db->AddPolicy(MakePolicy(kPolicyP, u"Local"));
    Policy central = MakePolicy(kPolicyQ, u"Central");
    central.IsCentralized = true;
    m_db->AddPolicy(central);
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t code;
    };
    const Case cases[] = {
        {"removing a policy that is not stored", [&] { m_decorated->RemovePolicy(kPolicyR); },
         ErrorCode::kPolicyNotFound},
        {"removing the plans of a pair that has none", [&] { m_decorated->RemoveBackupPlans(kPolicyQ, kInstanceB); },
         ErrorCode::kPlanNotFound},
        {"updating a policy that is not stored",
         [&] { m_decorated->UpdatePolicy(MakePolicy(kPolicyR, u"Other")); }, ErrorCode::kPolicyNotFound},
        {"updating a plan whose policy is not stored",
         [&] { m_decorated->UpdateBackupPlan(MakePlan(kPlan3, kPolicyR, kInstanceA)); }, ErrorCode::kPolicyNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOf(c.call), c.code);
        EXPECT_TRUE(m_site.Cards().empty());
        EXPECT_EQ(m_db->GetPolicyIDs(PolicyFilter()).size(), 2u);
        EXPECT_TRUE(m_db->GetBackupPlans(PolicyFilter()).empty());
    }
}

// The site's error reaches the caller, but the change is made: the store keeps it.
TEST_F(PolicyDatasyncDecoratorTest, ASiteFailureComesAfterTheStoredChange)
{
    const Common::Error refused(0x1234, 0xB20005, "queue full");
    m_site.Answer(refused);
    EXPECT_EQ(CodeOf([&] { m_decorated->AddPolicy(MakePolicy(kPolicyP, u"Local")); }), 0xB20005u);
    EXPECT_EQ(m_db->GetPolicy(kPolicyP, false).Name, u"Local");
    EXPECT_EQ(CodeOf([&] { m_decorated->AddBackupPlan(MakePlan(kPlan1, kPolicyP, kInstanceA)); }), 0xB20005u);
    EXPECT_TRUE(m_db->HasBackupPlan(kPolicyP, kInstanceA));
    EXPECT_EQ(CodeOf([&] { m_decorated->RemoveBackupPlans(kPolicyP, kInstanceA); }), 0xB20005u);
    EXPECT_FALSE(m_db->HasBackupPlan(kPolicyP, kInstanceA));
    EXPECT_EQ(m_site.Cards().size(), 3u);
}

// Two plans of one pair: both go, and the server hears of the one the store finds first.
TEST_F(PolicyDatasyncDecoratorTest, RemovingSeveralPlansOfAPairSendsOneCard)
{
    m_db->AddPolicy(MakePolicy(kPolicyP, u"Local"));
    m_db->AddBackupPlan(MakePlan(kPlan2, kPolicyP, kInstanceA));
    m_db->AddBackupPlan(MakePlan(kPlan1, kPolicyP, kInstanceA));
    const Common::GUID first = m_db->GetBackupPlan(kPolicyP, kInstanceA).ID;
    m_decorated->RemoveBackupPlans(kPolicyP, kInstanceA);
    EXPECT_FALSE(m_db->HasBackupPlan(kPolicyP, kInstanceA));
    ExpectCards(m_site.Cards(),
                {{DataSynchronization::CardType::kBackupPlan, DataSynchronization::PERFORM_DELETE, first}});
}

// The payload of a policy card is read by the server, so its passwords are there in the
// password-field form, never in clear and never masked by a handler the thread has on.
TEST_F(PolicyDatasyncDecoratorTest, APolicyCardCarriesItsPasswordsEncodedWhateverHandlerIsOn)
{
    Policy policy = MakePolicy(kPolicyP, u"Local");
    CustomSerialization::SafeReader masking;
    CustomSerialization::CredentialsHandlerScope on(masking);
    m_decorated->AddPolicy(policy);
    EXPECT_EQ(CustomSerialization::GetCredentialsHandler(), &masking);
    ASSERT_EQ(m_site.Cards().size(), 1u);
    const Card card = m_site.Cards().front();
    const std::string text(card.Object->begin(), card.Object->end());
    EXPECT_EQ(text.compare(0, sizeof kHead - 1, kHead), 0);
    EXPECT_EQ(text.find("pw-alice"), std::string::npos);
    EXPECT_EQ(BindingTesting::XPath(*card.Object, "string(/XML_SERIALIZER/name/Name)").value, "Local");
    const std::string field =
        BindingTesting::XPath(*card.Object, "string(/XML_SERIALIZER/name/Account/Password)").value;
    EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field)), u"pw-alice");

    CustomSerialization::RemoveCredentialsHandler();
    const Policy back = Decoded(card);
    EXPECT_EQ(back.Account.Password, u"pw-alice");
    EXPECT_EQ(back.Destination.Account.Password, u"pw-bob");
    EXPECT_EQ(back.Owner.Name, policy.Owner.Name);
    ASSERT_TRUE(back.SourceContent.SourceData);
    EXPECT_EQ(back.SourceContent.SourceData->GetPolicyKind(), policy.SourceContent.SourceData->GetPolicyKind());
    CustomSerialization::InstallCredentialsHandler(&masking);
}

// The packet of a plan card, laid out by hand: the declaration, the root, the field "name"
// holding the plan's eight fields.
TEST(PolicyCards, APlanCardIsThePlanInsideTheFieldName)
{
    InstancePolicyInfo plan = MakePlan(kPlan1, kPolicyP, kInstanceA);
    plan.Status = 2;
    plan.State = 19;
    plan.LastRunTime = 1700000100;
    plan.LastBackupTime = -1;
    const Card card = DataSynchronization::MakeBackupPlanCard(plan, DataSynchronization::PERFORM_ASSIGN);
    EXPECT_EQ(card.ObjectType, 6u);
    EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_ASSIGN);
    EXPECT_EQ(card.ObjectID, kPlan1);
    EXPECT_FALSE(card.Credentials);
    ASSERT_TRUE(card.Object);
    EXPECT_EQ(SerializationTesting::Text(*card.Object),
              kHead + Crlf("<XML_SERIALIZER>\n"
                           "  <name>\n"
                           "    <ID>B0000000-0000-0000-0000-000000000001</ID>\n"
                           "    <Policy>6B29FC40-CA47-1067-B31D-00DD010662DA</Policy>\n"
                           "    <Instance>11111111-1111-1111-1111-111111111111</Instance>\n"
                           "    <Status>2</Status>\n"
                           "    <State>19</State>\n"
                           "    <CreationTime>1700000000</CreationTime>\n"
                           "    <LastRunTime>1700000100</LastRunTime>\n"
                           "    <LastBackupTime>-1</LastBackupTime>\n"
                           "  </name>\n"
                           "</XML_SERIALIZER>\n"));
}

TEST(PolicyCards, DeleteCardsCarryAnEmptyPayload)
{
    for (const Card& card : {DataSynchronization::MakePolicyDeleteCard(kPolicyP),
                             DataSynchronization::MakeBackupPlanDeleteCard(kPlan1)}) {
        EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_DELETE);
        ASSERT_TRUE(card.Object);
        EXPECT_TRUE(card.Object->empty());
        EXPECT_FALSE(card.Credentials);
    }
    EXPECT_EQ(DataSynchronization::MakePolicyDeleteCard(kPolicyP).ObjectType, 4u);
    EXPECT_EQ(DataSynchronization::MakeBackupPlanDeleteCard(kPlan1).ObjectType, 6u);
}

// Each confirmation is a card of its own: a new random (version 4) ID every time, even for
// the same handled card.
TEST(PolicyCards, ConfirmationsTakeAFreshRandomIdEachAndCarryTheResult)
{
    CardConfirmation confirmation;
    confirmation.ObjectID = kPolicyP;
    confirmation.Operation = DataSynchronization::PERFORM_ASSIGN;
    confirmation.HandleResult = Common::Error(0x77, ErrorCode::kNameTaken, "taken");
    std::set<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        const Card card = DataSynchronization::MakeConfirmationCard(confirmation);
        EXPECT_EQ(card.ObjectType, 8u);
        EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_CREATE);
        EXPECT_EQ(card.ObjectID.Data3 >> 12, 4u);
        EXPECT_EQ(card.ObjectID.Data4[0] & 0xC0, 0x80);
        ids.insert(Guid(card.ObjectID));
        if (i > 0)
            continue;
        const std::string r = "/XML_SERIALIZER/name/";
        EXPECT_EQ(BindingTesting::XPath(*card.Object, "string(" + r + "ObjectID)").value, Guid(kPolicyP));
        EXPECT_EQ(BindingTesting::XPath(*card.Object, "string(" + r + "Operation)").value, "2");
        EXPECT_EQ(BindingTesting::XPath(*card.Object, "count(/XML_SERIALIZER/name/*)").value, "3");
        struct Read {
            Common::GUID id;
            uint32_t operation = 0;
            Common::Error result;
        } read;
        DataSynchronization::DecodePayload(
            [](Serialization::Deserializer& d, Read& r) {
                d.Read("ObjectID", r.id);
                d.Read("Operation", r.operation);
                d.Read("HandleResult", r.result);
                return &d;
            },
            card.Object, read);
        EXPECT_EQ(read.result.Code(), ErrorCode::kNameTaken);
        EXPECT_EQ(read.result.NarrowText(), "taken");
    }
    EXPECT_EQ(ids.size(), 8u);
}

class RecordingConsumer : public DataSynchronization::CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

// What the card handlers send: dump cards go to the consumer only, a plan update and a
// confirmation through the site, whose failure is thrown.
TEST_F(PolicyDatasyncDecoratorTest, TheHandlersHelpersSendTheirCardsWhereTheyBelong)
{
    using namespace DataSynchronization;
    const Policy policy = MakePolicy(kPolicyP, u"Dumped");
    const InstancePolicyInfo plan = MakePlan(kPlan1, kPolicyP, kInstanceA);
    DataSyncTesting::RecordingSyncSite site;
    RecordingConsumer consumer;
    EmitPolicyCard(policy, consumer);
    EmitBackupPlanCard(plan, consumer);
    EXPECT_TRUE(site.Cards().empty());
    ExpectCards(consumer.cards, {{CardType::kPolicy, PERFORM_CREATE, kPolicyP, u"Dumped"},
                                 {CardType::kBackupPlan, PERFORM_CREATE, kPlan1, u"", 16}});

    CardConfirmation confirmation;
    confirmation.ObjectID = kPlan1;
    PublishBackupPlanUpdate(plan, site);
    PublishConfirmation(confirmation, site);
    ASSERT_EQ(site.Cards().size(), 2u);
    ExpectCards({site.Cards()[0]}, {{CardType::kBackupPlan, PERFORM_ASSIGN, kPlan1, u"", 16}});
    EXPECT_EQ(site.Cards()[1].ObjectType, CardType::kConfirmation);

    site.Answer(Common::Error(0x1, 0xB20007, "Initialization waiting interrupted due to quit request."));
    EXPECT_EQ(CodeOf([&] { PublishBackupPlanUpdate(plan, site); }), 0xB20007u);
    EXPECT_EQ(CodeOf([&] { PublishConfirmation(confirmation, site); }), 0xB20007u);
}

}  // namespace
