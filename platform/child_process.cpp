#include "platform/child_process.h"

#include "platform/impersonation.h"
#include "platform/system_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace Platform {

namespace {

const char kShell[] = "/bin/sh";
const char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";
const char kRootPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// What the forked child reports through its error pipe when it cannot run the program.
enum ChildStage : int { kStageSetup = 1, kStageIdentity = 2, kStageExec = 3 };

// Keeps a descriptor away from 0, 1 and 2, which the child's redirections overwrite (a
// service started with a closed standard stream gets those numbers for new descriptors).
int AboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(AboveStandard(p[0]));
    writeEnd.Reset(AboveStandard(p[1]));
    return readEnd.Valid() && writeEnd.Valid();
}

std::vector<char*> Pointers(std::vector<std::string>& words)
{
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (std::string& w : words)
        out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

bool EnvironmentValue(const std::vector<std::string>& environment, const std::string& name, std::string& value)
{
    const std::string prefix = name + "=";
    for (const std::string& e : environment) {
        if (e.compare(0, prefix.size(), prefix) == 0) {
            value = e.substr(prefix.size());
            return true;
        }
    }
    return false;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsProcessIdentity(const Token& token)
{
    std::vector<uint32_t> groups;
    if (!ProcessGroups(groups))
        return false;
    return token.uid == ::geteuid() && token.gid == ::getegid() && SortedGroups(token.groups) == groups;
}

// Everything the forked child needs, prepared before the fork: the child allocates nothing.
struct ForkPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* shellArgv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    int reportFd = -1;
    int highestFd = 1024;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    size_t groupCount = 0;
    // A process may act for its own user without the right to set its group list.
    bool groupsOptional = false;
};

[[noreturn]] void Report(int reportFd, int stage)
{
    int words[2] = {stage, errno};
    ssize_t ignored = ::write(reportFd, words, sizeof words);
    (void)ignored;
    ::_exit(127);
}

void CloseFrom(int first, int last, int highest)
{
    if (first > last)
        return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
    for (int fd = first; fd <= last && fd <= highest; ++fd)
        ::close(fd);
}

// Runs in the child between fork and exec: plain system calls only (async-signal-safe).
// The raw system calls change the ids of this one thread, which is all the child has;
// the library's wrappers would try to reach threads that were not copied.
[[noreturn]] void RunForkedChild(const ForkPlan& p)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP)
            ::sigaction(s, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setpgid(0, 0) != 0)
        Report(p.reportFd, kStageSetup);
    if (::dup2(p.stdinFd, 0) < 0 || ::dup2(p.stdoutFd, 1) < 0 || ::dup2(p.stderrFd, 2) < 0)
        Report(p.reportFd, kStageSetup);

    if (::syscall(SYS_setgroups, p.groupCount, p.groups) != 0 && !(errno == EPERM && p.groupsOptional))
        Report(p.reportFd, kStageIdentity);
    if (::syscall(SYS_setresgid, p.gid, p.gid, p.gid) != 0)
        Report(p.reportFd, kStageIdentity);
    if (::syscall(SYS_setresuid, p.uid, p.uid, p.uid) != 0)
        Report(p.reportFd, kStageIdentity);
    // With the new ids, so that the user can start only in a folder it may enter.
    if (p.workingDirectory && ::chdir(p.workingDirectory) != 0)
        Report(p.reportFd, kStageSetup);

    CloseFrom(3, p.reportFd - 1, p.highestFd);
    CloseFrom(p.reportFd + 1, 0x7FFFFFFF, p.highestFd);

    ::execve(p.path, p.argv, p.envp);
    if (errno == ENOEXEC)
        ::execve(kShell, p.shellArgv, p.envp);
    Report(p.reportFd, kStageExec);
}

uint32_t StartError(int err, int* errnoOut, uint32_t win32 = 0)
{
    if (errnoOut)
        *errnoOut = err;
    uint32_t code = win32 ? win32 : Win32FromErrno(err);
    SetLastError(code);
    return code;
}

}  // namespace

std::vector<std::string> ProcessEnvironment()
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        out.push_back(*e);
    return out;
}

ChildProcess::~ChildProcess()
{
    ClosePipes();
    m_pidfd.Reset();
    if (m_pid > 0 && !m_reaped) {
        int status = 0;
        ::waitpid(m_pid, &status, WNOHANG);
    }
}

void ChildProcess::ClosePipes()
{
    m_out.Reset();
    m_err.Reset();
}

