#include "platform/impersonation.h"

#include "platform/system_error.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace Platform {

namespace {

// The kernel's group lists are compared with a token's as they are.
static_assert(std::is_same<gid_t, uint32_t>::value, "group ids are 32-bit");

struct ThreadIdentity {
    TokenRef token;
    // The thread's fsuid, fsgid and group list are the token's, not the process's.
    bool fileIdentityChanged = false;
    // The process's group list, kept while the thread's own differs from it.
    std::vector<gid_t> savedGroups;
};

// The process's group list as the first thread to change its own found it.
std::mutex g_groupsLock;
bool g_haveProcessGroups = false;
std::vector<gid_t> g_processGroups;

ThreadIdentity& Identity();

// glibc's setgroups() changes the list of every thread of the process; the system call
// itself changes only the caller's.
int SetThreadGroups(const std::vector<gid_t>& groups)
{
    return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

bool ReadGroups(std::vector<gid_t>& out)
{
    int n = ::getgroups(0, nullptr);
    if (n < 0)
        return false;
    out.resize(static_cast<size_t>(n));
    n = ::getgroups(n, out.data());
    if (n < 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

// The group list in Token::groups form without `primary`.
std::vector<uint32_t> GroupsBesides(const std::vector<uint32_t>& groups, uint32_t primary)
{
    std::vector<uint32_t> rest = SortedGroups(groups);
    rest.erase(std::remove(rest.begin(), rest.end(), primary), rest.end());
    return rest;
}

// setfsuid and setfsgid answer the previous value whether they succeed or not; asking
// with an invalid id reads the current one.
bool SetFsUid(uid_t uid)
{
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool SetFsGid(gid_t gid)
{
    ::setfsgid(gid);
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Gives the thread the process's file identity back.
bool RestoreProcessFileIdentity()
{
    ThreadIdentity& t = Identity();
    if (!t.fileIdentityChanged)
        return true;
    // The user first: going back to root also gives back the file capabilities. Setting
    // the group list needs CAP_SETGID even when it would not change, so it is set only
    // when it differs.
    bool ok = SetFsUid(::geteuid());
    ok = SetFsGid(::getegid()) && ok;
    std::vector<gid_t> current;
    if (!ReadGroups(current) || SortedGroups(current) != SortedGroups(t.savedGroups))
        ok = SetThreadGroups(t.savedGroups) == 0 && ok;
    if (ok) {
        t.fileIdentityChanged = false;
        t.savedGroups.clear();
    }
    return ok;
}

// Gives the thread the token's file identity. On failure the thread keeps the process's.
uint32_t ApplyFileIdentity(const Token& token)
{
    ThreadIdentity& t = Identity();
    if (!RestoreProcessFileIdentity())
        return kErrorAccessDenied;

    std::vector<gid_t> processGroups;
    if (!ReadGroups(processGroups))
        return Win32FromErrno(errno);
    const uid_t euid = ::geteuid();
    const gid_t egid = ::getegid();
    // The process's own identity: nothing to change. The primary group grants access
    // whether or not the list holds it too, so it is left out of the comparison (a token
    // from the account database lists it, the process's own list mostly does not).
    if (token.uid == euid && token.gid == egid &&
        GroupsBesides(token.groups, egid) == GroupsBesides(processGroups, egid))
        return kErrorSuccess;

    t.savedGroups = processGroups;
    {
        std::lock_guard<std::mutex> guard(g_groupsLock);
        if (!g_haveProcessGroups) {
            g_processGroups = processGroups;
            g_haveProcessGroups = true;
        }
    }
    t.fileIdentityChanged = true;
    std::vector<gid_t> groups(token.groups.begin(), token.groups.end());
    int err = 0;
    if (SetThreadGroups(groups) != 0)
        err = errno ? errno : EPERM;
    else if (!SetFsGid(token.gid) || !SetFsUid(token.uid))
        err = EPERM;
    if (err == 0)
        return kErrorSuccess;

    if (!RestoreProcessFileIdentity()) {
        std::fputs("platform: cannot restore the thread's file identity\n", stderr);
        std::abort();
    }
    // A process may always act for its own user; only the group list could not be
    // narrowed without the right to change it, and that user can reach the service's
    // files anyway.
    if (token.uid == euid)
        return kErrorSuccess;
    return err == EPERM ? kErrorPrivilegeNotHeld : Win32FromErrno(err);
}

// A thread starts with the identity its creator had in the kernel, also when the creator
// was impersonating. A new thread acts as the process until it impersonates (the thread
// wrappers hand the creator's token over explicitly), so an inherited file identity is
// given back on the thread's first call here.
void TakeProcessIdentity(ThreadIdentity& t)
{
    std::vector<gid_t> groups, current;
    {
        std::lock_guard<std::mutex> guard(g_groupsLock);
        if (!g_haveProcessGroups)
            return;  // no thread has ever changed its identity
        groups = g_processGroups;
    }
    uid_t fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    gid_t fsgid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    if (!ReadGroups(current))
        return;
    if (fsuid == ::geteuid() && fsgid == ::getegid() && SortedGroups(current) == SortedGroups(groups))
        return;
    t.savedGroups = groups;
    t.fileIdentityChanged = true;
    // Should this fail, the thread keeps its creator's narrower rights.
    RestoreProcessFileIdentity();
}

ThreadIdentity& Identity()
{
    thread_local ThreadIdentity identity;
    thread_local bool checked = false;
    if (!checked) {
        checked = true;
        TakeProcessIdentity(identity);
    }
    return identity;
}

}  // namespace

TokenRef ThreadToken()
{
    if (!Identity().token)
        SetLastError(kErrorNoToken);
    return Identity().token;
}

bool IsImpersonating() { return static_cast<bool>(Identity().token); }

bool ThreadUserName(std::string& name)
{
    const TokenRef& token = Identity().token;
    return LookupUserName(token ? token->uid : static_cast<uint32_t>(::geteuid()), name);
}

uint32_t ImpersonateToken(const TokenRef& token)
{
    if (!token)
        return RevertToSelf();
    uint32_t err = ApplyFileIdentity(*token);
    if (err != kErrorSuccess) {
        Identity().token.reset();
        return err;
    }
    Identity().token = token;
    return kErrorSuccess;
}

uint32_t RevertToSelf()
{
    if (!RestoreProcessFileIdentity())
        return kErrorAccessDenied;
    Identity().token.reset();
    return kErrorSuccess;
}

bool ProcessGroups(std::vector<uint32_t>& groups)
{
    if (Identity().fileIdentityChanged) {
        groups = SortedGroups(Identity().savedGroups);
        return true;
    }
    std::vector<gid_t> list;
    if (!ReadGroups(list))
        return false;
    groups = SortedGroups(list);
    return true;
}

ProcessFileAccessScope::ProcessFileAccessScope()
{
    if (Identity().fileIdentityChanged) {
        m_suspended = Identity().token;
        if (!RestoreProcessFileIdentity()) {
            // The thread keeps its own identity: the store then fails to open its files,
            // which reports an error, rather than anything running with other rights.
            m_suspended.reset();
        }
    }
}

ProcessFileAccessScope::~ProcessFileAccessScope()
{
    if (!m_suspended)
        return;
    if (ApplyFileIdentity(*m_suspended) != kErrorSuccess) {
        std::fputs("platform: cannot give the thread its impersonated file identity back\n", stderr);
        std::abort();
    }
}

}  // namespace Platform
