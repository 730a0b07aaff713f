// The logon of credentials handed to a network folder, as root in a child process with a PAM
// service and an account database of the test's own (pam_matrix, nss_wrapper): a share
// folder that only the test's user may read opens once the credentials callback hands that
// user's password, and stays refused with a wrong one.
#include "security/network_logon.h"

#include "common/impersonation.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "fs/file_system.h"
#include "fs/winnt_dir.h"
#include "network/test_helpers.h"
#include "platform/token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

const uint32_t kCarol = 4343;

int g_asks = 0;
const char16_t* g_password = u"";
uint32_t g_controlCode = 0;

// Hands the test user's name and the current password to the folder, as a console would.
bool HandCredentials(file_object* object, const std::u16string&)
{
    ++g_asks;
    FileControlPassword record = {kFileControlPassword, u"carol", g_password, 0};
    g_controlCode = object->Control(&record).Code();
    return true;
}

// "<error of the listing> asks=<n> control=<code of the hand-over> notes.txt=<content>".
std::string OpenPrivateFolder(const char16_t* password)
{
    g_asks = 0;
    g_password = password;
    g_controlCode = 0;
    std::string line;
    Common::Error error;
    std::unique_ptr<winnt_dir> share = winnt_dir::ForPath(u"\\\\srv\\share", "/", error);
    if (!share)
        return "no share";
    i_dir::dir_ptr folder = share->OpenDir(u"private");
    if (!folder)
        return "no folder";
    i_dir::iterator_ptr it = folder->List();
    char head[64];
    std::snprintf(head, sizeof head, "%X asks=%d control=%X", it ? 0u : folder->GetError().Code(), g_asks,
                  g_controlCode);
    line = head;
    if (!it)
        return line;
    // The folder keeps the handed credentials for what follows.
    i_dir::file_ptr file = folder->OpenFile(u"notes.txt");
    char text[16] = {};
    size_t got = file ? file->read(text, sizeof text - 1) : 0;
    return line + " notes.txt=" + std::string(text, got);
}

int NetworkLogonRole()
{
    const char* outPath = std::getenv("LOGON_TEST_OUT");
    FILE* out = outPath ? std::fopen(outPath, "w") : nullptr;
    if (!out)
        return 4;
    SecurityManagement::InstallNetworkLogon();
    SetCredentialsCallback(&HandCredentials, CREDENTIALS_CALLBACK_THREAD);
    Platform::TokenRef nobody = Platform::AccountToken(65534);
    if (!nobody)
        return 5;
    {
        Common::ImpersonationGuard asNobody(nobody);
        std::fprintf(out, "good %s\n", OpenPrivateFolder(u"secret").c_str());
        std::fprintf(out, "wrong %s\n", OpenPrivateFolder(u"guess").c_str());
    }
    Common::Error e;
    Windows::TokenHandle token = SecurityManagement::LogonNetworkUser(u"carol", u"guess", e);
    std::fprintf(out, "refused %X %s\n", e.Code(), token ? "token" : "none");
    token = SecurityManagement::LogonNetworkUser(u".\\carol", u"secret", e);
    std::fprintf(out, "domain %X %u\n", e.Code(), token ? token->uid : 0u);
    std::fclose(out);
    return 0;
}

static auto* roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"network-logon", &NetworkLogonRole}}));

// What a child started in a role runs when its role is unknown: it fails.
TEST(NetworkRoles, Child)
{
    const char* role = std::getenv("AGENT_NET_ROLE");
    EXPECT_EQ(role, nullptr) << "unknown role " << role;
}

TEST(NetworkLogon, HandedPasswordOpensTheUsersShareFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    NetworkTest::StateDir state;
    const std::string dir = state.Path();
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(dir, "carol:secret:agent\n");
    if (env.empty())
        GTEST_SKIP() << "pam_wrapper's pam_matrix.so is missing";
    NetworkTest::NssWrapperAccounts(env, dir,
                                    "carol:x:4343:4343:Carol:/nonexistent:/bin/sh\n"
                                    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
                                    "carols:x:4343:\nnogroup:x:65534:\n");
    // The share is readable by all; its folder "private" by its owner alone.
    const std::string net = dir + "/net";
    std::filesystem::create_directories(net + "/srv/share/private");
    CommonTesting::WriteFile(net + "/srv/share/private/notes.txt", "n");
    for (const std::string& folder : {dir, net, net + "/srv", net + "/srv/share"})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown((net + "/srv/share/private").c_str(), kCarol, kCarol), 0);
    ASSERT_EQ(::chmod((net + "/srv/share/private").c_str(), 0700), 0);

    const std::string out = dir + "/role.out";
    env["LOGON_TEST_OUT"] = out;
    env["AGENT_NETWORK_ROOT"] = net;
    NetworkTest::Child child = NetworkTest::StartRole("network-logon", env);
    ASSERT_EQ(child.Wait(30000), 0);
    // The good password is asked for once and then kept with the folder; a wrong one is
    // refused by the logon (0xAF0011) each time, and the folder stays refused (0x40014)
    // after the bounded number of asks.
    EXPECT_EQ(CommonTesting::ReadFile(out), "good 0 asks=1 control=0 notes.txt=n\n"
                                            "wrong 40014 asks=3 control=AF0011\n"
                                            "refused AF0011 none\n"
                                            "domain 0 4343\n");
}

}  // namespace
