/*
 * Runs the syslog sink against a datagram reader that plays the system log on a socket in a
 * temporary directory. The tests compare the received lines with the expected form, severity and
 * text, then let the reader vanish, return or stop reading. That covers reconnecting, the count of
 * dropped entries and the promise that writers do not wait.
 */
#include "common/win32_system_log.h"

#include "common/error.h"
#include "common/testing/temp_dir.h"
#include "common/trace.h"
#include "platform/testing/datagram_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reader = PlatformTesting::DatagramReader;

// Gives each test its own socket path. Nothing listens there until the test creates a Reader,
// which must happen before the sink is made, as the sink's constructor throws without one.
class SystemLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("syslog-"));
        m_socket = m_dir.Path() + "/log";
    }
    CommonTesting::TempDir m_dir;
    std::string m_socket;
};

// "<PRI>Mmm dd hh:mm:ss TAG[PID]: MSG" (RFC 3164 as local programs send it).
const std::regex kLine(R"(^<(\d{1,3})>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([ 1-3]\d) ([01]\d|2[0-3]):([0-5]\d):([0-5]\d) ([A-Za-z0-9._-]{1,32})\[(\d+)\]: (.*)$)");

TEST_F(SystemLog, LinesInRfc3164Form)
{
    Reader reader(m_socket);
    ASSERT_TRUE(reader.Bound());
    Win32SystemLog log(u"Vornite Plate Marshal", m_socket);

    // Level to severity; facility 3 (daemon): PRI = 24 + severity.
    struct Case {
        uint32_t level;
        // Expected PRI: warning is severity 4, so level 3 gives 24 + 4 = 28. Levels 0 and 9 are
        // outside the known range and become notice, 24 + 5 = 29.
        int pri;
    } cases[] = {{1, 30}, {2, 30}, {3, 28}, {4, 27}, {5, 27}, {0, 29}, {9, 29}};
    for (const Case& c : cases) {
        ASSERT_TRUE(log.Write(c.level, 162, 0x10001, u"Код ошибки: 5\nDisk full"));
        std::string line = reader.Next();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        EXPECT_EQ(std::stoi(m[1]), c.pri) << "level " << c.level;
        // The tag cannot contain blanks, so those of the source name arrive as underscores.
        EXPECT_EQ(m[7].str(), "Vornite_Plate_Marshal");
        EXPECT_EQ(std::stoul(m[8]), static_cast<unsigned long>(::getpid()));
        // The event id's low 16 bits; the line break became a blank.
        EXPECT_EQ(m[9].str(), "category 162, event 1: Код ошибки: 5 Disk full");
    }
}

TEST_F(SystemLog, LongTextsAreCutAtACharacterBoundary)
{
    Reader reader(m_socket);
    ASSERT_TRUE(reader.Bound());
    Win32SystemLog log(u"agent", m_socket);
    // 2000 characters of two bytes each make 4000 bytes of text, far beyond the 1024 bytes a line
    // may have.
    ASSERT_TRUE(log.Write(4, 1, 1, std::u16string(2000, u'Ж')));
    std::string line = reader.Next();
    EXPECT_LE(line.size(), 1024u);
    // The lower bound shows that the text is cut close to the limit and that no more is lost than
    // necessary.
    EXPECT_GT(line.size(), 1000u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine));
    std::string message = m[9];
    std::string body = message.substr(std::string("category 1, event 1: ").size());
    // The length of the header varies with the process id, so the limit can fall inside a
    // character; an odd size would mean that half of one was sent.
    ASSERT_EQ(body.size() % 2, 0u);  // whole two-byte characters only
    for (size_t i = 0; i < body.size(); i += 2)
        ASSERT_EQ(body.substr(i, 2), "Ж");
}

TEST_F(SystemLog, AsATraceSink)
{
    Reader reader(m_socket);
    ASSERT_TRUE(reader.Bound());
    auto sink = boost::make_shared<Win32SystemLog>(u"agent", m_socket);
    Common::CompositeTraceLogic::Register(sink);
    // Levels 3 and 4 both pass the default threshold of 2, which this test relies on.
    Common::Trace::LogMessage(3, 20, 7, u"message");
    Common::Trace::LogError(4, Common::Error(1, 0x00AF0002u, "token"));
    // The registry is global, so the sink is taken out again before later tests log anything.
    Common::CompositeTraceLogic::Unregister(sink);

    std::smatch m;
    std::string line = reader.Next();
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_EQ(m[1].str(), "28");
    EXPECT_EQ(m[9].str(), "category 20, event 7: message");
    line = reader.Next();
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_EQ(m[1].str(), "27");
    // With position 0, rfind only tests whether the line starts with this text; the error's long
    // text after it is left open.
    EXPECT_EQ(m[9].str().rfind("category 175, event 2: ", 0), 0u) << line;
}

