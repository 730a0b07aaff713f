// The operator's trace level ("TraceLevel") through the real host with the agent's module:
// at 1 the debug records reach the system log (a refused local connection among them), at
// the default 2 they do not.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/trace.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "network/pipe.h"
#include "platform/local_socket.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/syslog_reader.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

const char kRefusal[] = "The local client speaks another pipe version";

// A local client that speaks a pipe version the agent does not: refused once its opening
// is read. Returns when the agent has closed the connection.
void RefusedLocalConnection()
{
    Platform::Descriptor fd;
    ASSERT_EQ(Platform::ConnectPipe("local_add_qrv_pipe", fd), 0u);
    Network::PipeImpl raw(std::move(fd));
    Connectivity::WriteLocalPipeOpening(raw, 0x7777, *Connectivity::GetCurrentToken());
    uint8_t byte = 0;
    EXPECT_EQ(raw.ReadWithTimeout(&byte, 1, 10000), 0u) << "closed without an answer";
    raw.Close();
}

class TraceLevel : public EndToEnd::ServedHostTest, public ::testing::WithParamInterface<std::optional<uint32_t>> {
protected:
    TraceLevel() : m_logDir("trace-level-"), m_syslog(m_logDir.Path() + "/log") {}

    std::string Module() const override { return EndToEnd::AgentModule(); }
    std::map<std::string, std::string> Environment() const override { return {{"AGENT_SYSLOG_SOCKET", m_syslog.Path()}}; }
    void Install() override
    {
        if (GetParam()) {
            ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Common::Trace::kTraceSettingsKey, 0,
                                              u"TraceLevel", Common::RegVariant(*GetParam()))
                            .IsSuccess());
        }
        EndToEnd::ServedHostTest::Install();
    }

    CommonTesting::TempDir m_logDir;
    EndToEnd::SyslogReader m_syslog;
};

TEST_P(TraceLevel, ARefusedLocalConnectionReachesTheLogOnlyAtLevel1)
{
    ASSERT_TRUE(m_syslog.Bound());
    RefusedLocalConnection();
    if (GetParam() == 1u) {
        EXPECT_TRUE(EndToEnd::WaitFor([&] { return m_syslog.Count(kRefusal) == 1; }, std::chrono::seconds(20)))
            << m_host.host.Errors();
        return;
    }
    // What would have come has had its time: a second after the host's own answer to a
    // caller, which it gives after the refusal.
    std::unique_ptr<EndToEnd::CallClient> client = Client();
    ASSERT_TRUE(client);
    std::u16string name, uid;
    EXPECT_TRUE(EndToEnd::CallConnectedUser(*client, name, uid).IsSuccess());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(m_syslog.Count(kRefusal), 0u);
    EXPECT_EQ(m_host.host.Errors().find(kRefusal), std::string::npos) << "nor on standard error";
}

INSTANTIATE_TEST_SUITE_P(UnsetAnd1, TraceLevel, ::testing::Values(std::optional<uint32_t>(), std::optional<uint32_t>(1)),
                         [](const ::testing::TestParamInfo<std::optional<uint32_t>>& info) {
                             return info.param ? "Level" + std::to_string(*info.param) : std::string("Unset");
                         });

}  // namespace
