// The recorded calls of the file-backup manager ("Backup", 163/1) and the migration manager
// ("ConvertArchive", 189/12), as a backup task and a conversion task keep them: recorded,
// packed with the task as the task store keeps it, read back and sent from another thread
// through a local access point to the real host's test servers, which receive the
// arguments as they were recorded; the server's error is the call's result.
#include "binding/request_script.h"
#include "clients/archive/file_backup_manager.h"
#include "clients/archive/migration_manager.h"
#include "clients/archive/testing/requests.h"
#include "tasks/store/task_storage.h"
#include "tasks/task.h"
#include "tests/harness/outside_host.h"

#include <gtest/gtest.h>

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

}  // namespace
