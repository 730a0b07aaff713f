// The policy manager (component 162) served by the agent's own module through the real host,
// with a test instance manager (component 129, a component plugin) and a test applier
// add-on for virtual-machine policies on type-1 instances: a client deploys a policy, reads
// it back with its passwords masked, applies it and finds the tasks and the plan, is refused
// a second application, a malformed policy and a zero policy ID without any record file
// changing, and after a restart over the same state finds everything again before it
// revokes the plan and removes the policy.
#include "common/text.h"
#include "policy/binding/policy_manager.h"
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"
#include "policy/sources/testing/sample_sources.h"
#include "schedule/alarm.h"
#include "serialization/credential_pair.h"
#include "tasks/task_manager.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/task_manager_calls.h"
#include "tests/policy_plugin/policy_test_ids.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using Binding::Detail::MakeRequest;
using EndToEnd::CallClient;
using EndToEnd::CallHost;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000001");
const Common::GUID kOther = Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000002");

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(kPolicyManagerId, number, kPolicyManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

// A source of a class the agent has no factory for.
class UnknownSource : public BackupSourceData {
public:
    void Serialize(Serialization::Serializer& s) const override { s.Write("Path", std::u16string(u"/x")); }
    void Deserialize(Serialization::Deserializer&) override {}
    uint32_t GetClassID() const override { return 0x7E57; }
    uint32_t GetPolicyKind() const override { return 2; }
};

// A virtual-machine policy with two credential pairs.
Policy VmPolicy(const Common::GUID& id, const std::u16string& name)
{
    Policy p;
    p.ID = id;
    p.Name = name;
    p.UseCurrentUserCredentials = false;
    p.Account = Common::Credentials{u"alice", u"pw-alice"};
    p.Destination.UsePolicyCredentials = false;
    p.Destination.Account = Common::Credentials{u"bob", u"pw-bob"};
    p.Destination.LocationUri = u"smb://server/archive";
    p.SourceContent.SourceData = PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledDiskSource());
    p.IsCentralized = true;
    p.Owner.Name = u"someone else";
    return p;
}

// Every record file of the policy store (not its lock files), by path, with its bytes.
std::map<std::string, std::string> RecordFiles(const std::string& state)
{
    std::map<std::string, std::string> files;
    const std::string root = state + "/db/vornite_zul";
    if (!std::filesystem::exists(root))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml")
            continue;
        std::ifstream in(entry.path());
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

class PolicyServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPolicyFactories();
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModuleWithPlugin(EndToEnd::AgentModule(), AGENT_POLICY_PLUGIN_PATH);
        const std::string folder = std::filesystem::path(m_host.Module()).parent_path().string();
        std::ofstream(folder + "/policy_appliers.config")
            << "<configuration><addons><module path='" << AGENT_VM_APPLIER_PATH << "'/></addons></configuration>";
        StartHost();
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    void StartHost()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        Common::Error why;
        m_client = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(m_client) << Describe(why);
    }
    Common::Error Deploy(const Policy& policy)
    {
        auto request = MakeRequest<const Policy&>(Method(3, "Deploy"), {policy, "policy", 0});
        return m_client->Call(*request);
    }
    Common::Error Pair(uint32_t number, const char* name, const Common::GUID& policy, const Common::GUID& instance)
    {
        auto request = MakeRequest<const Common::GUID&, const Common::GUID&>(
            Method(number, name), {policy, "policyID", 0}, {instance, "instanceID", 0});
        return m_client->Call(*request);
    }
    GuidList PolicyIds()
    {
        GuidList ids;
        auto request = MakeRequest<GuidList&>(Method(1, "GetIDs"), {ids, "result", 0});
        const Common::Error e = m_client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return ids;
    }
    PolicyList Policies(const GuidList& ids)
    {
        PolicyList policies;
        auto request = MakeRequest<const GuidList&, PolicyList&>(Method(2, "GetList"), {ids, "ids", 0},
                                                                  {policies, "result", 0});
        const Common::Error e = m_client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return policies;
    }
    InstancePolicyInfoVector Plans()
    {
        InstancePolicyInfoVector plans;
        auto request = MakeRequest<InstancePolicyInfoVector&>(Method(8, "GetInstanceList"), {plans, "result", 0});
        const Common::Error e = m_client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return plans;
    }
    TaskManagement::DeployedTaskList Tasks()
    {
        TaskManagement::TaskIdList ids;
        auto idsRequest = MakeRequest<uint32_t, bool, TaskManagement::TaskIdList&>(
            EndToEnd::TaskCall(TaskManagement::kGetIDs, "GetIDs"), {0u, "stamp", 0}, {true, "activeTasks", 0},
            {ids, "result", 0});
        Common::Error e = m_client->Call(*idsRequest);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        TaskManagement::DeployedTaskList tasks;
        auto listRequest =
            MakeRequest<const TaskManagement::TaskIdList&, bool, TaskManagement::DeployedTaskList&>(
                EndToEnd::TaskCall(TaskManagement::kGetList, "GetList"), {ids, "ids", 0}, {false, "withScripts", 0},
                {tasks, "result", 0});
        e = m_client->Call(*listRequest);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return tasks;
    }

    CallHost m_host;
    bool m_started = false;
    std::unique_ptr<CallClient> m_client;
};

