#pragma once
// Helpers of the network tests only: a fresh state directory, child processes (the test
// program started again in a named role), bounded waits.
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"
#include "platform/testing/test_pam_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace NetworkTest {

// A fresh state directory for one test, removed afterwards.
class StateDir : public CommonTesting::StateDir {
public:
    StateDir() : CommonTesting::StateDir("net-test-") { EXPECT_TRUE(Made()) << "no temporary state directory"; }
};

// Polls `done` until it holds or `timeoutMs` passes.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process started from an argument vector; killed if still running when destroyed.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const std::string& stdinFile = "", const std::string& stdoutFile = "")
    {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (!env.count(s.substr(0, s.find('='))))
                envs.push_back(s);
        }
        for (auto& kv : env)
            envs.push_back(kv.first + "=" + kv.second);
        std::vector<char*> a, v;
        for (auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : envs)
            v.push_back(const_cast<char*>(s.c_str()));
        v.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!stdinFile.empty())
            posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
        if (!stdoutFile.empty())
            posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&m_pid, a[0], &fa, nullptr, a.data(), v.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Child(Child&& o) noexcept : m_pid(o.m_pid) { o.m_pid = -1; }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    // The exit code, -1 when it did not end in time (it is then killed) or was signalled.
    int Wait(int timeoutMs = 20000)
    {
        if (m_pid <= 0)
            return -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }

private:
    pid_t m_pid = -1;
};

// The test program started again in a role: AGENT_NET_ROLE names it (see Roles).
inline Child StartRole(const std::string& role, const std::map<std::string, std::string>& env = {},
                       const std::vector<std::string>& wrapper = {})
{
    std::vector<std::string> argv = wrapper;
    argv.push_back("/proc/self/exe");
    // Some test must be selected for the environments (and so the role) to run.
    argv.push_back("--gtest_filter=NetworkRoles.Child");
    std::map<std::string, std::string> e = env;
    e["AGENT_NET_ROLE"] = role;
    e["AGENT_STATE_DIR"] = Platform::StateDirectory();
    if (!wrapper.empty()) {
        // The wrapper runs our program by its real path.
        char self[4096] = {};
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        argv[wrapper.size()] = n > 0 ? std::string(self, static_cast<size_t>(n)) : "/proc/self/exe";
    }
    return Child(argv, e);
}

// A PAM service "agent" in `dir`, the test's own: pam_matrix checks the lines
// "user:password:agent" of `passdb`. Gives the environment that a child (a role, a host)
// needs to use it: the library preloaded that makes pam_start read its services from `dir`
// (platform/testing/pam_service_dir.c); nothing when pam_wrapper's module is missing.
inline std::map<std::string, std::string> PamWrapperService(const std::string& dir, const std::string& passdb)
{
    const std::string module = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    if (::access(module.c_str(), R_OK) != 0)
        return {};
    const std::string passdbPath = dir + "/passdb";
    std::ofstream(passdbPath) << passdb;
    std::ofstream(dir + "/agent") << "auth required " << module << " passdb=" << passdbPath << "\n"
                                  << "account required " << module << " passdb=" << passdbPath << "\n";
    return {{"LD_PRELOAD", AGENT_TEST_PAM_SERVICE_LIBRARY},
            {"AGENT_TEST_PAM_DIR", dir},
            {"PAM_MATRIX_PASSWD", passdbPath},
            // The library comes before the sanitizer's runtime.
            {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
}

// An account database of the test's own (nss_wrapper) in `dir`, from the lines of its passwd
// and group files; adds to `env` (beside a PAM service of PamWrapperService) what a child
// started in a role needs to use it.
inline void NssWrapperAccounts(std::map<std::string, std::string>& env, const std::string& dir,
                               const std::string& passwd, const std::string& group)
{
    std::ofstream(dir + "/passwd") << passwd;
    std::ofstream(dir + "/group") << group;
    env["LD_PRELOAD"] += ":libnss_wrapper.so";
    env["NSS_WRAPPER_PASSWD"] = dir + "/passwd";
    env["NSS_WRAPPER_GROUP"] = dir + "/group";
    env["NSS_WRAPPER_DISABLE_DEEPBIND"] = "1";
}

// Roles of a test file: registered from a static initializer with
//   static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({...}));
// When this process was started in one of them, the role runs (after every static
// initializer, before any test) and the process exits with its result.
class Roles : public ::testing::Environment {
public:
    explicit Roles(std::map<std::string, std::function<int()>> roles) : m_roles(std::move(roles)) {}
    void SetUp() override
    {
        const char* role = std::getenv("AGENT_NET_ROLE");
        if (!role)
            return;
        auto it = m_roles.find(role);
        if (it == m_roles.end())
            return;
        if (const char* dir = std::getenv("AGENT_STATE_DIR"))
            Platform::SetStateDirectory(dir);
        int rc = 1;
        try {
            rc = it->second();
        } catch (...) {
            rc = 99;
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }

private:
    std::map<std::string, std::function<int()>> m_roles;
};

}  // namespace NetworkTest
