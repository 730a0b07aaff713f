// A file-backup policy applied through the policy manager (component 162) of the agent's own
// module, with the module's built-in file applier, beside the outside components' test
// servers: the plan's one task (the simple scheme's) reaches the agent's real task manager
// with its recorded "Backup", and its run right after deployment makes the test file-backup
// manager (163) receive "Backup" of the archive the apply created, with the policy's paths
// and its error-handling options as the call's named parameters. The paths of centralized
// rules are those that the agent's own file manager (146) resolves.
#include "binding/request_script.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/records/instance.h"
#include "policy/binding/policy_manager.h"
#include "policy/sources/backup_sources.h"
#include "tasks/task.h"
#include "tasks/task_statistics.h"
#include "tests/harness/outside_host.h"
#include "tests/harness/task_manager_calls.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using Binding::Detail::MakeRequest;
using Binding::Detail::MethodDescriptor;
using EndToEnd::ErrorMessage;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("F11E0000-0000-4000-8000-000000000001");
const Common::GUID kInstance = Common::Guid::ParseOrThrow("F11E0000-0000-4000-8000-0000000000A1");

MethodDescriptor PolicyCall(uint32_t number, const char* name)
{
    MethodDescriptor d(kPolicyManagerId, number, kPolicyManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

MethodDescriptor InstanceCall(uint32_t number, const char* name)
{
    MethodDescriptor d(InstanceManagement::kInstanceManagerId, number, "InstanceManager", name, 2, 1);
    d.SelectedVersion = 2;
    return d;
}

Policy FilePolicy()
{
    Policy p;
    p.ID = kPolicy;
    p.Name = u"Documents";
    p.UseCurrentUserCredentials = false;
    p.Account = Common::Credentials{u"alice", u"pw-alice"};
    p.Destination.UsePolicyCredentials = false;
    p.Destination.Account = Common::Credentials{u"bob", u"pw-bob"};
    p.Destination.LocationUri = u"smb://server/archive";
    p.Destination.ArchiveName = u"%PolicyName%";
    auto files = boost::make_shared<FileBackupSourceData>();
    files->FilesList.push_back(SourceFileItem{1, u"C:\\Documents", 0});
    files->FilesList.push_back(SourceFileItem{1, u"D:\\Reports", 0});
    p.SourceContent.SourceData = files;
    p.BackupScheme.Scheme = 0;
    p.BackupScheme.Type = 1;
    p.BackupOptions.ExclusionSettings.ExclusionMasks = {u"*.tmp"};
    auto& handling = p.BackupOptions.ErrorHandling.CommonErrorHandling;
    handling.SilentMode = true;
    handling.ReattemptOnError = true;
    handling.ReattemptsCount = 3;
    handling.ReattemptTimeFrame = TaskManagement::Period(1, 45);
    return p;
}

class FilePolicyApplied : public EndToEnd::OutsidePluginHostTest {
protected:
    Common::Error Call(Binding::Request& request) { return client->Call(request); }

    TaskManagement::DeployedTaskList Tasks(bool withScripts)
    {
        TaskManagement::TaskIdList ids;
        auto idsRequest = MakeRequest<uint32_t, bool, TaskManagement::TaskIdList&>(
            EndToEnd::TaskCall(TaskManagement::kGetIDs, "GetIDs"), {0u, "stamp", 0}, {true, "activeTasks", 0},
            {ids, "result", 0});
        EXPECT_TRUE(Call(*idsRequest).IsSuccess());
        TaskManagement::DeployedTaskList tasks;
        auto listRequest = MakeRequest<const TaskManagement::TaskIdList&, bool, TaskManagement::DeployedTaskList&>(
            EndToEnd::TaskCall(TaskManagement::kGetList, "GetList"), {ids, "ids", 0}, {withScripts, "withScripts", 0},
            {tasks, "result", 0});
        EXPECT_TRUE(Call(*listRequest).IsSuccess());
        return tasks;
    }

    // Adds the instance of the policies and applies the policy to it, deployed first.
    void DeployAndApply(const Policy& policy)
    {
        InstanceManagement::Instance instance;
        instance.ID = kInstance;
        instance.Type = 1;
        instance.FullPath = u"C:\\";
        auto add = MakeRequest<const InstanceManagement::Instance&>(InstanceCall(3, "Add"), {instance, "item", 0});
        const Common::Error added = Call(*add);
        ASSERT_TRUE(added.IsSuccess()) << ErrorMessage(added);
        auto deploy = MakeRequest<const Policy&>(PolicyCall(3, "Deploy"), {policy, "policy", 0});
        const Common::Error deployed = Call(*deploy);
        ASSERT_TRUE(deployed.IsSuccess()) << ErrorMessage(deployed);
        auto apply = MakeRequest<const Common::GUID&, const Common::GUID&>(
            PolicyCall(5, "Apply"), {kPolicy, "policyID", 0}, {kInstance, "instanceID", 0});
        const Common::Error applied = Call(*apply);
        ASSERT_TRUE(applied.IsSuccess()) << ErrorMessage(applied) << m_host.host.Errors();
    }

    std::vector<std::string> JournalOf(uint32_t component)
    {
        std::vector<std::string> lines;
        for (const std::string& line : Journal())
            if (line.find("\"component\":" + std::to_string(component) + ",") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(FilePolicyApplied, SimpleTaskRunsTheRecordedBackupThroughTheTestServer)
{
    // The destination is a known location; the archive is created by the test archive
    // manager.
    Fixture(154, 1, "<fixture><out><Kind>7</Kind><Address>bsp://storage/archive</Address></out></fixture>");
    Fixture(161, 7, "<fixture><out><archiveUri>smb://server/archive/Documents</archiveUri></out></fixture>");

    ASSERT_NO_FATAL_FAILURE(DeployAndApply(FilePolicy()));

    // One task of the plan, in the task manager with its recorded call and its named
    // parameters: silent mode and the four reattempt values.
    const TaskManagement::DeployedTaskList tasks = Tasks(true);
    ASSERT_EQ(tasks.size(), 1u);
    const TaskManagement::Task& task = tasks.front().TaskObject;
    EXPECT_EQ(task.Category, "File backup");
    EXPECT_EQ(task.CreatorID, kPolicy);
    EXPECT_EQ(task.InstanceID, kInstance);
    EXPECT_EQ(task.Attributes, (TaskManagement::TaskAttributes{{u"Main", u""}}));
    auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->Descriptor().ComponentId, 163u);
    EXPECT_EQ(script->Descriptor().MethodName, "Backup");
    // (The request also carries the properties of the apply call's own context.)
    const Serialization::ParametersMap expected{{"{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}", u"1"},
                                                {"{F04C5B58-A900-4747-BAB8-856B3B46344D}", u"1"},
                                                {"{88A38697-C629-46b4-8B73-A22A6B0B47B0}", u"3"},
                                                {"{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}", u"1"},
                                                {"{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}", u"45"}};
    for (const auto& parameter : expected) {
        auto found = script->Properties().find(parameter.first);
        ASSERT_NE(found, script->Properties().end()) << parameter.first;
        EXPECT_EQ(found->second, parameter.second) << parameter.first;
    }
    EXPECT_EQ(script->Properties().count("{94ECBE7E-EE59-41da-B23C-500E6E8830F7}"), 0u) << "the spare is never sent";

    // The run asked for right after deployment sends it.
    const TaskManagement::DeployedTask ran =
        EndToEnd::ListedTaskWhen(*client, task.ID, [](const TaskManagement::TaskStatistics& s) {
            return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
        });
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);
    const std::vector<std::string> backups = JournalOf(163);
    ASSERT_EQ(backups.size(), 1u);
    for (const char* part : {"\"method\":1", "\"Backup\"",
                             "{\"name\":\"dstArchive\",\"text\":\"smb://server/archive/Documents\"}",
                             "{\"name\":\"IncType\",\"text\":\"0\"}", "{\"name\":\"Path\",\"text\":\"C:\\\\Documents\"}",
                             "{\"name\":\"Path\",\"text\":\"D:\\\\Reports\"}", "{\"name\":\"Path\",\"text\":\"*.tmp\"}",
                             "{\"name\":\"PathListItemType\",\"text\":\"PATH_EXCLUDE\"}",
                             "{\"name\":\"Password\",\"text\":\"pw-bob\"}"})
        EXPECT_NE(backups[0].find(part), std::string::npos) << part << " in " << backups[0];
    // The served call came with the same named parameters.
    const std::vector<std::string> named = NamedParametersOf(163, 1);
    ASSERT_EQ(named.size(), 1u);
    for (const auto& parameter : expected) {
        const std::string part = "\"" + parameter.first + "\":\"" + Common::WideToUtf8(parameter.second) + "\"";
        EXPECT_NE(named[0].find(part), std::string::npos) << part << " in " << named[0];
    }
    EXPECT_EQ(named[0].find("{94ECBE7E-EE59-41da-B23C-500E6E8830F7}"), std::string::npos) << named[0];
}

// Centralized rules: each include path is resolved by the agent's own file manager (146)
// before it goes into the recorded "Backup": a folder of this machine written as a Linux
// path, or with a step back in it, comes as the file manager names it; a path it cannot
// resolve stays as the rule gave it. Exclusion masks are never resolved.
TEST_F(FilePolicyApplied, CentralizedRulePathsAreThoseTheFileManagerResolves)
{
    Fixture(154, 1, "<fixture><out><Kind>7</Kind><Address>bsp://storage/archive</Address></out></fixture>");
    Fixture(161, 7, "<fixture><out><archiveUri>smb://server/archive/Documents</archiveUri></out></fixture>");
    CommonTesting::TempDir files("centralized-");
    ASSERT_TRUE(files.Made());
    std::filesystem::create_directories(files.Path() + "/docs");
    std::filesystem::create_directories(files.Path() + "/Reports");
    const std::u16string folder = Common::Utf8ToWide(files.Path());

    Policy policy = FilePolicy();
    auto rules = boost::make_shared<CentralizedFileBackupRules>();
    rules->FilesList = {CentralizedFileRule{folder + u"/", u"docs"},
                        CentralizedFileRule{folder + u"/Reports/../docs", u""},
                        CentralizedFileRule{folder + u"/missing", u""}};
    policy.SourceContent.SourceData = rules;
    ASSERT_NO_FATAL_FAILURE(DeployAndApply(policy));

    const TaskManagement::DeployedTaskList tasks = Tasks(false);
    ASSERT_EQ(tasks.size(), 1u);
    const TaskManagement::DeployedTask ran =
        EndToEnd::ListedTaskWhen(*client, tasks.front().TaskObject.ID, [](const TaskManagement::TaskStatistics& s) {
            return s.State == TaskManagement::TaskState::kIdle && s.LastResult != TaskManagement::LastResult::kNone;
        });
    EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
        << ErrorMessage(ran.Statistics.LastExecutionError);
    const std::vector<std::string> backups = JournalOf(163);
    ASSERT_EQ(backups.size(), 1u);
    // The file manager's names: the drive, then the folders, separated by backslashes (each
    // doubled in the journal's JSON).
    std::string resolved = "C:";
    for (char c : files.Path() + "/docs")
        resolved += c == '/' ? std::string("\\\\") : std::string(1, c);
    const std::string path = "{\"name\":\"Path\",\"text\":\"";
    const std::string line = backups[0];
    size_t first = line.find(path + resolved + "\"}");
    ASSERT_NE(first, std::string::npos) << resolved << " in " << line;
    EXPECT_NE(line.find(path + resolved + "\"}", first + 1), std::string::npos) << "the second rule, resolved too";
    for (const std::string& kept : {files.Path() + "/missing", std::string("*.tmp")})
        EXPECT_NE(line.find(path + kept + "\"}"), std::string::npos) << kept << " in " << line;
    EXPECT_EQ(line.find(files.Path() + "/docs"), std::string::npos) << line;
}

}  // namespace
