/*
 * Checks that a member record can be written to a field of its own and read back, and that a
 * failing member does not spoil its container. One template does the round trip for each member
 * type: it takes the filled and default objects from the record table, compares the packet with
 * the member's own output, then reads it back. The last test breaks a record on purpose and goes
 * on reading from the same deserializer.
 */
#include "configuration/records/member_field.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "configuration/records/option_parts.h"
#include "configuration/records/step_settings.h"
#include "configuration/records/task_failure_handling.h"
#include "configuration/records/testing/packets.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

class MemberFields : public SerializationTesting::StateFixture {
protected:
    // The filled object of the case `name` written as the backup options write a member:
    // the word set to 3 and the field given that version when it had to change; read back.
    template <class T>
    void RoundTrip(const char* name, const char* field)
    {
        // `c` refers into m_cases, while `filled` is a copy of its own, since the clone it is
        // taken from is gone at the end of the statement.
        const RecordCase& c = CaseNamed(m_cases, name);
        const T filled = ValueOf<T>(*c.Filled->Clone());
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
        {
            // The inner block ends the scope before the word is checked: it must be 0 again once
            // the scope is gone.
            Serialization::SerializerFlagsScope word(*s, 3);
            EXPECT_EQ(&SaveMemberField(*s, Serialization::FieldInfo(field, word.FieldVersion()), filled), s.get());
        }
        EXPECT_EQ(s->GetFlags(), 0u);
        std::vector<uint8_t> packet = s->GetOutput();
        // The text check that follows puts the version mark into an unmarked packet by position:
        // 16 characters for the root's start tag, one for the opening bracket, then the field
        // name. For "Exclusions" that is 16 + 10 + 1 = 27, right behind the name.
        EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/" + std::string(field) + "/@version)").value,
                  "3")
            << name;
        // The member's own writer inside, nothing else.
        EXPECT_EQ(Text(packet), Text(Packet(*c.Filled, field, 3)).insert(16 + std::strlen(field) + 1, " version=\"3\""))
            << name;

        // Reading starts from the default object at base version 0, so the values and the version
        // both have to come from the packet.
        T back = ValueOf<T>(*c.Default->Clone());
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
        EXPECT_EQ(&LoadMemberField(*d, Serialization::FieldInfo(field), back), d.get());
        EXPECT_TRUE(back == filled) << name;
    }

    std::vector<RecordCase> m_cases = AllRecords();
};

TEST_F(MemberFields, TheMembersOfTheBackupOptions)
{
    RoundTrip<IncrementalBackupSettings>("IncrementalBackupSettings", "IncrementalBackup");
    RoundTrip<ArchiveSplittingSettings>("ArchiveSplittingSettings", "ArchiveSplitting");
    RoundTrip<BackupFilesSecurity>("BackupFilesSecurity", "FilesSecurity");
    RoundTrip<BackupErrorHandling>("BackupErrorHandling", "ErrorHandling");
    RoundTrip<DualDestinationSettings>("DualDestinationSettings", "IntermediateLocation");
    RoundTrip<WaitConditionSettings>("WaitConditionSettings", "TaskStartConditions");
    RoundTrip<TaskFailureHandling>("TaskFailureHandling", "TaskFailureHandling");
    RoundTrip<Exclusions>("Exclusions", "Exclusions");
    RoundTrip<BackupAdditional>("BackupAdditional", "Additional");
    RoundTrip<MediaConfiguration>("MediaConfiguration", "MediaConfiguration");
    RoundTrip<SnapshotStorageSettings>("SnapshotStorageSettings", "SnapshotStorage");
}

// A member that fails to read leaves its field closed: the container's next field reads.
TEST_F(MemberFields, TheFieldIsClosedWhenTheMemberFails)
{
    const std::string packet =
        "<XML_SERIALIZER><TaskFailureHandling version=\"3\"><ContinueExecuting>1</ContinueExecuting>"
        "<Unexpected/><More/></TaskFailureHandling><Exclusions><ExcludeHidden>1</ExcludeHidden>"
        "</Exclusions></XML_SERIALIZER>";
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    // The failed read is not rolled back: the member read before the unexpected element keeps its
    // new value, and RetryAttempts still has its starting value of 1.
    TaskFailureHandling failing;
    EXPECT_EQ(CodeOf([&] { LoadMemberField(*d, "TaskFailureHandling", failing); }), 0x9c0002u);
    EXPECT_TRUE(failing.ContinueExecuting);
    EXPECT_EQ(failing.RetryAttempts, 1u);
    Exclusions next;
    EXPECT_EQ(CodeOf([&] { LoadMemberField(*d, "Exclusions", next); }), 0u);
    EXPECT_TRUE(next.ExcludeHidden);
}

}  // namespace
