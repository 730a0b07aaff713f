/*
 * Runs the directory storage against real temporary folders and the reboot storage against a
 * recording manager. The fixture gives each test a base path that does not exist yet, and the
 * tests compare what the storage returns with what lies on disk. Failing writes are provoked by a
 * file in the folder's place, by keys that name no file and by a file size limit in a child
 * process. For the reboot storage the recorded calls, their order and their identifiers are the
 * result that is checked.
 */
#include "tasks/data_file_storage.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/reporting_child.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "fs/winnt_dir.h"
#include "tasks/reboot_manager.h"
#include "tasks/testing/recording_reboot_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;
using CommonTesting::NamesIn;
using CommonTesting::ReadFile;
using TaskManagement::BootmediaDataFileStorage;
using TaskManagement::DataFileStorage;
using TasksTesting::RecordingRebootManager;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Returns the error's text as UTF-8, or a marker when nothing was thrown, so that a missing throw
// shows up as a readable mismatch. Exceptions other than Common::Error pass through to gtest.
std::string TextOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        return Common::WideToUtf8(e.Text());
    }
    return "(nothing thrown)";
}

// gtest builds a new fixture object for each test, so the tests share no folder.
class DataFileStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(m_state.Make("agent_task_data_"));
        m_base = m_state.Path() + "/base";
    }
    // A storage over the folder "base", which does not exist yet.
    std::unique_ptr<DataFileStorage> Open()
    {
        return std::unique_ptr<DataFileStorage>(new DataFileStorage(std::unique_ptr<i_dir>(new winnt_dir(m_base))));
    }
    // Spelled out by hand and not through EntryFileName, so that a changed folder name fails the
    // tests.
    std::string Entry(const std::string& key) const { return m_base + "/Vornite/" + key; }

    CommonTesting::StateDir m_state;
    std::string m_base;
};

// Takes each row through its writes, the check of the content, and two removals.
TEST_F(DataFileStorageTest, WritesReadsAndRemovesEntries)
{
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // in order, into a base folder that is not there yet
        bool exists;
        std::string read;
    };
    // The shorter content matters because "2nd" is 3 bytes over 17: writing in place without
    // truncating would leave 14 old bytes behind it.
    const Case cases[] = {
        {"never written", {}, false, ""},
        {"written empty", {""}, true, ""},
        {"written", {"first"}, true, "first"},
        {"overwritten by a shorter content", {"the first content", "2nd"}, true, "2nd"},
        {"overwritten by nothing", {"first", ""}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left, so that the first write of a row has to make the base
        // folder as well as "Vornite".
        std::filesystem::remove_all(m_base);
        std::unique_ptr<DataFileStorage> storage = Open();
        for (const std::string& w : c.writes)
            storage->Write(u"task_result_file", Bytes(w));
        EXPECT_EQ(storage->DoesExist(u"task_result_file"), c.exists);
        EXPECT_EQ(storage->Read(u"task_result_file"), Bytes(c.read));
        if (c.exists) {
            // The entry is the file KEY in "Vornite", and no temporary is left beside it.
            EXPECT_EQ(ReadFile(Entry("task_result_file")), c.read);
            // The lock file stays after a write, which is why two names are expected for one
            // entry.
            EXPECT_EQ(NamesIn(m_base + "/Vornite"), (std::vector<std::string>{".lock", "task_result_file"}));
        } else {
            // Asking for an entry must not create the base folder as a side effect.
            EXPECT_FALSE(std::filesystem::exists(m_base));
        }
        storage->Remove(u"task_result_file");
        EXPECT_FALSE(storage->DoesExist(u"task_result_file"));
        EXPECT_TRUE(storage->Read(u"task_result_file").empty());
        // The second removal finds no entry and must still not throw.
        storage->Remove(u"task_result_file");
    }
}

TEST_F(DataFileStorageTest, EntriesOfOtherKeysStayApart)
{
    std::unique_ptr<DataFileStorage> storage = Open();
    storage->Write(u"reboot_task", Bytes("mark"));
    storage->Write(u"task_result_file", Bytes("result"));
    storage->Remove(u"reboot_task");
    EXPECT_FALSE(storage->DoesExist(u"reboot_task"));
    EXPECT_EQ(storage->Read(u"task_result_file"), Bytes("result"));
    // A second storage over the same folder sees what the first wrote.
    EXPECT_EQ(Open()->Read(u"task_result_file"), Bytes("result"));
}

