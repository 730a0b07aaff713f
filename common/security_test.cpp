/*
 * Checks the SID, token and access-control calls against the Unix accounts and file modes that
 * they work on. Most SIDs here are built from text with StringToSid, so the later tests lean on
 * the parser that the first one covers. The token tests compare with the ids of the running
 * process, the host's name and the accounts with uid 0 and 65534. The Dacl tests change a fresh
 * file through SetDacl and read the outcome back with stat. SetDacl returns its error code, while
 * the other calls answer false or null and leave the reason as the last error.
 */
#include "common/security.h"

#include "common/test_account.h"
#include "common/testing/temp_dir.h"
#include "platform/environment.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using namespace Windows;

// Cuts each UTF-16 unit down to one char, so the result is faithful only for ASCII, which is
// enough for SID texts and the account names compared here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(Sid, TextRoundTrips)
{
    // Text, and the text it formats back to.
    struct Case {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"S-1-22-1-1000", "S-1-22-1-1000"},
        {"S-1-22-2-0", "S-1-22-2-0"},
        {"S-1-1-0", "S-1-1-0"},
        {"S-1-5-32-544", "S-1-5-32-544"},
        {"S-1-5-21-1004336348-1177238915-682003330-512", "S-1-5-21-1004336348-1177238915-682003330-512"},
        {"S-1-5-4294967295", "S-1-5-4294967295"},
        {"S-1-0x16-0x3E8", "S-1-22-1000"},                    // hexadecimal fields
        {"S-1-4294967295-1", "S-1-4294967295-1"},             // largest authority in decimal form
        {"S-1-4294967296-1", "S-1-0x000100000000-1"},         // high bytes set: hexadecimal form
        {"S-1-281474976710655-7", "S-1-0xffffffffffff-7"},    // 48 bits
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
    };
    // The formatted text is read again, not the input. "S-1-0x16-0x3E8" comes back as
    // "S-1-22-1000", since 0x16 is 22 and 0x3E8 is 1000, and both texts must give equal SIDs.
    for (const Case& c : cases) {
        SidHandle sid = StringToSid(c.text);
        ASSERT_TRUE(sid) << c.text;
        std::u16string back;
        ASSERT_TRUE(SidToString(back, sid.get())) << c.text;
        EXPECT_EQ(Narrow(back), c.formatted);
        SidHandle again = StringToSid(back);
        ASSERT_TRUE(again) << c.formatted;
        EXPECT_TRUE(*again == *sid);
    }

    const char* invalid[] = {
        "",
        "S",
        "S-",
        "S-1",
        "S-1-5",                  // no sub-authority
        "s-1-5-32",               // lower-case prefix
        "S-2-5-32",               // another revision
        "S-1-5-4294967296",       // sub-authority above 32 bits: refused, not truncated
        "S-1-5-0x100000000",
        "S-1-5-18446744073709551616",
        "S-1-281474976710656-1",  // authority above 48 bits
        "S-1-5--1",
        "S-1-5-+1",
        "S-1-5- 1",
        "S-1-5-1 ",
        "S-1-5-1-",
        "S-1-5-0x",
        "S-1-5-1x",
        "S-1-5-12a",
        "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",  // 16 sub-authorities
        " S-1-5-32",
    };
    for (const char* text : invalid)
        EXPECT_FALSE(StringToSid(text)) << text;
    // A null text is refused like a malformed one; the cast selects the overload for narrow text.
    EXPECT_FALSE(StringToSid(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(StringToSid(u"S-1-5-\u0661"));  // a digit of another script

    Sid bad;
    bad.revision = 2;
    // Filled beforehand, so that the last check can tell that neither failed call wrote to its
    // output.
    std::u16string out = u"kept";
    // Cleared first, so that the code checked below must come from the refused call and not from a
    // parse that failed earlier.
    Platform::SetLastError(0);
    EXPECT_FALSE(SidToString(out, &bad));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidParameter);
    EXPECT_FALSE(SidToString(out, nullptr));
    EXPECT_TRUE(out == u"kept");
}

