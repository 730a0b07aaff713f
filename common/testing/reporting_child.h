#pragma once
// For tests of what a crash leaves behind: a forked child process that runs a piece of the
// test and reports numbers to the test on a pipe (for instance each operation that
// returned), and that the test kills with SIGKILL. Every wait is bounded. Tests only.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace CommonTesting {

class ReportingChild {
public:
    // Forks and runs body(fd) in the child, which then ends with status 0; the body
    // reports with Report(fd, value).
    template <class F>
    explicit ReportingChild(F body)
    {
        int p[2];
        if (::pipe(p) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(p[0]);
            body(p[1]);
            ::_exit(0);
        }
        ::close(p[1]);
        m_fd = p[0];
    }
    ~ReportingChild()
    {
        Kill();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    bool Started() const { return m_pid > 0 && m_fd >= 0; }

    // The next report, waiting at most `timeoutMs`; false at the end of the reports.
    bool Next(uint32_t& value, int timeoutMs = 20000)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        return ::read(m_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    }

    // Kills the child and waits for its end (bounded: SIGKILL cannot be held off); the
    // reports it made stay readable. The wait status, or -1 when no child runs.
    int Kill()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    static void Report(int fd, uint32_t value)
    {
        if (::write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            ::_exit(1);
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
};

}  // namespace CommonTesting
