// The policy manager (component 162) served by the agent's own module through the real host,
// with a test instance manager (component 129, a component plugin) and a test applier
// add-on for virtual-machine policies on type-1 instances: a client deploys a policy, reads
// it back with its passwords masked, applies it and finds the tasks and the plan, is refused
// a second application, a malformed policy and a zero policy ID without any record file
// changing, then revokes the plan and removes the policy. A subscriber of the event manager
// (component 132) sees the plans made and removed; another, unprivileged user is refused
// the first user's policy and the list of policies but manages its own; a removed instance
// loses its plans although one revocation fails; a restart over the same state keeps
// policies and plans and takes back a plan left deploying.
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "core/records/instance.h"
#include "datasync/card.h"
#include "events/typed_event.h"
#include "platform/token.h"
#include "policy/binding/policy_manager.h"
#include "policy/records/policy_error.h"
#include "policy/sources/backup_sources.h"
#include "policy/sources/testing/sample_sources.h"
#include "schedule/alarm.h"
#include "serialization/credential_pair.h"
#include "tasks/task_manager.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/event_watch.h"
#include "tests/datasync/sync_test_master.h"
#include "tests/harness/task_manager_calls.h"
#include "tests/policy_plugin/policy_test_ids.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PolicyManagement;
using Binding::Detail::MakeRequest;
using EndToEnd::CallClient;
using EndToEnd::CallHost;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000001");
const Common::GUID kOther = Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000002");
const Common::GUID kMaster = Common::Guid::ParseOrThrow("0D0000AA-0000-0000-0000-000000000001");

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

typedef EventManagement::TypedEvent<3, 3, InstanceManagement::Events::InstanceRemoved> RemovedInstanceEvent;

std::u16string Text(const Common::GUID& id) { return Common::WidenAscii(Common::GuidToString(id)); }

Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

using EndToEnd::EventWatch;
using EndToEnd::PlanEvent;
using EndToEnd::PlanEvents;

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

