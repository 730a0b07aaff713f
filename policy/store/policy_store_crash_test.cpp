// A writer of the policy store killed at random points: the policy it was updating must read
// back whole afterwards, with the passwords of one version. Each writer and each check runs
// in a child process of its own, made before the protected storage is opened anywhere, so
// that no child inherits a store or a thread of another.
#include "policy/store/policy_database.h"

#include "common/text.h"
#include "policy/store/testing/store_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace PolicyManagement;
using namespace PolicyStoreTesting;

// Version n of the policy: its name and both passwords carry n.
Policy Version(uint32_t n)
{
    const std::u16string tag = Common::Utf8ToWide(std::to_string(n));
    Policy p = MakePolicy(kPolicyP, u"v" + tag);
    p.Account.Password = u"a-" + tag;
    p.Destination.Account.Password = u"b-" + tag;
    return p;
}

// The exit status of the child, or -1 when it did not end within the time (it is killed).
int WaitBounded(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs `body` against a store of its own in a child; its exit status (0 when `body` returns
// true).
int InChild(const std::function<bool(PolicyDatabase&)>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ProtectedStorageHolder storage;
            ok = storage.Get() && body(*CreatePolicyDatabase(storage.Get()));
        } catch (const Common::Error& e) {
            std::fprintf(stderr, "child failed: 0x%x %s\n", e.Code(), Common::WideToUtf8(e.Text()).c_str());
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid < 0 ? -1 : WaitBounded(pid, std::chrono::seconds(60));
}

// Whether the stored policy reads whole and its two passwords are of one version.
bool PolicyIsWhole(PolicyDatabase& db)
{
    const Policy masked = db.GetPolicy(kPolicyP, false);
    const Policy full = db.GetPolicy(kPolicyP, true);
    const std::u16string a = full.Account.Password, b = full.Destination.Account.Password;
    const bool ok = masked.Name.size() > 1 && masked.Name == full.Name && a.size() > 2 && b.size() > 2 &&
                    a.compare(0, 2, u"a-") == 0 && b.compare(0, 2, u"b-") == 0 && a.substr(2) == b.substr(2) &&
                    full.SourceContent.SourceData != nullptr;
    if (!ok)
        std::fprintf(stderr, "torn policy: %s %s %s\n", Common::WideToUtf8(full.Name).c_str(),
                     Common::WideToUtf8(a).c_str(), Common::WideToUtf8(b).c_str());
    return ok;
}

TEST(PolicyStoreCrash, AKilledWriterLeavesAWholePolicyWithPasswordsOfOneVersion)
{
    CommonTesting::StateDir state("policy-crash-");
    ASSERT_TRUE(state.Made());
    Serialization::ReloadPasswordFieldKey();
    LoadComponentsBehaviour();
    Serialization::ClearObjectFactoriesForTesting();
    RegisterPolicyFactories();

    ASSERT_EQ(InChild([](PolicyDatabase& db) {
                  db.AddPolicy(Version(0));
                  return true;
              }),
              0);
    std::mt19937 random(47);
    std::uniform_int_distribution<int> pause(0, 40);
    for (uint32_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ready[0]);
            try {
                ProtectedStorageHolder storage;
                boost::shared_ptr<PolicyDatabase> db = CreatePolicyDatabase(storage.Get());
                for (uint32_t i = 1;; ++i) {
                    db->UpdatePolicy(Version(round * 100000 + i));
                    if (i == 1 && ::write(ready[1], "x", 1) != 1)
                        ::_exit(2);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        pollfd fd{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&fd, 1, 60000), 1) << "the writer did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::close(ready[0]);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
        ASSERT_EQ(InChild(PolicyIsWhole), 0);
    }
    Common::Resource::Reset();
    Serialization::ClearObjectFactoriesForTesting();
}

}  // namespace
