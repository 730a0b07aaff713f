#include "platform/machine_power.h"

#include "platform/system_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace Platform {

namespace {

uint32_t RecordRequest(const char* file, PowerAction action, bool force)
{
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Win32FromErrno(errno);
    std::string line = std::string(PowerActionName(action)) + " force=" + (force ? "1" : "0") + "\n";
    ssize_t n = ::write(fd, line.data(), line.size());
    int err = errno;
    ::close(fd);
    return n == static_cast<ssize_t>(line.size()) ? kErrorSuccess : Win32FromErrno(err);
}

}  // namespace

const char* PowerActionName(PowerAction action) { return action == PowerAction::kRestart ? "restart" : "shutdown"; }

uint32_t RequestMachinePower(PowerAction action, bool force)
{
    if (const char* log = std::getenv("AGENT_MACHINE_POWER_LOG"); log && *log)
        return RecordRequest(log, action, force);

    const char* const candidates[] = {"/usr/bin/systemctl", "/bin/systemctl"};
    const char* program = nullptr;
    for (const char* c : candidates) {
        if (::access(c, X_OK) == 0) {
            program = c;
            break;
        }
    }
    if (!program)
        return kErrorFileNotFound;

    std::vector<std::string> args = {"systemctl", action == PowerAction::kRestart ? "reboot" : "poweroff"};
    if (force)
        args.push_back("--check-inhibitors=no");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return Win32FromErrno(rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Win32FromErrno(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return kErrorSuccess;
    return kErrorGenFailure;
}

}  // namespace Platform
