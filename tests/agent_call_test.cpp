// agent-call against the real host with the agent's module, over its local pipe: the
// out-arguments of a reply as lines, a byte argument from a file (a pin whose thumbprint the
// openssl command line computes too), and a call answered with an error, whose chain goes to
// standard error with a non-zero status.
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class AgentCallServed : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::AgentModule(); }

    TestShell::Result Call(const Strings& words, TestShell::ErrorStream errors = TestShell::kErrorsCaptured)
    {
        Strings all = {AGENT_CALL_TOOL, "--state", m_host.State(), "--timeout", "60"};
        all.insert(all.end(), words.begin(), words.end());
        return TestShell::RunProgram(all, errors);
    }
};

TEST_F(AgentCallServed, TheRepliesOutArgumentsOneLineEach)
{
    TestShell::Result r = Call({"198", "GetConnectedUserInfo"}, TestShell::kErrorsDiscarded);
    ASSERT_EQ(r.status, 0) << r.output;
    // The user as "NAME@COMPUTER".
    EXPECT_NE(r.output.find("info.Name: " + EndToEnd::UserName(static_cast<uint32_t>(::geteuid())) + "@"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("info.UID: S-1-22-1-" + std::to_string(::geteuid()) + "\n"), std::string::npos) << r.output;

    r = Call({"221", "1"}, TestShell::kErrorsDiscarded);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("schema[0].ID: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(".ID: 205\n"), std::string::npos) << r.output;
}

TEST_F(AgentCallServed, APinFromACertificateFileAndItsThumbprint)
{
    const std::string folder = m_host.State() + "/..";
    const TestShell::Result made =
        TestShell::Run("cd " + folder + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout t.key -out t.pem -days 2 "
                       "-subj /CN=t.test 2>/dev/null && openssl x509 -in t.pem -outform DER -out t.der");
    ASSERT_EQ(made.status, 0) << made.output;
    TestShell::Result r = Call({"205", "AddTrustedCertificate", "address=192.0.2.7", "serviceID=35",
                                "certificate=@" + folder + "/t.der"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");

    r = Call({"205", "GetTrustedHash", "address=192.0.2.7", "serviceID=35"}, TestShell::kErrorsDiscarded);
    ASSERT_EQ(r.status, 0) << r.output;
    const TestShell::Result sha1 = TestShell::Run("openssl dgst -sha1 -binary " + folder + "/t.der | base64");
    ASSERT_EQ(sha1.status, 0);
    EXPECT_EQ(r.output, "hash: " + sha1.output);
}

TEST_F(AgentCallServed, AFailedCallPrintsItsErrorChainAndFails)
{
    const TestShell::Result r = Call({"205", "GetTrustedHash", "address=198.51.100.1", "serviceID=35"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind("agent-call: 205 SecurityManager GetTrustedHash failed:\n  0x", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("hash:"), std::string::npos) << r.output;
}

}  // namespace