uint32_t ChildProcess::Start(const ChildStart& start, int* errnoOut)
{
    if (m_pid > 0)
        return StartError(EBUSY, errnoOut, kErrorInvalidFunction);

    std::vector<std::string> environment = start.inheritEnvironment ? ProcessEnvironment() : start.environment;
    std::string path = start.program.empty() ? std::string() : FindProgram(start.program, environment);
    if (path.empty())
        return StartError(ENOENT, errnoOut);

    std::vector<std::string> words;
    words.push_back(start.program);
    words.insert(words.end(), start.arguments.begin(), start.arguments.end());
    std::vector<std::string> shellWords;
    shellWords.push_back(kShell);
    shellWords.push_back(path);
    shellWords.insert(shellWords.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> shellArgv = Pointers(shellWords);
    std::vector<char*> envp = Pointers(environment);

    Descriptor devNull, outRead, outWrite, errRead, errWrite;
    devNull.Reset(AboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!devNull.Valid())
        return StartError(errno, errnoOut);
    if (start.captureOutput && (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)))
        return StartError(errno, errnoOut);
    // A copy above the standard three, so that the child's own descriptor 2 is made from it
    // like the others.
    Descriptor sharedErr;
    if (!start.captureOutput && start.shareError)
        sharedErr.Reset(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    const int childOut = start.captureOutput ? outWrite.Get() : devNull.Get();
    const int childErr = start.captureOutput ? errWrite.Get() : sharedErr.Valid() ? sharedErr.Get() : devNull.Get();

    // A thread that acts for someone would hand its own kernel identity (its group list)
    // to a spawned child, so the ids are then set explicitly, to the process's own when
    // no identity is asked for.
    TokenRef identity = start.identity;
    if (!identity && IsImpersonating())
        identity = ProcessToken();
    const bool setIds = identity && (IsImpersonating() || !IsProcessIdentity(*identity));

    pid_t pid = -1;
    if (!setIds) {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return StartError(ENOMEM, errnoOut);
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return StartError(ENOMEM, errnoOut);
        }
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc = posix_spawn_file_actions_adddup2(&actions, devNull.Get(), 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, childOut, 1);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, childErr, 2);
        if (rc == 0 && !start.workingDirectory.empty())
            rc = posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory.c_str());
        if (rc == 0)
            rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (rc == 0)
            rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF);
        if (rc == 0)
            rc = posix_spawnattr_setpgroup(&attributes, 0);
        if (rc == 0)
            rc = posix_spawnattr_setsigmask(&attributes, &none);
        if (rc == 0)
            rc = posix_spawnattr_setsigdefault(&attributes, &all);
        if (rc == 0) {
            rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
            if (rc == ENOEXEC)
                rc = posix_spawn(&pid, kShell, &actions, &attributes, shellArgv.data(), envp.data());
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0)
            return StartError(rc, errnoOut);
    } else {
        std::vector<gid_t> groups(identity->groups.begin(), identity->groups.end());
        Descriptor reportRead, reportWrite;
        if (!MakePipe(reportRead, reportWrite))
            return StartError(errno, errnoOut);
        ForkPlan plan;
        plan.path = path.c_str();
        plan.argv = argv.data();
        plan.shellArgv = shellArgv.data();
        plan.envp = envp.data();
        plan.workingDirectory = start.workingDirectory.empty() ? nullptr : start.workingDirectory.c_str();
        plan.stdinFd = devNull.Get();
        plan.stdoutFd = childOut;
        plan.stderrFd = childErr;
        plan.reportFd = reportWrite.Get();
        long highest = ::sysconf(_SC_OPEN_MAX);
        plan.highestFd = highest > 0 && highest < 65536 ? static_cast<int>(highest) : 65536;
        plan.uid = identity->uid;
        plan.gid = identity->gid;
        plan.groups = groups.empty() ? nullptr : groups.data();
        plan.groupCount = groups.size();
        plan.groupsOptional = identity->uid == ::geteuid() && identity->gid == ::getegid();

        pid = ::fork();
        if (pid < 0)
            return StartError(errno, errnoOut);
        if (pid == 0)
            RunForkedChild(plan);
        reportWrite.Reset();
        int words[2] = {0, 0};
        ssize_t got;
        do {
            got = ::read(reportRead.Get(), words, sizeof words);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof words)) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (words[0] == kStageIdentity && words[1] == EPERM)
                return StartError(words[1], errnoOut, kErrorPrivilegeNotHeld);
            return StartError(words[1], errnoOut);
        }
    }

    m_pid = pid;
    m_reaped = false;
    m_out = std::move(outRead);
    m_err = std::move(errRead);
    m_pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (errnoOut)
        *errnoOut = 0;
    return kErrorSuccess;
}

