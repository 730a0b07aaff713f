#include "policy/appliers/applier.h"
#include "policy/appliers/testing/applier_fixture.h"

#include "clients/archive/testing/xml_tree.h"

#include <gtest/gtest.h>

namespace PolicyManagement {
namespace {

using ApplierTesting::ApplierFixture;

const std::u16string kSlice = u"5DF875A6-40E5-426d-BC03-5FD423EFE442";

bool HasField(const std::string& canonical, const std::string& name, const std::string& value)
{
    return canonical.find(" " + name + " = " + value + "\n") != std::string::npos ||
           canonical.rfind(name + " = " + value + "\n", 0) == 0;
}

std::string ScriptPacket(const TaskManagement::Task& task)
{
    auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    if (!script || !script->Parameters())
        return "";
    const auto* p = script->Parameters();
    return ArchiveTesting::CanonicalPacket(std::vector<uint8_t>(p->Data(), p->Data() + p->Size()));
}

TEST(SliceUriTest, HashSeparatesTheLocationOfTheSlices)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"vrl:/a/b#vrl:/c/d", u"vrl:/a/b#vrl:/c/d/" + kSlice},
        {u"vrl:/a/b", u"vrl:/a/b/" + kSlice},
        {u"vrl:/a/b/", u"vrl:/a/b/" + kSlice},
        // A "#" at the end separates nothing: the segment goes to the whole location's path.
        {u"vrl:/a/b#", u"vrl:/a/b/" + kSlice + u"#"},
        // Nor does one followed by no location with components.
        {u"vrl:/a/b#plain", u"vrl:/a/b/" + kSlice + u"#plain"},
        {u"", u"vrl:/" + kSlice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Applier::MakeSliceUri(c.first), c.second) << Common::WideToUtf8(c.first);
}

class ValidationTasksTest : public ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        policy.Account = Common::Credentials{u"backup", u"secret"};
        policy.BackupOptions.ArchiveProtection.Password = u"archive-password";
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store-password"};
    }

    // Applies the policy through the minimal applier with `count` tasks of `kind`.
    Common::Error ApplyWith(int count, uint32_t kind)
    {
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        applier->simpleTasks = count;
        applier->simpleKind = kind;
        const Common::Error result = applier->Apply(policy, instanceId);
        added = applier->added;
        return result;
    }

    std::vector<Common::GUID> added;
};

TEST_F(ValidationTasksTest, ThreeIncrementalBackupsGiveOneValidationWithThreeAlarms)
{
    policy.ArchiveValidation.AfterIncrementalBackup = true;
    policy.BackupOptions.Additional.RebootAfterOperation = true;
    ASSERT_TRUE(ApplyWith(3, BackupKind::kIncremental).IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 4u);
    const TaskManagement::Task& validation = tasks.deployed.back();
    EXPECT_EQ(validation.Category, "Archive validation");
    EXPECT_EQ(validation.Name, u"Задание проверки");
    EXPECT_EQ(validation.StartAs.UserName, u"backup");
    EXPECT_EQ(Common::GuidToString(validation.CreatorID), Common::GuidToString(policy.ID));
    EXPECT_EQ(Common::GuidToString(validation.InstanceID), Common::GuidToString(instanceId));
    EXPECT_EQ(validation.Options.FinalizeAction, TaskManagement::FinalizeAction::kRestart);
    EXPECT_TRUE(validation.Schedule.Conditions.empty());
    ASSERT_EQ(validation.Schedule.Alarms.size(), 3u);
    size_t i = 0;
    for (const auto& a : validation.Schedule.Alarms) {
        ASSERT_EQ(a->GetType(), ScheduleManagement::TimeSinceTaskFinishedAlarm::kType);
        const auto& alarm = static_cast<const ScheduleManagement::TimeSinceTaskFinishedAlarm&>(*a);
        EXPECT_EQ(Common::GuidToString(alarm.TID), Common::GuidToString(added[i++]));
        EXPECT_EQ(alarm.Criteria, ScheduleManagement::TASK_RESULT_SUCCESS);
    }
    // The recorded request validates the archive the apply found, with the archive's
    // password and the destination's account.
    const std::string packet = ScriptPacket(validation);
    EXPECT_NE(packet.find("request_ArchiveManager_Validate"), std::string::npos) << packet;
    EXPECT_TRUE(HasField(packet, "item", "vrl:/new-archive")) << packet;
    EXPECT_TRUE(HasField(packet, "archivePassword", "(decoded)archive-password")) << packet;
    EXPECT_TRUE(HasField(packet, "UserName", "store-user")) << packet;
    EXPECT_TRUE(HasField(packet, "Password", "(decoded)store-password")) << packet;
}

TEST_F(ValidationTasksTest, KindsWithoutTheirSwitchAddNoAlarm)
{
    policy.ArchiveValidation.AfterFullBackup = true;
    ASSERT_TRUE(ApplyWith(2, BackupKind::kIncremental).IsSuccess());
    EXPECT_EQ(tasks.deployed.size(), 2u);
}

TEST_F(ValidationTasksTest, ScheduleWithoutAlarmsGivesNoTask)
{
    policy.ArchiveValidation.OnSchedule = true;
    policy.ArchiveValidation.ValidationSchedule.Conditions.push_back(
        boost::make_shared<ScheduleManagement::AllUsersIdleCondition>());
    ASSERT_TRUE(ApplyWith(1, BackupKind::kFull).IsSuccess());
    EXPECT_EQ(tasks.deployed.size(), 1u);
}

TEST_F(ValidationTasksTest, ScheduledValidationOfSlicesBindsItsAlarms)
{
    policy.ArchiveValidation.AfterFullBackup = true;
    policy.ArchiveValidation.OnSchedule = true;
    policy.ArchiveValidation.ValidationScope = 1;
    auto sinceBackup = boost::make_shared<ScheduleManagement::TimeSinceLastPolicyBackupAlarm>();
    policy.ArchiveValidation.ValidationSchedule.Alarms.push_back(sinceBackup);
    point->createdUri = "vrl:/a/b#vrl:/c/d";
    ASSERT_TRUE(ApplyWith(1, BackupKind::kFull).IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 2u);
    const TaskManagement::Task& validation = tasks.deployed.back();
    EXPECT_EQ(validation.Category, "Slice validation");
    EXPECT_EQ(validation.Options.FinalizeAction, TaskManagement::FinalizeAction::kNothing);
    ASSERT_EQ(validation.Schedule.Alarms.size(), 2u);
    EXPECT_EQ(validation.Schedule.Alarms.front()->GetType(), ScheduleManagement::TimeSinceTaskFinishedAlarm::kType);
    EXPECT_EQ(validation.Schedule.Alarms.back(), sinceBackup);
    EXPECT_EQ(Common::GuidToString(sinceBackup->PolicyID), Common::GuidToString(policy.ID));
    const std::string packet = ScriptPacket(validation);
    EXPECT_TRUE(HasField(packet, "item", "vrl:/a/b#vrl:/c/d/" + Common::WideToUtf8(kSlice))) << packet;
}

}  // namespace
}  // namespace PolicyManagement
