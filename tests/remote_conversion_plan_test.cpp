// The grandfather-father-son disk plan (tests/harness/scheme_policies.h) converting its
// archive into a virtual machine on another machine, through two real hosts: the target is
// the agent's module with the outside components' test servers on a state directory and TCP
// port of its own, reached at 127.0.0.2 over TLS with a certificate that the applying agent
// has pinned, with a password logon (pam_matrix); the applying agent (the test-settings
// module, which takes the target's address for another machine) applies the policy through
// its policy manager (component 162). The apply asks the target's archive manager where the
// archive is; one run of the full backup ends, its end starts the conversion task, and the
// conversion of the archive the target found runs on the target ("ConvertArchive" at the
// target's migration manager, launched remotely), not here. Every wait is bounded.
#include "clients/archive/archive_requests.h"
#include "clients/archive/testing/packets.h"
#include "common/text.h"
#include "connectivity/testing/connect_peer.h"
#include "serialization/field_scope.h"
#include "tests/harness/policy_plan_host.h"
#include "tests/harness/remote_target.h"
#include "tests/harness/scheme_policies.h"
#include "tests/outside_components/scripted_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;

const char kPolicyId[] = "2E3C0000-0000-4000-8000-000000000001";
const Common::GUID kPolicy = Common::Guid::ParseOrThrow(kPolicyId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("2E3C0000-0000-4000-8000-0000000000A1");
const char kFoundOnTarget[] = "bsp://target-storage/store/archive-7";

bool Holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

class RemoteConversionPlan : public EndToEnd::PolicyPlanHostTest {
protected:
    void Install() override { m_host.UseModuleWithPlugin(EndToEnd::TestSettingsModule(), EndToEnd::OutsidePlugin()); }

    // The target's address taken for another machine; the leak check told of what outgoing
    // TLS connections leave behind.
    std::map<std::string, std::string> Environment() const override
    {
        std::map<std::string, std::string> environment = PolicyPlanHostTest::Environment();
        environment["AGENT_TEST_REMOTE_HOSTS"] = m_target.Address();
        for (const auto& option : EndToEnd::OutgoingTlsLeakOptions(m_host.State() + "/.."))
            environment[option.first] = option.second;
        return environment;
    }

    void SetUp() override
    {
        // The target first: its state directory is the process's while it is prepared.
        ASSERT_TRUE(m_target.StartForRemoteCallers(EndToEnd::AgentModule(), EndToEnd::OutsidePlugin()));
        ArchiveManagement::ArchiveInfo found;
        found.ArchiveUri = Common::Utf8ToWide(kFoundOnTarget);
        const std::string folder = m_target.State() + "/" + OutsideComponents::kFixtureFolder + "/161";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + std::to_string(ArchiveManagement::Method::kFindArchive) + ".xml")
            << "<fixture><out>"
            << ArchiveTesting::Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, "archiveInfo", found); })
            << "</out></fixture>";

        // Then the applying agent, with the target's certificate pinned for its address.
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        Binding::Detail::MethodDescriptor pin(205, 7, "SecurityManager", "AddTrustedCertificate", 2, 1);
        pin.SelectedVersion = 2;
        auto request = Binding::Detail::MakeRequest<const std::u16string&, uint32_t, const std::vector<uint8_t>&>(
            pin, {u"127.0.0.2", "address", 0}, {35, "serviceID", 0},
            {ConnectTesting::Certificates::Get().Der("server"), "certificate", 0});
        Common::Error e = client->Call(*request);
        ASSERT_TRUE(e.IsSuccess()) << ErrorMessage(e);

        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Nightly disks", kInstance));
        Policy policy = EndToEnd::GfsDiskPolicy(kPolicyId);
        policy.ConversionToVM.Value().TargetHost = Common::Utf8ToWide(m_target.Address());
        policy.ConversionToVM.Value().TargetHostAccount = Common::Credentials{Common::Utf8ToWide(m_target.user), u"secret"};
        ASSERT_NO_FATAL_FAILURE(DeployAndApply(policy, kInstance)) << m_target.host.Errors();
    }
    void TearDown() override
    {
        PolicyPlanHostTest::TearDown();
        m_target.StopIfStarted();
    }

    // The lines of the target's test servers' journal.
    std::vector<std::string> TargetJournal() const
    {
        std::ifstream in(m_target.State() + "/" + OutsideComponents::kJournalFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> TargetCallsOf(uint32_t component, const char* name) const
    {
        std::vector<std::string> found;
        for (const std::string& line : TargetJournal())
            if (Holds(line, "\"component\":" + std::to_string(component) + ",") &&
                Holds(line, std::string("\"name\":\"") + name + "\""))
                found.push_back(line);
        return found;
    }

    EndToEnd::RemoteTarget m_target;
};

TEST_F(RemoteConversionPlan, TheFullBackupsEndConvertsTheArchiveTheTargetFoundOnTheTarget)
{
    // The apply asked the target where the policy's archive lies, with the destination's
    // account.
    const std::vector<std::string> asked = TargetCallsOf(161, "FindArchive");
    ASSERT_EQ(asked.size(), 1u) << m_target.host.Errors();
    for (const char* part : {"bsp://storage/archive", "Nightly disks", "\"bob\"", "\"pw-bob\""})
        EXPECT_TRUE(Holds(asked[0], part)) << part << " in " << asked[0];

    const std::vector<TaskManagement::Task> tasks = TasksOf(kPolicy);
    const TaskManagement::Task* conversion = nullptr;
    for (const TaskManagement::Task& task : tasks)
        if (task.Category == "Archive to VM conversion")
            conversion = &task;
    ASSERT_NE(conversion, nullptr);
    ASSERT_EQ(conversion->Schedule.Alarms.size(), 1u);
    auto end = boost::dynamic_pointer_cast<ScheduleManagement::TimeSinceTaskFinishedAlarm>(
        conversion->Schedule.Alarms.front());
    ASSERT_TRUE(end);
    const TaskManagement::Task* full = nullptr;
    for (const TaskManagement::Task& task : tasks)
        if (task.ID == end->TID)
            full = &task;
    ASSERT_NE(full, nullptr) << "the conversion follows no task of the plan";
    EXPECT_EQ(full->Category, "Disk backup");

    const TaskManagement::DeployedTask ran = RunToEnd(full->ID);
    ASSERT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);
    const TaskManagement::DeployedTask converted =
        EndToEnd::ListedTaskWhen(*client, conversion->ID, [](const TaskManagement::TaskStatistics& s) {
            return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone &&
                   (s.LastResult != TaskManagement::LastResult::kFailed || s.LastExecutionError.IsFailure());
        });
    EXPECT_EQ(converted.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(converted.Statistics.LastExecutionError) << m_host.host.Errors() << m_target.host.Errors();

    // The conversion ran on the target, of the archive the target found, and not here.
    const std::vector<std::string> conversions = TargetCallsOf(189, "ConvertArchive");
    ASSERT_EQ(conversions.size(), 1u) << m_target.host.Errors();
    for (const std::string& part : {"{\"name\":\"ArchiveUri\",\"text\":\"" + std::string(kFoundOnTarget) + "\"}",
                                    std::string("{\"name\":\"Name\",\"text\":\"Nightly disks VM\"}"),
                                    std::string("{\"name\":\"Storage\",\"text\":\"/vm/store\"}")})
        EXPECT_TRUE(Holds(conversions[0], part)) << part << " in " << conversions[0];
    EXPECT_TRUE(CallsOf(189, 12).empty()) << "a conversion on the applying machine";
}

}  // namespace
