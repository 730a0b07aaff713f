#include "datasync/cards_logger.h"

#include "common/disk_file.h"
#include "common/file_object.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/reporting_child.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/time_zone.h"
#include "common/text.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kOther = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");

// 2024-03-05 06:05:07.250 UTC, 09:05:07 in Moscow.
const int64_t kNowMs = 1709618707250;
const char kNowText[] = "05.03.2024 9:05:07";

// A file that takes only `budget` bytes in all and then writes short, reporting no error of
// its own: a device that fills up without saying so.
class ShortWritingFile : public rio_file {
public:
    ShortWritingFile(boost::shared_ptr<rio_file> inner, size_t budget) : m_inner(std::move(inner)), m_budget(budget) {}

    size_t read(void* buffer, size_t size) override { return m_inner->read(buffer, size); }
    size_t write(const void* data, size_t size) override
    {
        if (HasError())
            return 0;
        ++writes;
        size_t n = std::min(size, m_budget);
        m_budget -= n;
        return n ? m_inner->write(data, n) : 0;
    }
    void flush() override
    {
        if (HasError())
            return;
        ++flushes;
        m_inner->flush();
    }
    bool seek(int64_t offset, origin from) override { return m_inner->seek(offset, from); }
    uint64_t position() const override { return m_inner->position(); }
    uint64_t size() override { return m_inner->size(); }

    int writes = 0;
    int flushes = 0;

private:
    boost::shared_ptr<rio_file> m_inner;
    size_t m_budget;
};

