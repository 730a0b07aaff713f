// The recorded calls of the file-backup manager ("Backup", 163/1) and the migration manager
// ("ConvertArchive", 189/12), as a backup task and a conversion task keep them: recorded,
// packed with the task as the task store keeps it, read back and sent from another thread
// through a local access point to the real host's test servers, which receive the
// arguments as they were recorded; the server's error is the call's result. Then the same
// recordings as the scripts of tasks deployed through the agent's own task manager, beside
// the test servers, and started with RunNow: the task's run sends them, and the server's
// error is the failure the task's statistics report.
#include "binding/request_script.h"
#include "clients/archive/file_backup_manager.h"
#include "clients/archive/migration_manager.h"
#include "clients/archive/testing/requests.h"
#include "tasks/store/task_storage.h"
#include "tasks/task.h"
#include "tasks/task_statistics.h"
#include "tests/harness/outside_host.h"
#include "tests/harness/task_manager_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using ArchiveTesting::Parameters;
using EndToEnd::ErrorMessage;

class RecordedOutsideCalls : public EndToEnd::OutsideHostTest {
protected:
    // Records the request in a task, packs and unpacks the task as the task store does,
    // then sends the recording from another thread; the call's result. `arguments` gets
    // the journal form of what was recorded.
    Common::Error RecordAndRun(std::unique_ptr<Binding::Request> request, std::string& arguments)
    {
        EXPECT_TRUE(request);
        if (!request)
            return Common::Error(1, 1);
        arguments = ::OutsideComponents::ArgumentTreeJson(Parameters(*request));
        TaskManagement::Task task;
        task.Script.reset(Binding::RequestScript::FromRequest(*request).release());
        request.reset();
        TaskManagement::DeployedTask deployed, stored;
        deployed.TaskObject = task;
        TaskManagement::MDB::UnpackDeployedTask(TaskManagement::MDB::PackDeployedTask(deployed), stored);
        EXPECT_TRUE(stored.TaskObject.Script);
        if (!stored.TaskObject.Script)
            return Common::Error(1, 1);
        Common::Error result(1, 1);
        std::thread later([&] {
            std::unique_ptr<Binding::Request> sent = Binding::RequestScript::ToRequest(*stored.TaskObject.Script);
            if (sent)
                result = Send(sent);
        });
        later.join();
        return result;
    }
};

FileManagement::FileBackupParams HomeBackup()
{
    FileManagement::FileBackupParams p;
    p.IncType = 2;
    p.EncryptionParams.Algorithm = DiskManagement::CRYPT_AES256;
    p.EncryptionParams.Recipients = {{{0x30, 0x82}, u"recipient pass"}};
    p.PathList = {{FileManagement::PATH_INCLUDE, u"/home"}, {FileManagement::PATH_EXCLUDE, u"/home/*/.cache"}};
    p.Credentials = {u"backup", u"share pass"};
    p.SourceCredentials = {u"alice", u"source pass"};
    p.RotationScheme = 1;
    return p;
}

MigrationManagement::ConvertArchiveParameters WebServer()
{
    MigrationManagement::ConvertArchiveParameters p;
    p.SourceArchive.ArchiveUri = u"smb://nas/backups/Archive(1)";
    p.SourceArchive.Password = u"archive pass";
    p.VM.Name = u"web-01";
    p.VM.Memory.Set(4096);
    p.VM.Processors.Set(2);
    p.VM.Disks = {{0, 1ull << 34, 1, {{u"1-1", 1ull << 33}}}};
    p.StorageCredentials.Set(Common::Credentials{u"storage", u"storage pass"});
    return p;
}

