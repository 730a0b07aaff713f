// An applier's calls to the outside archive manager, against the real host with the test
// servers: the archive it creates while a policy is applied reaches the scripted archive
// manager at once, and its validation task, deployed to the host's real task manager and
// started, sends the recorded Validate with the archive's password.

#include "core/service/component_manager.h"
#include "tasks/task.h"
#include "tasks/task_statistics.h"
#include "tests/harness/applier_host.h"
#include "tests/harness/task_manager_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using ApplierTesting::MinimalApplier;

class AppliedPolicyCalls : public EndToEnd::InProcessApplierHostTest {
protected:
    void SetUp() override
    {
        InProcessApplierHostTest::SetUp();
        if (HasFatalFailure())
            return;
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store-password"};
        policy.BackupOptions.ArchiveProtection.UsePassword = true;
        policy.BackupOptions.ArchiveProtection.Password = u"archive-password";
        policy.BackupScheme.RetentionRules.BackupUpperLimitSize = 5000;
        policy.ArchiveValidation.AfterFullBackup = true;
    }
};

TEST_F(AppliedPolicyCalls, CreatedArchiveAndRecordedValidationReachTheArchiveManager)
{
    Fixture(161, 7, "<fixture><out><archiveUri>vrl:/store/made</archiveUri></out></fixture>");
    MinimalApplier applier;
    applier.SetComponents(&components);
    applier.simpleTasks = 1;
    const Common::Error applied = applier.Apply(policy, instanceId);
    ASSERT_TRUE(applied.IsSuccess()) << EndToEnd::ErrorMessage(applied);

    // The archive was created at once, with the policy's settings.
    std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    for (const char* part : {"\"method\":7", "\"CreateArchive\"", "{\"name\":\"locationUri\",\"text\":\"vrl:/store\"}",
                             "{\"name\":\"type\",\"text\":\"1\"}", "{\"name\":\"Name\",\"text\":\"Daily on PC1\"}",
                             "{\"name\":\"ArchiveSize\",\"text\":\"5000\"}", "{\"name\":\"UserName\",\"text\":\"store-user\"}",
                             "{\"name\":\"Password\",\"text\":\"store-password\"}"})
        EXPECT_NE(journal[0].find(part), std::string::npos) << part << " in " << journal[0];

    // The backup task and its validation task; the validation, run by the host's task
    // manager, validates the new archive with the archive's password.
    ASSERT_EQ(tasks.deployed.size(), 2u);
    TaskManagement::Task validation = tasks.deployed.back();
    ASSERT_EQ(validation.Category, "Archive validation");
    validation.Schedule.Alarms.clear();  // started by hand here, not after the backup
    const TaskManagement::DeployedTask ran = EndToEnd::DeployAndRunOnce(*client, validation);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << EndToEnd::ErrorMessage(ran.Statistics.LastExecutionError);
    journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    for (const char* part : {"\"method\":8", "\"Validate\"", "{\"name\":\"item\",\"text\":\"vrl:/store/made\"}",
                             "{\"name\":\"archivePassword\",\"text\":\"archive-password\"}"})
        EXPECT_NE(journal[1].find(part), std::string::npos) << part << " in " << journal[1];
}

// The space-change alarm of a policy bound through the test servers' disk manager, as a
// component of the applier's own process: the machine's volume gets the alarm's threshold.
TEST_F(AppliedPolicyCalls, SpaceChangeAlarmTakesTheVolumesOfTheDiskManagersView)
{
    Core::ComponentManager scripted;
    for (::OutsideComponents::ScriptedEntry& e : ::OutsideComponents::MakeScriptedComponents())
        scripted.RegisterComponent(std::move(e.component));
    components.Withdraw(DiskManagement::kDiskManagerId);
    components.fallback = &scripted;
    MinimalApplier applier;
    applier.SetComponents(&components);
    applier.SetPolicy(policy, instanceId);
    applier.letters = {u"C:"};

    auto alarm = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    alarm->volMap = {{u"ALL", 1000}};
    ScheduleManagement::Schedule triggers;
    triggers.Alarms.push_back(alarm);
    applier.BindAlarms(triggers);
    EXPECT_EQ(alarm->volMap, (ScheduleManagement::VolumeMap{{u"C:", 1000}}));

    // A refused view leaves the map empty.
    Fixture(149, 2, "<fixture><result code=\"0x00950010\" text=\"no disks\"/></fixture>");
    auto refused = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    refused->volMap = {{u"ALL", 1000}};
    ScheduleManagement::Schedule second;
    second.Alarms.push_back(refused);
    applier.BindAlarms(second);
    EXPECT_TRUE(refused->volMap.empty());
    EXPECT_EQ(Journal(), (std::vector<std::string>{::OutsideComponents::InProcessJournalLine(149, 2, "CreateTaskView"),
                                                   ::OutsideComponents::InProcessJournalLine(149, 2, "CreateTaskView")}));
    components.fallback = nullptr;
}

