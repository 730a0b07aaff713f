#pragma once
// The threads of a process, from /proc: how many there are now, and how many once the count
// has stopped changing. Every wait is bounded. Tests and benchmarks only.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace EndToEnd {

inline int ThreadCount(pid_t pid)
{
    int n = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// The count once it has not changed for `quiet` (threads that end leave the kernel's list a
// moment later), at most `limit` later.
inline int SettledThreadCount(pid_t pid,
                              std::chrono::milliseconds quiet,
                              std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto step = quiet / 10 > std::chrono::milliseconds(200) ? std::chrono::milliseconds(200) : quiet / 10;
    int count = ThreadCount(pid);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(step);
        int now = ThreadCount(pid);
        if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > quiet) {
            break;
        }
    }
    return count;
}

}  // namespace EndToEnd
