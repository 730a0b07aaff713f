// The stop of the agent's own module in the real host: once the service has started, a
// SIGTERM stops it without a single error in its trace, on a fresh state directory and again
// on the one the first run left behind.
#include "common/testing/temp_dir.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>

namespace {

const char kStarted[] = "QRV Bundle started.";
const char kStopped[] = "QRV Bundle stopped.";

// The trace lines at level 3 (warnings) and 4 (errors) in a stretch of standard error.
std::string ErrorLines(const std::string& errors)
{
    std::string found;
    std::istringstream in(errors);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Z L3 ") != std::string::npos || line.find("Z L4 ") != std::string::npos)
            found += line + "\n";
    return found;
}

TEST(CleanStop, AStartedServiceStopsWithoutAnError)
{
    CommonTesting::TempDir dir("clean-stop-");
    ASSERT_TRUE(!dir.Path().empty());
    for (const char* run : {"on a fresh state directory", "on the state the first run left"}) {
        EndToEnd::HostProcess host;
        EndToEnd::HostOptions options;
        options.stateOption = dir.Path() + "/state";
        ASSERT_TRUE(host.Start(options)) << run;
        ASSERT_TRUE(host.WaitForLine(kStarted)) << run << "\n" << host.Errors();
        // What the start logged is the start's; the stop is judged on what follows.
        const size_t started = host.Errors().size();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.WaitForExit(), 0) << run << "\n" << host.Errors();
        EXPECT_TRUE(host.WaitForLine(kStopped)) << run;
        const std::string errors = host.Errors();
        const std::string lines = ErrorLines(errors.substr(started));
        EXPECT_TRUE(lines.empty()) << run << ":\n" << lines;
        EXPECT_EQ(EndToEnd::SanitizerReport(errors), "") << run;
    }
}

}  // namespace
