// Security tokens: what a token of an account answers, the membership and privilege checks
// by the Unix groups that stand for the system's groups, and the current token.
#include "connectivity/security_token.h"

#include "common/impersonation.h"
#include "common/testing/code_of.h"
#include "common/text.h"
#include "connectivity/elevated_token_cache.h"
#include "connectivity/external_token.h"
#include "connectivity/service_kind.h"
#include "connectivity/testing/identity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace {

using namespace Connectivity;
using IdentityTesting::AccountTokenOf;
using IdentityTesting::kNobody;

std::u16string Wide(const std::string& s) { return Common::Utf8ToWide(s); }

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

TEST(AccountNames, TextAndSplitting)
{
    EXPECT_EQ((AccountName{u"HOST", u"alice"}.Text()), u"HOST\\alice");
    EXPECT_EQ((AccountName{u"", u"alice"}.Text()), u"\\alice") << "the backslash also without a domain";

    struct Case {
        std::u16string domain, user;
        std::u16string wantDomain, wantUser;
    } cases[] = {
        {u"", u"d\\u", u"d", u"u"},
        {u"", u"u@d", u"d", u"u"},
        {u"", u"d\\u@x", u"d", u"u@x"},  // the backslash first
        {u"", u"a@b@c", u"b@c", u"a"},   // at the first at-sign
        {u"", u"plain", u"", u"plain"},
        {u"", u"", u"", u""},
        {u"given", u"d\\u", u"given", u"d\\u"},  // a domain given: never split
        {u"given", u"u@d", u"given", u"u@d"},
    };
    for (const Case& c : cases) {
        std::u16string d = c.domain, u = c.user;
        SplitAccountName(d, u);
        EXPECT_EQ(d, c.wantDomain) << Common::WideToUtf8(c.user);
        EXPECT_EQ(u, c.wantUser) << Common::WideToUtf8(c.user);
    }
}

TEST(WindowsTokens, AnAccountsTokenAndAnEmptyOne)
{
    std::unique_ptr<WindowsToken> root = AccountTokenOf(0);
    EXPECT_EQ(root->GetSidString(), u"S-1-22-1-0");
    AccountName account{u"untouched", u"untouched"};
    root->GetAccount(account);
    EXPECT_EQ(account.name, u"root");
    EXPECT_FALSE(account.domain.empty()) << "the computer's name";
    SecurityTokenPtr clone = root->Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetSidString(), u"S-1-22-1-0");
    EXPECT_EQ(static_cast<WindowsToken&>(*clone).Handle(), root->Handle()) << "the same identity";

    std::unique_ptr<WindowsToken> empty = CreateEmptyWindowsToken();
    EXPECT_TRUE(empty->GetSidString().empty());
    AccountName left{u"d", u"n"};
    empty->GetAccount(left);
    EXPECT_EQ(left.name, u"n") << "an unknown account leaves the record";
    EXPECT_FALSE(empty->IsMemberOf({u"", u"root"}));
    EXPECT_FALSE(empty->Clone());
    EXPECT_FALSE(empty->Impersonate());
    EXPECT_FALSE(Windows::OpenThreadToken()) << "a refused impersonation leaves the thread as it was";

    empty->SetHandle(Platform::AccountToken(kNobody));
    EXPECT_EQ(empty->GetSidString(), u"S-1-22-1-65534") << "the SID text follows the handle";
}

class Identity : public IdentityTesting::StateFixture {};

