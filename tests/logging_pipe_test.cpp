// The logging pipe of the real host with the test module, whose sink records each error it
// is given: a Python client on the pipe's socket hands two errors to the service.
#include "common/testing/temp_dir.h"
#include "core/service/testing/event_log.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

}  // namespace