// The destination resolved through the test servers' location manager: a location of kind 3
// is created once, and the archive is made in the new location.
TEST_F(AppliedPolicyCalls, UnknownDestinationIsCreatedOnceThroughTheLocationManager)
{
    Core::ComponentManager scripted;
    scripted.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new ::OutsideComponents::ScriptedLocationComponent));
    components.Withdraw(LocationManagement::kLocationManagerId);
    components.fallback = &scripted;
    Fixture(154, 1, "<fixture><out><Kind>3</Kind><Address>bsp://storage/store</Address></out></fixture>");
    MinimalApplier applier;
    applier.SetComponents(&components);
    applier.SetPolicy(policy, instanceId);
    applier.PrepareArchive();
    EXPECT_EQ(applier.GetLocationAddress(), u"bsp://storage/store");
    EXPECT_EQ(archives.listedLocations, (std::vector<std::u16string>{u"vrl:/store/created"}));
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0], ::OutsideComponents::InProcessJournalLine(154, 1, "ResolveLocation"));
    EXPECT_EQ(journal[1], ::OutsideComponents::InProcessJournalLine(154, 3, "CreateLocation"));
    EXPECT_NE(journal[2].find("{\"name\":\"locationUri\",\"text\":\"vrl:/store/created\"}"), std::string::npos)
        << journal[2];
    components.fallback = nullptr;
}

}  // namespace

// The clean-up tasks an apply builds, run by the host's task manager: their recorded
// requests reach the scripted archive manager with the policy's archive and the filter.
TEST_F(AppliedPolicyCalls, CleanupTasksDeleteFromThePolicysArchive)
{
    Fixture(161, 7, "<fixture><out><archiveUri>vrl:/store/made</archiveUri></out></fixture>");
    // The custom scheme's backups have no schedule here, so they are left out and only the
    // retention rules' clean-up is built.
    policy.BackupScheme.Scheme = 5;
    policy.BackupScheme.RetentionRules.DeleteOlderBackupsTimePeriod = TaskManagement::Period(4, 30);
    MinimalApplier applier;
    applier.SetComponents(&components);
    const Common::Error applied = applier.Apply(policy, instanceId);
    ASSERT_TRUE(applied.IsSuccess()) << EndToEnd::ErrorMessage(applied);
    ASSERT_EQ(tasks.deployed.size(), 1u);

    // The rotation sets' clean-up of the same archive, made by the same applier.
    PolicyManagement::Policy rotation = policy;
    rotation.BackupScheme.Params = boost::make_shared<PolicyManagement::BackupSchemeParams>();
    rotation.BackupScheme.Params->DailyRotation = TaskManagement::Period(4, 7);
    rotation.BackupScheme.Params->WeeklyRotation = TaskManagement::Period(4, 31);
    rotation.BackupScheme.Params->MonthlyRotation = TaskManagement::Period(4, 365);
    applier.SetPolicy(rotation, instanceId);
    applier.StartBatch(&tasks);
    applier.AddGfsCleanupTask({});
    ASSERT_TRUE(applier.GetDeployer()->Deploy().IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 2u);

    struct Expected {
        std::vector<const char*> parts;
    } expected[] = {
        {{"\"method\":10", "\"DeleteSlicesByFilter\"", "{\"name\":\"archiveUri\",\"text\":\"vrl:/store/made\"}",
          "{\"name\":\"archivePassword\",\"text\":\"archive-password\"}",
          "{\"name\":\"UserName\",\"text\":\"store-user\"}", "{\"name\":\"Value\",\"text\":\"30\"}",
          "{\"name\":\"ArchiveSize\",\"text\":\"5000\"}", "{\"name\":\"KeepLastSlice\",\"text\":\"0\"}"}},
        {{"\"method\":18", "\"DeleteSlicesByFilter2\"", "{\"name\":\"archiveUri\",\"text\":\"vrl:/store/made\"}",
          "{\"name\":\"BackupSet\",\"text\":\"3\"}", "{\"name\":\"Value\",\"text\":\"31\"}",
          "{\"name\":\"Value\",\"text\":\"365\"}"}},
    };
    for (size_t i = 0; i < 2; ++i) {
        TaskManagement::Task cleanup = tasks.deployed[i];
        ASSERT_EQ(cleanup.Category, "Clean up") << i;
        cleanup.Schedule.Alarms.clear();  // started by hand here
        ASSERT_TRUE(EndToEnd::DeployTask(*client, cleanup).IsSuccess()) << i;
        ASSERT_TRUE(EndToEnd::RunTaskNow(*client, cleanup.ID).IsSuccess()) << i;
        const TaskManagement::DeployedTask ran =
            EndToEnd::ListedTaskWhen(*client, cleanup.ID, [](const TaskManagement::TaskStatistics& s) {
                return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
            });
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << EndToEnd::ErrorMessage(ran.Statistics.LastExecutionError);
        const std::vector<std::string> journal = Journal();
        ASSERT_EQ(journal.size(), i + 2);
        for (const char* part : expected[i].parts)
            EXPECT_NE(journal.back().find(part), std::string::npos) << part << " in " << journal.back();
    }
}