// An account SID is authority 22, then 1 for a user or 2 for a group, then the id, and nothing
// more. "S-1-22-1-5-6" has one field too many, and "S-1-5-1-5" has the right length under the
// wrong authority.
TEST(Sid, UnixAccounts)
{
    uint32_t id = 0;
    EXPECT_TRUE(SidToUid(*StringToSid("S-1-22-1-1234"), id));
    EXPECT_EQ(id, 1234u);
    EXPECT_FALSE(SidToGid(*StringToSid("S-1-22-1-1234"), id));
    EXPECT_TRUE(SidToGid(*StringToSid("S-1-22-2-77"), id));
    EXPECT_EQ(id, 77u);
    EXPECT_FALSE(SidToUid(*StringToSid("S-1-22-1-5-6"), id));
    EXPECT_FALSE(SidToUid(*StringToSid("S-1-5-1-5"), id));
}

TEST(Token, ProcessIdentity)
{
    TokenHandle process = OpenProcessToken();
    ASSERT_TRUE(process);
    EXPECT_EQ(process->uid, ::geteuid());
    EXPECT_EQ(process->gid, ::getegid());
    // The thread has taken on no other identity. That is reported as a null handle with an error
    // code of its own, so a caller can tell it from other failures.
    EXPECT_FALSE(OpenThreadToken());
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorNoToken);

    std::u16string text;
    ASSERT_TRUE(CurrentUserSidText(text));
    // The text follows the effective uid: a process running as 1000 gives "S-1-22-1-1000".
    EXPECT_EQ(Narrow(text), "S-1-22-1-" + std::to_string(::geteuid()));

    boost::shared_ptr<TokenInformation> groups = GetTokenInformationAlloc(TokenGroups, process);
    ASSERT_TRUE(groups);
    ASSERT_FALSE(groups->groups.empty());
    // The effective group must come first in the list; the check for an empty list above guards
    // this index.
    EXPECT_TRUE(groups->groups[0] == GroupSid(::getegid()));
    EXPECT_FALSE(GetTokenInformationAlloc(static_cast<TokenInformationClass>(99), process));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidParameter);
    EXPECT_FALSE(GetTokenInformationAlloc(TokenUser, TokenHandle()));

    // The result false is also what a failure would look like, so a last error of 0 is what marks
    // it as a real answer. The 5 stored first shows that the call itself resets the value.
    Platform::SetLastError(5);
    EXPECT_FALSE(IsLimitedTokenType(TokenHandle()));
    EXPECT_EQ(Platform::GetLastError(), 0u);

    std::u16string domain, name;
    ASSERT_TRUE(GetTokenUser(domain, name, process));
    std::string host;
    ASSERT_TRUE(Platform::HostName(host));
    // A local account has the host's name as its domain.
    EXPECT_EQ(Narrow(domain), host);
    EXPECT_EQ(Narrow(name), process->userName);
}

// Names match in any case, and a leading "." stands for this machine. "root" names both a user and
// a group, and the lookup settles on the user: S-1-22-1-0, not S-1-22-2-0.
TEST(Token, Accounts)
{
    // Every system has root and its group.
    struct Case {
        std::u16string account;
        const char* sid;  // null: no such account
    } cases[] = {
        {u"root", "S-1-22-1-0"},
        {u"ROOT", "S-1-22-1-0"},
        {u".\\root", "S-1-22-1-0"},
        {u"BUILTIN\\Administrators", "S-1-5-32-544"},
        {u"administrators", "S-1-5-32-544"},
        {u"Everyone", "S-1-1-0"},
        {u"OTHERDOMAIN\\root", nullptr},
        {u"no-such-account-here", nullptr},
        {u"", nullptr},
        {u"\\", nullptr},
    };
    for (const Case& c : cases) {
        SidHandle sid = LookupAccountName(c.account);
        // An unknown account yields no handle to format, so only the error is checked before
        // moving on.
        if (!c.sid) {
            EXPECT_FALSE(sid) << Narrow(c.account);
            EXPECT_EQ(Platform::GetLastError(), Platform::kErrorNoneMapped);
            continue;
        }
        ASSERT_TRUE(sid) << Narrow(c.account);
        std::u16string text;
        ASSERT_TRUE(SidToString(text, sid.get()));
        EXPECT_EQ(Narrow(text), c.sid);
    }
    std::string host;
    ASSERT_TRUE(Platform::HostName(host));
    std::u16string wideHost(host.begin(), host.end());
    // The host's own name and an empty domain both mean this machine.
    EXPECT_TRUE(AccountFromString(wideHost, u"root"));
    EXPECT_TRUE(AccountFromString(u"", u"root"));
    // The second argument names the computer to ask. Another computer is refused even though root
    // exists here.
    EXPECT_FALSE(LookupAccountName(u"root", u"another-computer"));

    std::u16string domain, name;
    // User 0 and group 0 are different SIDs that share the name root, so each kind is looked up on
    // its own.
    ASSERT_TRUE(LookupAccountSid(*StringToSid("S-1-22-1-0"), domain, name));
    EXPECT_TRUE(name == u"root");
    ASSERT_TRUE(LookupAccountSid(*StringToSid("S-1-22-2-0"), domain, name));
    EXPECT_TRUE(name == u"root");
    // 4000000000 still fits in 32 bits, so the text parses and it is the account lookup that
    // fails.
    EXPECT_FALSE(LookupAccountSid(*StringToSid("S-1-22-1-4000000000"), domain, name));
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorNoneMapped);
}