uint32_t ChildProcess::ReadOutput(const OutputSink& sink)
{
    // Once the child has ended, what its leftovers write is not waited for; this much of
    // what was already written is still taken.
    const size_t kDrainLimit = 1u << 20;
    size_t drained = 0;
    bool ended = false;
    char buffer[16384];
    while (m_out.Valid() || m_err.Valid()) {
        struct pollfd fds[3];
        Stream streams[3];
        int count = 0;
        if (m_out.Valid()) {
            fds[count] = {m_out.Get(), POLLIN, 0};
            streams[count++] = kOutput;
        }
        if (m_err.Valid()) {
            fds[count] = {m_err.Get(), POLLIN, 0};
            streams[count++] = kError;
        }
        const int pipes = count;
        if (!ended && m_pidfd.Valid())
            fds[count++] = {m_pidfd.Get(), POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(count), ended ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Win32FromErrno(errno);
        }
        if (ready == 0)
            break;
        for (int i = 0; i < pipes; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            Descriptor& fd = streams[i] == kOutput ? m_out : m_err;
            ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n > 0) {
                if (ended)
                    drained += static_cast<size_t>(n);
                sink(streams[i], buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.Reset();
            }
        }
        if (pipes < count && fds[pipes].revents)
            ended = true;
        if (ended && drained >= kDrainLimit)
            break;
    }
    ClosePipes();
    return kErrorSuccess;
}

uint32_t ChildProcess::Wait(uint32_t& exitCode)
{
    if (m_pid <= 0)
        return kErrorInvalidHandle;
    if (m_reaped) {
        exitCode = m_exitCode;
        return kErrorSuccess;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return Win32FromErrno(errno);
    m_reaped = true;
    if (WIFEXITED(status))
        m_exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        m_exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
    else
        m_exitCode = 1;
    exitCode = m_exitCode;
    return kErrorSuccess;
}

namespace {

// A process of the group that has not ended, from its line in /proc (state after the
// name, which may itself hold blanks or parentheses, then the parent and the group).
bool RunsInGroup(const char* pid, pid_t group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return false;
    char line[512];
    ssize_t n;
    do {
        n = ::read(fd.Get(), line, sizeof line - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    line[n] = '\0';
    const char* name = std::strrchr(line, ')');
    if (!name)
        return false;
    char state = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(name + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3)
        return false;
    return processGroup == group && state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

bool ProcessGroupRuns(pid_t group)
{
    if (group <= 0)
        return false;
    if (::kill(-group, 0) != 0)
        return errno == EPERM;
    // Some member exists, perhaps only as a process that ended and waits to be reaped.
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool runs = false;
    while (!runs) {
        const struct dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            runs = RunsInGroup(entry->d_name, group);
    }
    ::closedir(proc);
    return runs;
}

void EndProcessGroup(pid_t group, std::chrono::milliseconds grace)
{
    if (group <= 0 || ::kill(-group, SIGTERM) != 0)
        return;
    const auto end = std::chrono::steady_clock::now() + grace;
    std::chrono::milliseconds pause(1);
    while (ProcessGroupRuns(group)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            ::kill(-group, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::vector<std::string> UserEnvironment(const Token& token)
{
    std::vector<std::string> out;
    std::string name = token.userName;
    std::string home = "/";
    std::string shell = kShell;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(token.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (name.empty() && pw.pw_name)
            name = pw.pw_name;
        if (pw.pw_dir && *pw.pw_dir)
            home = pw.pw_dir;
        if (pw.pw_shell && *pw.pw_shell)
            shell = pw.pw_shell;
    }
    out.push_back("HOME=" + home);
    out.push_back("SHELL=" + shell);
    if (!name.empty()) {
        out.push_back("USER=" + name);
        out.push_back("LOGNAME=" + name);
    }
    out.push_back(std::string("PATH=") + (token.uid == 0 ? kRootPath : kDefaultPath));
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        if (std::strncmp(v, "TZ=", 3) == 0 || std::strncmp(v, "LANG=", 5) == 0 ||
            std::strncmp(v, "LANGUAGE=", 9) == 0 || std::strncmp(v, "LC_", 3) == 0)
            out.push_back(v);
    }
    return out;
}

std::string FindProgram(const std::string& program, const std::vector<std::string>& environment)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return program;
    std::string search;
    if (!EnvironmentValue(environment, "PATH", search)) {
        const char* own = ::getenv("PATH");
        search = own ? own : kDefaultPath;
    }
    size_t begin = 0;
    while (begin <= search.size()) {
        size_t end = search.find(':', begin);
        if (end == std::string::npos)
            end = search.size();
        std::string dir = search.substr(begin, end - begin);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (IsExecutableFile(candidate))
            return candidate;
        begin = end + 1;
    }
    return std::string();
}

}  // namespace Platform