TEST_F(RecordedOutsideCalls, ARecordedBackupReachesTheFileBackupManagerAsRecorded)
{
    FileManagement::FileBackupParams params = HomeBackup();
    std::unique_ptr<Binding::Request> r = FileBackupManagement::MakeBackupRequest(u"smb://nas/backups/Files", params);
    params.PathList.clear();  // later changes are not recorded
    std::string arguments;
    const Common::Error result = RecordAndRun(std::move(r), arguments);
    EXPECT_TRUE(result.IsSuccess()) << ErrorMessage(result);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0], ::OutsideComponents::JournalLine(163, 1, "Backup", 3, arguments));
    EXPECT_EQ(Journal()[0].find("{\"name\":\"dstArchive\",\"text\":\"smb://nas/backups/Files\"},{\"name\":\"params\""),
              Journal()[0].find("\"arguments\":[") + 13)
        << Journal()[0];
    for (const char* part : {"\"text\":\"PATH_EXCLUDE\"", "\"text\":\"/home/*/.cache\"", "\"text\":\"share pass\"",
                             "\"text\":\"recipient pass\""})
        EXPECT_NE(Journal()[0].find(part), std::string::npos) << part;
}

TEST_F(RecordedOutsideCalls, ARecordedConversionReachesTheMigrationManagerAsRecorded)
{
    std::string arguments;
    const Common::Error result =
        RecordAndRun(MigrationManagement::MakeConvertArchiveRequest(WebServer()), arguments);
    EXPECT_TRUE(result.IsSuccess()) << ErrorMessage(result);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0], ::OutsideComponents::JournalLine(189, 12, "ConvertArchive", 3, arguments));
    for (const char* part : {"\"name\":\"params\"", "\"text\":\"web-01\"", "\"text\":\"4096\"", "\"text\":\"storage pass\"",
                             "\"text\":\"archive pass\""})
        EXPECT_NE(Journal()[0].find(part), std::string::npos) << part;
}

TEST_F(RecordedOutsideCalls, TheOutsideComponentsErrorIsTheRecordedCallsResult)
{
    Fixture(163, 1, "<fixture><result code=\"0x00A30004\" text=\"destination full\"/></fixture>");
    Fixture(189, 12, "<fixture><result code=\"0x00BD0002\" text=\"no hypervisor\"/></fixture>");
    std::string arguments;
    Common::Error backup = RecordAndRun(FileBackupManagement::MakeBackupRequest(u"smb://nas/b", HomeBackup()), arguments);
    EXPECT_EQ(backup.Code(), 0x00A30004u);
    EXPECT_EQ(Common::WideToUtf8(backup.Text()), "destination full");
    Common::Error conversion = RecordAndRun(MigrationManagement::MakeConvertArchiveRequest(WebServer()), arguments);
    EXPECT_EQ(conversion.Code(), 0x00BD0002u);
    EXPECT_EQ(Journal().size(), 2u);
}

TEST_F(RecordedOutsideCalls, AConversionAtVersionOneNeverLeavesTheCaller)
{
    std::unique_ptr<Binding::Request> r = MigrationManagement::MakeConvertArchiveRequest(WebServer());
    ASSERT_TRUE(r);
    uint32_t code = 0;
    try {
        r->SetSelectedVersion(1);
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, 0x00AD0017u);
    r->SetSelectedVersion(2);
    EXPECT_TRUE(Send(r).IsSuccess());
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_NE(Journal()[0].find("\"version\":2,"), std::string::npos) << Journal()[0];
}

// The real task manager (144) and job manager beside the scripted 161, 149, 163 and 189.
class RecordedCallsRunByTasks : public EndToEnd::OutsidePluginHostTest {
protected:
    // Deploys a task whose script is the recording of `request`, starts it with RunNow and
    // waits (bounded) until it is idle with the result, and with its error when it failed
    // (the failure is written just after the result); the task as then listed. `arguments`
    // gets the journal form of what was recorded.
    TaskManagement::DeployedTask DeployAndRun(uint32_t n, std::unique_ptr<Binding::Request> request,
                                              uint32_t result, std::string& arguments)
    {
        EXPECT_TRUE(request);
        if (!request)
            return TaskManagement::DeployedTask();
        arguments = ::OutsideComponents::ArgumentTreeJson(Parameters(*request));
        TaskManagement::Task task;
        task.ID.Data1 = 0x51B00000 + n;
        task.ID.Data2 = 0x144;
        task.Name = u"Recorded call " + Common::Utf8ToWide(std::to_string(n));
        task.Category = "File backup";
        task.Script.reset(Binding::RequestScript::FromRequest(*request).release());
        request.reset();
        const Common::Error deployed = EndToEnd::DeployTask(*client, task);
        EXPECT_TRUE(deployed.IsSuccess()) << ErrorMessage(deployed);
        const Common::Error started = EndToEnd::RunTaskNow(*client, task.ID);
        EXPECT_TRUE(started.IsSuccess()) << ErrorMessage(started);
        return EndToEnd::ListedTaskWhen(*client, task.ID, [result](const TaskManagement::TaskStatistics& s) {
            return s.State == TaskManagement::TaskState::kIdle && s.LastResult == result &&
                   (result != TaskManagement::LastResult::kFailed || s.LastExecutionError.IsFailure());
        });
    }
};

