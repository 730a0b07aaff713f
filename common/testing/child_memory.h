#pragma once
// Runs one step of a test in a child process and reports the child's resident memory, so
// that a test can bound what one operation takes: the memory the test process holds
// already (and what the sanitizers keep of freed blocks) stays out of the figure, and what
// the step takes is gone when the child ends. Every wait is bounded; a child that overruns
// is killed.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace CommonTesting {

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline uint64_t StatusBytes(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kib = 0;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kib = std::strtoull(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib * 1024;
}

struct ChildMemory {
    bool finished = false;  // the child ran the step to its end in time
    int result = -1;        // what the step answered
    uint64_t startRss = 0;  // the child's resident memory before the step
    uint64_t peakRss = 0;   // its highest resident memory, from its start to the step's end
    uint64_t endRss = 0;    // its resident memory after the step
};

// Forks, runs `step` in the child and waits at most `timeoutMs` for its report. The step
// runs alone in the child (no other thread of the test is there); it answers a number that
// the test checks, and may call MarkStart() once its own preparation is done, so that the
// start figure leaves that out.
class MemoryChild {
public:
    static ChildMemory Run(const std::function<int()>& step, int timeoutMs)
    {
        ChildMemory out;
        int p[2];
        if (::pipe(p) != 0)
            return out;
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(p[0]);
            ::close(p[1]);
            return out;
        }
        if (pid == 0) {
            ::close(p[0]);
            Start() = StatusBytes("VmRSS");
            Report r;
            r.result = step();
            r.start = Start();
            r.peak = StatusBytes("VmHWM");
            r.end = StatusBytes("VmRSS");
            ssize_t ignored = ::write(p[1], &r, sizeof r);
            (void)ignored;
            ::_exit(0);
        }
        ::close(p[1]);
        Report r;
        pollfd pf = {p[0], POLLIN, 0};
        bool got = ::poll(&pf, 1, timeoutMs) == 1 && ::read(p[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        ::close(p[0]);
        if (!got)
            ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (got) {
            out.finished = true;
            out.result = r.result;
            out.startRss = r.start;
            out.peakRss = r.peak;
            out.endRss = r.end;
        }
        return out;
    }

    // Called inside the step: the start figure is taken now, and the peak starts again
    // from it where the kernel allows that (/proc/self/clear_refs, value 5).
    static void MarkStart()
    {
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        Start() = StatusBytes("VmRSS");
    }

private:
    struct Report {
        int result = -1;
        uint64_t start = 0;
        uint64_t peak = 0;
        uint64_t end = 0;
    };
    static uint64_t& Start()
    {
        static uint64_t start = 0;
        return start;
    }
};

}  // namespace CommonTesting
