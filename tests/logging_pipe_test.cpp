// The logging pipe of the real host with the test module, whose sink records each error it
// is given: a Python client on the pipe's socket hands two errors to the service, and
// greeted clients that stay silent give their places back after the idle time.
#include "common/testing/temp_dir.h"
#include "core/service/testing/event_log.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The errors the sink recorded so far.
Strings PipeErrors(const std::string& log)
{
    Strings out;
    for (const std::string& e : CoreTesting::ReadEvents(log))
        if (e.rfind("pipe error", 0) == 0)
            out.push_back(e);
    return out;
}

TEST(LoggingPipeEndToEnd, AClientsErrorsReachTheHostsSinkInOrder)
{
    CommonTesting::TempDir dir;
    ASSERT_TRUE(dir.Make("logging-pipe-e2e-"));
    const std::string state = dir.Path() + "/state";
    const std::string events = dir.Path() + "/events.log";
    EndToEnd::HostOptions options;
    options.stateOption = state;
    options.module = EndToEnd::TestModule();
    options.environment["AGENT_TEST_EVENT_LOG"] = events;
    EndToEnd::HostProcess host;
    ASSERT_TRUE(host.Start(options));
    ASSERT_TRUE(host.WaitForLine("QRV Bundle started.")) << host.Errors();

    // Only the service's user (and root) reach the pipe. Others may pass through the pipe
    // folder once the agent's own local pipe, which is open to everyone, is there, but may
    // neither list nor change it; the socket's own mode keeps them out.
    struct stat st{};
    ASSERT_EQ(::stat((state + "/pipe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0766, 0700u);
    ASSERT_EQ(::stat((state + "/pipe/add_qrv_error_pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string out = dir.Path() + "/client.out";
    std::string command = "timeout 30 python3 " LOGGING_PIPE_CLIENT " " + state + "/pipe/add_qrv_error_pipe > " + out +
                          " 2>&1";
    int status = std::system(command.c_str());
    std::stringstream said;
    said << std::ifstream(out).rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.str();
    EXPECT_EQ(said.str(), "greeting c34e0100\nafter records b''\n");

    Strings expected = {"pipe error 00AD000B \"AB\" 0000FFF0 \"the cause\"", "pipe error 00AD000C \"second error\""};
    for (int i = 0; i < 1000 && PipeErrors(events).size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(PipeErrors(events), expected);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.Errors()), "");
}

// A raw client of the pipe's socket; every wait bounded.
class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    // The server's four bytes within the time: its greeting, or what came before the end.
    std::string Greeting(int ms)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < 4) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char buffer[4];
            ssize_t n = ::recv(m_fd, buffer, 4 - got.size(), 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    bool Answer() { return ::send(m_fd, "\xC3\x4E\x01\x00", 4, MSG_NOSIGNAL) == 4; }
    // True when the server ends the stream within the time.
    bool SeesEnd(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        char byte;
        return ::poll(&p, 1, ms) == 1 && ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
};

TEST(LoggingPipeEndToEnd, SilentClientsGiveTheirPlacesBackAfterTheIdleTime)
{
    CommonTesting::TempDir dir;
    ASSERT_TRUE(dir.Make("logging-pipe-idle-"));
    const std::string state = dir.Path() + "/state";
    ASSERT_EQ(std::system((std::string(AGENT_REG_TOOL) + " --state '" + state +
                           "' set 'HKLM\\SOFTWARE\\Vornite\\Service' LoggingPipeIdleTimeout dword 2")
                              .c_str()),
              0);
    EndToEnd::HostOptions options;
    options.stateOption = state;
    options.module = EndToEnd::TestModule();
    EndToEnd::HostProcess host;
    ASSERT_TRUE(host.Start(options));
    ASSERT_TRUE(host.WaitForLine("QRV Bundle started.")) << host.Errors();

    // As many greeted clients as the server reads at once, all of them silent.
    const std::string pipe = state + "/pipe/add_qrv_error_pipe";
    const std::string greeting("\xC3\x4E\x01\x00", 4);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.emplace_back(new RawClient(pipe));
        ASSERT_TRUE(silent.back()->Connected()) << i;
        ASSERT_EQ(silent.back()->Greeting(10000), greeting) << i;
        ASSERT_TRUE(silent.back()->Answer()) << i;
    }
    RawClient next(pipe);
    ASSERT_TRUE(next.Connected());
    EXPECT_EQ(next.Greeting(500), "") << "every place is held";
    EXPECT_EQ(next.Greeting(20000), greeting) << "greeted once the silent clients are closed";
    // One bound for them all: a failure here ends in seconds, not in one wait per client.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t ended = 0;
    for (const std::unique_ptr<RawClient>& client : silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        ended += client->SeesEnd(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
    EXPECT_EQ(ended, silent.size());

    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    EXPECT_EQ(EndToEnd::SanitizerReport(host.Errors()), "");
}

}  // namespace
