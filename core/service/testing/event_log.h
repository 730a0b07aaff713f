#pragma once
// The event log of tests that follow the service's steps across modules and processes: each
// test component and add-on appends one line per step to the file that the environment
// variable AGENT_TEST_EVENT_LOG names, with one write each, so that the lines of several
// modules and threads stay whole. Tests only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace CoreTesting {

inline void RecordEvent(const std::string& event)
{
    const char* path = std::getenv("AGENT_TEST_EVENT_LOG");
    if (!path || !*path)
        return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = event + "\n";
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

inline std::vector<std::string> ReadEvents(const std::string& path)
{
    std::vector<std::string> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        events.push_back(line);
    return events;
}

}  // namespace CoreTesting
