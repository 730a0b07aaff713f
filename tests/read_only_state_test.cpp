// A state directory the host cannot write to: it does not start (exit 2) and says that the
// directory is read-only, whether its file system is mounted read-only (a read-only bind
// mount, which needs root) or its user may not write there (the host run as "nobody" on a
// folder of root's, which needs root too). Skipped with the reason where the machine does
// not allow the set-up.
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "platform/testing/test_mount.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class ReadOnlyState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("read-only-state-"));
        // Others pass through it to the folders below, as the host run as another user must.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0711), 0);
        m_source = m_dir.Path() + "/source";
        m_state = m_dir.Path() + "/state";
        ASSERT_EQ(::mkdir(m_source.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_state.c_str(), 0700), 0);
    }
    CommonTesting::TempDir m_dir;
    std::string m_source, m_state;
};

TEST_F(ReadOnlyState, AReadOnlyMountIsNamedAsSuch)
{
    // With the mode the host gives and with another: the mode is not what stops it.
    for (mode_t mode : {0711, 0755}) {
        ASSERT_EQ(::chmod(m_source.c_str(), mode), 0);
        PlatformTesting::TestMount mount;
        if (!mount.ReadOnlyBind(m_source, m_state))
            GTEST_SKIP() << mount.Why();
        EndToEnd::HostOptions options;
        options.module = EndToEnd::AgentModule();
        options.stateOption = m_state;
        EndToEnd::HostProcess host;
        ASSERT_TRUE(host.Start(options));
        EXPECT_EQ(host.WaitForExit(), 2) << host.Errors();
        EXPECT_NE(host.Errors().find("agent-host: the state directory " + m_state +
                                     " is read-only: its file system is mounted read-only"),
                  std::string::npos)
            << std::oct << mode << ": " << host.Errors();
        struct stat st {};
        ASSERT_EQ(::stat(m_source.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "left as it was";
    }
}

TEST_F(ReadOnlyState, AFolderItsUserMayNotWriteToIsNamedAsSuch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the host as another user on a folder of root's";
    ASSERT_EQ(::chmod(m_state.c_str(), 0711), 0);
    const TestShell::Result r = TestShell::Run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                               EndToEnd::HostProgram() + " --module " + EndToEnd::AgentModule() +
                                               " --state " + m_state);
    if (r.output.find("setpriv:") != std::string::npos)
        GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("agent-host: the state directory " + m_state + " is read-only for this user (uid 65534)"),
              std::string::npos)
        << r.output;
}

}  // namespace
