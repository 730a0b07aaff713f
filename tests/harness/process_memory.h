#pragma once
// The resident set of a process, from /proc, for the tests and benchmarks that bound or print
// a host's memory, and what the sanitizer of this build adds to it. Tests and benchmarks only.
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace EndToEnd {

// ThreadSanitizer keeps two bytes of shadow for each byte of the process's memory it sees
// touched, besides the records of its locks and threads, and all of it counts in the host's
// resident size: a host that grows by N bytes of its own grows by about three times N. A
// bound on how large a host grows is this many times as large; other builds take it as it
// is (AddressSanitizer's quarantine is held small by the tests that measure).
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kSanitizerResidentFactor = 3;
#else
constexpr uint64_t kSanitizerResidentFactor = 1;
#endif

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
