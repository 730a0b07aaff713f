#pragma once
// The resident set of a process, from /proc, for the tests and benchmarks that bound or print
// a host's memory. Tests and benchmarks only.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace EndToEnd {

// The process's resident set in KiB ("VmRSS"); -1 when it cannot be read.
inline long ResidentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace EndToEnd