// Rewrites the stored DeploymentState of a plan in its record file, as a service that went
// in the middle of a run leaves it; false when the file or the field is not there.
bool SetStoredPlanState(const std::string& state, const Common::GUID& plan, uint32_t value)
{
    const std::string name = Common::GuidToString(plan) + ".xml";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state + "/db/vornite_zul")) {
        if (!entry.is_regular_file() || entry.path().filename() != name)
            continue;
        std::string text;
        {
            std::ifstream in(entry.path());
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::string open = "<DeploymentState type=\"u32\">";
        const size_t at = text.find(open);
        const size_t end = at == std::string::npos ? at : text.find("</DeploymentState>", at);
        if (end == std::string::npos)
            return false;
        text.replace(at + open.size(), end - at - open.size(), std::to_string(value));
        std::ofstream(entry.path(), std::ios::trunc) << text;
        return true;
    }
    return false;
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
            << "<configuration><addons><module path='" << m_applierPath << "'/></addons></configuration>";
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
    void StopHost()
    {
        m_client.reset();
        EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        m_started = false;
    }
    // The test management server attached over the client, its first download (the
    // agent's state) taken: each download comes into a list of its own, as the list given
    // comes back with the new cards after its own.
    void Attach(SyncEndToEnd::SyncTestMaster& master)
    {
        master.Use(m_client.get());
        DataSynchronization::AttachmentResult attached;
        const Common::Error e = master.StartSync(true, attached);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        DataSynchronization::CardList first;
        ASSERT_TRUE(master.BeginDownload(first).IsSuccess());
        ASSERT_TRUE(master.EndDownload().IsSuccess());
    }
    Common::Error Deploy(const Policy& policy, CallClient* by = nullptr) { return Send(3, "Deploy", policy, by); }
    Common::Error Update(const Policy& policy, CallClient* by = nullptr) { return Send(7, "Update", policy, by); }
    Common::Error Send(uint32_t number, const char* name, const Policy& policy, CallClient* by)
    {
        auto request = MakeRequest<const Policy&>(Method(number, name), {policy, "policy", 0});
        return (by ? by : m_client.get())->Call(*request);
    }
    Common::Error Pair(uint32_t number, const char* name, const Common::GUID& policy, const Common::GUID& instance,
                       CallClient* by = nullptr)
    {
        auto request = MakeRequest<const Common::GUID&, const Common::GUID&>(
            Method(number, name), {policy, "policyID", 0}, {instance, "instanceID", 0});
        return (by ? by : m_client.get())->Call(*request);
    }
    Common::Error Remove(const Common::GUID& policy, CallClient* by = nullptr)
    {
        auto request = MakeRequest<const Common::GUID&>(Method(4, "Remove"), {policy, "policyId", 0});
        return (by ? by : m_client.get())->Call(*request);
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
    // The applier add-on as the configuration names it.
    std::string m_applierPath = AGENT_VM_APPLIER_PATH;
};

// The configuration names the applier add-on in Windows form, as the file manager takes
// paths: drive C is the root.
class PolicyServedAddOnInWindowsForm : public PolicyServed {
protected:
    PolicyServedAddOnInWindowsForm()
    {
        m_applierPath = "C:";
        for (char c : std::string(AGENT_VM_APPLIER_PATH))
            m_applierPath += c == '/' ? '\\' : c;
    }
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
    const Common::Error removed = Remove(kPolicy);
    EXPECT_TRUE(removed.IsSuccess()) << Describe(removed);
    EXPECT_TRUE(PolicyIds().empty());
    EXPECT_TRUE(RecordFiles(m_host.State()).empty());
}

TEST_F(PolicyServed, ASubscriberOfTheEventManagerSeesPlansMadeFailedAndRevoked)
{
    EventWatch watch(6);
    ASSERT_TRUE(watch.subscribed.IsSuccess()) << Describe(watch.subscribed);
    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());

    const Common::GUID unknown = Common::Guid::ParseOrThrow("0E000000-0000-0000-0000-0000000000FF");
    ASSERT_TRUE(Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA()).IsSuccess());
    // An instance the instance manager does not know: the plan is made, then taken back.
    const Common::Error failed = Pair(5, "Apply", kPolicy, unknown);
    EXPECT_EQ(failed.Code(), ErrorCode::kPlanCreationFailed) << Describe(failed);
    EXPECT_EQ(failed.FindCause(ErrorCode::kNoInstanceData).Code(), ErrorCode::kNoInstanceData) << Describe(failed);
    ASSERT_TRUE(Pair(6, "Revoke", kPolicy, PolicyEndToEnd::InstanceA()).IsSuccess());

    const std::u16string policy = Text(kPolicy), a = Text(PolicyEndToEnd::InstanceA()), other = Text(unknown);
    const std::vector<PlanEvent> expected = {
        {12, policy, a}, {12, policy, other}, {13, policy, other}, {13, policy, a}};
    const std::vector<EventManagement::Event> seen =
        watch.WaitFor([&](const std::vector<EventManagement::Event>& events) { return events.size() >= 4; });
    EXPECT_EQ(PlanEvents(seen), expected);
    for (const EventManagement::Event& e : seen) {
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Severity, 2u);
        EXPECT_FALSE(e.RawData.empty());
    }
    // The data of the plan made: the plan as stored, under "PackedObject".
    ASSERT_FALSE(seen.empty());
    const Connectivity::FieldTextMap data = EventManagement::FlattenEventData(seen.front());
    bool namesThePolicy = false;
    for (const auto& field : data)
        namesThePolicy |= field.first.rfind("PackedObject", 0) == 0 && field.second == policy;
    EXPECT_TRUE(namesThePolicy);
    EXPECT_TRUE(Plans().empty());
    EXPECT_TRUE(Tasks().empty());
}