TEST_F(Identity, MembershipOfGroupsAndAccounts)
{
    MapGroup(kRemoteUsersGroup, u"root");
    MapGroup(kCentralizedAdminsGroup, u"nogroup");
    struct Case {
        const char* what;
        uint32_t uid;
        std::function<bool(const SecurityToken&)> check;
        bool member;
    } cases[] = {
        {"remote users mapped to root, root", 0, [](const SecurityToken& t) {
             bool m = false;
             EXPECT_TRUE(IsRemoteUser(t, m).IsSuccess());
             return m;
         }, true},
        {"remote users mapped to root, nobody", kNobody, [](const SecurityToken& t) {
             bool m = true;
             EXPECT_TRUE(IsRemoteUser(t, m).IsSuccess());
             return m;
         }, false},
        {"centralized admins mapped to nogroup, nobody", kNobody, [](const SecurityToken& t) {
             bool m = false;
             EXPECT_TRUE(IsCentralizedAdmin(t, m).IsSuccess());
             return m;
         }, true},
        {"centralized admins mapped to nogroup, root", 0, [](const SecurityToken& t) {
             bool m = true;
             EXPECT_TRUE(IsCentralizedAdmin(t, m).IsSuccess());
             return m;
         }, false},
        {"a group without a mapping or a Unix group", 0, [](const SecurityToken& t) {
             bool m = true;
             EXPECT_TRUE(IsMemberOfLocalGroup(t, u"No Such Group Here", m).IsSuccess());
             return m;
         }, false},
        {"an account by name, itself", 0, [](const SecurityToken& t) { return t.IsMemberOf({u"", u"root"}); }, true},
        {"an account by name, another", kNobody, [](const SecurityToken& t) { return t.IsMemberOf({u"", u"root"}); }, false},
        {"an account of this computer", 0, [](const SecurityToken& t) { return t.IsMemberOf({u".", u"root"}); }, true},
        {"an account of another domain", 0, [](const SecurityToken& t) { return t.IsMemberOf({u"ELSEWHERE", u"root"}); }, false},
        {"everyone", kNobody, [](const SecurityToken& t) { return t.IsMemberOf({u"", u"Everyone"}); }, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<WindowsToken> token = AccountTokenOf(c.uid);
        ASSERT_TRUE(token->Handle()) << c.what;
        EXPECT_EQ(c.check(*token), c.member) << c.what;
    }
}

TEST_F(Identity, TheDefaultGroupsWhenNothingIsSet)
{
    EXPECT_EQ(UnixGroupFor(kAdministratorsGroup), u"sudo");
    EXPECT_EQ(UnixGroupFor(kBackupOperatorsGroup), u"backup");
    EXPECT_EQ(UnixGroupFor(kRemoteUsersGroup), u"vornite-remote-users");
    EXPECT_EQ(UnixGroupFor(kCentralizedAdminsGroup), u"vornite-centralized-admins");
    EXPECT_EQ(UnixGroupFor(u"vornite remote users"), u"vornite-remote-users") << "the system's names ignore case";
    EXPECT_EQ(UnixGroupFor(u"staff"), u"staff");
    MapGroup(kAdministratorsGroup, u"wheel");
    EXPECT_EQ(UnixGroupFor(kAdministratorsGroup), u"wheel") << "read again on every use";
}

TEST_F(Identity, AdministratorsAndBackupOperators)
{
    struct Case {
        const char* what;
        uint32_t uid;
        const char16_t* administrators;  // null: the default
        const char16_t* backupOperators;
        bool administrator, backup;
    } cases[] = {
        {"root", 0, nullptr, nullptr, true, true},
        {"nobody", kNobody, nullptr, nullptr, false, false},
        {"nobody in the administrators' group", kNobody, u"nogroup", nullptr, true, false},
        {"nobody in the backup operators' group", kNobody, nullptr, u"nogroup", false, true},
        {"groups that do not exist", kNobody, u"no-such-group-here", u"no-such-group-here", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_state.Make("identity-"));
        if (c.administrators)
            MapGroup(kAdministratorsGroup, c.administrators);
        if (c.backupOperators)
            MapGroup(kBackupOperatorsGroup, c.backupOperators);
        std::unique_ptr<WindowsToken> token = AccountTokenOf(c.uid);
        bool administrator = !c.administrator, backup = !c.backup;
        EXPECT_TRUE(IsAdministrator(token.get(), administrator).IsSuccess());
        EXPECT_EQ(administrator, c.administrator);
        EXPECT_TRUE(HasBackupPrivileges(token.get(), backup).IsSuccess());
        EXPECT_EQ(backup, c.backup);
    }
}

TEST(TokenChecks, OnlyTokensWithAHandle)
{
    ExternalToken external(7, AccountTokenOf(0));
    std::unique_ptr<WindowsToken> empty = CreateEmptyWindowsToken();
    struct Case {
        const char* what;
        const SecurityToken* token;
        uint32_t text;
    } cases[] = {
        {"no token", nullptr, 910},
        {"an external token", &external, 910},
        {"an empty token", empty.get(), 698},
    };
    for (const Case& c : cases) {
        bool answer = true;
        Common::Error e = IsAdministrator(c.token, answer);
        EXPECT_EQ(e.Code(), 0xAF0002u) << c.what;
        EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.what;
        EXPECT_FALSE(answer) << c.what;
        answer = true;
        e = HasBackupPrivileges(c.token, answer);
        EXPECT_EQ(e.Code(), 0xAF0002u) << c.what;
        EXPECT_EQ(CatalogueNumberOf(e), c.text) << c.what;
        answer = true;
        e = IsProcessAccount(c.token, answer);
        EXPECT_EQ(e.Code(), 0xAF0002u) << c.what;
        EXPECT_FALSE(answer) << c.what;
    }
}

TEST(TokenChecks, TheProcessAccount)
{
    const uint32_t self = static_cast<uint32_t>(::geteuid());
    bool same = false;
    std::unique_ptr<WindowsToken> mine = AccountTokenOf(self);
    ASSERT_TRUE(IsProcessAccount(mine.get(), same).IsSuccess());
    EXPECT_TRUE(same);
    std::unique_ptr<WindowsToken> other = AccountTokenOf(self == 0 ? kNobody : 0);
    ASSERT_TRUE(IsProcessAccount(other.get(), same).IsSuccess());
    EXPECT_FALSE(same);
}

TEST(CurrentToken, TheThreadsThenTheProcesss)
{
    bool impersonating = true;
    ASSERT_TRUE(IsThreadImpersonating(impersonating).IsSuccess());
    EXPECT_FALSE(impersonating);
    SecurityTokenPtr current = GetCurrentToken();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetSidString(), u"S-1-22-1-" + Wide(std::to_string(::geteuid())));

    // After the elevation check the process token is kept and handed out as copies.
    ASSERT_TRUE(EnsureElevatedToken().IsSuccess());
    SecurityTokenPtr elevated;
    ASSERT_TRUE(GetCurrentElevatedToken(elevated).IsSuccess());
    ASSERT_TRUE(elevated);
    EXPECT_EQ(elevated->GetSidString(), current->GetSidString());
    SecurityTokenPtr again = GetCurrentToken();
    EXPECT_EQ(static_cast<WindowsToken&>(*again).Handle(), static_cast<WindowsToken&>(*elevated).Handle());

    // A thread that acts for a user has that user's token. Without root only the process's
    // own user can be impersonated.
    const uint32_t other = ::geteuid() == 0 ? kNobody : static_cast<uint32_t>(::geteuid());
    std::unique_ptr<WindowsToken> user = AccountTokenOf(other);
    ASSERT_TRUE(user->Impersonate());
    ASSERT_TRUE(IsThreadImpersonating(impersonating).IsSuccess());
    EXPECT_TRUE(impersonating);
    SecurityTokenPtr acting = GetCurrentToken();
    ASSERT_TRUE(acting);
    EXPECT_EQ(acting->GetSidString(), u"S-1-22-1-" + Wide(std::to_string(other)));
    EXPECT_TRUE(EnsureElevatedToken().IsSuccess()) << "no token is limited here";
    EXPECT_TRUE(user->Revert());
    ASSERT_TRUE(IsThreadImpersonating(impersonating).IsSuccess());
    EXPECT_FALSE(impersonating);
}

