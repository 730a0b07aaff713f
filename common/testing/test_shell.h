#pragma once
// Test helpers: running the independent tools (xmllint, unzip, gzip, base64, iconv) that
// the tests check our byte forms against, and temporary files for them. Tests only.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace TestShell {

struct Result {
    int status = -1;  // the exit status, -1 when the command could not run
    std::string output;
};

// Runs a command line that the test builds from fixed words and temporary paths; standard
// error is taken with the output.
inline Result Run(const std::string& command)
{
    Result r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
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
    void Write(const std::string& bytes) const
    {
        std::ofstream f(m_path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read() const
    {
        std::ifstream f(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

}  // namespace TestShell
