// A file policy of the custom scheme with the clean-up after each backup, applied through the
// policy manager (component 162) of the agent's own module: the real task manager lists the
// full and incremental backups on their schedules, each with a clean-up started by its end,
// and running each task sends the recorded call to its test server: "Backup" to the
// file-backup manager (163), "DeleteSlicesByFilter" to the archive manager (161). A clean-up
// whose archive manager refuses ends with that refusal as its result. What is stored for the
// plan is well-formed and keeps no password in the clear.
#include "tests/harness/policy_plan_host.h"
#include "tests/harness/scheme_policies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;

const char kPolicyId[] = "C057E000-0000-4000-8000-000000000001";
const Common::GUID kPolicy = Common::Guid::ParseOrThrow(kPolicyId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("C057E000-0000-4000-8000-0000000000A1");

bool Holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The task's one alarm as the end of another task; null when it is not that.
boost::shared_ptr<ScheduleManagement::TimeSinceTaskFinishedAlarm> EndOf(const TaskManagement::Task& task)
{
    if (task.Schedule.Alarms.size() != 1u)
        return nullptr;
    return boost::dynamic_pointer_cast<ScheduleManagement::TimeSinceTaskFinishedAlarm>(task.Schedule.Alarms.front());
}

class CustomSchemeApplied : public EndToEnd::PolicyPlanHostTest {
protected:
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Projects", kInstance));
        ASSERT_NO_FATAL_FAILURE(DeployAndApply(EndToEnd::CustomFilePolicy(kPolicyId), kInstance));
        // Stored with the plan's tasks: the records are well-formed XML and neither store
        // holds a password in the clear.
        for (const auto& file : StoredFiles()) {
            if (std::filesystem::path(file.first).extension() == ".xml") {
                EXPECT_EQ(std::system(("xmllint --noout '" + file.first + "'").c_str()), 0) << file.first;
            }
            for (const char* secret : {"pw-alice", "pw-bob"})
                EXPECT_EQ(file.second.find(secret), std::string::npos) << secret << " in " << file.first;
        }
        for (const TaskManagement::Task& task : TasksOf(kPolicy)) {
            EXPECT_EQ(task.InstanceID, kInstance) << Common::WideToUtf8(task.Name);
            (task.Category == "Clean up" ? cleanups : backups).push_back(task);
        }
    }

    // The backup whose start hour is the given one.
    const TaskManagement::Task* BackupAt(uint8_t hour) const
    {
        for (const TaskManagement::Task& task : backups)
            if (EndToEnd::AlarmHour(task) == hour)
                return &task;
        return nullptr;
    }

    std::vector<TaskManagement::Task> backups;
    std::vector<TaskManagement::Task> cleanups;
};

