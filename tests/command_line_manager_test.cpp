// Component 167 through the real host with the agent's module, on a fresh state directory: a
// test user's client over the local pipe runs command lines, which run as that user, in the
// directory given, as words without a shell, with their output in the error of a failure
// (bounded, so that a child that writes much cannot exhaust the agent). A command run as a
// job is cancelled through the job manager (component 143): its whole process group ends.
#include "binding/properties_block.h"
#include "binding/request.h"
#include "common/guid.h"
#include "common/registry.h"
#include "common/test_account.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "jobs/command_line_manager.h"
#include "jobs/command_line_manager_impl.h"
#include "jobs/job_error.h"
#include "jobs/job_manager.h"
#include "platform/token.h"
#include "processor/error.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/client_sender.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/process_memory.h"
#include "tests/harness/wait_for.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace CommandLineManagement;
using EndToEnd::CallClient;
using EndToEnd::WaitFor;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t method)
{
    Binding::Detail::MethodDescriptor d = CommandLineManagerMethod(method);
    d.SelectedVersion = 1;
    return d;
}

// The peak resident size of a process in KiB (0 when unreadable).
uint64_t PeakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

class CommandLinesServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a test user";
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModule(EndToEnd::AgentModule());
        // Freed memory is reused at once, so that the agent's peak size shows what it holds.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=0";
        ASSERT_TRUE(m_host.Start({{"ASAN_OPTIONS", options}})) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        m_jobs.reset();
        m_account.reset(new TestSupport::TestAccount("cmd"));
        ASSERT_TRUE(m_account->made);
        ASSERT_TRUE(Platform::LookupUserId(m_account->user, m_uid));
        ASSERT_TRUE(m_dir.Make("command-lines-"));
        ASSERT_EQ(::chown(m_dir.Path().c_str(), m_uid, static_cast<gid_t>(-1)), 0);
        Common::Error why;
        m_client = CallClient::OverLocalPipe(
            why, Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(m_uid))));
        ASSERT_TRUE(m_client) << Describe(why);
    }
    void TearDown() override
    {
        m_jobs.reset();
        m_client.reset();
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
            EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
        }
    }
    Common::Error CmdLine(const std::u16string& line, const std::u16string& directory = u"")
    {
        auto request = Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&>(
            Method(kExecuteCmdLine), {line, "commandLine", 0}, {directory, "directory", 0});
        return m_client->Call(*request, std::chrono::seconds(60));
    }
    static std::string Reason(const Common::Error& e)
    {
        const Common::Error r = e.FindCause(ErrorCode::kCommandFailed);
        return r.IsFailure() ? Common::WideToUtf8(r.Text()) : "(none)";
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
    std::unique_ptr<JobManagement::JobManager_Proxy> m_jobs;
    std::unique_ptr<TestSupport::TestAccount> m_account;
    uint32_t m_uid = 0;
    CommonTesting::TempDir m_dir;
    std::unique_ptr<CallClient> m_client;
};

TEST_F(CommandLinesServed, AFailedCommandCarriesItsOutput)
{
    Common::Error e = CmdLine(u"/bin/sh -c \"printf out; printf err >&2; exit 3\"");
    EXPECT_EQ(e.Code(), Processor::ErrorCode::kProcessExitCode) << Describe(e);
    uint32_t text = 0;
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 1195u);
    int64_t exitCode = 0;
    EXPECT_TRUE(e.GetIntParameter("ExitCode", exitCode));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kCommandFailed);
    EXPECT_EQ(Reason(e), "Не удалось выполнить команду \"outerr\".");

    e = CmdLine(u"/bin/sh -c \"exit 0\"");
    EXPECT_TRUE(e.IsSuccess()) << Describe(e);

    e = CmdLine(u"/bin/sh -c \"exit 1\"");
    EXPECT_EQ(e.Code(), Processor::ErrorCode::kProcessExitCode) << Describe(e);
    EXPECT_FALSE(e.HasReason()) << Describe(e);

    e = CmdLine(u"/no/such/program here");
    EXPECT_EQ(e.Code(), Processor::ErrorCode::kProcessStart) << Describe(e);
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 865u);
}

