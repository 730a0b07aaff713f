#pragma once
// The sleeps of the call benchmark's processes: the voluntary context switches of every
// thread of a process over a stretch of time, the threads that end within it included.
// This process counts its own through getrusage, which keeps what its ended threads did.
// Another process's live threads are read from /proc/PID/task/*/status; what the threads
// that end did is learnt from the kernel's per-task accounting (taskstats over generic
// netlink: a record for every task that exits), which needs CAP_NET_ADMIN. Without it the
// ended threads of another process are missed, and Trusted() says so. Benchmarks only.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>

namespace CallBench {

// Listens for the exit records of the tasks of this computer (one for each thread that ends).
class ExitedTasks {
public:
    // Listens from now on; Listening() is false when the kernel refused.
    ExitedTasks();
    ~ExitedTasks();
    ExitedTasks(const ExitedTasks&) = delete;
    ExitedTasks& operator=(const ExitedTasks&) = delete;

    bool Listening() const { return m_socket >= 0; }
    // The voluntary switches of each thread of process `pid` that ended since the last
    // Take (by thread id); records of other processes are dropped. `complete` is false
    // when records were lost (the socket's buffer overflowed) or nobody listens.
    std::map<pid_t, uint64_t> Take(pid_t pid, bool& complete);

private:
    bool Register(const char* cpus);
    int m_socket = -1;
    uint16_t m_family = 0;
};

// Counts the sleeps of this process and of a peer process from construction to Stop.
class SleepWindow {
public:
    // `peer` 0: none. `exits` may be null (the peer's ended threads are then missed).
    SleepWindow(pid_t peer, ExitedTasks* exits);
    // Ends the window; the sleeps of this process and the peer's.
    void Stop(uint64_t& own, uint64_t& peer);
    // False when the peer's count may have missed ended threads.
    bool Trusted() const { return m_trusted; }

private:
    pid_t m_peer;
    ExitedTasks* m_exits;
    uint64_t m_own = 0;
    std::map<pid_t, uint64_t> m_peerThreads;
    bool m_trusted = true;
};

// The voluntary switches of each live thread of `pid`.
std::map<pid_t, uint64_t> ThreadSleeps(pid_t pid);
// getrusage's voluntary switches of this process, every thread, the ended ones included.
uint64_t OwnSleeps();

}  // namespace CallBench
