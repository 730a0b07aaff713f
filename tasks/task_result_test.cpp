/*
 * Checks the packed form of a task result byte for byte, its round trip, the refusal of malformed
 * packets and the life of the stored entry. Storage behaviour is tested first on an in-memory
 * recorder, then over boot media with a simulated restart, and last on real files in a temporary
 * state directory. The final test kills a child process in the middle of rewriting to show that a
 * reader finds one whole result.
 */
#include "tasks/task_result.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/reporting_child.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "tasks/data_file_storage.h"
#include "tasks/testing/recording_reboot_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;
using LogViewManagement::LogRow;
using TaskManagement::TaskResult;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Sets the first and the last byte group, so both ends show in the text form: Guid(1) is
// 00000001-0000-0000-0000-0000000000AB.
Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0xAB;
    return g;
}

// Leaves owner, policy, instance and category at their defaults, so the expected packet also shows
// how empty fields are written. The code 0x900005 appears there as decimal 9437189.
LogRow Row(const std::u16string& message, int64_t time)
{
    LogRow r;
    r.TaskID = Guid(1);
    r.TaskName = u"Nightly";
    r.MachineID = Guid(4);
    r.Code = 0x900005;
    r.Severity = LogViewManagement::kSeverityWarning;
    r.Message = message;
    r.Time = time;
    return r;
}

// A storage that records which operations were called and can fail them.
class RecordingStorage : public DB::DataStorage {
public:
    bool DoesExist(const std::u16string& key) override
    {
        calls.push_back("DoesExist");
        // Looks in the map without adding the key, so asking does not create an entry.
        return entries.count(key) != 0;
    }
    std::vector<uint8_t> Read(const std::u16string& key) override
    {
        calls.push_back("Read");
        auto it = entries.find(key);
        // A missing key gives no bytes instead of an error, which ReadTaskResult takes as nothing
        // kept.
        return it == entries.end() ? std::vector<uint8_t>() : it->second;
    }
    void Write(const std::u16string& key, const std::vector<uint8_t>& data) override
    {
        calls.push_back("Write");
        entries[key] = data;
    }
    void Remove(const std::u16string& key) override
    {
        calls.push_back("Remove");
        // Thrown after the call is recorded and before the erase, so a test can see the attempt
        // while the entry stays. The code 0x4711 is what the test later looks for in the log.
        if (failRemove)
            throw Common::Error(7, 0x4711, "cannot remove");
        entries.erase(key);
    }
    std::vector<std::u16string> Enumerate() override { return {}; }

    // Open to the tests, which plant raw bytes here without a Write showing up in calls.
    std::map<std::u16string, std::vector<uint8_t>> entries;
    std::vector<std::string> calls;
    bool failRemove = false;
};