TEST_F(CustomSchemeApplied, EachScheduledBackupHasItsCleanupAndEachRunReachesItsServer)
{
    // Two backups (no task for the kind without a schedule), each on its own schedule, and
    // one clean-up started by the end of each, whatever its result.
    ASSERT_EQ(backups.size(), 2u);
    ASSERT_EQ(cleanups.size(), 2u);
    const TaskManagement::Task* full = BackupAt(2);
    const TaskManagement::Task* incremental = BackupAt(3);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(incremental, nullptr);
    EXPECT_EQ(full->Category, "File backup");
    EXPECT_EQ(incremental->Category, "File backup");
    std::map<std::string, Common::GUID> cleanupAfter;
    for (const TaskManagement::Task& cleanup : cleanups) {
        auto end = EndOf(cleanup);
        ASSERT_TRUE(end) << Common::WideToUtf8(cleanup.Name);
        EXPECT_EQ(end->Criteria, ScheduleManagement::TASK_RESULT_NOT_SIGNIFICANT);
        EXPECT_EQ(end->IntervalInSeconds, 0u);
        cleanupAfter[Common::GuidToString(end->TID)] = cleanup.ID;
    }
    EXPECT_EQ(cleanupAfter.size(), 2u);
    EXPECT_EQ(cleanupAfter.count(Common::GuidToString(full->ID)), 1u);
    EXPECT_EQ(cleanupAfter.count(Common::GuidToString(incremental->ID)), 1u);

    // The clean-ups first: each asks the archive manager to delete the backups of the
    // policy's archive older than 30 days, with the destination's account.
    for (const TaskManagement::Task& cleanup : cleanups) {
        const TaskManagement::DeployedTask ran = RunToEnd(cleanup.ID);
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << ErrorMessage(ran.Statistics.LastExecutionError);
    }
    std::vector<std::string> deletes = CallsOf(161, 10);
    ASSERT_EQ(deletes.size(), 2u);
    for (const std::string& call : deletes)
        for (const char* part :
             {"\"name\":\"DeleteSlicesByFilter\"",
              "{\"name\":\"archiveUri\",\"text\":\"smb://server/archive/Projects\"}",
              "{\"name\":\"locationCredential\",\"fields\":[{\"name\":\"UserName\",\"text\":\"bob\"},"
              "{\"name\":\"Password\",\"text\":\"pw-bob\"}]}",
              // The whole filter: only the age is set; every set, no last backup kept.
              "{\"name\":\"filter\",\"fields\":["
              "{\"name\":\"SliceAge\",\"version\":1,\"fields\":[{\"name\":\"PeriodType\",\"text\":\"4\"},"
              "{\"name\":\"Value\",\"text\":\"30\"}]},"
              "{\"name\":\"SkipSliceAge\",\"version\":1,\"fields\":[{\"name\":\"PeriodType\",\"text\":\"4\"},"
              "{\"name\":\"Value\",\"text\":\"0\"}]},"
              "{\"name\":\"SlicesCount\",\"text\":\"0\"},{\"name\":\"ArchiveSize\",\"text\":\"0\"},"
              "{\"name\":\"BackupSet\",\"text\":\"0\"},{\"name\":\"AffectOtherBackup\",\"text\":\"0\"},"
              "{\"name\":\"KeepLastSlice\",\"text\":\"0\"}]}"})
            EXPECT_TRUE(Holds(call, part)) << part << " in " << call;

    // Each backup: "Backup" of its kind (full 2, incremental 0) into the policy's archive;
    // its end starts its clean-up again, through the task manager's own triggers.
    for (const TaskManagement::Task* backup : {full, incremental}) {
        const TaskManagement::DeployedTask ran = RunToEnd(backup->ID);
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << ErrorMessage(ran.Statistics.LastExecutionError);
    }
    const std::vector<std::string> runs = CallsOf(163, 1);
    ASSERT_EQ(runs.size(), 2u);
    const char* incTypes[] = {"{\"name\":\"IncType\",\"text\":\"2\"}", "{\"name\":\"IncType\",\"text\":\"0\"}"};
    for (size_t i = 0; i < runs.size(); ++i)
        for (const char* part : {"\"name\":\"Backup\"",
                                 "{\"name\":\"dstArchive\",\"text\":\"smb://server/archive/Projects\"}",
                                 "{\"name\":\"Path\",\"text\":\"C:\\\\Projects\"}", incTypes[i]})
            EXPECT_TRUE(Holds(runs[i], part)) << part << " in " << runs[i];
    EXPECT_TRUE(Eventually([&] { return CallsOf(161, 10).size() == 4u; })) << CallsOf(161, 10).size();
}

TEST_F(CustomSchemeApplied, CleanupRefusedByTheArchiveManagerEndsWithThatError)
{
    ASSERT_FALSE(cleanups.empty());
    Fixture(161, 10, "<fixture><result code=\"0x00A10005\" text=\"The archive is locked.\"/></fixture>");
    const TaskManagement::DeployedTask ran = RunToEnd(cleanups.front().ID);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kFailed);
    EXPECT_EQ(ran.Statistics.LastExecutionError.FindCause(0xA10005).Code(), 0xA10005u)
        << ErrorMessage(ran.Statistics.LastExecutionError);
    EXPECT_EQ(CallsOf(161, 10).size(), 1u);
}

}  // namespace
