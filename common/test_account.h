#pragma once
// For tests that run as root: a user and a group of their own, made with useradd and
// groupadd under names unique to the test process and removed again at the end.
#include "common/testing/test_shell.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// The account tools lock the account files; tests of other processes may hold the lock.
inline bool RunWithRetry(const std::vector<std::string>& args)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (TestShell::RunProgram(args, TestShell::kErrorsDiscarded).status == 0)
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
