// A disk policy applied with the test servers' disk manager as a component of the applier's
// own process: the view is made and completed in process while the policy is applied, and
// the disk backup task, deployed to the host's real task manager and started, sends the
// recorded Perform to the served disk manager with the error-handling values as the call's
// named parameters.
#include "policy/appliers/disk_applier.h"
#include "policy/sources/backup_sources.h"
#include "security/testing/accepting_security_manager.h"

#include "core/service/component_manager.h"
#include "tasks/task.h"
#include "tasks/task_statistics.h"
#include "tests/harness/applier_host.h"
#include "tests/harness/task_manager_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

bool Holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

class DiskPolicyCalls : public EndToEnd::InProcessApplierHostTest {
protected:
    void SetUp() override
    {
        InProcessApplierHostTest::SetUp();
        if (HasFatalFailure())
            return;
        for (::OutsideComponents::ScriptedEntry& e : ::OutsideComponents::MakeScriptedComponents())
            m_scripted.RegisterComponent(std::move(e.component));
        components.Withdraw(DiskManagement::kDiskManagerId);
        components.fallback = &m_scripted;
        components.Offer<SecurityManagement::SecurityManager>(SecurityManagement::kSecurityManagerId, &m_security);

        auto rules = boost::make_shared<PolicyManagement::CentralizedDiskBackupRules>();
        rules->DisksList.push_back(PolicyManagement::CentralizedDiskRule{u"[SYSTEM]"});
        policy.SourceContent.SourceData = rules;
        // Run once later, full: one backup task and nothing started at deployment.
        policy.BackupScheme.Scheme = 1;
        policy.BackupScheme.Type = 0;
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store-password"};
        ConfigurationManagement::ReattemptSettings& errors = policy.BackupOptions.ErrorHandling.CommonErrorHandling;
        errors.SilentMode = true;
        errors.ReattemptOnError = true;
        errors.ReattemptsCount = 3;
        errors.ReattemptTimeFrame = {TaskManagement::PeriodUnit::kMinutes, 15};
    }
    void TearDown() override
    {
        components.fallback = nullptr;
        InProcessApplierHostTest::TearDown();
    }

    Core::ComponentManager m_scripted;
    SecurityTesting::AcceptingSecurityManager m_security;
};

TEST_F(DiskPolicyCalls, RecordedPerformReachesTheDiskManagerWithTheErrorHandlingParameters)
{
    PolicyManagement::PolicyApplierProxy<PolicyManagement::DiskApplier, 1, 1> applier;
    applier.SetComponents(&components);
    const Common::Error applied = applier.Apply(policy, instanceId);
    ASSERT_TRUE(applied.IsSuccess()) << EndToEnd::ErrorMessage(applied);

    // The view was made and completed in process, once for the one task.
    std::vector<std::string> journal = Journal();
    std::vector<std::string> inProcess;
    for (const std::string& line : journal)
        if (Holds(line, "\"component\":149"))
            inProcess.push_back(line);
    EXPECT_EQ(inProcess, (std::vector<std::string>{::OutsideComponents::InProcessJournalLine(149, 2, "CreateTaskView"),
                                                   ::OutsideComponents::InProcessJournalLine(149, 3, "ApplySources"),
                                                   ::OutsideComponents::InProcessJournalLine(149, 16, "ApplyCommands")}));

    ASSERT_EQ(tasks.deployed.size(), 1u);
    const TaskManagement::Task& task = tasks.deployed[0];
    EXPECT_EQ(task.Category, "Disk backup");
    const TaskManagement::DeployedTask ran = EndToEnd::DeployAndRunOnce(*client, task);
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << EndToEnd::ErrorMessage(ran.Statistics.LastExecutionError);

    // The served Perform holds the view as the disk manager made it.
    journal = Journal();
    ASSERT_FALSE(journal.empty());
    const std::string& perform = journal.back();
    for (const char* part : {"\"component\":149", "\"method\":10", "\"name\":\"Perform\"",
                             "{\"name\":\"Script\",\"text\":\"initial script BackupType=0 BackupLevel=0\"}",
                             "{\"name\":\"Strid\",\"text\":\"\\\\\\\\?\\\\Volume{c}\"}",
                             "{\"name\":\"Letter\",\"text\":\"C:\"}"})
        EXPECT_TRUE(Holds(perform, part)) << part << " in " << perform;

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

}  // namespace
