#include "platform/child_process.h"

#include "common/testing/temp_dir.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ChildProcess;
using Platform::ChildStart;

struct Outcome {
    uint32_t start = 0xFFFFFFFFu;
    int err = -1;
    uint32_t exitCode = 0xFFFFFFFFu;
    std::string out;
    std::string err_text;
};

Outcome RunChild(ChildStart start)
{
    start.captureOutput = true;
    Outcome o;
    ChildProcess child;
    o.start = child.Start(start, &o.err);
    if (o.start != 0)
        return o;
    EXPECT_EQ(child.ReadOutput([&](ChildProcess::Stream s, const char* data, size_t size) {
        (s == ChildProcess::kOutput ? o.out : o.err_text).append(data, size);
    }),
              0u);
    EXPECT_EQ(child.Wait(o.exitCode), 0u);
    return o;
}

ChildStart Shell(const std::string& script, std::vector<std::string> args = {})
{
    ChildStart s;
    s.program = "/bin/sh";
    s.arguments = {"-c", script, "sh"};
    s.arguments.insert(s.arguments.end(), args.begin(), args.end());
    return s;
}

// A folder of its own for files the tests make; that it is made and removed is checked.
class TempDir : public CommonTesting::TempDir {
public:
    TempDir() : CommonTesting::TempDir("child-"), path(Path()) { EXPECT_TRUE(Made()); }
    ~TempDir() { EXPECT_TRUE(Remove()); }
    const std::string path;
};

TEST(ChildProcess, BothStreamsAndTheExitCode)
{
    struct Case {
        const char* script;
        uint32_t exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {"printf out; printf err >&2; exit 0", 0, "out", "err"},
        {"printf out; printf err >&2; exit 3", 3, "out", "err"},
        {"exit 255", 255, "", ""},
        {"kill -TERM $$", 128 + SIGTERM, "", ""},
    };
    for (const Case& c : cases) {
        Outcome o = RunChild(Shell(c.script));
        ASSERT_EQ(o.start, 0u) << c.script;
        EXPECT_EQ(o.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(o.out, c.out) << c.script;
        EXPECT_EQ(o.err_text, c.err) << c.script;
    }
}

// Without a capture the output goes nowhere, and standard error, when shared, to this
// process's own.
TEST(ChildProcess, StandardErrorSharedWithTheParent)
{
    TempDir dir;
    const std::string file = dir.path + "/errors";
    for (bool shared : {true, false}) {
        const int saved = ::dup(2);
        const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(into, 0);
        ::dup2(into, 2);
        ::close(into);
        ChildStart s = Shell("printf out; printf err >&2");
        s.shareError = shared;
        ChildProcess child;
        const uint32_t started = child.Start(s);
        uint32_t code = 1;
        if (started == 0)
            child.Wait(code);
        ::dup2(saved, 2);
        ::close(saved);
        ASSERT_EQ(started, 0u);
        EXPECT_EQ(code, 0u);
        std::ifstream in(file);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, shared ? "err" : "") << shared;
    }
}

TEST(ChildProcess, ArgumentsArriveAsTheyAre)
{
    std::vector<std::string> args = {"two words", "\"quoted\"", "a;b", "$(touch /tmp/never)", "`id`", "",
                                     "back\\slash", "new\nline", "'single'", "*"};
    Outcome o = RunChild(Shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args));
    ASSERT_EQ(o.start, 0u);
    std::string expected;
    for (const std::string& a : args)
        expected += "[" + a + "]";
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.exitCode, 0u);
}

TEST(ChildProcess, StartFailures)
{
    TempDir dir;
    std::string plain = dir.path + "/not-executable";
    std::ofstream(plain) << "echo hi\n";

    struct Case {
        std::string program;
        std::string workingDirectory;
        uint32_t error;
        int err;
    } cases[] = {
        {"", "", Platform::kErrorFileNotFound, ENOENT},
        {dir.path + "/missing", "", Platform::kErrorFileNotFound, ENOENT},
        {"no-such-program-anywhere", "", Platform::kErrorFileNotFound, ENOENT},
        {plain, "", Platform::kErrorAccessDenied, EACCES},
        {"/bin/true", dir.path + "/missing", Platform::kErrorFileNotFound, ENOENT},
    };
    for (const Case& c : cases) {
        ChildStart s;
        s.program = c.program;
        s.workingDirectory = c.workingDirectory;
        Outcome o = RunChild(s);
        EXPECT_EQ(o.start, c.error) << c.program;
        EXPECT_EQ(o.err, c.err) << c.program;
    }
}

TEST(ChildProcess, AScriptWithoutInterpreterLineRunsInTheShell)
{
    TempDir dir;
    std::string script = dir.path + "/script";
    std::ofstream(script) << "printf '<%s>' \"$@\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ChildStart s;
    s.program = script;
    s.arguments = {"a b", "$(id)"};
    Outcome o = RunChild(s);
    ASSERT_EQ(o.start, 0u);
    EXPECT_EQ(o.out, "<a b><$(id)>");
}

