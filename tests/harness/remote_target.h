#pragma once
// A second real host that takes remote callers, as the tests of calls between two machines
// need it: a state directory and TCP port of its own, its acceptor reached at 127.0.0.2
// over TLS with the test server certificate (or its own), the remote users' group mapped to the test
// user's own group, and password logons of the test user with the password "secret"
// through pam_matrix. Preparing it makes its state directory the test process's. Every
// wait is bounded. Tests only.
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/connect_peer.h"
#include "network/test_helpers.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace EndToEnd {

class RemoteTarget : public CallHost {
public:
    // Prepares and starts the host with `module` (and the component plugin `plugin` beside a
    // copy of it, unless empty), and waits until its acceptor takes connections. `prepared`,
    // when given, runs once the state directory (and so the registry) is the target's,
    // before the host starts.
    ::testing::AssertionResult StartForRemoteCallers(const std::string& module, const std::string& plugin = "",
                                                     const std::function<bool()>& prepared = nullptr)
    {
        if (!ConnectTesting::Certificates::Get().ok)
            return ::testing::AssertionFailure() << "the test certificates could not be made";
        if (!Prepare() || (testCertificate && !ConnectTesting::UseServerCertificate(State(), "server")))
            return ::testing::AssertionFailure() << "the target's state directory could not be prepared";
        const ::group* group = ::getgrgid(::getegid());
        if (!group || Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kGroupMappingKey, 0,
                                            Connectivity::kRemoteUsersGroup,
                                            Common::RegVariant(Common::Utf8ToWide(group->gr_name)))
                          .IsFailure())
            return ::testing::AssertionFailure() << "the remote users' group could not be mapped";
        user = UserName(static_cast<uint32_t>(::geteuid()));
        const std::map<std::string, std::string> env = NetworkTest::PamWrapperService(State(), user + ":secret:agent\n");
        if (env.empty())
            return ::testing::AssertionFailure() << "pam_wrapper's pam_matrix.so is missing";
        if (prepared && !prepared())
            return ::testing::AssertionFailure() << "the target's settings could not be made";
        if (plugin.empty())
            UseModule(module);
        else
            UseModuleWithPlugin(module, plugin);
        if (!Start(env))
            return ::testing::AssertionFailure() << host.Output() << host.Errors();
        started = true;
        if (!WaitForAcceptor())
            return ::testing::AssertionFailure() << "nothing listens on the target's port\n" << host.Errors();
        return ::testing::AssertionSuccess();
    }

    // A started target stops with exit status 0 and no sanitizer report.
    void StopIfStarted()
    {
        if (!started)
            return;
        EXPECT_EQ(Stop(), 0) << host.Errors();
        EXPECT_EQ(SanitizerReport(host.Errors()), "");
        started = false;
    }

    // "127.0.0.2:PORT".
    std::string Address() const { return "127.0.0.2:" + std::to_string(Port()); }

    // The test user's name, whose logons the target takes.
    std::string user;
    // False before the start: the target serves its own certificate, issued at its first
    // start, in place of the test server certificate.
    bool testCertificate = true;
    bool started = false;
};

// The environment of a host that makes outgoing TLS connections, its files in `folder`. The
// leak check cannot scan thread-local storage (platform/testing/lsan_options.cpp): what only
// a live thread's storage holds looks lost. Outgoing TLS connections and name look-ups leave
// two such blocks on threads that run until the end: the C library's resolver state and
// OpenSSL's per-thread random generator. They are told apart by their whole stacks, so that
// any other leak still counts.
inline std::map<std::string, std::string> OutgoingTlsLeakOptions(const std::string& folder)
{
    const std::string suppressions = folder + "/lsan-suppressions.txt";
    std::ofstream(suppressions) << "leak:res_context_send\nleak:RAND_get0_public\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "fast_unwind_on_malloc=0"},
            {"LSAN_OPTIONS", "suppressions=" + suppressions}};
}

}  // namespace EndToEnd