TEST_F(CommandLinesServed, ACommandRunsAsTheCallerInTheDirectoryGivenWithoutAShell)
{
    const std::u16string dir = Common::Utf8ToWide(m_dir.Path());
    Common::Error e = CmdLine(u"/bin/sh -c \"id -u; exit 1\"");
    EXPECT_EQ(Reason(e), "Не удалось выполнить команду \"" + std::to_string(m_uid) + "\n\".") << Describe(e);

    e = CmdLine(u"/bin/sh -c \"pwd; touch made; exit 1\"", dir);
    EXPECT_EQ(Reason(e), "Не удалось выполнить команду \"" + m_dir.Path() + "\n\".") << Describe(e);
    struct stat made {};
    ASSERT_EQ(::stat((m_dir.Path() + "/made").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, m_uid);

    // ";" is a letter of echo's argument: nothing else runs.
    e = CmdLine(u"/bin/echo a;touch F", dir);
    EXPECT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/F"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/F\""));

    // Execute takes the command and its argument text apart.
    auto request = Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&, const std::u16string&>(
        Method(kExecute), {u"/bin/sh", "command", 0}, {u"-c \"printf '%s|' \\\"$@\\\"; exit 2\" x \"a b\" c", "arguments", 0},
        {u"", "directory", 0});
    e = m_client->Call(*request, std::chrono::seconds(60));
    EXPECT_EQ(Reason(e), "Не удалось выполнить команду \"a b|c|\".") << Describe(e);
}

// The command and the directory in Windows form, as the file manager takes paths: drive C
// is the root. A directory on a drive that maps to no folder fails before anything runs.
TEST_F(CommandLinesServed, TheCommandAndTheDirectoryMayBeInWindowsForm)
{
    std::u16string dir = u"C:";
    for (char c : m_dir.Path())
        dir += c == '/' ? u'\\' : static_cast<char16_t>(c);
    Common::Error e = CmdLine(u"C:\\bin\\sh -c \"pwd; exit 1\"", dir);
    EXPECT_EQ(Reason(e), "Не удалось выполнить команду \"" + m_dir.Path() + "\n\".") << Describe(e);
    e = CmdLine(u"\"C:\\bin\\sh\" -c \"touch quoted\"", dir);
    EXPECT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() + "/quoted"));

    e = CmdLine(u"/bin/sh -c \"touch nowhere\"", u"Q:\\nowhere");
    EXPECT_EQ(e.Code() >> 16, 4u) << Describe(e);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/nowhere"));
}

// The number a file holds once a whole line of it is written, else 0.
pid_t PidIn(const std::string& file)
{
    std::ifstream in(file);
    long pid = 0;
    return in >> pid && in.peek() == '\n' ? static_cast<pid_t>(pid) : 0;
}

// Whether a process of the group has not ended (an ended one left to whoever inherited it may
// never be reaped).
bool GroupRuns(pid_t group)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const size_t name = line.rfind(')');
        if (name == std::string::npos)
            continue;
        std::istringstream fields(line.substr(name + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// A command line run through Execute as a job of its own, on a thread of its own.
class CommandJob {
public:
    CommandJob(CallClient& client, const std::u16string& arguments)
    {
        Common::Guid::CreateRandom(job);
        thread = std::thread([this, &client, arguments] {
            auto request = Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&,
                                                        const std::u16string&>(
                Method(kExecute), {u"/bin/sh", "command", 0}, {arguments, "arguments", 0}, {u"", "directory", 0});
            request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
            result = client.Call(*request, std::chrono::seconds(60));
            finished = true;
        });
    }
    ~CommandJob() { Join(); }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }

    Common::GUID job;
    Common::Error result;
    std::atomic<bool> finished{false};
    std::thread thread;
};

class CancelledCommands : public CommandLinesServed {
protected:
    void SetUp() override
    {
        CommandLinesServed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_jobs.reset(new JobManagement::JobManager_Proxy(boost::make_shared<EndToEnd::ClientSender>(*m_client)));
    }
    // The grace of a cancelled command, read at each cancel.
    void SetKillTimeout(uint32_t ms)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\PlateMarshal\\Settings", 0,
                                          kKillTimeoutValue, Common::RegVariant(ms))
                        .IsSuccess());
    }
    uint32_t Status(const Common::GUID& job)
    {
        JobManagement::JobInfoList list;
        const Common::Error e = m_jobs->GetList({job}, list);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return list.empty() ? 0 : list.front().Status;
    }
    std::string File(const std::string& name) const { return m_dir.Path() + "/" + name; }
};

