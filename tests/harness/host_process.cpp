/*
 * Spawns the host with its standard output and error on two pipes and collects both on a reader
 * thread. That thread appends to the buffers under m_lock and notifies m_changed, which the line
 * and text waits sleep on. The process fields (m_pid, m_exited, m_status) are not under the lock,
 * so starting, signalling and waiting for exit belong to one thread. The child is reaped before
 * the reader is joined, since the reader ends only when the pipes do.
 */
#include "tests/harness/host_process.h"

#include "tests/harness/host_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace EndToEnd {

// Compared by content, so no variable can be given this very text as its value. The header's
// extern declaration is what gives this const external linkage.
const char kUnset[] = "\x01unset";

namespace {

std::vector<std::string> Environment(const HostOptions& options)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Split at the first '=' only: "A=b=c" gives the name A and the value "b=c".
        if (eq)
            env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    env.erase("AGENT_STATE_DIR");
    env.erase("AGENT_SERVICE_CONTROL_FD");
    env.erase("NOTIFY_SOCKET");
    // The machine's system log hears nothing of the tests.
    env["AGENT_SYSLOG_SOCKET"] = "/nonexistent/agent-test-syslog";
    // Applied last, so a test can put back a variable erased above.
    for (const auto& change : options.environment) {
        if (change.second == kUnset)
            env.erase(change.first);
        else
            env[change.first] = change.second;
    }
    std::vector<std::string> out;
    for (const auto& v : env)
        out.push_back(v.first + "=" + v.second);
    return out;
}

// A line counts only once its newline has arrived, so a half-read line does not match. Looking for
// "ready" in "not ready\nready\n", the hit at 4 fails the start check and the one at 10 passes.
bool HasLine(const std::string& text, const std::string& line)
{
    size_t pos = 0;
    while ((pos = text.find(line, pos)) != std::string::npos) {
        bool starts = pos == 0 || text[pos - 1] == '\n';
        bool ends = pos + line.size() < text.size() && text[pos + line.size()] == '\n';
        if (starts && ends)
            return true;
        pos += 1;
    }
    return false;
}

}  // namespace

HostProcess::~HostProcess()
{
    // Killing comes before the join, which would otherwise wait for as long as the host keeps its
    // pipes open.
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable())
        m_reader.join();
}

// To be called once per object: m_exited and the buffers are not reset.
bool HostProcess::Start(const HostOptions& options)
{
    std::vector<std::string> args = {HostProgram()};
    if (!options.module.empty()) {
        args.push_back("--module");
        args.push_back(options.module);
    }
    if (!options.stateOption.empty()) {
        args.push_back("--state");
        args.push_back(options.stateOption);
    }
    if (options.service)
        args.push_back("--service");
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    std::vector<std::string> env = Environment(options);

    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes as 1 and 2 do not
    // carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // These point into the strings of args and env, which must not change until the spawn returns.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next in either case; with one still open, the reader
    // would never see the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        // Keeps Signal, WaitForExit and the destructor from acting on a process that was never
        // started.
        m_pid = -1;
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    // From here the reader owns both read ends.
    m_reader = std::thread(&HostProcess::ReadOutput, this, out[0], err[0]);
    return true;
}

void HostProcess::ReadOutput(int out, int err)
{
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too, since output may remain in the pipe; only a read of 0 or less
            // ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other stream goes on alone.
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(n));
            m_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Wakes waiters at once when the output ends, instead of letting them use up their limit.
    m_closed = true;
    m_changed.notify_all();
}

bool HostProcess::WaitForLine(const std::string& line, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The wait also ends when the output closes, so the line is checked again to tell the two
    // cases apart.
    return m_changed.wait_for(guard, limit, [&] { return HasLine(m_out, line) || m_closed; }) &&
           HasLine(m_out, line);
}

bool HostProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, limit,
                              [&] { return m_err.find(text) != std::string::npos || m_closed; }) &&
           m_err.find(text) != std::string::npos;
}

void HostProcess::Signal(int signal)
{
    // Once the child is reaped, its pid may belong to another process.
    if (m_pid > 0 && !m_exited)
        ::kill(m_pid, signal);
}

int HostProcess::WaitForExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    // The child is reaped only once; later calls return the stored status.
    if (!m_exited) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Still running at the limit: killed and reaped, with -1 as the result.
        if (done == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_exited = true;
            m_status = -1;
        } else {
            m_exited = true;
            // An exit with code 3 gives 3; an end by SIGTERM gives -1.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    // The output ends with the process (the pipes close).
    if (m_reader.joinable())
        m_reader.join();
    // With the reader joined, Output and Errors now hold everything it collected.
    return m_status;
}

std::string HostProcess::Output()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_out;
}

std::string HostProcess::Errors()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_err;
}

std::string SanitizerReport(const std::string& errors)
{
    // Marks are tried in this order, not by position, so a leak report wins over an earlier
    // "runtime error:". At most 2000 characters from the mark are returned.
    for (const char* mark : {"ERROR: LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
        size_t pos = errors.find(mark);
        if (pos != std::string::npos)
            return errors.substr(pos, 2000);
    }
    return std::string();
}

}  // namespace EndToEnd
