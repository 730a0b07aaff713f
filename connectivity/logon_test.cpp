// Logons: a user of this computer is logged on by a PAM service of the test's own
// (pam_matrix) and found in an account database of the test's own (nss_wrapper), in a
// child process, so that the machine's accounts are never touched.
#include "connectivity/security_token.h"

#include "common/text.h"
#include "network/test_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace Connectivity;

// "OK uid groups sid" or "ERR code win32".
std::string Outcome(const Common::Error& e, const SecurityTokenPtr& token)
{
    if (e.IsFailure()) {
        int64_t hresult = 0;
        e.Reason().GetIntParameter("code", hresult);
        char line[64];
        std::snprintf(line, sizeof line, "ERR %X %X", e.Code(), static_cast<unsigned>(hresult & 0xFFFF));
        return line;
    }
    if (!token)
        return "NO TOKEN";
    const Platform::TokenRef& h = static_cast<const WindowsToken&>(*token).Handle();
    std::string groups;
    for (uint32_t g : h->groups)
        groups += (groups.empty() ? "" : ",") + std::to_string(g);
    return "OK " + std::to_string(h->uid) + " " + groups + " " + Common::WideToUtf8(token->GetSidString());
}

int LogonRole()
{
    const char* outPath = std::getenv("LOGON_TEST_OUT");
    FILE* out = outPath ? std::fopen(outPath, "w") : nullptr;
    if (!out)
        return 4;
    struct Case {
        const char* name;
        const char16_t* domain;
        const char16_t* user;
        const char16_t* password;
        bool elevated;
    } cases[] = {
        {"good", u"", u"alice", u"secret", false},
        {"wrong", u"", u"alice", u"guess", false},
        {"unknown", u"", u"mallory", u"secret", false},
        {"dot-domain", u".", u"alice", u"secret", false},
        {"backslash", u"", u".\\alice", u"secret", false},
        {"at-sign", u"", u"alice@.", u"secret", false},
        {"other-domain", u"", u"ELSEWHERE\\alice", u"secret", false},
        {"group-name", u"", u"staff2", u"secret", false},
        {"elevated", u"", u"alice", u"secret", true},
        {"elevated-wrong", u"", u"alice", u"guess", true},
    };
    for (const Case& c : cases) {
        SecurityTokenPtr token;
        Common::Error e = c.elevated ? LogonAccountElevated(c.domain, c.user, c.password, token)
                                     : LogonAccount(c.domain, c.user, c.password, token);
        std::fprintf(out, "%s %s\n", c.name, Outcome(e, token).c_str());
    }
    std::fclose(out);
    return 0;
}

static auto* roles = ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"logon", &LogonRole}}));

TEST(Logon, PasswordsCheckedByPamForUsersOfThisComputer)
{
    NetworkTest::StateDir state;
    const std::string dir = state.Path();
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(dir, "alice:secret:agent\n");
    ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
    // The account database of the test, beside its PAM service.
    NetworkTest::NssWrapperAccounts(env, dir, "alice:x:4242:4242:Alice:/nonexistent:/bin/sh\n",
                                    "alices:x:4242:\nstaff2:x:4243:alice\n");
    const std::string out = dir + "/role.out";
    env["LOGON_TEST_OUT"] = out;
    NetworkTest::Child child = NetworkTest::StartRole("logon", env);
    ASSERT_EQ(child.Wait(30000), 0);
    std::ifstream in(out);
    std::stringstream lines;
    lines << in.rdbuf();
    // A good password gives the account's token (its groups from the account database); a
    // wrong one, an unknown user, another domain and a group are refused alike with
    // ERROR_LOGON_FAILURE (0x52E) under 0xAF0011.
    EXPECT_EQ(lines.str(), "good OK 4242 4242,4243 S-1-22-1-4242\n"
                           "wrong ERR AF0011 52E\n"
                           "unknown ERR AF0011 52E\n"
                           "dot-domain OK 4242 4242,4243 S-1-22-1-4242\n"
                           "backslash OK 4242 4242,4243 S-1-22-1-4242\n"
                           "at-sign OK 4242 4242,4243 S-1-22-1-4242\n"
                           "other-domain ERR AF0011 52E\n"
                           "group-name ERR AF0011 52E\n"
                           "elevated OK 4242 4242,4243 S-1-22-1-4242\n"
                           "elevated-wrong ERR AF0011 52E\n");
}

}  // namespace