// Another user, without the privilege (a test user; the test process runs as root): the
// first user's policy is not this user's to change, apply, revoke or remove, and the list of
// policies (with their account names) is not this user's to read; its own policy it manages.
TEST_F(PolicyServed, AnUnprivilegedUserIsRefusedAnotherUsersPolicyButManagesItsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the other user is a test user";
    TestSupport::TestAccount account("policy");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    Common::Error why;
    std::unique_ptr<CallClient> user = CallClient::OverLocalPipe(why, TokenOf(uid));
    ASSERT_TRUE(user) << Describe(why);

    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA()).IsSuccess());
    const std::map<std::string, std::string> before = RecordFiles(m_host.State());
    const size_t tasks = Tasks().size();
    ASSERT_EQ(tasks, 2u);

    struct Row {
        const char* what;
        std::function<Common::Error()> call;
        uint32_t code;
    } rows[] = {
        {"Deploy over the ID", [&] { return Deploy(VmPolicy(kPolicy, u"Taken over"), user.get()); },
         ErrorCode::kAccessDenied},
        {"Update", [&] { return Update(VmPolicy(kPolicy, u"Taken over"), user.get()); }, ErrorCode::kAccessDenied},
        {"Apply", [&] { return Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceB(), user.get()); },
         ErrorCode::kAccessDenied},
        {"Revoke", [&] { return Pair(6, "Revoke", kPolicy, PolicyEndToEnd::InstanceA(), user.get()); },
         ErrorCode::kAccessDenied},
        {"Remove", [&] { return Remove(kPolicy, user.get()); }, ErrorCode::kAccessDenied},
        {"GetList",
         [&] {
             PolicyList policies;
             GuidList ids{kPolicy};
             auto request = MakeRequest<const GuidList&, PolicyList&>(Method(2, "GetList"), {ids, "ids", 0},
                                                                       {policies, "result", 0});
             const Common::Error e = user->Call(*request);
             EXPECT_TRUE(policies.empty());
             return e;
         },
         ErrorCode::kListDenied},
    };
    for (const Row& r : rows) {
        const Common::Error e = r.call();
        EXPECT_EQ(e.Code(), r.code) << r.what << ": " << Describe(e);
        EXPECT_EQ(Describe(e).find("pw-"), std::string::npos) << r.what;
    }
    EXPECT_EQ(RecordFiles(m_host.State()), before);
    EXPECT_EQ(Tasks().size(), tasks);
    ASSERT_EQ(Plans().size(), 1u);

    // Its own policy: deployed as its own, applied, revoked and removed.
    ASSERT_TRUE(Deploy(VmPolicy(kOther, u"Own VM"), user.get()).IsSuccess());
    const PolicyList own = Policies({kOther});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.front().Owner.Name, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid)));
    const Common::Error applied = Pair(5, "Apply", kOther, PolicyEndToEnd::InstanceB(), user.get());
    EXPECT_TRUE(applied.IsSuccess()) << Describe(applied);
    EXPECT_EQ(Tasks().size(), tasks + 2);
    const Common::Error revoked = Pair(6, "Revoke", kOther, PolicyEndToEnd::InstanceB(), user.get());
    EXPECT_TRUE(revoked.IsSuccess()) << Describe(revoked);
    const Common::Error removed = Remove(kOther, user.get());
    EXPECT_TRUE(removed.IsSuccess()) << Describe(removed);
    EXPECT_EQ(PolicyIds(), GuidList{kPolicy});
    EXPECT_EQ(Tasks().size(), tasks);
    user.reset();
}

