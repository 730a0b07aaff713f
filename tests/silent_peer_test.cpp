// A local peer that opens channels one frame at a time and reads nothing, through the real
// host, as the unprivileged account "nobody": the host answers what
// it can without a thread for each frame, and once the stream has taken nothing for
// "BodyStallTimeout" (2 s here) while the host's writes waited, the session is closed and
// that is logged. Another caller is served all the while.
#include "common/bytes.h"
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "network/pipe.h"
#include "platform/local_socket.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/process_threads.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const uint32_t kStallSeconds = 2;
const uint32_t kNobody = 65534;
const char kStallLogged[] = "read nothing of the session for 2000 ms while its writes waited";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// One session frame: type, channel, length, payload.
std::vector<uint8_t> Frame(uint8_t type, uint32_t channel, const std::vector<uint8_t>& payload = {})
{
    std::vector<uint8_t> out;
    Common::PutU8(out, type);
    Common::PutU32(out, channel);
    Common::PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SilentPeer : public EndToEnd::ServedHostTest {
protected:
    void Install() override
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                          u"BodyStallTimeout", Common::RegVariant(kStallSeconds))
                        .IsSuccess());
        EndToEnd::ServedHostTest::Install();
    }
};

TEST_F(SilentPeer, ChannelOpensThatAreNeverReadTakeNoThreadEachAndTheSessionIsClosedAfterTheDeadline)
{
    // The kernel lets only root present another account on the pipe.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to present the account nobody";
    Platform::TokenRef nobody = Platform::AccountToken(kNobody);
    ASSERT_TRUE(nobody);

    std::unique_ptr<EndToEnd::CallClient> other = Client();
    ASSERT_TRUE(other);
    const pid_t host = m_host.host.Pid();
    const int baseline = EndToEnd::SettledThreadCount(host, milliseconds(500), seconds(20));

    Platform::Descriptor fd;
    ASSERT_EQ(Platform::ConnectPipe("local_add_qrv_pipe", fd), 0u);
    Network::PipeImpl raw(std::move(fd));
    Connectivity::WriteLocalPipeOpening(raw, 2, Connectivity::WindowsToken(nobody));
    std::vector<uint8_t> hello;
    Common::PutU16(hello, 1);
    Common::PutU16(hello, 0);
    Common::PutU32(hello, 4096);
    std::vector<uint8_t> frame = Frame(0, 0, hello);
    ASSERT_TRUE(raw.Write(frame.data(), frame.size()));
    const Clock::time_point started = Clock::now();

    // Each open in a write of its own, as a peer that trickles them would.
    int most = EndToEnd::ThreadCount(host);
    const uint32_t kOpens = 3000;
    for (uint32_t n = 1; n <= kOpens; ++n) {
        frame = Frame(1, n);
        ASSERT_TRUE(raw.Write(frame.data(), frame.size())) << "open " << n;
        if (n % 100 == 0)
            most = std::max(most, EndToEnd::ThreadCount(host));
    }
    // The other caller is answered meanwhile.
    std::vector<uint8_t> data = {1, 2, 3};
    std::u16string ranAs;
    Common::Error why = EndToEnd::CallEcho(*other, data, ranAs, seconds(10));
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
    most = std::max(most, EndToEnd::SettledThreadCount(host, milliseconds(500), seconds(20)));
    EXPECT_LE(most, baseline + 24) << "baseline " << baseline;
    RecordProperty("baselineThreads", baseline);
    RecordProperty("mostThreads", most);

    // Closed once the stream took nothing for the deadline, and logged once.
    const Clock::time_point end = started + seconds(60);
    while (Count(m_host.host.Errors(), kStallLogged) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(milliseconds(50));
    const Clock::duration closedAfter = Clock::now() - started;
    const std::string log = m_host.host.Errors();
    ASSERT_EQ(Count(log, kStallLogged), 1u) << log.substr(0, 4000);
    EXPECT_GE(closedAfter, seconds(kStallSeconds));
    EXPECT_NE(log.find("localhost (user "), std::string::npos) << "the line names the peer";
    // What the host had written comes, then the end of the stream (well before the read's
    // own time-out).
    uint8_t rest[4096];
    Clock::time_point lastRead;
    size_t got = 0;
    do {
        lastRead = Clock::now();
        got = raw.ReadWithTimeout(rest, sizeof rest, 30000);
    } while (got == sizeof rest);
    EXPECT_LT(Clock::now() - lastRead, seconds(20)) << "the stream ended";

    why = EndToEnd::CallEcho(*other, data, ranAs, seconds(10));
    EXPECT_TRUE(why.IsSuccess()) << Describe(why);
    EXPECT_LE(EndToEnd::SettledThreadCount(host, milliseconds(500), seconds(20)), baseline + 8)
        << "the session's threads are back";
}

}  // namespace