class CardsLoggerTest : public CommonTesting::TimeZoneTest {
protected:
    void SetUp() override
    {
        CommonTesting::TimeZoneTest::SetUp();
        SetZone("MSK-3");
        Platform::SetClockSource([] { return kNowMs; });
        ASSERT_TRUE(m_state.Make("cards-log-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{988, u"Нет места на диске."}}).IsSuccess());
    }
    void TearDown() override
    {
        Platform::SetClockSource(Platform::ClockSource());
        CommonTesting::TimeZoneTest::TearDown();
    }

    std::string Directory() const { return Common::WideToUtf8(IncomingCardsLogDirectory()); }
    std::string LogPath() const { return Directory() + "/IncomingCardsLog.csv"; }
    std::string Log() const { return CommonTesting::ReadFile(LogPath()); }

    CommonTesting::StateDir m_state;
};

std::string Line(const std::string& fields) { return fields + "\r\n"; }

TEST_F(CardsLoggerTest, LineByteForByte)
{
    std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
    log->LogCard(Card(PERFORM_ASSIGN, kPolicy, 4), true);
    const std::string expected = "6B29FC40-CA47-1067-B31D-00DD010662DA, 4(POL), 2(A), 05.03.2024 9:05:07, S\r\n";
    EXPECT_EQ(Log(), expected);

    // The same bytes laid out one by one: no byte-order mark, ", " between the fields, CR LF.
    const std::string bytes = Log();
    ASSERT_EQ(bytes.size(), 75u);
    EXPECT_EQ(bytes.substr(0, 8), "6B29FC40");
    EXPECT_EQ(bytes.substr(36, 2), ", ");
    EXPECT_EQ(bytes.substr(38, 6), "4(POL)");
    EXPECT_EQ(bytes.substr(44, 2), ", ");
    EXPECT_EQ(bytes.substr(46, 4), "2(A)");
    EXPECT_EQ(bytes.substr(50, 2), ", ");
    EXPECT_EQ(bytes.substr(52, 18), kNowText);
    EXPECT_EQ(bytes.substr(70, 2), ", ");
    EXPECT_EQ(bytes[72], 'S');
    EXPECT_EQ(static_cast<uint8_t>(bytes[73]), 0x0D);
    EXPECT_EQ(static_cast<uint8_t>(bytes[74]), 0x0A);
}

TEST_F(CardsLoggerTest, FieldsOfEachCard)
{
    std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
    auto* file = dynamic_cast<FileCardsLogger*>(log.get());
    ASSERT_NE(file, nullptr);
    struct Case {
        uint32_t verb, type;
        bool handled;
        std::string typeField, verbField, outcome;
    };
    const Case cases[] = {
        {PERFORM_CREATE, 1, true, "1(TASK)", "1(C)", "S"},
        {PERFORM_ASSIGN, 2, true, "2(DTASK)", "2(A)", "S"},
        {PERFORM_RETRIEVE, 3, false, "3(LOG)", "3(R)", "F"},
        {PERFORM_DELETE, 4, true, "4(POL)", "4(D)", "S"},
        {PERFORM_DELETE, 5, true, "5(LOC)", "4(D)", "S"},
        {PERFORM_CREATE, 6, true, "6(BPLAN)", "1(C)", "S"},
        {PERFORM_CREATE, 7, true, "7(INST)", "1(C)", "S"},
        {PERFORM_CREATE, 8, true, "8(CONFM)", "1(C)", "S"},
        {PERFORM_CREATE, 9, true, "9(MINFO)", "1(C)", "S"},
        // Types without a name and verbs without a letter are bare numbers; the verb is
        // signed.
        {0, 12, true, "12", "0", "S"},
        {0, 0, false, "0", "0", "F"},
        {7, 10, true, "10", "7", "S"},
        {5, 0xFFFFFFFFu, true, "4294967295", "5", "S"},
        {0xFFFFFFFFu, 4, true, "4(POL)", "-1", "S"},
    };
    for (const Case& c : cases) {
        Card card(static_cast<StatementType>(c.verb), kOther, c.type);
        EXPECT_EQ(file->Fields(card, c.handled, "T"),
                  (std::vector<std::string>{"00000001-0002-0003-0405-060708090A0B", c.typeField, c.verbField, "T",
                                            c.outcome}))
            << c.type << "/" << c.verb;
    }
}

TEST_F(CardsLoggerTest, TheLocalTimeIsTheShortDateAndTheTime)
{
    EXPECT_EQ(FileCardsLogger::LocalTimeText(Common::Time::NowLocal()), kNowText);
    SetZone("UTC0");
    EXPECT_EQ(FileCardsLogger::LocalTimeText(Common::Time::NowLocal()), "05.03.2024 6:05:07");
    const Common::Time late = Common::Time::FromFields(Common::Time::kLocal, 1999, 12, 31, 23, 59, 58, 999);
    EXPECT_EQ(FileCardsLogger::LocalTimeText(late), "31.12.1999 23:59:58");
}

// A fresh state directory has no log folder: it is made (0700) with the file (0600).
TEST_F(CardsLoggerTest, AFreshStateDirectoryGetsTheFolderAndTheFile)
{
    ASSERT_FALSE(std::filesystem::exists(Directory()));
    std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
    EXPECT_EQ(CommonTesting::ModeOf(Directory()) & 0777, 0700u);
    EXPECT_EQ(CommonTesting::ModeOf(LogPath()) & 0777, 0600u);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(CommonTesting::NamesIn(Directory()), std::vector<std::string>{"IncomingCardsLog.csv"});
}

TEST_F(CardsLoggerTest, LinesAreAppendedAcrossRestartsAndAfterOtherWriters)
{
    const std::string first = Line("6B29FC40-CA47-1067-B31D-00DD010662DA, 4(POL), 1(C), 05.03.2024 9:05:07, S");
    const std::string second = Line("00000001-0002-0003-0405-060708090A0B, 12, 4(D), 05.03.2024 9:05:07, F");
    {
        std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
        log->LogCard(Card(PERFORM_CREATE, kPolicy, 4), true);
    }
    EXPECT_EQ(Log(), first);
    std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
    EXPECT_EQ(Log(), first);
    log->LogCard(Card(PERFORM_DELETE, kOther, 12), false);
    EXPECT_EQ(Log(), first + second);
    // Another program appends while the log is open: the next line goes after its bytes.
    {
        std::ofstream other(LogPath(), std::ios::binary | std::ios::app);
        other << "written by someone else\r\n";
    }
    log->LogCard(Card(PERFORM_CREATE, kPolicy, 4), true);
    EXPECT_EQ(Log(), first + second + "written by someone else\r\n" + first);
}

TEST_F(CardsLoggerTest, ALogThatCannotBeOpenedFailsToBeMade)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& directory)> prepare;
        const char* text;
        // What is there afterwards: what was there before, untouched.
        std::function<bool(const std::string& directory)> untouched;
    };
    const Case cases[] = {
        {"a file in the folder's place",
         [](const std::string& dir) {
             std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
             CommonTesting::WriteFile(dir, std::string("not a folder"));
         },
         "Cannot open directory for IncomingCards",
         [](const std::string& dir) { return CommonTesting::ReadFile(dir) == "not a folder"; }},
        {"a folder in the file's place",
         [](const std::string& dir) { std::filesystem::create_directories(dir + "/IncomingCardsLog.csv"); },
         "Cannot create file for IncomingCards",
         [](const std::string& dir) {
             return std::filesystem::is_directory(dir + "/IncomingCardsLog.csv") &&
                    CommonTesting::NamesIn(dir) == std::vector<std::string>{"IncomingCardsLog.csv"};
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_state.Make("cards-log-"));
        c.prepare(Directory());
        try {
            CreateFileCardsLogger();
            ADD_FAILURE() << c.name;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 1u) << c.name;
            EXPECT_EQ(Common::WideToUtf8(e.Text()), c.text) << c.name;
            // The file layer's error tells why.
            EXPECT_TRUE(e.HasReason()) << c.name;
        }
        EXPECT_TRUE(c.untouched(Directory())) << c.name;
    }
}

