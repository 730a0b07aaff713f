/*
 * Builds tokens from four sources: the current process, an account, a socket peer, and credentials
 * received with a message. Each path starts from a user and group id, has Fill look up the names,
 * then adds groups and capabilities, from the live process where there is one to ask and otherwise
 * from the account database and the user id. Privilege queries translate Windows names to
 * capabilities through one table and test them on the finished token. The lookups at the end wrap
 * the account database and are also what Fill uses.
 */
#include "platform/token.h"

#include "platform/impersonation.h"
#include "platform/local_socket.h"
#include "platform/system_error.h"

#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace Platform {

namespace {

// What each privilege stands for here. kAlways marks rights that every Linux process has.
const int kAlways = -1;
// `capability` is a CAP_ number or kAlways.
struct PrivilegeMap {
    const char* name;
    int capability;
};
// Several names share a capability and so are held or missing together, as SeShutdownPrivilege and
// SeRemoteShutdownPrivilege are through CAP_SYS_BOOT. The order here is the order
// TokenPrivilegeNames reports.
const PrivilegeMap kPrivileges[] = {
    {"SeAssignPrimaryTokenPrivilege", CAP_SETUID},
    {"SeAuditPrivilege", CAP_AUDIT_WRITE},
    {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
    {"SeChangeNotifyPrivilege", kAlways},
    {"SeCreateSymbolicLinkPrivilege", kAlways},
    {"SeDebugPrivilege", CAP_SYS_PTRACE},
    {"SeImpersonatePrivilege", CAP_SETUID},
    {"SeIncreaseBasePriorityPrivilege", CAP_SYS_NICE},
    {"SeIncreaseQuotaPrivilege", CAP_SYS_RESOURCE},
    {"SeLoadDriverPrivilege", CAP_SYS_MODULE},
    {"SeManageVolumePrivilege", CAP_SYS_ADMIN},
    {"SeRemoteShutdownPrivilege", CAP_SYS_BOOT},
    {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
    {"SeSecurityPrivilege", CAP_AUDIT_CONTROL},
    {"SeShutdownPrivilege", CAP_SYS_BOOT},
    {"SeSystemtimePrivilege", CAP_SYS_TIME},
    {"SeTakeOwnershipPrivilege", CAP_CHOWN},
    {"SeTcbPrivilege", CAP_SYS_ADMIN},
};

const uint64_t kAllCapabilities = ~0ull;

uint64_t CapabilityBits(cap_t caps)
{
    uint64_t bits = 0;
    if (!caps)
        return 0;
    // The bound of 64 keeps the shift within the mask, whatever CAP_LAST_CAP the headers define.
    for (int c = 0; c <= CAP_LAST_CAP && c < 64; ++c) {
        cap_flag_value_t v = CAP_CLEAR;
        if (cap_get_flag(caps, static_cast<cap_value_t>(c), CAP_PERMITTED, &v) == 0 && v == CAP_SET)
            bits |= 1ull << c;
    }
    return bits;
}

std::vector<char> EntryBuffer()
{
    // sysconf gives -1 when the system states no limit; the floor of 16384 covers that and very
    // small hints.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    long gsize = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    size = std::max(std::max(size, gsize), 16384L);
    return std::vector<char>(static_cast<size_t>(size));
}

// The groups an account belongs to by the account database.
std::vector<uint32_t> AccountGroups(const std::string& user, uint32_t gid)
{
    std::vector<gid_t> list(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int n = static_cast<int>(list.size());
        if (::getgrouplist(user.c_str(), gid, list.data(), &n) >= 0) {
            list.resize(static_cast<size_t>(n));
            break;
        }
        // On a short buffer getgrouplist leaves the needed count in n. Taking at least double the
        // old size makes each retry grow even if n did not: 32 entries with n at 100 become 100,
        // with n at 32 they become 64.
        list.resize(static_cast<size_t>(std::max(n, static_cast<int>(list.size()) * 2)));
    }
    return SortedGroups(std::vector<uint32_t>(list.begin(), list.end()));
}

std::shared_ptr<Token> Fill(uint32_t uid, uint32_t gid)
{
    auto token = std::make_shared<Token>();
    token->uid = uid;
    token->gid = gid;
    LookupUserName(uid, token->userName);
    LookupGroupName(gid, token->groupName);
    return token;
}

}  // namespace

std::vector<uint32_t> SortedGroups(std::vector<uint32_t> groups)
{
    std::sort(groups.begin(), groups.end());
    // unique drops only neighbouring repeats, hence the sort first: 5, 3, 5 becomes 3, 5, 5 and
    // then 3, 5.
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

bool Token::HasGroup(uint32_t id) const
{
    // The primary group is compared separately because `groups` need not contain it. The binary
    // search relies on `groups` being in ascending order.
    return id == gid || std::binary_search(groups.begin(), groups.end(), id);
}

bool Token::HasCapability(int capability) const
{
    // Must come before the range check, which would refuse kAlways as a negative number.
    if (capability == kAlways)
        return true;
    return capability >= 0 && capability < 64 && (capabilities & (1ull << capability)) != 0;
}

TokenRef ProcessToken()
{
    auto token = Fill(::geteuid(), ::getegid());
    // A thread that impersonates has changed its own group list; the process's is kept.
    std::vector<uint32_t> groups;
    if (!ProcessGroups(groups)) {
        SetLastError(Win32FromErrno(errno));
        return TokenRef();
    }
    token->groups = groups;
    cap_t caps = cap_get_proc();
    token->capabilities = CapabilityBits(caps);
    if (caps)
        cap_free(caps);
    token->pid = static_cast<int32_t>(::getpid());
    return token;
}

TokenRef AccountToken(uint32_t uid)
{
    std::vector<char> buf = EntryBuffer();
    // The strings in pw point into buf, so buf has to live until the name has been used below.
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        SetLastError(kErrorNoneMapped);
        return TokenRef();
    }
    auto token = Fill(uid, pw.pw_gid);
    token->userName = pw.pw_name;
    token->groups = AccountGroups(pw.pw_name, pw.pw_gid);
    // There is no process to ask here, so the user id alone decides.
    token->capabilities = uid == 0 ? kAllCapabilities : 0;
    return token;
}

TokenRef PeerToken(int socketFd)
{
    PeerCredentials cred;
    if (uint32_t err = GetPeerCredentials(socketFd, cred)) {
        SetLastError(err);
        return TokenRef();
    }
    auto token = Fill(cred.uid, cred.gid);
    token->pid = static_cast<int32_t>(cred.pid);

    // The peer's own group list as it was when it connected.
    std::vector<gid_t> list(64);
    bool haveGroups = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t bytes = static_cast<socklen_t>(list.size() * sizeof(gid_t));
        if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, list.data(), &bytes) == 0) {
            // On success bytes holds the size actually written, so the list shrinks to the real
            // groups, perhaps to none.
            list.resize(bytes / sizeof(gid_t));
            haveGroups = true;
            break;
        }
        if (errno != ERANGE)
            break;
        // With ERANGE the kernel has put the needed size into bytes: 100 groups give 400 bytes,
        // and the next try has room for 101. Other errors end the loop and lead to the account
        // database.
        list.resize(bytes / sizeof(gid_t) + 1);
    }
    if (haveGroups) {
        token->groups = SortedGroups(std::vector<uint32_t>(list.begin(), list.end()));
    } else if (!token->userName.empty()) {
        // Membership is looked up by name, so a peer whose user id has no account keeps an empty
        // list here.
        token->groups = AccountGroups(token->userName, token->gid);
    }

    // A pid of 0 would make cap_get_pid report on the calling process itself, so it is not asked
    // then. Unlike the ids, these capabilities are read now and not as of the connection.
    cap_t caps = token->pid > 0 ? cap_get_pid(token->pid) : nullptr;
    if (caps) {
        token->capabilities = CapabilityBits(caps);
        cap_free(caps);
    } else {
        // Reached when the process could not be read, for instance because it has ended; the rule
        // is then the one for accounts.
        token->capabilities = cred.uid == 0 ? kAllCapabilities : 0;
    }
    return token;
}

