#pragma once
// Test helpers: running the independent tools (xmllint, unzip, gzip, base64, iconv, sqlite3)
// and programs of our own that the tests check our byte forms against, and temporary files
// for them. Tests only.
#include "common/testing/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace TestShell {

struct Result {
    int status = -1;  // the exit status, -1 when the command could not run or was killed
    std::string output;
};

// Where the standard error of what runs goes.
enum ErrorStream {
    kErrorsCaptured,   // into the output (of the last command of a pipeline for Run)
    kErrorsInherited,  // to the test's own standard error
    kErrorsDiscarded,  // nowhere
};

// Runs a command line that the test builds from fixed words and temporary paths.
inline Result Run(const std::string& command, ErrorStream errors = kErrorsCaptured)
{
    Result r;
    const char* redirect = errors == kErrorsCaptured ? " 2>&1" : errors == kErrorsDiscarded ? " 2>/dev/null" : "";
    FILE* p = ::popen((command + redirect).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int raw = ::pclose(p);
    r.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Runs a program from an argument vector, without a shell (a name without a solidus is
// looked up on PATH), in the test's environment; its standard output is the output.
inline Result RunProgram(std::vector<std::string> args, ErrorStream errors = kErrorsCaptured)
{
    Result r;
    int out[2];
    if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0)
        return r;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (errors == kErrorsCaptured)
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    else if (errors == kErrorsDiscarded)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            r.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    return r;
}

// A path in the temporary folder, unique to the process and the object, removed with it.
class TempPath {
public:
    explicit TempPath(const std::string& suffix)
    {
        static std::atomic<int> counter{0};
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir == '/' ? dir : "/tmp") + "/agent_test_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter++) + "_" + suffix;
    }
    ~TempPath() { std::remove(m_path.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    const std::string& Path() const { return m_path; }
    void Write(const std::string& bytes) const { CommonTesting::WriteFile(m_path, bytes); }
    std::string Read() const { return CommonTesting::ReadFile(m_path); }

private:
    std::string m_path;
};

// What xmllint says of a document: status 0 when it is well-formed XML.
inline Result XmlLint(const std::string& document)
{
    TempPath file("lint.xml");
    file.Write(document);
    return Run("xmllint --noout --nonet " + file.Path());
}

}  // namespace TestShell
