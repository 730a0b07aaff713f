// A disk policy of the grandfather-father-son scheme that converts its archive into a
// virtual machine on this machine after each full backup, applied through the policy
// manager (component 162) of the agent's own module: the plan holds the daily, weekly and
// monthly disk backups, the one clean-up started by the successful end of each and the
// conversion started by the successful end of the full (monthly) one; one run of the
// monthly backup sends "Perform" to the test disk manager, then its end starts the clean-up
// ("DeleteSlicesByFilter2" of the three sets by their rotations), the validation of the
// archive ("Validate") and the conversion ("ConvertArchive" of the policy's archive, no
// remote launch for this machine). The daily and the weekly backup each perform their own
// kind and set, and their ends start the clean-up alone. A failed full backup marks the plan
// failed.
#include "tests/harness/policy_plan_host.h"
#include "tests/harness/scheme_policies.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;

const char kPolicyId[] = "6F5D0000-0000-4000-8000-000000000001";
const Common::GUID kPolicy = Common::Guid::ParseOrThrow(kPolicyId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("6F5D0000-0000-4000-8000-0000000000A1");

bool Holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The tasks whose one alarm is the successful end of another task, by that task's ID.
std::multimap<std::string, TaskManagement::Task> ByTaskEnd(const std::vector<TaskManagement::Task>& tasks)
{
    std::multimap<std::string, TaskManagement::Task> after;
    for (const TaskManagement::Task& task : tasks)
        for (const auto& alarm : task.Schedule.Alarms)
            if (auto end = boost::dynamic_pointer_cast<ScheduleManagement::TimeSinceTaskFinishedAlarm>(alarm)) {
                EXPECT_EQ(end->Criteria, ScheduleManagement::TASK_RESULT_SUCCESS) << Common::WideToUtf8(task.Name);
                after.emplace(Common::GuidToString(end->TID), task);
            }
    return after;
}

class GfsConversionApplied : public EndToEnd::PolicyPlanHostTest {
protected:
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Nightly disks", kInstance));
        ASSERT_NO_FATAL_FAILURE(DeployAndApply(EndToEnd::GfsDiskPolicy(kPolicyId), kInstance));
        tasks = TasksOf(kPolicy);
        for (const TaskManagement::Task& task : tasks) {
            EXPECT_EQ(task.InstanceID, kInstance) << Common::WideToUtf8(task.Name);
            byCategory[task.Category].push_back(task);
        }
        ASSERT_EQ(byCategory["Disk backup"].size(), 3u);
        ASSERT_EQ(byCategory["Clean up"].size(), 1u);
        ASSERT_EQ(byCategory["Archive to VM conversion"].size(), 1u);
        ASSERT_EQ(byCategory["Archive validation"].size(), 1u);
        EXPECT_EQ(tasks.size(), 6u);
    }

    // The backup whose successful end starts the conversion: the full one.
    const TaskManagement::Task* FullBackup()
    {
        const std::multimap<std::string, TaskManagement::Task> after = ByTaskEnd(tasks);
        for (const TaskManagement::Task& backup : byCategory["Disk backup"]) {
            auto range = after.equal_range(Common::GuidToString(backup.ID));
            for (auto it = range.first; it != range.second; ++it)
                if (it->second.Category == "Archive to VM conversion")
                    return &backup;
        }
        return nullptr;
    }

    std::vector<TaskManagement::Task> tasks;
    std::map<std::string, std::vector<TaskManagement::Task>> byCategory;
};