TokenRef CredentialsToken(const PeerCredentials& credentials)
{
    auto token = Fill(credentials.uid, credentials.gid);
    token->pid = static_cast<int32_t>(credentials.pid);
    if (!token->userName.empty())
        token->groups = AccountGroups(token->userName, token->gid);
    // The sender's process may hold more, but the identity it presented is the account's.
    token->capabilities = credentials.uid == 0 ? kAllCapabilities : 0;
    return token;
}

uint32_t TokenHasPrivilege(const Token& token, const std::string& privilegeName, bool& held)
{
    // The return value only says whether the name is known. A known privilege that the token lacks
    // gives kErrorSuccess with held false, so callers must look at both.
    held = false;
    for (const PrivilegeMap& p : kPrivileges) {
        if (privilegeName == p.name) {
            held = token.HasCapability(p.capability);
            return kErrorSuccess;
        }
    }
    return kErrorNoSuchPrivilege;
}

std::vector<std::string> TokenPrivilegeNames(const Token& token)
{
    std::vector<std::string> names;
    // The kAlways entries are listed for every token: one with no capabilities still yields
    // SeChangeNotifyPrivilege and SeCreateSymbolicLinkPrivilege.
    for (const PrivilegeMap& p : kPrivileges)
        if (token.HasCapability(p.capability))
            names.push_back(p.name);
    return names;
}

bool LookupUserName(uint32_t uid, std::string& name)
{
    std::vector<char> buf = EntryBuffer();
    struct passwd pw {};
    struct passwd* found = nullptr;
    // For an unknown id getpwuid_r returns 0 and leaves found null, so both are tested. `name` is
    // untouched on failure, which is how Fill ends up with empty names.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    name = pw.pw_name;
    return true;
}

bool LookupGroupName(uint32_t gid, std::string& name)
{
    std::vector<char> buf = EntryBuffer();
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    name = gr.gr_name;
    return true;
}

bool LookupUserId(const std::string& name, uint32_t& uid)
{
    std::vector<char> buf = EntryBuffer();
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (name.empty() || ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    uid = pw.pw_uid;
    return true;
}

bool LookupGroupId(const std::string& name, uint32_t& gid)
{
    std::vector<char> buf = EntryBuffer();
    struct group gr {};
    struct group* found = nullptr;
    if (name.empty() || ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    gid = gr.gr_gid;
    return true;
}

}  // namespace Platform
