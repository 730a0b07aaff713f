// Token elevation against elevation programs of the test's own: a role of this test
// program, started through a script that the registry names.
#include "connectivity/token_elevation.h"

#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/identity.h"
#include "network/handle_passing.h"
#include "network/pipe.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Connectivity;

TEST(ElevationCommands, ProgramAndArguments)
{
    struct Case {
        std::u16string value;
        bool ok;
        std::string program;
        std::vector<std::string> arguments;
    } cases[] = {
        {u"/usr/lib/agent/elevate", true, "/usr/lib/agent/elevate", {}},
        {u"/opt/my tools/elevate --now", true, "/opt/my tools/elevate --now", {}},  // unquoted: all of it
        {u"\"/opt/my tools/elevate\"", true, "/opt/my tools/elevate", {}},
        {u"\"/bin/elevate\" -a  b\tc ", true, "/bin/elevate", {"-a", "b", "c"}},
        {u"\"/bin/elevate\"x", true, "/bin/elevate", {"x"}},
        {u"\"/bin/elevate", false, "", {}},
        {u"\"\" -a", false, "", {}},
        {u"", false, "", {}},
    };
    for (const Case& c : cases) {
        std::string program = "left";
        std::vector<std::string> arguments{"left"};
        EXPECT_EQ(SplitCommandValue(c.value, program, arguments), c.ok) << Common::WideToUtf8(c.value);
        if (c.ok) {
            EXPECT_EQ(program, c.program) << Common::WideToUtf8(c.value);
            EXPECT_EQ(arguments, c.arguments) << Common::WideToUtf8(c.value);
        }
    }
}

// The elevation program: ELEVATION_MODE says what it does.
int ElevationRole()
{
    const std::string mode = std::getenv("ELEVATION_MODE") ? std::getenv("ELEVATION_MODE") : "";
    if (mode == "never")
        return 0;
    // The pipe is there for this process's user only.
    struct stat st{};
    const std::string path = Platform::PipePath(kElevationPipeName);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0600 ||
        st.st_uid != ::geteuid())
        return 5;
    std::unique_ptr<Network::Pipe> pipe = Network::Pipe::Open(kElevationPipeName);
    if (!pipe)
        return 2;
    uint8_t opening[4] = {mode == "wrong-opening" ? uint8_t(3) : uint8_t(2), 0, 0, 0};
    if (!pipe->Write(opening, 4))
        return 3;
    Platform::TokenRef identity =
        mode == "nobody" ? Platform::AccountToken(IdentityTesting::kNobody) : Platform::ProcessToken();
    Network::SendIdentity(*pipe, *identity);
    // Stay until the agent has taken the identity and closed the pipe.
    char c;
    pipe->Read(&c, 1);
    return 0;
}

static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"elevation", &ElevationRole}}));

std::string SelfPath()
{
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

class Elevation : public IdentityTesting::StateFixture {
protected:
    // A script that runs the elevation role in `mode`; the registry names it as `setting`.
    void NameProgram(const char16_t* setting, const std::string& mode, const std::string& marker = "")
    {
        const std::string script = m_state.Path() + "/elevate-" + mode + ".sh";
        std::string text = "#!/bin/sh\n";
        if (!marker.empty())
            text += "touch '" + marker + "'\n";
        text += "AGENT_NET_ROLE=elevation ELEVATION_MODE=" + mode + " exec '" + SelfPath() +
                "' --gtest_filter=NetworkRoles.Child\n";
        CommonTesting::WriteFile(script, text);
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        SetProgram(setting, u"\"" + Common::Utf8ToWide(script) + u"\"");
    }
    void SetProgram(const char16_t* setting, const std::u16string& value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kElevationSettingsKey, 0, setting,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    // The process's own user counts as an administrator, also when the test is not root.
    void ProcessUserIsAdministrator()
    {
        struct group* g = ::getgrgid(::getegid());
        ASSERT_TRUE(g);
        MapGroup(kAdministratorsGroup, Common::Utf8ToWide(g->gr_name));
    }
};

TEST_F(Elevation, AnAdministratorsIdentityArrives)
{
    ProcessUserIsAdministrator();
    NameProgram(kElevationApplication, "admin");
    Platform::TokenRef token;
    Common::Error e = ElevateProcessToken(token);
    ASSERT_TRUE(e.IsSuccess()) << std::hex << e.Code() << " " << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_NE(token->pid, static_cast<int32_t>(::getpid())) << "the program's own process";
    EXPECT_NE(::access(Platform::PipePath(kElevationPipeName).c_str(), F_OK), 0) << "the pipe is gone afterwards";
}

TEST_F(Elevation, WhatGivesNoElevatedToken)
{
    const bool root = ::geteuid() == 0;
    SetNumber(u"ElevationTimeout", 1);
    ProcessUserIsAdministrator();
    struct Case {
        const char* what;
        std::function<void()> setUp;
        bool needsRoot;
        uint32_t cause;  // the system record's Win32 error, 0 for no cause
    } cases[] = {
        {"a user who is no administrator", [&] { NameProgram(kElevationApplication, "nobody"); }, true, 5},
        {"a program that never connects", [&] { NameProgram(kElevationApplication, "never"); }, false, 1460},
        {"a client with another opening value", [&] { NameProgram(kElevationApplication, "wrong-opening"); }, false,
         1460},
        {"a program that does not exist", [&] { SetProgram(kElevationApplication, u"\"/nonexistent/elevate\""); },
         false, 2},
        {"no program named", [] {}, false, 0},
        {"a quote that is not closed", [&] { SetProgram(kElevationApplication, u"\"/bin/true"); }, false, 0},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        SCOPED_TRACE(c.what);
        Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, kElevationSettingsKey, 0, kElevationApplication);
        c.setUp();
        Platform::TokenRef token;
        Common::Error e = ElevateProcessToken(token);
        EXPECT_EQ(e.Code(), 0xAF000Fu);
        EXPECT_FALSE(token);
        int64_t hresult = 0;
        e.Reason().GetIntParameter("code", hresult);
        EXPECT_EQ(static_cast<uint32_t>(hresult & 0xFFFF), c.cause);
    }
}

TEST_F(Elevation, WithCredentialsAServiceModuleStartsNothing)
{
    const std::string doc = "<resource><value key=\"components_behavior\">QRV</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    const std::string marker = m_state.Path() + "/started";
    NameProgram(kElevationHelper, "admin", marker);
    Platform::TokenRef token;
    Common::Error e = ElevateWithCredentials(u"", u"root", u"secret", token);
    EXPECT_EQ(e.Code(), 0xAF000Fu);
    EXPECT_FALSE(e.HasReason()) << "refused before anything was tried";
    EXPECT_FALSE(token);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the helper was not started";
}

}  // namespace