TEST(ChildProcess, WorkingDirectoryEnvironmentAndLookup)
{
    TempDir dir;
    ChildStart s;
    s.program = "pwd";
    s.workingDirectory = dir.path;
    Outcome o = RunChild(s);
    ASSERT_EQ(o.start, 0u);
    EXPECT_EQ(o.out, dir.path + "\n");

    // The program is looked up in the child's PATH, and the child sees only what it is given.
    std::string bin = dir.path + "/bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/usr/bin/env", (bin + "/show-env").c_str()), 0);
    ChildStart e;
    e.program = "show-env";
    e.inheritEnvironment = false;
    e.environment = {"PATH=" + bin, "ONLY=this"};
    o = RunChild(e);
    ASSERT_EQ(o.start, 0u);
    EXPECT_EQ(o.out, "PATH=" + bin + "\nONLY=this\n");
}

TEST(ChildProcess, InheritsNoDescriptorsSignalsOrProcessGroup)
{
    int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    int high = ::fcntl(leaked, F_DUPFD, 60);
    ASSERT_GE(high, 60);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);

    std::string fd = std::to_string(high);
    Outcome o = RunChild(Shell("[ -e /proc/self/fd/" + fd + " ] && echo fd-open || echo fd-closed;"
                          "grep -E '^Sig(Blk|Ign)' /proc/self/status;"
                          "read -r pid comm state ppid pgrp rest < /proc/self/stat;"
                          "[ \"$pid\" = \"$pgrp\" ] && echo own-group || echo same-group"));

    ::sigaction(SIGUSR2, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(high);
    ::close(leaked);
    ASSERT_EQ(o.start, 0u);
    const std::string ignoredTag = "SigIgn:\t";
    size_t at = o.out.find(ignoredTag);
    ASSERT_NE(at, std::string::npos) << o.out;
    // posix_spawn leaves the C library's two internal signals (32 and 33) ignored.
    uint64_t ignored = std::stoull(o.out.substr(at + ignoredTag.size(), 16), nullptr, 16);
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << o.out;
    EXPECT_EQ(o.out.substr(0, at), "fd-closed\nSigBlk:\t0000000000000000\n");
    EXPECT_EQ(o.out.substr(at + ignoredTag.size() + 17), "own-group\n");
}

TEST(ChildProcess, ReadingEndsWithTheChildNotWithWhatItLeftRunning)
{
    ChildStart s = Shell("sleep 60 & echo $!");
    s.captureOutput = true;
    ChildProcess child;
    ASSERT_EQ(child.Start(s), 0u);
    std::string out;
    ASSERT_EQ(child.ReadOutput([&](ChildProcess::Stream, const char* d, size_t n) { out.append(d, n); }), 0u);
    uint32_t code = 99;
    ASSERT_EQ(child.Wait(code), 0u);
    EXPECT_EQ(code, 0u);
    pid_t left = static_cast<pid_t>(std::stol(out));
    // Still running: reading did not wait for the end of its copy of the output pipe.
    EXPECT_EQ(::kill(left, SIGKILL), 0);
}

// The pid a child's script wrote into a file of the folder, once it is there (bounded).
pid_t PidFrom(const std::string& file)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && in.peek() == '\n')
            return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// A process that ended counts as gone, reaped or not.
bool Runs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

TEST(EndProcessGroup, TermEndsTheWholeGroupAndItReturnsOnceNoneRuns)
{
    TempDir dir;
    ChildStart s = Shell("sleep 60 & echo $! > \"$1/grandchild\"; echo $$ > \"$1/child\"; wait", {dir.path});
    ChildProcess child;
    ASSERT_EQ(child.Start(s), 0u);
    ASSERT_EQ(PidFrom(dir.path + "/child"), child.Pid());
    const pid_t grandchild = PidFrom(dir.path + "/grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(Platform::ProcessGroupRuns(child.Pid()));

    // Both end at the SIGTERM: the wait is not the grace period's.
    const std::chrono::seconds grace(120);
    const auto before = std::chrono::steady_clock::now();
    Platform::EndProcessGroup(child.Pid(), grace);
    EXPECT_LT(std::chrono::steady_clock::now() - before, grace / 2);
    EXPECT_FALSE(Platform::ProcessGroupRuns(child.Pid()));
    EXPECT_FALSE(Runs(grandchild));
    uint32_t code = 0;
    ASSERT_EQ(child.Wait(code), 0u);
    EXPECT_EQ(code, 128u + SIGTERM);
}

TEST(EndProcessGroup, WhatIgnoresTermIsKilledAfterTheGrace)
{
    TempDir dir;
    // Ignored signals stay ignored in the shell's children.
    ChildStart s = Shell("trap '' TERM; sleep 60 & echo $! > \"$1/grandchild\"; wait", {dir.path});
    ChildProcess child;
    ASSERT_EQ(child.Start(s), 0u);
    const pid_t grandchild = PidFrom(dir.path + "/grandchild");
    ASSERT_GT(grandchild, 0);

    const std::chrono::milliseconds grace(200);
    const auto before = std::chrono::steady_clock::now();
    Platform::EndProcessGroup(child.Pid(), grace);
    // The group had its grace before the SIGKILL.
    EXPECT_GE(std::chrono::steady_clock::now() - before, grace);
    uint32_t code = 0;
    ASSERT_EQ(child.Wait(code), 0u);
    EXPECT_EQ(code, 128u + SIGKILL);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Runs(grandchild) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Runs(grandchild));
    EXPECT_FALSE(Platform::ProcessGroupRuns(child.Pid()));
}