TEST_F(DataFileStorageTest, FolderThatCannotBeMadeFailsTheWrite)
{
    std::filesystem::create_directories(m_base);
    // A plain file takes the folder's name, so the folder can neither be made nor used.
    CommonTesting::WriteFile(m_base + "/Vornite", "a file where the folder belongs");
    std::unique_ptr<DataFileStorage> storage = Open();
    // The code comes from the directory layer, so the test asks only for a failure and not for a
    // certain value.
    EXPECT_NE(CodeOf([&] { storage->Write(u"task_result_file", Bytes("x")); }), 0u);
    EXPECT_FALSE(storage->DoesExist(u"task_result_file"));
    EXPECT_TRUE(storage->Read(u"task_result_file").empty());
    storage->Remove(u"task_result_file");
    // Neither the failed write nor the removal may touch the file that is in the way.
    EXPECT_EQ(ReadFile(m_base + "/Vornite"), "a file where the folder belongs");
}

TEST_F(DataFileStorageTest, UnreadableEntriesReadAsNothing)
{
    // The entry's name belongs to a directory here, which must count as no entry for both
    // DoesExist and Read.
    std::filesystem::create_directories(Entry("a folder"));
    std::unique_ptr<DataFileStorage> storage = Open();
    EXPECT_FALSE(storage->DoesExist(u"a folder"));
    EXPECT_TRUE(storage->Read(u"a folder").empty());
    // A key that names no file in the folder cannot be written.
    EXPECT_NE(CodeOf([&] { storage->Write(u"", Bytes("x")); }), 0u);
    EXPECT_NE(CodeOf([&] { storage->Write(u"..", Bytes("x")); }), 0u);
}

TEST_F(DataFileStorageTest, WriteThatCannotCompleteIsAnErrorAndKeepsTheOldContent)
{
    std::unique_ptr<DataFileStorage> storage = Open();
    storage->Write(u"task_result_file", Bytes("old"));
    // The child may write no file larger than 4 KiB: the write of 64 KiB comes out short.
    CommonTesting::ReportingChild child([&](int fd) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the whole process, and an unprivileged one cannot raise its hard
        // limit again, hence the child. With SIGXFSZ ignored, a write past 4096 bytes fails with
        // an error instead of ending the child.
        struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            CommonTesting::ReportingChild::Report(fd, 2);
        // 65536 bytes are 16 times the limit, so the write cannot complete.
        uint32_t code = CodeOf([&] { storage->Write(u"task_result_file", std::vector<uint8_t>(65536, 'n')); });
        CommonTesting::ReportingChild::Report(fd, code);
    });
    ASSERT_TRUE(child.Started());
    uint32_t code = 0;
    ASSERT_TRUE(child.Next(code));
    // The value 2 is what the child reports when the limit could not be set; it must not pass for
    // the storage's own failure.
    EXPECT_NE(code, 2u) << "setrlimit failed";
    EXPECT_NE(code, 0u);
    EXPECT_EQ(storage->Read(u"task_result_file"), Bytes("old"));
    // The failed write must take its own temporary away, leaving the same two names as a good one.
    EXPECT_EQ(NamesIn(m_base + "/Vornite"), (std::vector<std::string>{".lock", "task_result_file"}));
}

TEST_F(DataFileStorageTest, TemporariesOfKilledWritersGoWithTheNextWrite)
{
    std::unique_ptr<DataFileStorage> storage = Open();
    storage->Write(u"reboot_task", Bytes("1"));
    // Stands for the file of a writer that was killed half way.
    CommonTesting::WriteFile(m_base + "/Vornite/.~0123456789abcdef01234567.tmp", "half");
    EXPECT_TRUE(storage->Read(u"task_result_file").empty());
    // Clearing belongs to the folder and not to a key: a write of any entry takes the leftover
    // away.
    storage->Write(u"reboot_task", Bytes("2"));
    EXPECT_EQ(NamesIn(m_base + "/Vornite"), (std::vector<std::string>{".lock", "reboot_task"}));
}