TEST(Token, MembershipAndPrivileges)
{
    TokenHandle root = Platform::AccountToken(0);
    ASSERT_TRUE(root);
    bool member = false;
    struct Case {
        const char* sid;
        bool member;
    } cases[] = {
        {"S-1-22-1-0", true}, {"S-1-22-2-0", true}, {"S-1-1-0", true}, {"S-1-5-32-544", true},
        {"S-1-22-1-1", false}, {"S-1-5-18", false},
    };
    for (const Case& c : cases) {
        // The return value tells whether the check could be made, and the answer arrives in
        // member. A SID the token lacks is therefore still a successful call.
        ASSERT_TRUE(CheckTokenMembership(root, *StringToSid(c.sid), member));
        EXPECT_EQ(member, c.member) << c.sid;
    }

    // The result says whether the token holds the privilege, while found says whether the name is
    // known at all. An unheld but known privilege gives false with found 1; an unknown name gives
    // false with found 0.
    int found = 0;
    EXPECT_TRUE(HasPrivilege("SeBackupPrivilege", root, found));
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(HasPrivilege("SeRestorePrivilege", root, found));
    EXPECT_FALSE(HasPrivilege("SeNoSuchPrivilege", root, found));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Platform::GetLastError(), Platform::kErrorNoSuchPrivilege);

    // An account other than root holds only what every process holds.
    TokenHandle nobody = Platform::AccountToken(65534);
    // A system may have no account with this uid, in which case these checks are passed over.
    if (nobody) {
        EXPECT_FALSE(HasPrivilege("SeBackupPrivilege", nobody, found));
        EXPECT_EQ(found, 1);
        EXPECT_TRUE(HasPrivilege("SeChangeNotifyPrivilege", nobody, found));
        ASSERT_TRUE(CheckTokenMembership(nobody, AdministratorsSid(), member));
        EXPECT_FALSE(member);
        boost::shared_ptr<TokenInformation> privileges = GetTokenInformationAlloc(TokenPrivileges, nobody);
        ASSERT_TRUE(privileges);
        // The whole list is compared, so an extra privilege or another order fails too.
        EXPECT_EQ(privileges->privileges, (std::vector<std::string>{"SeChangeNotifyPrivilege", "SeCreateSymbolicLinkPrivilege"}));
    }
}

class Dacl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("dacl-"));
        m_file = m_dir.Path() + "/object";
        // The umask can take bits away from the mode given to open, so the chmod that follows
        // fixes it at exactly 0600, the mode from which the tests count.
        int fd = ::open(m_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ::chmod(m_file.c_str(), 0600);
    }
    struct stat Stat() const
    {
        // Zeroed first, so that a failed stat shows up as mode 0, which matches none of the
        // expected modes.
        struct stat st {};
        ::stat(m_file.c_str(), &st);
        return st;
    }
    CommonTesting::TempDir m_dir;
    std::string m_file;
};