TEST(TaskResult, PacksIntoTheDocumentedPacket)
{
    TaskResult result;
    result.Error = Common::Error(0x0102030405060708ull, 0x00ad000b, "AB");
    // The message holds a letter outside ASCII and characters that XML must escape, and the time
    // is negative. In the expected text the literal is split after \xa9, since the b of "boot"
    // would otherwise be read as a further hexadecimal digit.
    result.Logs.push_back(Row(u"R\u00e9boot & <go>", -5));
    // The error's byte form: version 1; code, site, no reason, narrow "AB", no parameters.
    //   01 0b00ad00 0807060504030201 00 01 02000000 4142 0000
    const std::string row =
        "        <TaskID>00000001-0000-0000-0000-0000000000AB</TaskID>\r\n"
        "        <TaskName>Nightly</TaskName>\r\n"
        "        <TaskOwner/>\r\n"
        "        <PolicyID>00000000-0000-0000-0000-000000000000</PolicyID>\r\n"
        "        <PolicyName/>\r\n"
        "        <InstanceID>00000000-0000-0000-0000-000000000000</InstanceID>\r\n"
        "        <InstanceType>0</InstanceType>\r\n"
        "        <InstanceName/>\r\n"
        "        <MachineID>00000004-0000-0000-0000-0000000000AB</MachineID>\r\n"
        "        <MachineName/>\r\n"
        "        <Code>9437189</Code>\r\n"
        "        <Severity>2</Severity>\r\n"
        "        <Category/>\r\n"
        "        <Message>R\xc3\xa9" "boot &amp; &lt;go&gt;</Message>\r\n"
        "        <Time>-5</Time>\r\n";
    // The 23 bytes of the error become 32 Base64 characters with one pad: 01 0b 00 gives AQsA, and
    // the closing 00 00 gives AAA=. The code 0x00ad000b is stored lowest byte first, hence 0b 00
    // ad 00.
    const std::string expected = "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                                 "<XML_SERIALIZER>\r\n"
                                 "  <Error>AQsArQAIBwYFBAMCAQABAgAAAEFCAAA=</Error>\r\n"
                                 "  <Logs>\r\n"
                                 "    <list>\r\n"
                                 "      <item version=\"3\">\r\n" +
                                 row +
                                 "      </item>\r\n"
                                 "    </list>\r\n"
                                 "  </Logs>\r\n"
                                 "</XML_SERIALIZER>\r\n";
    const std::vector<uint8_t> packed = TaskManagement::PackTaskResult(result);
    EXPECT_EQ(std::string(packed.begin(), packed.end()), expected);
    // xmllint reads the same.
    EXPECT_EQ(BindingTesting::XPath(packed, "string(/XML_SERIALIZER/Error)").value, "AQsArQAIBwYFBAMCAQABAgAAAEFCAAA=");
    EXPECT_EQ(BindingTesting::XPath(packed, "count(/XML_SERIALIZER/Logs/list/item[@version=3])").value, "1");
    EXPECT_EQ(BindingTesting::XPath(packed, "string(/XML_SERIALIZER/Logs/list/item/Message)").value,
              "R\xc3\xa9" "boot & <go>");

    // Without rows the list is an empty element.
    result.Logs.clear();
    const std::vector<uint8_t> noRows = TaskManagement::PackTaskResult(result);
    EXPECT_EQ(std::string(noRows.begin(), noRows.end()),
              "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<XML_SERIALIZER>\r\n"
              "  <Error>AQsArQAIBwYFBAMCAQABAgAAAEFCAAA=</Error>\r\n  <Logs>\r\n    <list/>\r\n  </Logs>\r\n"
              "</XML_SERIALIZER>\r\n");
    // Put back because the comparison at the end of the test needs the row again.
    result.Logs.push_back(Row(u"R\u00e9boot & <go>", -5));

    // Unpacks the literal text and not the packer's output, so a mistake made alike in writing and
    // reading would still show.
    const TaskResult read = TaskManagement::UnpackTaskResult(Bytes(expected));
    EXPECT_EQ(read.Error.Code(), 0x00ad000bu);
    EXPECT_EQ(read.Error.Site(), 0x0102030405060708ull);
    EXPECT_EQ(read.Error.Text(), u"AB");
    EXPECT_EQ(read.Logs, result.Logs);
}