TEST_F(GfsConversionApplied, TheFullBackupsEndStartsTheCleanupTheValidationAndTheConversion)
{
    const TaskManagement::Task cleanup = byCategory["Clean up"][0];
    const TaskManagement::Task conversion = byCategory["Archive to VM conversion"][0];
    const TaskManagement::Task validation = byCategory["Archive validation"][0];

    // The clean-up follows each of the three backups; the conversion only the full one.
    const std::multimap<std::string, TaskManagement::Task> after = ByTaskEnd(tasks);
    for (const TaskManagement::Task& backup : byCategory["Disk backup"]) {
        std::set<std::string> followers;
        auto range = after.equal_range(Common::GuidToString(backup.ID));
        for (auto it = range.first; it != range.second; ++it)
            followers.insert(it->second.Category);
        EXPECT_EQ(followers.count("Clean up"), 1u) << Common::WideToUtf8(backup.Name);
    }
    const TaskManagement::Task* monthly = FullBackup();
    ASSERT_NE(monthly, nullptr) << "no backup starts the conversion";
    EXPECT_EQ(after.count(Common::GuidToString(monthly->ID)), 3u) << "clean-up, conversion and validation";

    // One run of the full backup: Perform, then, at its successful end, the clean-up and the
    // conversion run by themselves.
    const TaskManagement::DeployedTask ran = RunToEnd(monthly->ID);
    ASSERT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);
    ASSERT_EQ(CallsOf(149, 10).size(), 1u);
    const char full[] = "{\"name\":\"Script\",\"text\":\"initial script BackupType=0 BackupLevel=3\"}";
    EXPECT_TRUE(Holds(CallsOf(149, 10)[0], full)) << "a full backup of set 3: " << CallsOf(149, 10)[0];
    ASSERT_TRUE(Eventually([&] {
        return CallsOf(161, 18).size() == 1u && CallsOf(189, 12).size() == 1u && CallsOf(161, 8).size() == 1u;
    })) << "clean-up calls " << CallsOf(161, 18).size() << ", conversion calls " << CallsOf(189, 12).size()
        << ", validation calls " << CallsOf(161, 8).size();
    for (const TaskManagement::Task* task : {&cleanup, &conversion, &validation}) {
        const TaskManagement::DeployedTask done =
            EndToEnd::ListedTaskWhen(*client, task->ID, [](const TaskManagement::TaskStatistics& s) {
                return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
            });
        EXPECT_EQ(done.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << task->Category << ": " << ErrorMessage(done.Statistics.LastExecutionError);
    }

    const std::string deletion = CallsOf(161, 18)[0];
    for (const char* part : {"\"name\":\"DeleteSlicesByFilter2\"",
                             "{\"name\":\"archiveUri\",\"text\":\"smb://server/archive/Nightly disks\"}",
                             "{\"name\":\"BackupSet\",\"text\":\"1\"}", "{\"name\":\"BackupSet\",\"text\":\"2\"}",
                             "{\"name\":\"BackupSet\",\"text\":\"3\"}", "{\"name\":\"Value\",\"text\":\"7\"}",
                             "{\"name\":\"Value\",\"text\":\"30\"}", "{\"name\":\"Value\",\"text\":\"365\"}"})
        EXPECT_TRUE(Holds(deletion, part)) << part << " in " << deletion;

    const std::string converted = CallsOf(189, 12)[0];
    for (const char* part : {"\"name\":\"ConvertArchive\"",
                             "{\"name\":\"ArchiveUri\",\"text\":\"smb://server/archive/Nightly disks\"}",
                             "{\"name\":\"Name\",\"text\":\"Nightly disks VM\"}",
                             "{\"name\":\"Storage\",\"text\":\"/vm/store\"}"})
        EXPECT_TRUE(Holds(converted, part)) << part << " in " << converted;
    EXPECT_TRUE(CallsOf(219, 1).empty()) << "no remote launch for this machine";

    const std::string validated = CallsOf(161, 8)[0];
    for (const char* part : {"\"name\":\"Validate\"", "\"text\":\"smb://server/archive/Nightly disks\""})
        EXPECT_TRUE(Holds(validated, part)) << part << " in " << validated;
}