TEST(EndProcessGroup, NoGroupIsLeftAlone)
{
    EXPECT_FALSE(Platform::ProcessGroupRuns(0));
    Platform::EndProcessGroup(0, std::chrono::milliseconds(0));
    Platform::EndProcessGroup(-1, std::chrono::milliseconds(0));
    // A finished child's group is gone.
    ChildProcess child;
    ASSERT_EQ(child.Start(Shell("exit 0")), 0u);
    uint32_t code = 1;
    ASSERT_EQ(child.Wait(code), 0u);
    EXPECT_FALSE(Platform::ProcessGroupRuns(child.Pid()));
}

TEST(ChildProcess, UserEnvironmentComesFromTheAccount)
{
    Platform::Token nobody;
    nobody.uid = 65534;
    nobody.gid = 65534;
    std::vector<std::string> env = Platform::UserEnvironment(nobody);
    std::string joined;
    for (const std::string& e : env)
        joined += e + "\n";
    EXPECT_NE(joined.find("USER=nobody\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("LOGNAME=nobody\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("HOME=/nonexistent\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("PATH=/usr/local/bin:/usr/bin:/bin\n"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("AGENT_"), std::string::npos) << joined;
}

// As root: the child takes on another identity, and a thread that acts for someone does
// not hand its own group list to a child started as the process.
TEST(ChildProcess, IdentityOfTheChild)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    auto nobody = std::make_shared<Platform::Token>();
    nobody->uid = 65534;
    nobody->gid = 65534;
    nobody->groups = {65534};
    int leaked = ::fcntl(0, F_DUPFD, 60);  // without FD_CLOEXEC on purpose
    ASSERT_GE(leaked, 60);
    ChildStart s = Shell("id -u; id -g; id -G; [ -e /proc/self/fd/" + std::to_string(leaked) +
                         " ] && echo fd-open || echo fd-closed; grep SigBlk /proc/self/status");
    s.identity = nobody;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    Outcome o = RunChild(s);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ASSERT_EQ(o.start, 0u);
    EXPECT_EQ(o.out, "65534\n65534\n65534\nfd-closed\nSigBlk:\t0000000000000000\n");

    // Failures after the fork come back as start failures.
    TempDir closed;  // mode 0700, root's
    struct Case {
        std::string program;
        std::string workingDirectory;
        uint32_t error;
    } failures[] = {
        {"/bin/true", "/nonexistent-folder", Platform::kErrorFileNotFound},
        {"/bin/true", closed.path, Platform::kErrorAccessDenied},
        {"/nonexistent-program", "", Platform::kErrorFileNotFound},
    };
    for (const Case& c : failures) {
        ChildStart f;
        f.program = c.program;
        f.workingDirectory = c.workingDirectory;
        f.identity = nobody;
        EXPECT_EQ(RunChild(f).start, c.error) << c.program << " in " << c.workingDirectory;
    }

    std::string processIds;
    {
        Outcome own = RunChild(Shell("id -u; id -G"));
        processIds = own.out;
    }
    ASSERT_EQ(Platform::ImpersonateToken(nobody), 0u);
    Outcome asProcess = RunChild(Shell("id -u; id -G"));
    Outcome asNobody = [&] {
        ChildStart n = Shell("id -u; id -G");
        n.identity = nobody;
        return RunChild(n);
    }();
    ASSERT_EQ(Platform::RevertToSelf(), 0u);
    EXPECT_EQ(asProcess.out, processIds);
    EXPECT_EQ(asNobody.out, "65534\n65534\n");
}

TEST(ChildProcess, FindProgram)
{
    EXPECT_EQ(Platform::FindProgram("sh", {"PATH=/nonexistent:/bin"}), "/bin/sh");
    EXPECT_EQ(Platform::FindProgram("./relative", {}), "./relative");
    EXPECT_EQ(Platform::FindProgram("no-such-program-anywhere", {}), "");
    EXPECT_EQ(Platform::FindProgram("", {}), "");
}

}  // namespace