TEST(ElevatedTokens, TheCacheIgnoresLetterCaseAndDropsTheOldest)
{
    ElevatedTokenCache cache;
    cache.Store(u"HOST\\Alice", AccountTokenOf(0), 2);
    SecurityTokenPtr found = cache.Find(u"host\\ALICE");
    ASSERT_TRUE(found) << "one entry per account, whatever the letter case";
    EXPECT_EQ(found->GetSidString(), u"S-1-22-1-0");
    cache.Store(u"host\\alice", AccountTokenOf(kNobody), 2);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find(u"HOST\\ALICE")->GetSidString(), u"S-1-22-1-65534") << "replaced";

    cache.Store(u"host\\bob", AccountTokenOf(0), 2);
    cache.Store(u"host\\carol", AccountTokenOf(0), 2);
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_FALSE(cache.Find(u"host\\alice")) << "the oldest went";
    EXPECT_TRUE(cache.Find(u"host\\bob"));
    EXPECT_TRUE(cache.Find(u"host\\carol"));
    cache.Store(u"host\\dave", nullptr, 2);
    EXPECT_EQ(cache.Size(), 2u) << "no token, no entry";
}

TEST(HandleDuplication, GrantedOnceAndAlwaysSucceeds)
{
    EXPECT_TRUE(GrantHandleDuplication().IsSuccess());
    EXPECT_TRUE(GrantHandleDuplication().IsSuccess());
}

}  // namespace