TEST_F(PolicyServed, ARemovedInstanceLosesItsPlansAlthoughOneRevocationFails)
{
    EventWatch watch(6);
    ASSERT_TRUE(watch.subscribed.IsSuccess()) << Describe(watch.subscribed);
    const Common::GUID policies[] = {Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000011"),
                                     Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000012"),
                                     Common::Guid::ParseOrThrow("0D000000-0000-0000-0000-000000000013")};
    for (const Common::GUID& id : policies) {
        ASSERT_TRUE(Deploy(VmPolicy(id, u"VM " + Text(id))).IsSuccess());
        const Common::Error e = Pair(5, "Apply", id, PolicyEndToEnd::InstanceC());
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    }
    ASSERT_TRUE(Pair(5, "Apply", policies[0], PolicyEndToEnd::InstanceA()).IsSuccess());
    ASSERT_EQ(Tasks().size(), 8u);

    InstanceManagement::Events::InstanceRemoved removed{PolicyEndToEnd::InstanceC()};
    const Common::Error sent = watch.Dispatch(boost::make_shared<RemovedInstanceEvent>(removed));
    ASSERT_TRUE(sent.IsSuccess()) << Describe(sent);
    // The three plans of the instance go (the refusal of the instance manager comes after
    // the second plan went), one line of level 4 tells of the refusal.
    const std::vector<EventManagement::Event> seen = watch.WaitFor([](const std::vector<EventManagement::Event>& events) {
        size_t removals = 0;
        for (const PlanEvent& e : PlanEvents(events))
            removals += e.subType == 13;
        return removals >= 3;
    });
    std::vector<std::u16string> revoked;
    for (const PlanEvent& e : PlanEvents(seen))
        if (e.subType == 13) {
            EXPECT_EQ(e.instance, Text(PolicyEndToEnd::InstanceC()));
            revoked.push_back(e.policy);
        }
    std::sort(revoked.begin(), revoked.end());
    EXPECT_EQ(revoked, (std::vector<std::u16string>{Text(policies[0]), Text(policies[1]), Text(policies[2])}));
    const InstancePolicyInfoVector left = Plans();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Instance, PolicyEndToEnd::InstanceA());
    const TaskManagement::DeployedTaskList tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    for (const TaskManagement::DeployedTask& task : tasks)
        EXPECT_EQ(task.TaskObject.InstanceID, PolicyEndToEnd::InstanceA());
    ASSERT_TRUE(m_host.host.WaitForError(PolicyEndToEnd::kRefusedRefreshText)) << m_host.host.Errors();
    size_t refusals = 0;
    std::istringstream lines(m_host.host.Errors());
    for (std::string line; std::getline(lines, line);)
        if (line.find(PolicyEndToEnd::kRefusedRefreshText) != std::string::npos) {
            ++refusals;
            EXPECT_NE(line.find(" L4 error "), std::string::npos) << line;
        }
    EXPECT_EQ(refusals, 1u) << m_host.host.Errors();
}

TEST_F(PolicyServed, AnAttachedManagementServerReceivesThePolicyAndThePlanAsCards)
{
    SyncEndToEnd::SyncTestMaster master(kMaster, u"test management server");
    ASSERT_NO_FATAL_FAILURE(Attach(master));
    DataSynchronization::CardList cards;

    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA()).IsSuccess());
    const InstancePolicyInfoVector plans = Plans();
    ASSERT_EQ(plans.size(), 1u);
    Common::Error e = master.BeginDownload(cards);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_TRUE(master.EndDownload().IsSuccess());

    // The policy, then the plan made (verb 1); the gate merges the plan's later change (its
    // computed numbers) into the card of its creation.
    std::vector<std::pair<uint32_t, uint32_t>> order;
    const DataSynchronization::Card* made = nullptr;
    for (const DataSynchronization::Card& card : cards) {
        if (card.ObjectType != 4 && card.ObjectType != 6)
            continue;
        order.push_back({card.ObjectType, card.Verb});
        // Each payload is one XML packet, and no password travels in it.
        const std::string bytes = card.Object ? std::string(card.Object->begin(), card.Object->end()) : "";
        EXPECT_EQ(bytes.find("pw-"), std::string::npos) << bytes;
        const std::string file = m_host.State() + "/../card.xml";
        std::ofstream(file, std::ios::trunc) << bytes;
        EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0) << bytes;
        if (card.ObjectType == 6 && card.Verb == DataSynchronization::PERFORM_CREATE)
            made = &card;
    }
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {6, 1}}));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->ObjectID, plans[0].ID);
    ASSERT_TRUE(made->Object);
    InstancePolicyInfo sent;
    DataSynchronization::DecodePayload(&LoadInstancePolicyInfo, made->Object, sent);
    EXPECT_EQ(sent.ID, plans[0].ID);
    EXPECT_EQ(sent.Policy, kPolicy);
    EXPECT_EQ(sent.Instance, PolicyEndToEnd::InstanceA());
    EXPECT_EQ(sent.State, 16u);
    EXPECT_EQ(sent.Status, 3u);

    // The server attaching again gets the state in a new dump: every policy, then every plan.
    ASSERT_TRUE(Deploy(VmPolicy(kOther, u"Weekly VM")).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kOther, PolicyEndToEnd::InstanceA()).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kOther, PolicyEndToEnd::InstanceB()).IsSuccess());
    DataSynchronization::CardList changes, dump;
    ASSERT_TRUE(master.BeginDownload(changes).IsSuccess());
    ASSERT_TRUE(master.EndDownload().IsSuccess());
    DataSynchronization::AttachmentResult attached;
    e = master.StartSync(false, attached);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    e = master.BeginDownload(dump);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    std::vector<std::pair<uint32_t, uint32_t>> dumped;
    for (const DataSynchronization::Card& card : dump)
        if (card.ObjectType == 4 || card.ObjectType == 6)
            dumped.push_back({card.ObjectType, card.Verb});
    EXPECT_EQ(dumped, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {4, 1}, {6, 1}, {6, 1}, {6, 1}}));
}