// A write that comes back short sets the file's error (0x40004, text 988): it is logged at
// level 1 on that card and on every later one, no later line reaches the file, and nothing
// is thrown.
TEST_F(CardsLoggerTest, AShortWriteStopsTheLogWithoutThrowing)
{
    std::filesystem::create_directories(Directory());
    Common::Error error;
    boost::shared_ptr<Common::DiskFile> disk =
        Common::DiskFile::Open(LogPath(), Platform::kFileReadWrite, Platform::kCreateAlways, error);
    ASSERT_TRUE(disk) << Common::WideToUtf8(error.Text());
    boost::shared_ptr<ShortWritingFile> file(new ShortWritingFile(disk, 80));
    FileCardsLogger log(file);

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const std::string first = Line("6B29FC40-CA47-1067-B31D-00DD010662DA, 4(POL), 2(A), 05.03.2024 9:05:07, S");
    log.LogCard(Card(PERFORM_ASSIGN, kPolicy, 4), true);
    EXPECT_EQ(Log(), first);
    EXPECT_TRUE(sink->Errors().empty());

    EXPECT_NO_THROW(log.LogCard(Card(PERFORM_ASSIGN, kPolicy, 4), true));
    // Five bytes of the second line got through.
    EXPECT_EQ(Log(), first + first.substr(0, 5));
    ASSERT_EQ(sink->Errors().size(), 1u);
    const CommonTesting::RecordingSink::Entry logged = sink->Errors()[0];
    EXPECT_EQ(logged.level, 1u);
    EXPECT_EQ(logged.error.Code(), Common::FileError::kShortWrite);
    uint32_t text = 0;
    EXPECT_TRUE(logged.error.CatalogueNumber(text));
    EXPECT_EQ(text, 988u);

    const int writes = file->writes;
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(log.LogCard(Card(PERFORM_CREATE, kOther, 7), false));
    EXPECT_EQ(Log(), first + first.substr(0, 5));
    EXPECT_EQ(file->writes, writes);
    ASSERT_EQ(sink->Errors().size(), 4u);
    for (const auto& e : sink->Errors()) {
        EXPECT_EQ(e.level, 1u);
        EXPECT_EQ(e.error, logged.error);
    }
}

// The same on a real file that reaches its size limit (the disk is full): the system's
// error becomes the file's, 0x40004 with text 988. Runs in a child, which alone gets the
// limit.
TEST_F(CardsLoggerTest, AFullDiskStopsTheLogWithoutThrowing)
{
    const std::string first = Line("6B29FC40-CA47-1067-B31D-00DD010662DA, 4(POL), 2(A), 05.03.2024 9:05:07, S");
    CommonTesting::ReportingChild child([&](int fd) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        std::unique_ptr<CardsLogger> log = CreateFileCardsLogger();
        log->LogCard(Card(PERFORM_ASSIGN, kPolicy, 4), true);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{first.size() + 10, first.size() + 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        for (int i = 0; i < 3; ++i) {
            try {
                log->LogCard(Card(PERFORM_ASSIGN, kPolicy, 4), true);
            } catch (...) {
                ::_exit(3);
            }
        }
        uint32_t text = 0;
        for (const auto& e : sink->Errors()) {
            if (e.level != Common::Trace::kDebug)
                continue;
            CommonTesting::ReportingChild::Report(fd, e.level);
            CommonTesting::ReportingChild::Report(fd, e.error.Code());
            CommonTesting::ReportingChild::Report(fd, e.error.CatalogueNumber(text) ? text : 0);
        }
    });
    ASSERT_TRUE(child.Started());
    std::vector<uint32_t> reports;
    uint32_t value = 0;
    while (child.Next(value))
        reports.push_back(value);
    EXPECT_EQ(reports, (std::vector<uint32_t>{1, 0x40004, 988, 1, 0x40004, 988, 1, 0x40004, 988}));
    EXPECT_EQ(Log(), first + first.substr(0, 10));
}

}  // namespace
