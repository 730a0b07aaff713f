// Policies that are stored but cannot be carried out on a machine: each Apply through the
// policy manager (component 162) of the agent's own module is refused with "plan creation
// failed" (0xA20021) holding the applier's own error, and the refused Apply leaves what is
// stored as it was: no plan, no task, the policy and task stores' files byte for byte.
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"
#include "tests/harness/policy_plan_host.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;

const Common::GUID kInstance = Common::Guid::ParseOrThrow("BAD00000-0000-4000-8000-0000000000A1");

Policy FilePolicy(const char* id, const std::u16string& name)
{
    Policy p = EndToEnd::PolicyNamed(id, name);
    auto files = boost::make_shared<FileBackupSourceData>();
    files->FilesList.push_back(SourceFileItem{1, u"C:\\Documents", 0});
    p.SourceContent.SourceData = files;
    p.BackupScheme.Scheme = 1;
    return p;
}

struct RefusedCase {
    const char16_t* name;
    const char* policyId;
    std::function<void(Policy&)> spoil;
    uint32_t cause;
    uint32_t causeText;  // its catalogue text
};

const RefusedCase kCases[] = {
    {u"Hanoi with 20 levels", "BAD00000-0000-4000-8000-000000000001",
     [](Policy& p) {
         p.BackupScheme.Scheme = 4;
         p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
         p.BackupScheme.Params->NumberOfSets = 20;
     },
     0xA2000E, 659},
    {u"grandfather-father-son with every day a daily backup day", "BAD00000-0000-4000-8000-000000000002",
     [](Policy& p) {
         p.BackupScheme.Scheme = 3;
         p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
         p.BackupScheme.Params->BackupDays = 127;
     },
     0xA20016, 1772},
    {u"empty destination", "BAD00000-0000-4000-8000-000000000003",
     [](Policy& p) { p.Destination.LocationUri.clear(); }, 0xA20002, 1792},
    {u"disk rules that select nothing", "BAD00000-0000-4000-8000-000000000004",
     [](Policy& p) {
         auto rules = boost::make_shared<CentralizedDiskBackupRules>();
         rules->DisksList.push_back(CentralizedDiskRule{u"[Disk ]"});
         rules->DisksList.push_back(CentralizedDiskRule{u"1:"});
         p.SourceContent.SourceData = rules;
     },
     0xA20008, 1787},
};

class RefusedPlans : public EndToEnd::PolicyPlanHostTest {
protected:
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Kept", kInstance));
        // A plan that works, whose task and record a refused plan must not touch.
        const Policy kept = FilePolicy("BAD00000-0000-4000-8000-0000000000F0", u"Kept");
        Common::Error e = Deploy(kept);
        ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);
        e = Apply(kept.ID, kInstance);
        ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e) << m_host.host.Errors();
        keptTasks = TaskIds();
        ASSERT_EQ(keptTasks.size(), 1u);
        keptPlans = Plans();
        ASSERT_EQ(keptPlans.size(), 1u);
    }

    std::vector<std::string> TaskIds()
    {
        std::vector<std::string> ids;
        for (const TaskManagement::DeployedTask& task : Tasks())
            ids.push_back(Common::GuidToString(task.TaskObject.ID));
        return ids;
    }

    std::vector<std::string> keptTasks;
    InstancePolicyInfoVector keptPlans;
};

TEST_F(RefusedPlans, ApplyIsRefusedWithTheCauseAndChangesNothingStored)
{
    for (const RefusedCase& c : kCases) {
        SCOPED_TRACE(Common::WideToUtf8(c.name));
        Policy policy = FilePolicy(c.policyId, c.name);
        c.spoil(policy);
        const Common::Error deployed = Deploy(policy);
        ASSERT_TRUE(deployed.IsSuccess()) << ErrorMessage(deployed);
        const std::map<std::string, std::string> before = StoredFiles();
        ASSERT_FALSE(before.empty());

        const Common::Error refused = Apply(policy.ID, kInstance);
        EXPECT_EQ(refused.Code(), ErrorCode::kPlanCreationFailed) << ErrorMessage(refused);
        const Common::Error cause = refused.FindCause(c.cause);
        EXPECT_EQ(cause.Code(), c.cause) << ErrorMessage(refused);
        uint32_t text = 0;
        EXPECT_TRUE(cause.CatalogueNumber(text));
        EXPECT_EQ(text, c.causeText);

        const InstancePolicyInfoVector plans = Plans();
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(plans[0].ID, keptPlans[0].ID);
        EXPECT_EQ(TaskIds(), keptTasks);
        EXPECT_EQ(StoredFiles(), before);
    }
}

}  // namespace
