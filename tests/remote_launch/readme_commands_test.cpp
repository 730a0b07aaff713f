// The README's "Letting one agent reach another", run as written against two real hosts with
// the agent's module, each on a state directory of its own: the target T (its own
// certificate, its acceptor reached at 127.0.0.2, password logons of the test user through
// pam_matrix) and the launcher L. The section's command blocks are read from the README and
// run by bash with the section's names set to the test's values: the pin, the launch with a
// password, and the launch with a client certificate (T prepared before it starts). Each
// launch runs its command on T. Every wait is bounded.
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "tests/harness/call_host.h"
#include "tests/harness/remote_target.h"
#include "tests/harness/wait_for.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The command blocks of the section: runs of lines indented by four blanks or more (prose
// of its list items is indented by two), each ended by a blank line or the prose.
Strings CommandBlocks()
{
    std::ifstream in(AGENT_README);
    Strings blocks;
    bool inside = false, code = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## Letting one agent reach another";
            continue;
        }
        if (!inside)
            continue;
        const bool isCode = line.rfind("    ", 0) == 0;
        if (isCode && !code)
            blocks.emplace_back();
        if (isCode)
            blocks.back() += line + "\n";
        code = isCode;
    }
    return blocks;
}

enum Block { kNames, kPin, kPasswordLaunch, kCertificateOnTarget, kCertificateLaunch, kBlocks };

class ReadmeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_blocks = CommandBlocks();
        ASSERT_EQ(m_blocks.size(), static_cast<size_t>(kBlocks)) << "the section's command blocks changed";
        // The first block only names the values the others use; the test gives its own.
        std::istringstream names(m_blocks[kNames]);
        for (std::string line; std::getline(names, line);)
            ASSERT_TRUE(std::regex_match(line, std::regex(R"( *[A-Z_]+=\S+ *(#.*)?)"))) << line;
        ASSERT_TRUE(m_work.Make("readme-commands-"));
    }
    void TearDown() override
    {
        if (m_localStarted) {
            EXPECT_EQ(m_local.Stop(), 0) << m_local.host.Errors();
            EXPECT_EQ(EndToEnd::SanitizerReport(m_local.host.Errors()), "");
        }
        m_target.StopIfStarted();
    }

    // T with its own certificate; `beforeStart` runs once its state directory is there.
    void StartBoth(const std::function<bool()>& beforeStart = nullptr)
    {
        m_target.testCertificate = false;
        ASSERT_TRUE(m_target.StartForRemoteCallers(EndToEnd::AgentModule(), "", beforeStart));
        // Its certificate is issued at its first start, before or while it starts to listen.
        ASSERT_TRUE(EndToEnd::WaitFor(
            [&] { return std::filesystem::exists(m_target.State() + "/certificate/agent.pem"); }, std::chrono::seconds(60)));
        ASSERT_TRUE(m_local.Prepare());
        m_local.UseModule(EndToEnd::AgentModule());
        ASSERT_TRUE(m_local.Start(EndToEnd::OutgoingTlsLeakOptions(m_local.State() + "/..")))
            << m_local.host.Output() << m_local.host.Errors();
        m_localStarted = true;
        std::ofstream(m_work.Path() + "/password") << "secret\n";
    }

    // Runs a block in the test's folder with the section's names set; its status and output.
    TestShell::Result Run(Block block)
    {
        const std::string tools = std::filesystem::path(AGENT_CALL_TOOL).parent_path().string();
        const std::string script = m_work.Path() + "/block.sh";
        std::ofstream(script) << "set -eu\n"
                              << "cd '" << m_work.Path() << "'\n"
                              << "export PATH='" << tools << "':\"$PATH\"\n"
                              << "T=127.0.0.2\n"
                              << "T_PORT=" << m_target.Port() << "\n"
                              << "T_STATE='" << m_target.State() << "'\n"
                              << "L_STATE='" << m_local.State() << "'\n"
                              << "T_USER='" << m_target.user << "'\n"
                              << "T_PASSWORD_FILE='" << m_work.Path() << "/password'\n"
                              << "LAUNCHED='" << Launched() << "'\n"
                              << m_blocks[block];
        return TestShell::Run("timeout 180 bash " + script);
    }
    std::string Launched() const { return m_work.Path() + "/launched"; }

    Strings m_blocks;
    CommonTesting::TempDir m_work;
    EndToEnd::RemoteTarget m_target;
    EndToEnd::CallHost m_local;
    bool m_localStarted = false;
};

TEST_F(ReadmeCommands, PinningTAndLaunchingACommandThereWithAPassword)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    TestShell::Result r = Run(kPin);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    r = Run(kPasswordLaunch);
    ASSERT_EQ(r.status, 0) << r.output << m_local.host.Errors() << m_target.host.Errors();
    EXPECT_TRUE(std::filesystem::exists(Launched()));
}

TEST_F(ReadmeCommands, LaunchingACommandOnTWithAClientCertificate)
{
    TestShell::Result prepared;
    ASSERT_NO_FATAL_FAILURE(StartBoth([&] {
        prepared = Run(kCertificateOnTarget);
        return prepared.status == 0;
    })) << prepared.output;
    TestShell::Result r = Run(kPin);
    ASSERT_EQ(r.status, 0) << r.output;
    r = Run(kCertificateLaunch);
    ASSERT_EQ(r.status, 0) << r.output << m_local.host.Errors() << m_target.host.Errors();
    EXPECT_TRUE(std::filesystem::exists(Launched()));
}

}  // namespace