TEST_F(DataFileStorageTest, EnumerateIsNotOffered)
{
    std::unique_ptr<DataFileStorage> storage = Open();
    EXPECT_EQ(CodeOf([&] { storage->Enumerate(); }), 1u);
    EXPECT_EQ(TextOf([&] { storage->Enumerate(); }), "TaskManagement::DataFileStorage does not support Enumerate");
}

TEST(BootmediaDataFileStorage, WriteAddsTheEntryThenCompletesTheStorage)
{
    RecordingRebootManager reboot;
    BootmediaDataFileStorage storage(&reboot);
    // Shares the manager with the first storage, to show that the identifier belongs to the
    // storage object.
    BootmediaDataFileStorage other(&reboot);
    EXPECT_FALSE(storage.StorageId().IsNull());
    EXPECT_NE(storage.StorageId(), other.StorageId());

    storage.Write(u"task_result_file", Bytes("result"));
    // An entry without bytes is not skipped: it is added and completed like any other.
    storage.Write(u"reboot_task", {});
    const std::vector<RecordingRebootManager::Call> calls = reboot.Calls();
    // Two writes of two calls each. The assertion is fatal because the checks below index into the
    // list.
    ASSERT_EQ(calls.size(), 4u);
    const RecordingRebootManager::Operation expected[] = {RecordingRebootManager::kAddFile,
                                                          RecordingRebootManager::kComplete,
                                                          RecordingRebootManager::kAddFile,
                                                          RecordingRebootManager::kComplete};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, expected[i]) << i;
        EXPECT_EQ(calls[i].id, storage.StorageId()) << i;
    }
    EXPECT_EQ(calls[0].fileName, u"Vornite/task_result_file");
    EXPECT_EQ(calls[0].contents, Bytes("result"));
    EXPECT_EQ(calls[2].fileName, u"Vornite/reboot_task");
    EXPECT_TRUE(calls[2].contents.empty());
}

TEST(BootmediaDataFileStorage, RefusalsOfTheRebootManagerAreThrown)
{
    RecordingRebootManager reboot;
    BootmediaDataFileStorage storage(&reboot);
    reboot.FailAddFile(Common::Error(1, 0x123456, "no room"));
    EXPECT_EQ(CodeOf([&] { storage.Write(u"task_result_file", Bytes("x")); }), 0x123456u);
    // The refused AddFile is itself recorded, so one call means that Complete was not reached.
    ASSERT_EQ(reboot.Calls().size(), 1u);  // not completed

    // A default error is no failure, so this lifts the refusal and lets the next write get as far
    // as Complete.
    reboot.FailAddFile(Common::Error());
    reboot.FailComplete(Common::Error(2, 0x654321, "cannot stage"));
    EXPECT_EQ(CodeOf([&] { storage.Write(u"task_result_file", Bytes("x")); }), 0x654321u);
    // One call from the first write, then AddFile and Complete from the second.
    EXPECT_EQ(reboot.Calls().size(), 3u);

    // The constructor accepts null; the missing manager shows only at the write.
    BootmediaDataFileStorage without(nullptr);
    EXPECT_EQ(CodeOf([&] { without.Write(u"task_result_file", Bytes("x")); }), 0x900004u);
}

TEST(BootmediaDataFileStorage, OnlyWritesAreOffered)
{
    RecordingRebootManager reboot;
    BootmediaDataFileStorage storage(&reboot);
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { storage.DoesExist(u"k"); }, "BootmediaDataFileStorage does not support DoesExist"},
        {[&] { storage.Read(u"k"); }, "BootmediaDataFileStorage does not support Read"},
        {[&] { storage.Remove(u"k"); }, "BootmediaDataFileStorage does not support Remove"},
        {[&] { storage.Enumerate(); }, "BootmediaDataFileStorage does not support Enumerate"},
    };
    // CodeOf and TextOf each run the call, so every operation is refused twice.
    for (const auto& c : cases) {
        EXPECT_EQ(CodeOf(c.call), 1u) << c.text;
        EXPECT_EQ(TextOf(c.call), c.text);
    }
    // The refusals must come before the manager is involved.
    EXPECT_TRUE(reboot.Calls().empty());
}

}  // namespace