TEST(TaskResult, RoundTripKeepsTheErrorChainAndTheRows)
{
    // The cases cover an error with nothing in it, one with a nested reason and text outside
    // ASCII, and one whose text comes from a catalogue number; the row counts are 0, 2 and 300.
    const struct {
        const char* name;
        Common::Error error;
        size_t rows;
    } cases[] = {
        {"success, no rows", Common::Error(), 0},
        {"failure with a reason", Common::Error(3, 0x90000e, u"Задание не выполнено").SetCause(Common::Error(4, 0x40004, "disk full")), 2},
        {"catalogue text", Common::Error::FromCatalogue(5, 0x90001a, 2310), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskResult result;
        result.Error = c.error;
        // Message and time both carry the index, so a lost, doubled or reordered row makes the
        // lists differ.
        for (size_t i = 0; i < c.rows; ++i)
            result.Logs.push_back(Row(u"row " + Common::Utf8ToWide(std::to_string(i)), static_cast<int64_t>(i)));
        const TaskResult read = TaskManagement::UnpackTaskResult(TaskManagement::PackTaskResult(result));
        EXPECT_EQ(read.Error.Code(), c.error.Code());
        EXPECT_EQ(read.Error.Text(), c.error.Text());
        EXPECT_EQ(read.Error.Reason().Code(), c.error.Reason().Code());
        EXPECT_EQ(read.Error.Reason().Text(), c.error.Reason().Text());
        uint32_t number = 0, readNumber = 0;
        // Compares what the two calls return as well as the numbers they fill in, so an error that
        // comes back as plain text, without its catalogue number, is noticed.
        EXPECT_EQ(read.Error.CatalogueNumber(readNumber), c.error.CatalogueNumber(number));
        EXPECT_EQ(readNumber, number);
        EXPECT_EQ(read.Logs, result.Logs);
    }
}

TEST(TaskResult, UnpackRefusesWhatIsNoTaskResult)
{
    // The code for no bytes is UnpackTaskResult's own; the others come up from the deserializer
    // unchanged. Swapped fields give the same code as a missing one, because the reader asks for
    // Error and then Logs in a fixed order.
    const struct {
        const char* name;
        std::string bytes;
        uint32_t code;
    } cases[] = {
        {"no bytes", "", 0x90001b},
        {"not XML", "task result", 0x9c0007},
        {"another root", "<OTHER><Error></Error></OTHER>", 0x9c0007},
        {"no Logs", "<XML_SERIALIZER><Error></Error></XML_SERIALIZER>", 0x9c0002},
        {"fields swapped", "<XML_SERIALIZER><Logs><list/></Logs><Error></Error></XML_SERIALIZER>", 0x9c0002},
        {"error not Base64", "<XML_SERIALIZER><Error>%%</Error><Logs><list/></Logs></XML_SERIALIZER>", 0x9c0004},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeOf([&] { TaskManagement::UnpackTaskResult(Bytes(c.bytes)); }), c.code) << c.name;

    // An empty error and an empty list are a success without rows.
    const TaskResult empty =
        TaskManagement::UnpackTaskResult(Bytes("<XML_SERIALIZER><Error></Error><Logs><list/></Logs></XML_SERIALIZER>"));
    EXPECT_TRUE(empty.Error.IsSuccess());
    EXPECT_TRUE(empty.Logs.empty());
}

TEST(TaskResult, NoBytesNameTheirCatalogueText)
{
    // The built-in text, used while the catalogue has no entry 2298. It has to be checked before
    // LoadCatalogue below, after which the same error carries the loaded text.
    const std::u16string text = u"Не удалось десериализировать результаты задания из-за отсутствия данных.";
    try {
        TaskManagement::UnpackTaskResult({});
        ADD_FAILURE() << "nothing thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Text(), text);
    }
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{2298, u"no task result data"}}).IsSuccess());
    try {
        TaskManagement::UnpackTaskResult({});
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Text(), u"no task result data");
    }
}

TEST(TaskResult, MissingOrEmptyEntryReadsAsSuccessWithoutRows)
{
    RecordingStorage storage;
    // The first round reads with no entry at all, the second with an entry of no bytes.
    for (bool written : {false, true}) {
        if (written)
            storage.entries[TaskManagement::kTaskResultKey] = {};
        const TaskResult read = TaskManagement::ReadTaskResult(storage);
        EXPECT_TRUE(read.Error.IsSuccess()) << written;
        EXPECT_TRUE(read.Logs.empty()) << written;
    }
    // A broken entry is the unpacking's error.
    storage.entries[TaskManagement::kTaskResultKey] = Bytes("broken");
    // Six bytes get past the test for an empty entry and reach the deserializer, which refuses
    // them with the code for text that is not XML.
    EXPECT_EQ(CodeOf([&] { TaskManagement::ReadTaskResult(storage); }), 0x9c0007u);
}

TEST(TaskResult, RemoveAsksFirstAndNeverThrows)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    RecordingStorage storage;
    TaskManagement::RemoveTaskResult(storage);
    // With no entry present the removal stops after asking; Remove is not called.
    EXPECT_EQ(storage.calls, std::vector<std::string>{"DoesExist"});

    // Cleared so that the list compared below starts with the Write.
    storage.calls.clear();
    TaskResult result;
    result.Error = Common::Error(1, 0x90000d, "failed");
    TaskManagement::WriteTaskResult(storage, result);
    storage.failRemove = true;
    TaskManagement::RemoveTaskResult(storage);
    EXPECT_EQ(storage.calls, (std::vector<std::string>{"Write", "DoesExist", "Remove"}));
    // The call above returned normally although Remove threw; the error is found in the log
    // instead, once and at error level.
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x4711), 1u);

    // The boot-media storage answers no DoesExist: logged, and nothing reaches the manager.
    TasksTesting::RecordingRebootManager reboot;
    TaskManagement::BootmediaDataFileStorage bootmedia(&reboot);
    TaskManagement::RemoveTaskResult(bootmedia);
    // The storage's refusal carries code 1, so the record counted above under 0x4711 does not mix
    // with it.
    EXPECT_EQ(sink->Count(Common::Trace::kError, 1), 1u);
    EXPECT_TRUE(reboot.Calls().empty());
}