TEST_F(CancelledCommands, ACancelEndsTheCommandsWholeProcessGroup)
{
    // A shell that waits for a child of its own; both end at the SIGTERM.
    CommandJob command(*m_client, u"-c \"sleep 120 & echo $! > " + Common::Utf8ToWide(File("grandchild")) +
                                      u"; echo $$ > " + Common::Utf8ToWide(File("child")) + u"; wait\"");
    pid_t child = 0, grandchild = 0;
    ASSERT_TRUE(WaitFor([&] { return (child = PidIn(File("child"))) > 0; }));
    ASSERT_TRUE(WaitFor([&] { return (grandchild = PidIn(File("grandchild"))) > 0; }));
    ASSERT_TRUE(WaitFor([&] { return Status(command.job) == JobManagement::kJobRunning; }));
    EXPECT_TRUE(GroupRuns(child));

    const Common::Error cancelled = m_jobs->Cancel(command.job, true);
    EXPECT_EQ(cancelled.Code(), JobManagement::ErrorCode::kJobCancelled) << Describe(cancelled);
    command.Join();
    EXPECT_EQ(command.result.Code(), JobManagement::ErrorCode::kJobCancelled) << Describe(command.result);
    // The run's own error, the shell ended by SIGTERM, is the reason.
    int64_t exitCode = 0;
    EXPECT_TRUE(command.result.FindCause(Processor::ErrorCode::kProcessExitCode).GetIntParameter("ExitCode", exitCode));
    EXPECT_EQ(exitCode, 128 + SIGTERM);
    EXPECT_EQ(Status(command.job), JobManagement::kJobCancelled);
    EXPECT_FALSE(GroupRuns(child));
    EXPECT_FALSE(GroupRuns(grandchild));
}

TEST_F(CancelledCommands, ACommandThatIgnoresTermIsKilledAfterTheGrace)
{
    SetKillTimeout(3000);
    // The shell notes the SIGTERM and goes on; its sleeps end at it.
    CommandJob command(*m_client, u"-c \"trap 'echo > " + Common::Utf8ToWide(File("term")) + u"' TERM; echo $$ > " +
                                      Common::Utf8ToWide(File("child")) + u"; while :; do sleep 1; done\"");
    pid_t child = 0;
    ASSERT_TRUE(WaitFor([&] { return (child = PidIn(File("child"))) > 0; }));
    ASSERT_TRUE(WaitFor([&] { return Status(command.job) == JobManagement::kJobRunning; }));

    const Common::Error asked = m_jobs->Cancel(command.job, false);
    ASSERT_TRUE(asked.IsSuccess()) << Describe(asked);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("term")); }));
    // It outlived the SIGTERM: the call goes on until the grace is over.
    EXPECT_EQ(Status(command.job), JobManagement::kJobCancelling);
    command.Join();
    EXPECT_EQ(command.result.Code(), JobManagement::ErrorCode::kJobCancelled) << Describe(command.result);
    int64_t exitCode = 0;
    EXPECT_TRUE(command.result.FindCause(Processor::ErrorCode::kProcessExitCode).GetIntParameter("ExitCode", exitCode));
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    EXPECT_FALSE(GroupRuns(child));
    EXPECT_TRUE(WaitFor([&] { return Status(command.job) == JobManagement::kJobCancelled; }));
}

TEST_F(CommandLinesServed, MuchOutputIsBoundedInTheReason)
{
    const uint64_t before = PeakKiB(m_host.host.Pid());
    const Common::Error e = CmdLine(u"/bin/sh -c \"head -c 6291456 /dev/zero | tr '\\0' x; exit 1\"");
    EXPECT_EQ(e.Code(), Processor::ErrorCode::kProcessExitCode) << e.Code();
    const std::string reason = Reason(e);
    const std::string prefix = "Не удалось выполнить команду \"";
    EXPECT_EQ(reason.size(), prefix.size() + 1048576 + 2);
    EXPECT_EQ(reason.find("xxxx"), prefix.size());
    const uint64_t after = PeakKiB(m_host.host.Pid());
    // Each copy of the whole output would be 12 MiB of UTF-16 text (the unbounded collection
    // grows the agent by some 85 MiB here, the bounded one by under 20; under ThreadSanitizer
    // by some 70, its shadow included).
    EXPECT_LT(after, before + 40 * 1024 * EndToEnd::kSanitizerResidentFactor)
        << before << " KiB before, " << after << " after";
}

// The dispatcher asks the component's method table before the stub, so the stub's own
// refusal (0xAD000B) stays behind the table's.
TEST_F(CommandLinesServed, MethodThreeIsNotAMethod)
{
    Binding::Detail::MethodDescriptor d(kCommandLineManagerId, 3, kCommandLineManagerName, "Third", 1, 1);
    d.SelectedVersion = 1;
    auto request = Binding::Detail::MakeRequest<>(d);
    const Common::Error e = m_client->Call(*request);
    EXPECT_EQ(e.Code(), 0xB90001u) << Describe(e);
    EXPECT_EQ(e.FindCause(0xB9000C).Code(), 0xB9000Cu) << Describe(e);
}

}  // namespace
