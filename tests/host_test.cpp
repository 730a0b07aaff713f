// The real host with the agent's module and with the test module, each on a fresh state
// directory.
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "core/service/testing/event_log.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::HostOptions;
using EndToEnd::HostProcess;
using Strings = std::vector<std::string>;

// Runs the host as a separate process and judges it from outside: by its exit code, its output and
// error lines, the files it leaves and the messages it sends. The fixture gives each test a
// temporary directory of its own, and Options() points the host at a state directory below it. The
// usual path is to fill HostOptions, start, wait for the start line, send a signal, wait for exit
// 0 and then check the stop line and the sanitizer report. Other tests leave that path on purpose:
// a signal during a held start, a state directory in use, a module that fails to start.
const char kStarted[] = "QRV Bundle started.";
const char kStopped[] = "QRV Bundle stopped.";

class Host : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its directory.
    void SetUp() override { ASSERT_TRUE(m_dir.Make("host-")); }
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }
    // Only a path: the tests do not create this directory, the host does.
    std::string State() const { return Path("state"); }
    HostOptions Options() const
    {
        HostOptions o;
        o.stateOption = State();
        return o;
    }
    // Starts, waits for the start, stops with the signal, and checks a clean exit.
    void RunAndStop(HostProcess& host, const HostOptions& options, int signal = SIGTERM)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(host.Start(options));
        // Signalling before this line would test a stop during the start, which has a test of its
        // own below.
        ASSERT_TRUE(host.WaitForLine(kStarted)) << host.Output() << host.Errors();
        host.Signal(signal);
        EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
        ExpectCleanStop(host);
    }
    // Call it after WaitForExit: what a sanitizer writes as the process ends is then in the error
    // output too.
    void ExpectCleanStop(HostProcess& host)
    {
        EXPECT_TRUE(host.WaitForLine(kStopped)) << host.Output();
        EXPECT_EQ(EndToEnd::SanitizerReport(host.Errors()), "");
    }
    // A copy of a module with the test add-ons A and B beside it and a configuration naming
    // them: the folder is the test's own, so the add-on loader trusts it.
    std::string ModuleWithAddons(const std::string& module)
    {
        std::string folder = Path("modules");
        // The mode of a new folder depends on the umask, so it is set outright afterwards; 0755
        // leaves writing to the owner alone.
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        std::string copy = folder + "/" + std::filesystem::path(module).filename().string();
        std::filesystem::copy_file(module, copy);
        std::filesystem::copy_file(EndToEnd::TestAddonA(), folder + "/a.so");
        std::filesystem::copy_file(EndToEnd::TestAddonB(), folder + "/b.so");
        // The modules are listed as A, then B, and the test of the order of steps expects them to
        // start and stop in that order.
        CommonTesting::WriteFile(folder + "/addons.config",
                                 "<configuration><addons><module path='a.so'/><module path='b.so'/></addons>"
                                 "</configuration>");
        ::chmod((folder + "/addons.config").c_str(), 0644);
        return copy;
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(Host, SigtermStopsTheStartedService)
{
    HostProcess host;
    RunAndStop(host, Options());
    // Made traverse-only for others, and locked by the host while it ran.
    struct stat st{};
    ASSERT_EQ(::stat(State().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits. 0711 lets others
    // reach a name they know but not list the directory.
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_TRUE(std::filesystem::exists(State() + "/agent.lock"));
    // Compares the whole output, so a further line, or a missing one, fails as well.
    EXPECT_EQ(host.Output(), std::string(kStarted) + "\n" + kStopped + "\n");
}

TEST_F(Host, SigintStopsItToo)
{
    HostProcess host;
    RunAndStop(host, Options(), SIGINT);
}

TEST_F(Host, AStopBeforeTheStartEndsStillStopsTheService)
{
    HostOptions options = Options();
    options.module = EndToEnd::TestModule();
    std::string hold = Path("go");
    // The hold file does not exist yet; the test creates it only after it has sent the signal.
    options.environment["AGENT_TEST_HOLD_FILE"] = hold;
    options.environment["AGENT_TEST_EVENT_LOG"] = Path("events.log");
    HostProcess host;
    ASSERT_TRUE(host.Start(options));
    // The start is under way and held: the signal comes before the notification.
    bool holding = false;
    // At most 6000 rounds of 10 ms, about a minute.
    for (int i = 0; i < 6000 && !holding; ++i) {
        Strings events = CoreTesting::ReadEvents(Path("events.log"));
        holding = !events.empty() && events.front() == "holding";
        if (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(holding) << host.Errors();
    host.Signal(SIGINT);
    // Releasing the start after the signal is what guarantees the order under test.
    CommonTesting::WriteFile(hold, "");
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    // The early stop does not cut the start short: both lines are still printed and the exit is
    // clean.
    EXPECT_TRUE(host.WaitForLine(kStarted));
    ExpectCleanStop(host);
}

TEST_F(Host, ASecondHostOnTheSameStateDirectoryExits2)
{
    HostProcess first;
    ASSERT_TRUE(first.Start(Options()));
    // The first host must be up before the second starts, or either of them could win the
    // directory.
    ASSERT_TRUE(first.WaitForLine(kStarted));
    HostProcess second;
    ASSERT_TRUE(second.Start(Options()));
    // No signal is sent to the second host; it ends by itself, before any start line.
    EXPECT_EQ(second.WaitForExit(), 2);
    EXPECT_TRUE(second.WaitForError("state directory in use")) << second.Errors();
    EXPECT_EQ(second.Output(), "");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0);
    ExpectCleanStop(first);
}

TEST_F(Host, TheStateDirectoryComesFromTheOptionThenTheEnvironment)
{
    struct Case {
        const char* what;
        bool option, environment, xdg;
        std::string expected;
    } cases[] = {
        {"the environment alone", false, true, false, "from-env"},
        {"the option over the environment", true, true, false, "from-option"},
        {"the state home", false, false, true, "xdg/vornite-agent"},
    };
    for (const Case& c : cases) {
        // The cases share one temporary directory, and a lock file left by an earlier case would
        // be taken for this one's.
        std::filesystem::remove_all(Path("from-env"));
        std::filesystem::remove_all(Path("from-option"));
        std::filesystem::remove_all(Path("xdg"));
        // Not Options(), which would fill in the state option for every case.
        HostOptions options;
        if (c.option)
            options.stateOption = Path("from-option");
        options.environment["AGENT_STATE_DIR"] = c.environment ? Path("from-env") : EndToEnd::kUnset;
        options.environment["XDG_STATE_HOME"] = c.xdg ? Path("xdg") : EndToEnd::kUnset;
        HostProcess host;
        RunAndStop(host, options);
        // Looks at all three places, so a host that used a second directory as well fails. With
        // option and environment both given, only from-option may hold a lock file.
        for (const char* dir : {"from-env", "from-option", "xdg/vornite-agent"})
            EXPECT_EQ(std::filesystem::exists(Path(dir) + "/agent.lock"), c.expected == dir) << c.what << ": " << dir;
    }
}

TEST_F(Host, AModuleWhoseStartUpFailsRegistersNoAddon)
{
    // A copy of the module with the build's bundle of 2511 texts appended after its own.
    std::string copy = Path("libagent.so");
    // The bundle tool is run on the copy, so the built module stays as it is for the other tests.
    std::filesystem::copy_file(EndToEnd::AgentModule(), copy);
    std::string bundle = EndToEnd::BundleDirectory();
    std::string command = EndToEnd::BundleTool() + " " + copy + " catalogue.bin=" + bundle +
                          "/catalogue_2511.bin resource.xml=" + bundle + "/resource.bxml";
    ASSERT_EQ(std::system(command.c_str()), 0);
    HostOptions options = Options();
    options.module = copy;
    HostProcess host;
    ASSERT_TRUE(host.Start(options));
    // The host ends without a signal, and with another code than the 2 for a directory in use.
    EXPECT_EQ(host.WaitForExit(), 3);
    std::string errors = host.Errors();
    EXPECT_NE(errors.find("module start-up stopped"), std::string::npos) << errors;
    EXPECT_NE(errors.find("holds 2511 texts, expected 2512"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no add-on registered"), std::string::npos) << errors;
    EXPECT_EQ(host.Output(), "");
    EXPECT_EQ(EndToEnd::SanitizerReport(errors), "");
}

TEST_F(Host, TheServiceTakesItsStepsInOrder)
{
    HostOptions options = Options();
    options.module = ModuleWithAddons(EndToEnd::TestModule());
    options.environment["AGENT_TEST_EVENT_LOG"] = Path("events.log");
    HostProcess host;
    RunAndStop(host, options);
    // Add-ons start between init and post-init; the network starts last and stops first. The
    // stopping side is not a mirror image: A stops before B, and deinit runs 3, 5, 9 like init.
    EXPECT_EQ(CoreTesting::ReadEvents(Path("events.log")),
              (Strings{"init 3", "init 5", "init 9", "A start", "B start", "post-init 3", "post-init 5", "post-init 9",
                       "network start", "network stop", "workers stop", "A stop", "B stop", "deinit 3", "deinit 5",
                       "deinit 9"}));
}

TEST_F(Host, TheServiceFormReportsToItsSupervisor)
{
    std::string socketPath = Path("notify");
    // A datagram socket keeps messages apart, so one recv gives one message. SOCK_CLOEXEC closes
    // the descriptor in programs executed later, the host among them.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Bound before the host starts, so the address exists when the host reports.
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    // After 60 seconds without a message recv fails and receive() gives "nothing", so a silent
    // host fails the test instead of blocking it.
    struct timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto receive = [fd] {
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("nothing");
    };

    HostOptions options = Options();
    options.service = true;
    options.environment["NOTIFY_SOCKET"] = socketPath;
    HostProcess host;
    ASSERT_TRUE(host.Start(options));
    ASSERT_TRUE(host.WaitForLine(kStarted)) << host.Errors();
    EXPECT_EQ(receive(), "READY=1");
    host.Signal(SIGTERM);
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    ExpectCleanStop(host);
    ::close(fd);
}

}  // namespace