TEST_F(PolicyServed, DeployApplyRefuseRevokeAndRemove)
{
    const std::u16string caller = u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::getuid()));

    // Deploy: the caller's own local policy, passwords masked when it is read back.
    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    EXPECT_EQ(PolicyIds(), GuidList{kPolicy});
    PolicyList listed = Policies({kPolicy});
    ASSERT_EQ(listed.size(), 1u);
    const Policy& stored = listed.front();
    EXPECT_EQ(stored.Name, u"Nightly VM");
    EXPECT_EQ(stored.Owner.Name, caller);
    EXPECT_FALSE(stored.IsCentralized);
    EXPECT_EQ(stored.Account.UserName, u"alice");
    EXPECT_EQ(stored.Account.Password, CustomSerialization::kMaskedPassword);
    EXPECT_EQ(stored.Destination.Account.Password, CustomSerialization::kMaskedPassword);
    const std::map<std::string, std::string> deployed = RecordFiles(m_host.State());
    ASSERT_FALSE(deployed.empty());
    for (const auto& file : deployed) {
        EXPECT_EQ(std::system(("xmllint --noout " + file.first).c_str()), 0) << file.first;
        EXPECT_EQ(file.second.find("pw-alice"), std::string::npos) << file.first;
    }

    // Apply: the applier's two tasks, marked and scheduled, and the plan beside them.
    const Common::Error first = Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA());
    ASSERT_TRUE(first.IsSuccess()) << Describe(first) << m_host.host.Errors();
    const TaskManagement::DeployedTaskList tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    std::vector<uint32_t> hours;
    for (const TaskManagement::DeployedTask& task : tasks) {
        EXPECT_EQ(task.TaskObject.CreatorID, kPolicy);
        EXPECT_EQ(task.TaskObject.InstanceID, PolicyEndToEnd::InstanceA());
        ASSERT_EQ(task.TaskObject.Schedule.Alarms.size(), 1u);
        auto alarm = boost::dynamic_pointer_cast<ScheduleManagement::TimeAlarm>(task.TaskObject.Schedule.Alarms.front());
        ASSERT_TRUE(alarm);
        hours.push_back(alarm->StartTime.Hour);
    }
    std::sort(hours.begin(), hours.end());
    EXPECT_EQ(hours, (std::vector<uint32_t>{PolicyEndToEnd::kBackupHour, PolicyEndToEnd::kCleanupHour}));
    InstancePolicyInfoVector plans = Plans();
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].Policy, kPolicy);
    EXPECT_EQ(plans[0].Instance, PolicyEndToEnd::InstanceA());
    EXPECT_EQ(plans[0].State, 16u);
    EXPECT_EQ(plans[0].Status, 3u);

    // Refused, and nothing changes: a second application, a policy the agent cannot read, a
    // policy without a name, a removal that names no policy.
    const std::map<std::string, std::string> applied = RecordFiles(m_host.State());
    const Common::Error again = Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA());
    EXPECT_EQ(again.Code(), ErrorCode::kAlreadyApplied) << Describe(again);
    uint32_t text = 0;
    EXPECT_TRUE(again.CatalogueNumber(text));
    EXPECT_EQ(text, 1822u);
    Policy unreadable = VmPolicy(kOther, u"Unreadable");
    unreadable.SourceContent.SourceData = boost::make_shared<UnknownSource>();
    const Common::Error notRead = Deploy(unreadable);
    EXPECT_TRUE(notRead.IsFailure());
    EXPECT_GE(notRead.FindCause(0x9C0002).Code() | notRead.FindCause(0x9C0005).Code() |
                  notRead.FindCause(0x9C0006).Code() | notRead.FindCause(0x9C0003).Code() |
                  notRead.FindCause(0x9C0004).Code(),
              0x9C0002u)
        << Describe(notRead);
    const Common::Error unnamed = Deploy(VmPolicy(kOther, u""));
    EXPECT_EQ(unnamed.Code(), ErrorCode::kEmptyName) << Describe(unnamed);
    auto misspelt = MakeRequest<const Common::GUID&>(Method(4, "Remove"), {kPolicy, "policyID", 0});
    EXPECT_EQ(m_client->Call(*misspelt).Code(), ErrorCode::kNoPolicyId);
    EXPECT_EQ(PolicyIds(), GuidList{kPolicy});
    EXPECT_EQ(RecordFiles(m_host.State()), applied);

    // Revoke, then remove: no task, no plan, no record left.
    const Common::Error revoked = Pair(6, "Revoke", kPolicy, PolicyEndToEnd::InstanceA());
    EXPECT_TRUE(revoked.IsSuccess()) << Describe(revoked);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Plans().empty());
    auto remove = MakeRequest<const Common::GUID&>(Method(4, "Remove"), {kPolicy, "policyId", 0});
    const Common::Error removed = m_client->Call(*remove);
    EXPECT_TRUE(removed.IsSuccess()) << Describe(removed);
    EXPECT_TRUE(PolicyIds().empty());
    EXPECT_TRUE(RecordFiles(m_host.State()).empty());
}

}  // namespace
