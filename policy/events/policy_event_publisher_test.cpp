// The backup-plan events as a recording sender receives them, their data parsed back from
// RawData by hand.
#include "policy/events/policy_event_publisher.h"

#include "common/testing/code_of.h"
#include "events/testing/recording_event_sender.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

namespace {

using namespace PolicyManagement;

// The fields hold values that differ from each other, so a swapped field shows. The policy's GUID
// is written in lower case while ExpectHeader wants upper case, which proves that the context text
// is formatted from the GUID.
InstancePolicyInfo Plan()
{
    InstancePolicyInfo plan;
    plan.ID = Common::Guid::ParseOrThrow("C0000000-0000-0000-0000-0000000000AB");
    plan.Policy = Common::Guid::ParseOrThrow("6b29fc40-ca47-1067-b31d-00dd010662da");
    plan.Instance = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");
    plan.State = 18;
    plan.Status = 2;
    plan.CreationTime = 1600000000;
    plan.LastRunTime = 1700000000;
    plan.LastBackupTime = -1;
    return plan;
}

class Publisher : public ::testing::Test {
protected:
    Publisher()
    {
        // The plain pointer must be taken before the move, which leaves `sender` null. The
        // publisher owns the recorder from then on, so m_sender is valid only while m_publisher
        // lives.
        auto sender = std::unique_ptr<EventsTesting::RecordingEventSender>(new EventsTesting::RecordingEventSender);
        m_sender = sender.get();
        m_publisher.reset(new PolicyEventPublisher(std::move(sender)));
    }

    // Checks how the packed text begins, then opens the same bytes for reading; the caller has to
    // enter the field "PackedObject" itself.
    static std::unique_ptr<Serialization::Deserializer> Packed(const EventManagement::Event& e)
    {
        const std::string text(e.RawData.begin(), e.RawData.end());
        // On a text shorter than three bytes compare returns non-zero, so an empty RawData fails
        // this check instead of being read past its end.
        EXPECT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the byte-order mark first";
        EXPECT_NE(text.find("<?xml"), std::string::npos);
        return Serialization::CreateXMLPacketDeserializer(e.RawData.data(), static_cast<uint32_t>(e.RawData.size()), 0);
    }

    // Covers what the four events have in common and leaves only the SubType to the caller.
    // Machine, job, time and message are expected empty because the publisher sets none of them.
    // The context is compared as a whole map, so an additional entry fails as well.
    static void ExpectHeader(const EventManagement::Event& e, uint32_t subType)
    {
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Type, 6u);
        EXPECT_EQ(e.SubType, subType);
        EXPECT_EQ(e.Severity, 2u);
        EXPECT_FALSE(e.ID.IsNull());
        EXPECT_TRUE(e.MachineID.IsNull());
        EXPECT_TRUE(e.JobID.IsNull());
        EXPECT_EQ(e.Time, 0);
        EXPECT_TRUE(e.Message.empty());
        EXPECT_EQ(e.Context, (Serialization::ParametersMap{{"InstanceID", u"00000001-0002-0003-0405-060708090A0B"},
                                                           {"PolicyID", u"6B29FC40-CA47-1067-B31D-00DD010662DA"}}));
    }

    EventsTesting::RecordingEventSender* m_sender;
    std::unique_ptr<PolicyEventPublisher> m_publisher;
};

TEST_F(Publisher, PlanEventsCarryThePlanAndWhetherItsPolicyIsCentralized)
{
    Policy policy;
    policy.IsCentralized = true;
    m_publisher->PlanCreated(Plan(), policy);
    policy.IsCentralized = false;
    m_publisher->PlanUpdated(Plan(), policy);
    m_publisher->PlanStateChanged(Plan(), policy);
    const std::vector<EventManagement::Event> events = m_sender->Events();
    ASSERT_EQ(events.size(), 3u);
    // Same order as the three calls above, since the events are matched to the subtypes by index.
    const uint32_t subTypes[] = {12, 14, 15};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(subTypes[i]);
        ExpectHeader(events[i], subTypes[i]);
        auto d = Packed(events[i]);
        Serialization::DeserializerFieldScope packed(*d, "PackedObject");
        InstancePolicyInfo plan;
        {
            // The plan has a scope of its own inside "PackedObject"; it is closed before
            // IsCentralized is read, because that field belongs to the enclosing object.
            Serialization::DeserializerFieldScope object(*d, "BackupPlanObject");
            EXPECT_EQ(d->GetCurrentVersion(), 3u);
            LoadInstancePolicyInfo(*d, plan);
            object.Close();
        }
        // Starts as the opposite of the expected value, so a Read that leaves it untouched is
        // noticed: for i = 0 it starts false and must become true.
        bool centralized = !(i == 0);
        d->Read("IsCentralized", centralized);
        packed.Close();
        EXPECT_EQ(centralized, i == 0);
        EXPECT_EQ(plan.ID, Plan().ID);
        EXPECT_EQ(plan.Policy, Plan().Policy);
        EXPECT_EQ(plan.Instance, Plan().Instance);
        EXPECT_EQ(plan.State, 18u);
        EXPECT_EQ(plan.Status, 2u);
        EXPECT_EQ(plan.CreationTime, 1600000000);
        EXPECT_EQ(plan.LastRunTime, 1700000000);
        // A negative time must survive the way through text.
        EXPECT_EQ(plan.LastBackupTime, -1);
    }
    // Two events about the same plan still have different IDs.
    EXPECT_NE(events[0].ID, events[1].ID);
}

TEST_F(Publisher, PlanRemovedCarriesThePlanID)
{
    m_publisher->PlanRemoved(Plan());
    const std::vector<EventManagement::Event> events = m_sender->Events();
    ASSERT_EQ(events.size(), 1u);
    ExpectHeader(events[0], 13);
    auto d = Packed(events[0]);
    Serialization::DeserializerFieldScope packed(*d, "PackedObject");
    Common::GUID id;
    d->Read("BackupPlanID", id);
    packed.Close();
    EXPECT_EQ(id, Plan().ID);
}

TEST_F(Publisher, SenderFailurePassesToTheCaller)
{
    m_sender->FailWith(Common::Error(1, 0x840099, "queue full"));
    // One call without a policy and one with it: both payload kinds must let the sender's error
    // through with its code unchanged.
    EXPECT_EQ(CommonTesting::CodeOf([&] { m_publisher->PlanRemoved(Plan()); }), 0x840099u);
    EXPECT_EQ(CommonTesting::CodeOf([&] { m_publisher->PlanCreated(Plan(), Policy()); }), 0x840099u);
}

}  // namespace