// The add-on is loaded, and its policies apply.
TEST_F(PolicyServedAddOnInWindowsForm, IsLoadedAndItsPoliciesApply)
{
    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    const Common::Error applied = Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA());
    ASSERT_TRUE(applied.IsSuccess()) << Describe(applied) << m_host.host.Errors();
    EXPECT_EQ(Tasks().size(), 2u) << "the add-on's two tasks";
}

// A confirmation card's record as the server reads it.
Serialization::Deserializer& ReadConfirmation(Serialization::Deserializer& d, CardConfirmation& r)
{
    d.Read(Serialization::FieldInfo("ObjectID"), r.ObjectID);
    d.Read(Serialization::FieldInfo("Operation"), r.Operation);
    d.Read(Serialization::FieldInfo("HandleResult"), r.HandleResult);
    return d;
}

// The Statistics that a caller sends with an update are stored as sent: a client's Update
// keeps its numbers, and a management server's assign card keeps its own with State 16,
// whatever the policy showed before. The server is told of the update by a confirmation
// card (Operation 3).
TEST_F(PolicyServed, AnUpdatedPolicyKeepsTheStatisticsItWasSentWithAndAnAssignCardSetsState16)
{
    SyncEndToEnd::SyncTestMaster master(kMaster, u"test management server");
    ASSERT_NO_FATAL_FAILURE(Attach(master));

    // The policy as the agent lists it (an empty one when it lists none).
    auto listed = [&] {
        const PolicyList policies = Policies({kPolicy});
        return policies.empty() ? Policy() : policies.front();
    };
    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    Policy updated = listed();
    updated.Statistics.State = 19;
    updated.Statistics.Status = 1;
    updated.Statistics.LastRunTime = 4242;
    Common::Error e = Update(updated);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    const PolicyStatus stored = listed().Statistics;
    EXPECT_EQ(stored.State, 19u);
    EXPECT_EQ(stored.Status, 1u);
    EXPECT_EQ(stored.LastRunTime, 4242);

    // The server's change of the policy, with numbers of its own.
    Policy assigned = listed();
    assigned.Name = u"Nightly VM, changed by the server";
    assigned.Statistics.State = 18;
    assigned.Statistics.Status = 2;
    assigned.Statistics.LastRunTime = 5151;
    const DataSynchronization::Card card(DataSynchronization::PERFORM_ASSIGN, kPolicy, 4,
                                         DataSynchronization::EncodePayload(&SavePolicy, assigned));
    e = master.Upload({card});
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Policy now = listed();
    while (now.Name != assigned.Name && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = listed();
    }
    ASSERT_EQ(now.Name, assigned.Name) << "the card was not handled in time";
    EXPECT_EQ(now.Statistics.State, 16u);
    EXPECT_EQ(now.Statistics.Status, 2u);
    EXPECT_EQ(now.Statistics.LastRunTime, 5151);

    // One confirmation of the update, without an error.
    DataSynchronization::CardList cards;
    e = master.BeginDownload(cards);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_TRUE(master.EndDownload().IsSuccess());
    std::vector<CardConfirmation> confirmations;
    for (const DataSynchronization::Card& c : cards) {
        if (c.ObjectType != 8)
            continue;
        CardConfirmation confirmation;
        DataSynchronization::DecodePayload(&ReadConfirmation, c.Object, confirmation);
        confirmations.push_back(confirmation);
    }
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].ObjectID, kPolicy);
    EXPECT_EQ(confirmations[0].Operation, 3u);
    EXPECT_TRUE(confirmations[0].HandleResult.IsSuccess()) << Describe(confirmations[0].HandleResult);
}