TEST(TaskResult, WrittenToTheBootMediaTheResultReachesTheRestartedSystem)
{
    CommonTesting::StateDir state;
    ASSERT_TRUE(state.Make("agent_task_result_"));
    TasksTesting::RecordingRebootManager reboot;
    TaskResult result;
    result.Error = Common::Error(1, 0x90000d, "failed");
    result.Logs.push_back(Row(u"kept", 9));
    {
        // The storage lives in its own block and is gone before the restart is played, as it would
        // be with the process that wrote it.
        TaskManagement::BootmediaDataFileStorage storage(&reboot);
        TaskManagement::WriteTaskResult(storage, result);
    }
    // Before the restart the Windows directory has no entry, which shows that the write went to
    // the reboot manager alone.
    EXPECT_FALSE(TaskManagement::OpenTaskResultStorage()->DoesExist(TaskManagement::kTaskResultKey));
    // The restart: the staged files appear in the Windows directory.
    reboot.WriteCompletedFilesUnder(state.Path() + "/windows");
    std::unique_ptr<DB::DataStorage> storage = TaskManagement::OpenTaskResultStorage();
    const TaskResult read = TaskManagement::ReadTaskResult(*storage);
    EXPECT_EQ(read.Error.Code(), 0x90000du);
    EXPECT_EQ(read.Logs, result.Logs);
    // Reading left the entry in place, so it takes this call to make the check below hold.
    TaskManagement::RemoveTaskResult(*storage);
    EXPECT_FALSE(storage->DoesExist(TaskManagement::kTaskResultKey));
}

class TaskResultStorageTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each starts with a state directory of its own
    // and finds no entry from another.
    void SetUp() override { ASSERT_TRUE(m_state.Make("agent_task_result_")); }
    bool RewriteShows(uintmax_t wholeSize) const;
    CommonTesting::StateDir m_state;
};

TEST_F(TaskResultStorageTest, EntryLivesInTheWindowsDirectory)
{
    std::unique_ptr<DB::DataStorage> storage = TaskManagement::OpenTaskResultStorage();
    TaskResult result;
    result.Error = Common::Error(1, 0x90000d, "failed");
    TaskManagement::WriteTaskResult(*storage, result);
    const std::string path = m_state.Path() + "/windows/Vornite/task_result_file";
    // The file holds exactly the packed bytes; the storage adds no header or wrapping of its own.
    EXPECT_EQ(CommonTesting::ReadBytes(path), TaskManagement::PackTaskResult(result));
    // Reads through a newly opened storage, so the result has to come from the disk and not from
    // the object that wrote it.
    EXPECT_EQ(TaskManagement::ReadTaskResult(*TaskManagement::OpenTaskResultStorage()).Error.Code(), 0x90000du);
}

TEST_F(TaskResultStorageTest, NoWindowsDirectoryIsItsOwnError)
{
    // The state directory is a file: no folder can be made in it.
    const std::string file = m_state.Path() + "/not-a-folder";
    CommonTesting::WriteFile(file, "x");
    // Points the state directory at a plain file, so creating the windows folder beneath it must
    // fail and leave a system error to attach.
    Platform::SetStateDirectory(file);
    try {
        TaskManagement::OpenTaskResultStorage();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x90001cu);
        EXPECT_EQ(e.Text(), u"Не удалось получить папку результатов задания.");
        // The system error is attached as the reason and does not replace the code 0x90001c.
        EXPECT_EQ(e.Reason().Code(), Common::ErrorCode::kSystem);
    }
    // Reached after a missing throw as well, since ADD_FAILURE does not leave the test.
    Platform::SetStateDirectory(m_state.Path());
}