TEST_F(Dacl, EntriesMergeIntoOwnerGroupAndMode)
{
    using namespace KernelObjectSecurity;
    KernelObject object = KernelObject::Path(m_file);
    const uint32_t kGenericRead = 0x80000000u, kGenericAll = 0x10000000u, kFileWriteData = 0x2;
    struct Step {
        const char* sid;
        uint32_t mask;
        uint32_t mode;
        mode_t expected;
    } steps[] = {
        {"S-1-1-0", kGenericRead, GRANT_ACCESS, 0604},
        {"S-1-1-0", kFileWriteData, GRANT_ACCESS, 0606},
        {"S-1-1-0", kGenericRead, SET_ACCESS, 0604},
        {"S-1-1-0", kGenericAll, DENY_ACCESS, 0600},
    };
    // The steps build on each other. From 0600, granting read to everyone gives 0604 and adding
    // write gives 0606; SET_ACCESS replaces the entry, leaving 0604, and denying everything gives
    // 0600.
    for (const Step& s : steps) {
        ASSERT_EQ(SetDacl(object, *StringToSid(s.sid), s.mask, s.mode, 0), 0u) << s.sid;
        EXPECT_EQ(Stat().st_mode & 07777, s.expected);
    }
    // The group is read from the file, since a directory with the set-group-id bit gives new files
    // its own group instead of the process's.
    std::string own = "S-1-22-2-" + std::to_string(Stat().st_gid);
    ASSERT_EQ(SetDacl(object, *StringToSid(own.c_str()), kGenericAll, GRANT_ACCESS, 0), 0u);
    EXPECT_EQ(Stat().st_mode & 07777, 0670u);
    // Revoking takes the group digit from 7 back to 0, with a mask of 0 because the whole entry
    // goes.
    ASSERT_EQ(SetDacl(object, *StringToSid(own.c_str()), 0, REVOKE_ACCESS, 0), 0u);
    EXPECT_EQ(Stat().st_mode & 07777, 0600u);

    // Nothing to change on this process; unknown SIDs and modes are refused.
    EXPECT_EQ(SetDacl(KernelObject::CurrentProcess(), EveryoneSid(), 0x40, SET_ACCESS, 0), 0u);
    EXPECT_EQ(SetDacl(object, *StringToSid("S-1-5-18"), kGenericRead, GRANT_ACCESS, 0), Platform::kErrorNoneMapped);
    EXPECT_EQ(SetDacl(object, EveryoneSid(), kGenericRead, 7, 0), Platform::kErrorInvalidParameter);
    EXPECT_EQ(SetDacl(KernelObject::Path(m_dir.Path() + "/missing"), EveryoneSid(), kGenericRead, GRANT_ACCESS, 0),
              Platform::kErrorFileNotFound);
}

// Giving a file to another user takes root, so the test is skipped for anyone else.
TEST_F(Dacl, GrantingAnotherUserMakesItTheOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TestSupport::TestAccount account("d");
    ASSERT_TRUE(account.made);
    SidHandle user = LookupAccountName(std::u16string(account.user.begin(), account.user.end()));
    SidHandle group = LookupAccountName(std::u16string(account.group.begin(), account.group.end()));
    ASSERT_TRUE(user && group);
    uint32_t uid = 0, gid = 0;
    ASSERT_TRUE(SidToUid(*user, uid));
    ASSERT_TRUE(SidToGid(*group, gid));

    int fd = ::open(m_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 04755);
    using namespace KernelObjectSecurity;
    // A mode has room for one owner and one group, so each grant hands the file over. Starting
    // from 04755, generic read makes the owner digit 4, generic write makes the group digit 2, and
    // the 5 for others stays: 0425.
    ASSERT_EQ(SetDacl(KernelObject::File(fd), *user, 0x80000000u, GRANT_ACCESS, 0), 0u);
    ASSERT_EQ(SetDacl(KernelObject::File(fd), *group, 0x40000000u, GRANT_ACCESS, 0), 0u);
    ::close(fd);
    struct stat st = Stat();
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    // The new owner has exactly what was granted, and no set-user-id bit of the old one.
    EXPECT_EQ(st.st_mode & 07777, 0425u);
}

}  // namespace
