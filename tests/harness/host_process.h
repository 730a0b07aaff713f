#pragma once
// The real host as a child process, for end-to-end tests: started on a state directory of
// the test's choosing with its standard output and error captured, waited for line by line
// with a time limit, signalled, and waited for until it exits. A host still running when
// the object goes is killed, so no test leaves one behind. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EndToEnd {

// The limit of every wait for the host: generous, since the sanitizer build starts slowly.
constexpr std::chrono::seconds kHostWait{60};

struct HostOptions {
    // The module to load; empty: the host's default, libagent.so beside it.
    std::string module;
    // Given as "--state DIR" unless empty.
    std::string stateOption;
    bool service = false;
    // Changes to the host's environment: a value sets the variable, kUnset removes it. The
    // host gets no AGENT_STATE_DIR, NOTIFY_SOCKET or control channel of the test's own, and
    // an AGENT_SYSLOG_SOCKET that leads nowhere, unless given here.
    std::map<std::string, std::string> environment;
    std::vector<std::string> extraArguments;
};
extern const char kUnset[];

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the host; false when it could not be spawned.
    bool Start(const HostOptions& options);
    pid_t Pid() const { return m_pid; }

    // True once standard output holds the line (whole), false when the limit passed or the
    // host's output ended first.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds limit = kHostWait);
    // True once standard error holds the text.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit = kHostWait);

    void Signal(int signal);
    // The exit status, or -1 when the host did not exit in time (it is then killed) or was
    // killed by a signal.
    int WaitForExit(std::chrono::milliseconds limit = kHostWait);

    std::string Output();
    std::string Errors();

private:
    void ReadOutput(int out, int err);

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    bool m_closed = false;
};

// What LeakSanitizer or the other sanitizers reported in a process's standard error; empty
// when nothing.
std::string SanitizerReport(const std::string& errors);

}  // namespace EndToEnd