// Whether a writer is visibly at work in the folder of the entries: a temporary beside the
// entry, or an entry of another size than a whole one.
bool TaskResultStorageTest::RewriteShows(uintmax_t wholeSize) const
{
    const std::string folder = m_state.Path() + "/windows/Vornite";
    // A folder at rest holds two names, .lock and task_result_file; a third is a writer's
    // temporary.
    if (CommonTesting::NamesIn(folder).size() > 2)
        return true;
    // With an error code file_size does not throw when the entry cannot be found at that moment.
    // Such a look counts as showing nothing, and the caller looks again.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(folder + "/task_result_file", ec);
    return !ec && size != wholeSize;
}

TEST_F(TaskResultStorageTest, WriterKilledWhileRewritingLeavesTheOldOrTheNewResult)
{
    // Two results of about 1 MiB and of one size, told apart by their error codes; the child
    // writes them by turns and reports each write, and is killed a few writes in, in the
    // middle of the next.
    auto Big = [](uint32_t code) {
        // The letter follows from the code: 0x900001 & 7 is 1 and gives b, 0x900002 & 7 is 2 and
        // gives c. All 1500 messages thus differ between the two results while their lengths
        // agree, so a mixture of both could not pass for either.
        TaskResult r;
        r.Error = Common::Error(1, code, "run");
        for (int i = 0; i < 1500; ++i)
            r.Logs.push_back(Row(std::u16string(40, u'a' + static_cast<char16_t>(code & 7)), i));
        return r;
    };
    const TaskResult first = Big(0x900001), second = Big(0x900002);
    // Packed beforehand, so that the child spends its time in the rewrite itself.
    const std::vector<uint8_t> packed[] = {TaskManagement::PackTaskResult(first),
                                           TaskManagement::PackTaskResult(second)};
    // RewriteShows compares against a single whole size, which works only if both results have it.
    ASSERT_EQ(packed[0].size(), packed[1].size());
    // Gives the first round an old result to fall back on if the rewrite is cut short.
    TaskManagement::WriteTaskResult(*TaskManagement::OpenTaskResultStorage(), first);
    for (uint32_t round = 0; round < 4; ++round) {
        CommonTesting::ReportingChild child([&](int fd) {
            std::unique_ptr<DB::DataStorage> storage = TaskManagement::OpenTaskResultStorage();
            for (uint32_t n = 0;; ++n) {
                // Starts with the second result, as (0 + 1) % 2 is 1, and then alternates. The
                // loop has no end; the child stops when it is killed.
                storage->Write(TaskManagement::kTaskResultKey, packed[(n + 1) % 2]);
                // Sent after Write has returned, so a number received by the parent stands for a
                // finished write.
                CommonTesting::ReportingChild::Report(fd, n);
            }
        });
        ASSERT_TRUE(child.Started());
        uint32_t n = 0;
        // Waits for 1, 3, 5 and 7 reports in the four rounds, so the kill falls after a different
        // number of finished writes each time.
        for (uint32_t i = 0; i <= round * 2; ++i)
            ASSERT_TRUE(child.Next(n));
        // Kill it once a rewrite shows: a file beside the entry, or an entry that is not whole
        // (at most so many looks; the kill comes then anyway).
        for (int look = 0; look < 100000 && !RewriteShows(packed[0].size()); ++look) {
        }
        const int status = child.Kill();
        // Death by SIGKILL proves that the child was still writing and had not ended earlier
        // through an error of its own.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const TaskResult read = TaskManagement::ReadTaskResult(*TaskManagement::OpenTaskResultStorage());
        // Either result is acceptable, so the code read decides which one to compare with. A code
        // that is neither selects the second and then fails the comparison below.
        const TaskResult& expected = read.Error.Code() == 0x900001 ? first : second;
        EXPECT_EQ(read.Error.Code(), expected.Error.Code()) << round;
        EXPECT_TRUE(read.Logs == expected.Logs) << round;
    }
    // The next write takes away what the killed writers left.
    TaskManagement::WriteTaskResult(*TaskManagement::OpenTaskResultStorage(), first);
    // No temporary of the four killed writers is left; the lock file belongs to the folder and
    // stays.
    EXPECT_EQ(CommonTesting::NamesIn(m_state.Path() + "/windows/Vornite"),
              (std::vector<std::string>{".lock", "task_result_file"}));
}

}  // namespace
