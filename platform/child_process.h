#pragma once
// Child processes: a program started from an argument vector, never through a shell, so
// that no argument can change what runs.
//
// The child gets standard input from /dev/null and its standard output and error either in
// pipes that the parent reads or in /dev/null (its standard error optionally in the
// parent's). It runs in a process group of its own, with
// an empty signal mask and every signal at its default action (posix_spawn leaves the C
// library's two internal signals, 32 and 33, ignored), and inherits no descriptor of the
// parent besides the three standard ones.
//
// A child started with an identity other than the process's own (or from a thread that
// acts for another identity) takes that identity's user, primary group and supplementary
// groups before the program runs. posix_spawn cannot change ids, so that case forks and
// makes only async-signal-safe calls (plain system calls) between fork and exec; every
// other case uses posix_spawn.
#include "platform/descriptor.h"
#include "platform/token.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

struct ChildStart {
    // A path, or a name looked up in the PATH of the child's environment.
    std::string program;
    // The words after the program's name (argv[1] and on), passed as they are.
    std::vector<std::string> arguments;
    // Empty: the caller's current directory.
    std::string workingDirectory;
    // Null: the process's own identity.
    TokenRef identity;
    // "NAME=value" entries; the process's own environment when `inheritEnvironment` is set.
    bool inheritEnvironment = true;
    std::vector<std::string> environment;
    // Standard output and error into pipes (ReadOutput); otherwise into /dev/null, or
    // standard error into the parent's own with `shareError`.
    bool captureOutput = false;
    bool shareError = false;
};

class ChildProcess {
public:
    enum Stream { kOutput = 1, kError = 2 };
    typedef std::function<void(Stream stream, const char* data, size_t size)> OutputSink;

    ChildProcess() = default;
    // Closes the pipes. A child that has ended is reaped; one that still runs is left to
    // run (Wait before destroying to have it reaped).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program. Returns a Win32 error number (ERROR_FILE_NOT_FOUND for a program
    // that does not exist, ERROR_ACCESS_DENIED when it may not be run or the identity
    // cannot be taken on, ERROR_PRIVILEGE_NOT_HELD when the process lacks the right to
    // start a child as another user) and, when `errnoOut` is given, the errno value
    // behind it. A file that is executable but no program the system loads (a script
    // without a "#!" line) is run by /bin/sh with the arguments as separate words.
    uint32_t Start(const ChildStart& start, int* errnoOut = nullptr);

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Hands the child's output to `sink` as it arrives, until both streams have ended or,
    // once the child itself has ended, no more output is waiting (a program it left
    // running may keep the streams open). Returns a Win32 error number.
    uint32_t ReadOutput(const OutputSink& sink);

    // Waits without limit for the child to end. The exit code is the child's exit status,
    // or 128 plus the signal number for a child ended by a signal.
    uint32_t Wait(uint32_t& exitCode);

private:
    void ClosePipes();

    pid_t m_pid = -1;
    bool m_reaped = false;
    uint32_t m_exitCode = 0;
    Descriptor m_out;
    Descriptor m_err;
    Descriptor m_pidfd;
};

// Whether a member of the process group `group` still runs. A member that has ended counts
// as gone also before it is reaped: a program's own children, left behind when it ends, may
// never be reaped by whoever inherits them.
bool ProcessGroupRuns(pid_t group);

// Ends the process group `group` (a child started here leads one of its own, whose id is
// its Pid): SIGTERM to every member at once, then SIGKILL to the whole group when a member
// still runs after `grace`. Returns once none runs or the SIGKILL is sent, so it may block
// for `grace`: call it on a thread that can wait. A group that does not exist, or that this
// process may not signal, is left as it is.
void EndProcessGroup(pid_t group, std::chrono::milliseconds grace);

// The process's own environment as "NAME=value" entries.
std::vector<std::string> ProcessEnvironment();

// The environment of a session of the token's user, as a login gives it: HOME, SHELL,
// USER and LOGNAME from the account database, a PATH for the user, and the time zone and
// language settings of the process (TZ, LANG, LANGUAGE, LC_*) when set. Nothing else of
// the process's environment is passed on.
std::vector<std::string> UserEnvironment(const Token& token);

// Looks a program name up the way the child's start does: a name with a "/" is used as
// it stands; any other name is searched in the PATH of `environment` (the process's PATH
// when it has none, then "/usr/local/bin:/usr/bin:/bin"). Empty when nothing executable
// is found.
std::string FindProgram(const std::string& program, const std::vector<std::string>& environment);

}  // namespace Platform