// One recorded call of each outside component a task runs: what it records, where it goes,
// and the error its test server answers in the failing case.
struct RecordedCase {
    const char* what;
    std::function<std::unique_ptr<Binding::Request>()> record;
    uint32_t component, method;
    const char* name;
    const char* argumentsStart;  // the journal form of the arguments begins so
    uint32_t errorCode;
    const char* errorText;
};

std::vector<RecordedCase> RecordedCases()
{
    return {
        {"Backup", [] { return FileBackupManagement::MakeBackupRequest(u"smb://nas/backups/Files", HomeBackup()); },
         163, 1, "Backup",
         "[{\"name\":\"dstArchive\",\"text\":\"smb://nas/backups/Files\"},{\"name\":\"params\",", 0x00A30004, "destination full"},
        {"ConvertArchive", [] { return MigrationManagement::MakeConvertArchiveRequest(WebServer()); }, 189, 12,
         "ConvertArchive", "[{\"name\":\"params\",", 0x00BD0002, "no hypervisor"},
    };
}

TEST_F(RecordedCallsRunByTasks, ATaskRunSendsItsRecordedCallAsRecorded)
{
    uint32_t n = 0;
    for (const RecordedCase& c : RecordedCases()) {
        SCOPED_TRACE(c.what);
        std::string arguments;
        const TaskManagement::DeployedTask ran =
            DeployAndRun(++n, c.record(), TaskManagement::LastResult::kSucceeded, arguments);
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kSucceeded)
            << ErrorMessage(ran.Statistics.LastExecutionError);
        EXPECT_TRUE(ran.Statistics.LastExecutionError.IsSuccess());
        EXPECT_EQ(arguments.compare(0, std::strlen(c.argumentsStart), c.argumentsStart), 0) << arguments;
        const std::vector<std::string> journal = Journal();
        ASSERT_EQ(journal.size(), n);
        EXPECT_EQ(journal.back(), ::OutsideComponents::JournalLine(c.component, c.method, c.name, 3, arguments));
    }
}

TEST_F(RecordedCallsRunByTasks, TheOutsideComponentsErrorIsTheFailureOfTheTask)
{
    uint32_t n = 0;
    for (const RecordedCase& c : RecordedCases()) {
        SCOPED_TRACE(c.what);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", c.errorCode);
        Fixture(c.component, c.method,
                std::string("<fixture><result code=\"") + code + "\" text=\"" + c.errorText + "\"/></fixture>");
        std::string arguments;
        const TaskManagement::DeployedTask ran =
            DeployAndRun(++n, c.record(), TaskManagement::LastResult::kFailed, arguments);
        EXPECT_EQ(ran.Statistics.LastResult, TaskManagement::LastResult::kFailed);
        const Common::Error& failure = ran.Statistics.LastExecutionError;
        EXPECT_EQ(failure.Code(), c.errorCode) << ErrorMessage(failure);
        EXPECT_EQ(Common::WideToUtf8(failure.Text()), c.errorText) << ErrorMessage(failure);
        const std::vector<std::string> journal = Journal();
        ASSERT_EQ(journal.size(), n);
        EXPECT_EQ(journal.back(), ::OutsideComponents::JournalLine(c.component, c.method, c.name, 3, arguments));
    }
}

}  // namespace