// The daily and the weekly backup, each run once: "Perform" with the disk encoding of its own
// kind and set (daily incremental, BackupType 2, set 1; weekly differential, BackupType 1,
// set 2), and its successful end starts the clean-up alone: the validation and the
// conversion follow the full backup only.
TEST_F(GfsConversionApplied, TheDailyAndWeeklyBackupsPerformTheirOwnKindAndStartOnlyTheCleanup)
{
    const TaskManagement::Task cleanup = byCategory["Clean up"][0];
    const TaskManagement::Task conversion = byCategory["Archive to VM conversion"][0];
    const TaskManagement::Task validation = byCategory["Archive validation"][0];
    struct Row {
        std::u16string name;
        const char* backupType;
        const char* backupLevel;
    };
    const Row rows[] = {{u"Ежедневное резервное копирование", "2", "1"},
                        {u"Еженедельное резервное копирование", "1", "2"}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::string what = Common::WideToUtf8(row.name);
        const TaskManagement::Task* backup = nullptr;
        for (const TaskManagement::Task& task : byCategory["Disk backup"])
            if (task.Name == row.name)
                backup = &task;
        ASSERT_NE(backup, nullptr) << what;

        const TaskManagement::DeployedTask ran = RunToEnd(backup->ID);
        ASSERT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << what << ": " << ErrorMessage(ran.Statistics.LastExecutionError);
        const std::vector<std::string> performs = CallsOf(149, 10);
        ASSERT_EQ(performs.size(), i + 1) << what;
        for (const std::string& part :
             {std::string("\"name\":\"Perform\""),
              std::string("{\"name\":\"Script\",\"text\":\"initial script BackupType=") + row.backupType +
                  " BackupLevel=" + row.backupLevel + "\"}"})
            EXPECT_TRUE(Holds(performs[i], part)) << what << ": " << part << " in " << performs[i];

        // Its end starts the clean-up once more.
        ASSERT_TRUE(Eventually([&] { return CallsOf(161, 18).size() == i + 1; }))
            << what << ": clean-up calls " << CallsOf(161, 18).size();
        const TaskManagement::DeployedTask cleaned =
            EndToEnd::ListedTaskWhen(*client, cleanup.ID, [](const TaskManagement::TaskStatistics& s) {
                return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
            });
        EXPECT_EQ(cleaned.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << what << ": " << ErrorMessage(cleaned.Statistics.LastExecutionError);
    }
    // Both clean-ups have ended: whatever those ends started has started by now.
    EXPECT_TRUE(CallsOf(189, 12).empty()) << "a conversion after a backup that is not full";
    EXPECT_TRUE(CallsOf(161, 8).empty()) << "a validation after a backup that is not full";
    for (const TaskManagement::Task* task : {&conversion, &validation}) {
        const TaskManagement::DeployedTask idle = EndToEnd::ListedTask(*client, task->ID);
        EXPECT_EQ(idle.Statistics.LastResult, TaskManagement::LastResult::kNone) << task->Category;
        EXPECT_EQ(idle.Statistics.State, TaskManagement::TaskState::kIdle) << task->Category;
    }
}

TEST_F(GfsConversionApplied, AFailedBackupEndsWithItsErrorAndMarksThePlanFailed)
{
    ASSERT_EQ(Plans().size(), 1u);
    EXPECT_NE(Plans()[0].Status, 1u) << "nothing has failed yet";
    Fixture(149, 10, "<fixture><result code=\"0x00950021\" text=\"disk gone\"/></fixture>");
    const TaskManagement::Task* monthly = FullBackup();
    ASSERT_NE(monthly, nullptr);
    const TaskManagement::DeployedTask ran = RunToEnd(monthly->ID);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kFailed);
    EXPECT_EQ(ran.Statistics.LastExecutionError.Code(), 0x950021u) << ErrorMessage(ran.Statistics.LastExecutionError);
    // The plan's status follows its most pressing task result: failed.
    EXPECT_TRUE(Eventually([&] {
        const PolicyManagement::InstancePolicyInfoVector plans = Plans();
        return plans.size() == 1u && plans[0].Status == 1u;
    }));
    // Only a successful end starts the conversion.
    const TaskManagement::Task& conversion = byCategory["Archive to VM conversion"][0];
    EXPECT_EQ(EndToEnd::ListedTask(*client, conversion.ID).Statistics.LastResult, TaskManagement::LastResult::kNone);
}

}  // namespace