// The host stopped and started again on the same state directory: the same policies and
// plans; a plan left in State 18 (its task was running when the service went) comes back
// as State 16 with Status 1, a plan in State 19 stays as it was.
TEST_F(PolicyServed, ARestartKeepsPoliciesAndPlansAndTakesBackAPlanLeftRunning)
{
    ASSERT_TRUE(Deploy(VmPolicy(kPolicy, u"Nightly VM")).IsSuccess());
    ASSERT_TRUE(Deploy(VmPolicy(kOther, u"Weekly VM")).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kPolicy, PolicyEndToEnd::InstanceA()).IsSuccess());
    ASSERT_TRUE(Pair(5, "Apply", kOther, PolicyEndToEnd::InstanceB()).IsSuccess());
    const GuidList ids = PolicyIds();
    const PolicyList policies = Policies(ids);
    const InstancePolicyInfoVector before = Plans();
    ASSERT_EQ(before.size(), 2u);
    const size_t tasks = Tasks().size();
    StopHost();

    struct Row {
        const char* what;
        const Common::GUID& policy;
        uint32_t stateLeft, state, status;
    } rows[] = {
        {"left running", kPolicy, 18, 16, 1},
        {"left done", kOther, 19, 19, 3},
    };
    for (const Row& r : rows) {
        const auto plan = std::find_if(before.begin(), before.end(),
                                       [&](const InstancePolicyInfo& p) { return p.Policy == r.policy; });
        ASSERT_NE(plan, before.end()) << r.what;
        ASSERT_TRUE(SetStoredPlanState(m_host.State(), plan->ID, r.stateLeft)) << r.what;
    }
    // A second host on the same state directory (a host process serves one run).
    EndToEnd::HostProcess again;
    EndToEnd::HostOptions options;
    options.module = m_host.Module();
    options.stateOption = m_host.State();
    ASSERT_TRUE(again.Start(options) && again.WaitForLine("QRV Bundle started.")) << again.Output() << again.Errors();
    Common::Error why;
    m_client = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(m_client) << Describe(why);

    EXPECT_EQ(PolicyIds(), ids);
    const PolicyList listed = Policies(ids);
    ASSERT_EQ(listed.size(), policies.size());
    for (auto l = listed.begin(), p = policies.begin(); l != listed.end(); ++l, ++p) {
        EXPECT_EQ(l->ID, p->ID);
        EXPECT_EQ(l->Name, p->Name);
        EXPECT_EQ(l->Owner.Name, p->Owner.Name);
        EXPECT_EQ(l->Account.Password, CustomSerialization::kMaskedPassword);
    }
    const InstancePolicyInfoVector after = Plans();
    ASSERT_EQ(after.size(), before.size());
    for (const Row& r : rows) {
        const auto plan = std::find_if(after.begin(), after.end(),
                                       [&](const InstancePolicyInfo& p) { return p.Policy == r.policy; });
        ASSERT_NE(plan, after.end()) << r.what;
        EXPECT_EQ(plan->State, r.state) << r.what;
        EXPECT_EQ(plan->Status, r.status) << r.what;
    }
    EXPECT_EQ(Tasks().size(), tasks);
    m_client.reset();
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitForExit(), 0) << again.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(again.Errors()), "");
}

}  // namespace
