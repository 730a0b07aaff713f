// A system log that stops reading, under the real host with the call test module: its queue
// holds only a few entries, and entries keep coming (errors of local processes through the
// logging pipe, refused local sessions). No thread of the host waits for the log: the
// logging pipe takes every record, the refused sessions learn why at once, the host answers
// calls meanwhile, and once the log reads again one entry says how many were dropped.
#include "common/bytes.h"
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/agent_server_testing.h"
#include "platform/local_socket.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/syslog_reader.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::SyslogReader;

// One error record of the logging pipe: its length, then the serialized error (one error,
// no reason, a narrow text, no parameters; docs/formats.md).
std::vector<uint8_t> LoggingRecord(const std::string& text)
{
    std::vector<uint8_t> error = {1};
    Common::PutU32(error, 0x00AD000Bu);
    Common::PutU64(error, 0x0102030405060708ull);
    error.push_back(0);  // no reason
    error.push_back(1);  // narrow text
    Common::PutU32(error, static_cast<uint32_t>(text.size()));
    error.insert(error.end(), text.begin(), text.end());
    Common::PutU16(error, 0);
    std::vector<uint8_t> record;
    Common::PutU32(record, static_cast<uint32_t>(error.size()));
    record.insert(record.end(), error.begin(), error.end());
    return record;
}

bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// A client of the logging pipe: answers the greeting, sends the records and the end of its
// stream; true when the host ends the stream within `limitMs`, having read all of it.
bool SendToLoggingPipe(const std::vector<std::string>& texts, int limitMs)
{
    Platform::Descriptor fd;
    if (Platform::ConnectPipe("add_qrv_error_pipe", fd) != 0)
        return false;
    uint8_t greeting[4];
    size_t got = 0;
    while (got < sizeof greeting && WaitReadable(fd.Get(), limitMs)) {
        const ssize_t n = ::recv(fd.Get(), greeting + got, sizeof greeting - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    std::vector<uint8_t> out(greeting, greeting + got);
    for (const std::string& text : texts) {
        const std::vector<uint8_t> record = LoggingRecord(text);
        out.insert(out.end(), record.begin(), record.end());
    }
    if (got != sizeof greeting || ::send(fd.Get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return false;
    ::shutdown(fd.Get(), SHUT_WR);
    char rest;
    return WaitReadable(fd.Get(), limitMs) && ::recv(fd.Get(), &rest, 1, 0) == 0;
}

class SystemLogStall : public EndToEnd::ServedHostTest {
protected:
    SystemLogStall() : m_logDir("syslog-stall-"), m_syslog(m_logDir.Path() + "/log") {}

    std::map<std::string, std::string> Environment() const override { return {{"AGENT_SYSLOG_SOCKET", m_syslog.Path()}}; }
    void Install() override
    {
        // One session for the test's user: every further one is refused, and logged.
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                          u"MaxLocalSessionsPerUser", Common::RegVariant(uint32_t(1)))
                        .IsSuccess());
        EndToEnd::ServedHostTest::Install();
    }

    CommonTesting::TempDir m_logDir;
    SyslogReader m_syslog;
};

TEST_F(SystemLogStall, NoThreadWaitsForAStalledLogAndTheDropsAreCountedOnceItReads)
{
    ASSERT_TRUE(m_syslog.Bound());
    // The kernel queues this many datagrams for a reader that does not read (10 unless tuned).
    unsigned queued = 10;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> queued;
    if (queued >= 50)
        GTEST_SKIP() << "the system log's queue holds " << queued << " entries here: it does not fill";
    std::unique_ptr<EndToEnd::CallClient> holder = Client();
    ASSERT_TRUE(holder);
    std::vector<uint8_t> data(16, 7);
    std::u16string user;
    ASSERT_TRUE(EndToEnd::CallEcho(*holder, data, user).IsSuccess());
    m_syslog.Pause();
    const size_t beforeStall = m_syslog.Drain().size();

    // 100 records from 8 local processes, and 16 refused sessions, while the log is stalled.
    const int kThreads = 8, kRecords = 100, kRefusedEach = 2;
    std::atomic<int> pipeEnded{0}, refusedEnded{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            std::vector<std::string> texts;
            for (int i = t; i < kRecords; i += kThreads)
                texts.push_back("stalled record " + std::to_string(i));
            pipeEnded += SendToLoggingPipe(texts, 10000);
            for (int i = 0; i < kRefusedEach; ++i) {
                AgentServerTesting::ClientSession refused =
                    AgentServerTesting::OpenLocal(Connectivity::GetCurrentToken());
                refusedEnded += refused.session && refused.session->WaitClosed(10000);
            }
        });
    // Calls are answered meanwhile.
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += EndToEnd::CallEcho(*holder, data, user, std::chrono::seconds(5)).IsSuccess();
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(pipeEnded.load(), kThreads) << "the logging pipe took every record";
    EXPECT_EQ(refusedEnded.load(), kThreads * kRefusedEach) << "each refused session was told at once";
    EXPECT_TRUE(EndToEnd::CallEcho(*holder, data, user, std::chrono::seconds(5)).IsSuccess());

    // Reading again: what the queue held comes first; the next entry that goes through is
    // preceded by the count of those dropped (one sent while the queue still holds entries
    // of the stall is dropped and counted too, so a few are tried).
    m_syslog.Resume();
    ASSERT_TRUE(
        EndToEnd::WaitFor([&] { return m_syslog.Drain().size() > beforeStall; }, std::chrono::seconds(30)));
    bool through = false;
    for (int i = 0; i < 10 && !through; ++i) {
        ASSERT_TRUE(SendToLoggingPipe({"after the stall"}, 10000));
        through = EndToEnd::WaitFor([&] { return m_syslog.Count("after the stall") > 0; }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(through);
    const std::vector<std::string> packets = m_syslog.Drain();
    size_t notices = 0, records = 0, after = packets.size(), noticeAt = packets.size();
    uint64_t count = 0;
    const std::regex kCount(": category 0, event 0: The system log did not take ([0-9]+) entries; they were dropped\\.$");
    for (size_t i = 0; i < packets.size(); ++i) {
        std::smatch m;
        // The acceptor, a process of its own, counts its own drops.
        if (packets[i].find(" QRV_Bundle[") != std::string::npos && std::regex_search(packets[i], m, kCount)) {
            ++notices;
            noticeAt = i;
            count = std::stoull(m[1]);
        }
        records += packets[i].find("stalled record ") != std::string::npos;
        if (packets[i].find("after the stall") != std::string::npos && after == packets.size())
            after = i;
    }
    EXPECT_EQ(notices, 1u);
    EXPECT_LT(noticeAt, after);
    // Every record was either written or counted (the refusals were too, besides).
    EXPECT_LT(records, static_cast<size_t>(kRecords));
    EXPECT_GE(records + count, static_cast<uint64_t>(kRecords));
}

}  // namespace
