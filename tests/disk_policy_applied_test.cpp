// A disk policy applied through the policy manager (component 162) of the agent's own
// module, with the module's built-in disk applier and the test servers' disk manager (149)
// beside it: the plan's backup task is listed by the real task manager as the policy's and
// the instance's "Disk backup", and its run makes the served disk manager receive
// "Perform" with the policy's error-handling values as the call's named parameters. An
// update of the policy replaces the plan's task; a revocation and a removal leave no task.
#include "policy/sources/backup_sources.h"
#include "tests/harness/policy_plan_host.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;

const char kPolicyId[] = "D15C0000-0000-4000-8000-000000000001";
const Common::GUID kPolicy = Common::Guid::ParseOrThrow(kPolicyId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("D15C0000-0000-4000-8000-0000000000A1");

bool Holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The system volume, backed up in full once when asked: one task, not started at
// deployment.
Policy DiskPolicy()
{
    Policy p = EndToEnd::PolicyNamed(kPolicyId, u"System disk");
    auto rules = boost::make_shared<CentralizedDiskBackupRules>();
    rules->DisksList.push_back(CentralizedDiskRule{u"[SYSTEM]"});
    p.SourceContent.SourceData = rules;
    p.BackupScheme.Scheme = 1;
    p.BackupScheme.Type = 0;
    ConfigurationManagement::ReattemptSettings& errors = p.BackupOptions.ErrorHandling.CommonErrorHandling;
    errors.SilentMode = true;
    errors.ReattemptOnError = true;
    errors.ReattemptsCount = 3;
    errors.ReattemptTimeFrame = {TaskManagement::PeriodUnit::kMinutes, 15};
    return p;
}

class DiskPolicyApplied : public EndToEnd::PolicyPlanHostTest {
protected:
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("System disk", kInstance));
    }

    // Deploys and applies the policy; the plan's tasks.
    std::vector<TaskManagement::Task> Applied(const Policy& policy)
    {
        const Common::Error deployed = Deploy(policy);
        EXPECT_TRUE(deployed.IsSuccess()) << ErrorMessage(deployed);
        const Common::Error applied = Apply(policy.ID, kInstance);
        EXPECT_TRUE(applied.IsSuccess()) << ErrorMessage(applied) << m_host.host.Errors();
        return TasksOf(policy.ID);
    }
};

TEST_F(DiskPolicyApplied, ListedTaskRunsPerformWithTheErrorHandlingParameters)
{
    const std::vector<TaskManagement::Task> tasks = Applied(DiskPolicy());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(Tasks().size(), 1u) << "no other task than the plan's";
    const TaskManagement::Task& task = tasks.front();
    EXPECT_EQ(task.Category, "Disk backup");
    EXPECT_EQ(task.InstanceID, kInstance);

    const TaskManagement::DeployedTask ran = RunToEnd(task.ID);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);

    const std::vector<std::string> performs = CallsOf(149, 10);
    ASSERT_EQ(performs.size(), 1u);
    // The simple task's kind (full) and no set, as the disk manager was asked to fold in.
    for (const char* part : {"\"name\":\"Perform\"",
                             "{\"name\":\"Script\",\"text\":\"initial script BackupType=0 BackupLevel=0\"}",
                             "{\"name\":\"Letter\",\"text\":\"C:\"}"})
        EXPECT_TRUE(Holds(performs[0], part)) << part << " in " << performs[0];

    // Silent, three reattempts within 15 minutes; no spare value.
    const std::vector<std::string> named = NamedParametersOf(149, 10);
    ASSERT_EQ(named.size(), 1u);
    for (const char* part : {"\"{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}\":\"1\"",
                             "\"{F04C5B58-A900-4747-BAB8-856B3B46344D}\":\"1\"",
                             "\"{88A38697-C629-46b4-8B73-A22A6B0B47B0}\":\"3\"",
                             "\"{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}\":\"2\"",
                             "\"{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}\":\"15\""})
        EXPECT_TRUE(Holds(named[0], part)) << part << " in " << named[0];
    EXPECT_FALSE(Holds(named[0], "{94ECBE7E-EE59-41da-B23C-500E6E8830F7}")) << named[0];
}

// Silent without reattempts: the disk backup follows the one rule of the file backups, so
// the reattempt values (its count, the time frame's unit and value) stay out with the
// switch that is off.
TEST_F(DiskPolicyApplied, WithoutReattemptsPerformCarriesOnlyTheSilentMode)
{
    Policy policy = DiskPolicy();
    policy.BackupOptions.ErrorHandling.CommonErrorHandling.ReattemptOnError = false;
    const std::vector<TaskManagement::Task> tasks = Applied(policy);
    ASSERT_EQ(tasks.size(), 1u);
    const TaskManagement::DeployedTask ran = RunToEnd(tasks.front().ID);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);

    const std::vector<std::string> named = NamedParametersOf(149, 10);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(Holds(named[0], "\"{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}\":\"1\"")) << named[0];
    for (const char* absent : {"{94ECBE7E-EE59-41da-B23C-500E6E8830F7}", "{F04C5B58-A900-4747-BAB8-856B3B46344D}",
                               "{88A38697-C629-46b4-8B73-A22A6B0B47B0}", "{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}",
                               "{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}"})
        EXPECT_FALSE(Holds(named[0], absent)) << absent << " in " << named[0];
}

TEST_F(DiskPolicyApplied, UpdateReplacesThePlansTasksAndRevokeAndRemoveLeaveNone)
{
    const std::vector<TaskManagement::Task> first = Applied(DiskPolicy());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(EndToEnd::AlarmHour(first[0]), -1) << "asked for, not scheduled";

    // The update renews the plan: the old task is gone, the new one runs on the new
    // schedule, still the policy's and the instance's.
    Policy updated = DiskPolicy();
    updated.BackupScheme.Schedule.Full = EndToEnd::FarAheadAt(5);
    const Common::Error renewed = Update(updated);
    ASSERT_TRUE(renewed.IsSuccess()) << ErrorMessage(renewed) << m_host.host.Errors();
    const std::vector<TaskManagement::Task> second = TasksOf(kPolicy);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(Common::GuidToString(second[0].ID), Common::GuidToString(first[0].ID));
    EXPECT_EQ(second[0].InstanceID, kInstance);
    EXPECT_EQ(second[0].Category, "Disk backup");
    EXPECT_EQ(EndToEnd::AlarmHour(second[0]), 5);
    EXPECT_EQ(Tasks().size(), 1u);
    ASSERT_EQ(Plans().size(), 1u);

    // Revoked: neither task nor plan; the policy stays.
    Common::Error e = Revoke(kPolicy, kInstance);
    ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Plans().empty());

    // Applied again and removed at once: the removal takes the plan and its task with it.
    e = Apply(kPolicy, kInstance);
    ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
    ASSERT_EQ(TasksOf(kPolicy).size(), 1u);
    e = Remove(kPolicy);
    ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Plans().empty());
    for (const auto& file : StoredFiles())
        for (const Common::GUID& gone : {kPolicy, first[0].ID, second[0].ID})
            EXPECT_EQ(file.first.find(Common::GuidToString(gone)), std::string::npos) << file.first;
}

}  // namespace
