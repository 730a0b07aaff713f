#pragma once
// For tests that run as root: a user and a group of their own, made with useradd and
// groupadd under names unique to the test process and removed again at the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestSupport {

inline int RunCommand(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01 /*O_WRONLY*/, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The account tools lock the account files; tests of other processes may hold the lock.
inline bool RunWithRetry(const std::vector<std::string>& args)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (RunCommand(args) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class TestAccount {
public:
    explicit TestAccount(const std::string& tag)
    {
        std::string suffix = std::to_string(getpid()) + tag;
        user = "agtu" + suffix;
        group = "agtg" + suffix;
        if (geteuid() != 0)
            return;
        groupMade = RunWithRetry({"groupadd", group});
        userMade = groupMade && RunWithRetry({"useradd", "-M", "-N", "-g", group, "-s", "/usr/sbin/nologin", user});
        made = userMade;
    }
    ~TestAccount()
    {
        if (userMade)
            RunWithRetry({"userdel", user});
        if (groupMade)
            RunWithRetry({"groupdel", group});
    }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    std::string user;
    std::string group;
    bool made = false;

private:
    bool groupMade = false;
    bool userMade = false;
};

}  // namespace TestSupport