TEST_F(SystemLog, NoReaderThenAReaderThatComesBack)
{
    try {
        // No reader has been bound yet, so the constructor has to throw and the next line must not
        // be reached.
        Win32SystemLog log(u"agent", m_socket);
        ADD_FAILURE() << "made without a system log";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Common::ErrorCode::kEventSourceRegistration);
        EXPECT_TRUE(e.HasReason());
    }

    std::unique_ptr<Reader> reader(new Reader(m_socket));
    ASSERT_TRUE(reader->Bound());
    Win32SystemLog log(u"agent", m_socket);
    ASSERT_TRUE(log.Write(2, 1, 1, u"first"));
    EXPECT_NE(reader->Next().find("first"), std::string::npos);
    // The reader restarts (a new socket at the same path): the sink connects again.
    reader.reset();
    // The old reader is destroyed in a step of its own: in this call alone, the new one would be
    // constructed while the old one still existed.
    reader.reset(new Reader(m_socket));
    // The first attempt must already succeed, with nothing dropped: the next line read is the
    // entry itself and not a warning.
    ASSERT_TRUE(log.Write(2, 1, 1, u"second"));
    EXPECT_NE(reader->Next().find("second"), std::string::npos);
    reader.reset();
    EXPECT_FALSE(log.Write(2, 1, 1, u"lost"));
    // This call first tries to send the warning for one dropped entry. That fails as well, so the
    // count rises to 2.
    EXPECT_FALSE(log.Write(2, 1, 1, u"lost too"));
    // Back again: the count of what was lost comes before the next entry.
    reader.reset(new Reader(m_socket));
    // One call sends two packets here, the warning and then the entry, and they are read in that
    // order below.
    ASSERT_TRUE(log.Write(2, 1, 1, u"third"));
    EXPECT_NE(reader->Next().find(": category 0, event 0: The system log did not take 2 entries; they were dropped."),
              std::string::npos);
    EXPECT_NE(reader->Next().find("third"), std::string::npos);
}

// A system log that stops reading (its queue holds only a few entries): no writer waits,
// what the socket does not take is counted, and once it reads again one warning says how
// many were dropped, before the next entry.
TEST_F(SystemLog, AStalledLogDropsAndCountsEntriesAndNeverBlocksTheirWriters)
{
    Reader reader(m_socket);
    ASSERT_TRUE(reader.Bound());
    // The log and the counters are shared pointers captured by value, so writer threads that were
    // still stuck when the test gave up would not use a dead stack frame.
    auto log = std::make_shared<Win32SystemLog>(u"agent", m_socket);

    const int kEntries = 100, kThreads = 8;
    auto taken = std::make_shared<std::atomic<int>>(0);
    auto slowestMs = std::make_shared<std::atomic<int64_t>>(0);
    ASSERT_TRUE(PlatformTesting::ReturnsWithin(
        [=] {
            auto next = std::make_shared<std::atomic<int>>(0);
            std::vector<std::thread> writers;
            for (int t = 0; t < kThreads; ++t)
                writers.emplace_back([=] {
                    // Hands each number to one thread, so exactly 100 entries are written however
                    // the threads share them. Every thread stops at its first number of 100 or
                    // more.
                    for (int i = next->fetch_add(1); i < kEntries; i = next->fetch_add(1)) {
                        const auto start = std::chrono::steady_clock::now();
                        const bool written = log->Write(3, 1, 1, u"entry");
                        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count();
                        *taken += written;
                        int64_t seen = slowestMs->load();
                        // Keeps the maximum without a lock. A failed exchange loads the current
                        // value into `seen`, and the loop ends once that is at least `ms`: with 5
                        // measured and 7 stored by another thread, 7 stays.
                        while (ms > seen && !slowestMs->compare_exchange_weak(seen, ms)) {
                        }
                    }
                });
            for (std::thread& w : writers)
                w.join();
        },
        std::chrono::seconds(60)))
        << "a writer waits for the stalled log";
    EXPECT_LT(slowestMs->load(), 1000);
    // Each refused Write adds one to the sink's count, so with 10 entries taken the warning must
    // say 90.
    const int dropped = kEntries - taken->load();
    ASSERT_GT(taken->load(), 0);
    ASSERT_GT(dropped, 0) << "the kernel queued all " << kEntries;

    // What was taken arrives; then the count, as a warning, and the entry after it.
    const std::vector<std::string> queued = reader.Drain();
    // Nothing is read while the writers run, so a full queue stays full and no warning can get in
    // between; the queued packets are the accepted entries alone.
    EXPECT_EQ(queued.size(), static_cast<size_t>(taken->load()));
    ASSERT_TRUE(log->Write(4, 2, 2, u"after"));
    std::smatch m;
    std::string line = reader.Next();
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    // The report of drops is a warning, 28, although the entry that triggered it has level 4.
    EXPECT_EQ(m[1].str(), "28");
    EXPECT_EQ(m[9].str(), "category 0, event 0: The system log did not take " + std::to_string(dropped) +
                              " entries; they were dropped.");
    line = reader.Next();
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_EQ(m[9].str(), "category 2, event 2: after");
    // Counted once: the next entry comes alone.
    ASSERT_TRUE(log->Write(4, 2, 3, u"later"));
    EXPECT_NE(reader.Next().find("category 2, event 3: later"), std::string::npos);
    // Nothing may follow within the short wait; a second warning would mean that the count was not
    // cleared.
    EXPECT_TRUE(reader.Drain(50).empty());
}

}  // namespace
