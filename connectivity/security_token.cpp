/*
 * Finds, creates, checks and transfers the security tokens that tell who a thread or process acts
 * as. A thread's own token takes precedence over the process's; when the thread has none, an
 * elevated process token can be obtained once, kept for the life of the process and shared under
 * one lock. Logging on by password goes through PAM with the caller's impersonation suspended, and
 * the elevated variant adds a cache in front of the elevation step. The checks return their answer
 * through a reference and their failure as a Common::Error, while sending and receiving over a
 * pipe throw.
 */
#include "connectivity/security_token.h"

#include "common/security.h"
#include "common/sync.h"
#include "common/text.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/elevated_token_cache.h"
#include "connectivity/external_token.h"
#include "connectivity/identity_settings.h"
#include "connectivity/token_elevation.h"
#include "network/handle_passing.h"
#include "platform/password_check.h"
#include "platform/system_error.h"

#include <algorithm>
#include <mutex>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteUnknownKind = 0x00AF012000000001ull,
    kSiteEmptyToken = 0x00AF012000000002ull,
    kSiteImpersonationQuery = 0x00AF012000000003ull,
    kSiteLimitedQuery = 0x00AF012000000004ull,
    kSiteMembership = 0x00AF012000000005ull,
    kSiteProcessAccount = 0x00AF012000000006ull,
    kSitePrivileges = 0x00AF012000000007ull,
    kSiteSendKind = 0x00AF012000000008ull,
    kSiteReceiveKind = 0x00AF012000000009ull,
    kSiteReceive = 0x00AF01200000000Aull,
    kSiteGrant = 0x00AF01200000000Bull,
    kSiteLogonQuery = 0x00AF012000000010ull,
    kSiteLogonNoToken = 0x00AF012000000011ull,
    kSiteLogonRefused = 0x00AF012000000012ull,
    kSiteElevateThread = 0x00AF012000000020ull,
    kSiteElevateProcess = 0x00AF012000000021ull,
    kSiteElevateLimited = 0x00AF012000000022ull,
    kSiteElevateImpersonation = 0x00AF012000000023ull,
    kSiteElevateKind = 0x00AF012000000024ull,
    kSiteImpersonationLimited = 0x00AF012000000025ull,
};

Common::Error Win32Error(uint64_t site, uint32_t code, uint32_t win32)
{
    Common::Error e(site, code);
    // A last error of 0 would read as success, so it becomes kErrorInvalidHandle.
    e.AttachWin32Error(win32 ? win32 : Platform::kErrorInvalidHandle);
    return e;
}

Common::Error WithCause(uint64_t site, uint32_t code, const Common::Error& cause)
{
    Common::Error e(site, code);
    e.SetCause(cause);
    return e;
}

// The handle of a WindowsToken that holds one; null for other kinds and empty tokens.
const Platform::TokenRef* HandleOf(const SecurityToken* token)
{
    // dynamic_cast turns a null token into null too, so callers may pass one. The result points
    // into the token and is good only while the token lives.
    const WindowsToken* w = dynamic_cast<const WindowsToken*>(token);
    return w && w->Handle() ? &w->Handle() : nullptr;
}

// The checks below work only on a WindowsToken that holds a handle.
Common::Error UnusableToken(uint64_t site, const SecurityToken* token)
{
    // A WindowsToken gets here only for lack of a handle, so it is reported as invalid; a null
    // pointer or another class counts as an unknown type.
    const bool empty = dynamic_cast<const WindowsToken*>(token) != nullptr;
    return Common::Error::FromCatalogue(site, ErrorCode::kGeneral, empty ? kTextInvalidToken : kTextUnknownTokenType);
}

// The token that the process keeps once it knows it is not limited (or got an elevated
// one), guarded by the token lock with the elevation that fills it.
Common::RecursiveLock& TokenLock()
{
    // Allocated once and never freed, so the lock outlives static destruction and threads still
    // running at exit can take it.
    static Common::RecursiveLock* lock = new Common::RecursiveLock;
    return *lock;
}
Platform::TokenRef g_elevatedProcessToken;

ElevatedTokenCache& Cache()
{
    static ElevatedTokenCache* cache = new ElevatedTokenCache;
    return *cache;
}

// Keeps the process token as the elevated one when it is not limited, else asks the
// elevation application for one. Under the token lock.
Common::Error ElevateProcessTokenOnce()
{
    if (g_elevatedProcessToken)
        return Common::Error();
    Platform::TokenRef process = Windows::OpenProcessToken();
    if (!process)
        return Win32Error(kSiteElevateProcess, ErrorCode::kElevation, Platform::GetLastError());
    bool limited = false;
    Common::Error e = IsLimitedToken(process, limited);
    if (e.IsFailure())
        return WithCause(kSiteElevateLimited, ErrorCode::kElevation, e);
    if (!limited) {
        g_elevatedProcessToken = process;
        return Common::Error();
    }
    Platform::TokenRef elevated;
    e = ElevateProcessToken(elevated);
    if (e.IsFailure())
        return e;
    g_elevatedProcessToken = elevated;
    return Common::Error();
}

SecurityTokenPtr NewToken(Platform::TokenRef handle) { return SecurityTokenPtr(new WindowsToken(std::move(handle))); }

}  // namespace

WindowsToken::WindowsToken(Platform::TokenRef handle) { SetHandle(std::move(handle)); }

void WindowsToken::SetHandle(Platform::TokenRef handle)
{
    m_handle = std::move(handle);
    std::u16string sid;
    if (m_handle && Windows::TokenUserSidText(sid, m_handle))
        m_sid = sid;
}

void WindowsToken::GetAccount(AccountName& account) const
{
    std::u16string domain, name;
    if (m_handle && Windows::GetTokenUser(domain, name, m_handle)) {
        account.domain = domain;
        account.name = name;
    }
}

bool WindowsToken::IsMemberOf(const AccountName& account) const
{
    if (!m_handle)
        return false;
    Windows::SidHandle sid = Windows::LookupAccountName(account.Text());
    if (!sid)
        return false;
    bool member = false;
    if (Windows::CheckTokenMembership(m_handle, *sid, member) && member)
        return true;
    // A user and a group may share a name here (each user's own group does); the name
    // then also stands for the group.
    uint32_t uid = 0;
    // Take a user and a group both called build: if the lookup yields the user's SID, the test
    // above fails for another user who is in the group, and that user is accepted here.
    return Windows::SidToUid(*sid, uid) && IsInUnixGroup(*m_handle, account.name);
}

// The copy is a new object on the same handle; an empty token gives a null pointer, not an empty
// copy.
SecurityTokenPtr WindowsToken::Clone() const { return m_handle ? NewToken(m_handle) : SecurityTokenPtr(); }

bool WindowsToken::Impersonate()
{
    // Drops the thread's present identity first, even when this token is empty; the result is then
    // false.
    Windows::RevertToSelf();
    return m_handle && Windows::ImpersonateLoggedOnUser(m_handle);
}

// Acts on the calling thread and ignores this object's handle, so it ends an impersonation begun
// with another token too.
bool WindowsToken::Revert() { return Windows::RevertToSelf(); }

std::unique_ptr<WindowsToken> CreateEmptyWindowsToken() { return std::unique_ptr<WindowsToken>(new WindowsToken(nullptr)); }

// Tries the sources in order of precedence: a token supplied by the external accessor, the
// thread's own, the kept elevated process token, the plain process token. Null means the lookup
// failed, and LogonAccount then reads the reason from the last error.
SecurityTokenPtr GetCurrentToken()
{
    if (SecurityTokenPtr external = GetExternalTokenAccessor().GetThreadToken())
        return external;
    if (Platform::TokenRef thread = Windows::OpenThreadToken())
        return NewToken(thread);
    // Only kErrorNoToken means that the thread has no identity of its own. On another error the
    // process token could be the wrong answer, so the result is null.
    if (Platform::GetLastError() != Platform::kErrorNoToken)
        return SecurityTokenPtr();
    {
        Common::RecursiveLockGuard guard(TokenLock());
        if (g_elevatedProcessToken)
            return NewToken(g_elevatedProcessToken);
    }
    Platform::TokenRef process = Windows::OpenProcessToken();
    return process ? NewToken(process) : SecurityTokenPtr();
}

// A thread without a token relies on the process token, which may be exchanged for an elevated
// one; a thread with a token passes only if that token is not limited. The lock is held through
// the whole elevation, so threads arriving meanwhile wait and then find the token already kept,
// instead of each asking for one.
Common::Error EnsureElevatedToken()
{
    Common::RecursiveLockGuard guard(TokenLock());
    Platform::TokenRef thread = Windows::OpenThreadToken();
    if (!thread) {
        const uint32_t err = Platform::GetLastError();
        if (err != Platform::kErrorNoToken)
            return Win32Error(kSiteElevateThread, ErrorCode::kElevation, err);
        return ElevateProcessTokenOnce();
    }
    bool limited = false;
    Common::Error e = IsLimitedToken(thread, limited);
    if (e.IsFailure())
        return WithCause(kSiteElevateLimited, ErrorCode::kElevation, e);
    if (!limited)
        return Common::Error();
    // The token of a thread that acts for someone cannot be exchanged for the elevated one.
    return WithCause(kSiteElevateImpersonation, ErrorCode::kElevation,
                     Common::Error(kSiteImpersonationLimited, ErrorCode::kImpersonationElevation));
}

Common::Error GetCurrentElevatedToken(SecurityTokenPtr& token)
{
    Common::Error e = EnsureElevatedToken();
    if (e.IsFailure())
        return e;
    token = GetCurrentToken();
    return Common::Error();
}

// Fills an empty domain from the user name and leaves a given one alone. CORP\clerk becomes domain
// CORP and user clerk; with @ the domain is the part after it. The backslash is looked for first,
// so a name with both separators is split at the backslash.
void SplitAccountName(std::u16string& domain, std::u16string& user)
{
    if (!domain.empty())
        return;
    size_t slash = user.find(u'\\');
    if (slash != std::u16string::npos) {
        domain = user.substr(0, slash);
        user = user.substr(slash + 1);
        return;
    }
    size_t at = user.find(u'@');
    if (at != std::u16string::npos) {
        domain = user.substr(at + 1);
        user = user.substr(0, at);
    }
}

namespace {

// The uid of an account of this computer that may log on; false for groups, other
// domains and unknown names.
bool LocalUser(const std::u16string& domain, const std::u16string& user, uint32_t& uid, std::string& name)
{
    if (user.empty())
        return false;
    Windows::SidHandle sid = Windows::AccountFromString(domain, user);
    return sid && Windows::SidToUid(*sid, uid) && Platform::LookupUserName(uid, name);
}

// Asks PAM; the password copy is wiped afterwards.
uint32_t CheckLogon(const std::string& name, const std::u16string& password)
{
    std::string secret = Common::WideToUtf8(password);
    uint32_t err = Platform::CheckPassword(Platform::kDefaultPamService, name, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    return err;
}

}  // namespace

// Runs in three steps: put aside the thread's impersonation, check the account and build its token
// as the process itself, resume the impersonation. `token` is assigned only on success.
Common::Error LogonAccount(const std::u16string& domain, const std::u16string& user, const std::u16string& password,
                           SecurityTokenPtr& token)
{
    bool impersonating = false;
    Common::Error e = IsThreadImpersonating(impersonating);
    if (e.IsFailure())
        return WithCause(kSiteLogonQuery, ErrorCode::kLogon, e);
    SecurityTokenPtr suspended;
    if (impersonating) {
        // Must be fetched before Revert, which takes the thread's token away; without it there
        // would be nothing to resume with.
        suspended = GetCurrentToken();
        if (!suspended)
            return Win32Error(kSiteLogonNoToken, ErrorCode::kLogon, Platform::GetLastError());
        suspended->Revert();
    }

    std::u16string d = domain, u = user;
    SplitAccountName(d, u);
    uint32_t uid = 0;
    std::string name;
    uint32_t err = LocalUser(d, u, uid, name) ? CheckLogon(name, password) : uint32_t(Platform::kErrorLogonFailure);
    Platform::TokenRef handle;
    // The last error is saved here, since resuming the impersonation below may overwrite it.
    if (err == 0 && !(handle = Platform::AccountToken(uid)))
        err = Platform::GetLastError();

    if (suspended)
        suspended->Impersonate();
    if (err != 0) {
        Common::Error refused = Win32Error(kSiteLogonRefused, ErrorCode::kLogon, err);
        refused.SetParameter("user", u);
        return refused;
    }
    token = NewToken(handle);
    return Common::Error();
}

Common::Error LogonAccountElevated(const std::u16string& domain, const std::u16string& user,
                                   const std::u16string& password, SecurityTokenPtr& token)
{
    std::u16string d = domain, u = user;
    SplitAccountName(d, u);
    SecurityTokenPtr logon;
    // The password is checked on every call, before the cache is asked: a cached elevated token
    // goes only to a caller that has just given the right password.
    Common::Error e = LogonAccount(d, u, password, logon);
    if (e.IsFailure())
        return e;
    // Built after the split, so domain CORP with user clerk and the single name CORP\clerk share
    // the key CORP\clerk.
    const std::u16string key = d + u"\\" + u;
    if (SecurityTokenPtr cached = Cache().Find(key)) {
        token = std::move(cached);
        return Common::Error();
    }
    const Platform::TokenRef* handle = HandleOf(logon.get());
    if (!handle)
        return Common::Error::FromCatalogue(kSiteElevateKind, ErrorCode::kElevation, kTextUnknownTokenType);
    bool limited = false;
    e = IsLimitedToken(*handle, limited);
    if (e.IsFailure())
        return WithCause(kSiteElevateLimited, ErrorCode::kElevation, e);
    if (!limited) {
        token = std::move(logon);
        return Common::Error();
    }
    Platform::TokenRef elevated;
    e = ElevateWithCredentials(d, u, password, elevated);
    if (e.IsFailure())
        return e;
    token = NewToken(elevated);
    // The cache gets its own object, so a later SetHandle on the caller's token does not change
    // the stored one.
    Cache().Store(key, token->Clone(), ElevatedTokenCacheLimit());
    return Common::Error();
}

// Looks at the thread token only, not at the external accessor. Having no token is a normal
// answer, false without an error; other errors are reported.
Common::Error IsThreadImpersonating(bool& impersonating)
{
    impersonating = false;
    if (Windows::OpenThreadToken()) {
        impersonating = true;
        return Common::Error();
    }
    const uint32_t err = Platform::GetLastError();
    if (err == Platform::kErrorNoToken)
        return Common::Error();
    return Win32Error(kSiteImpersonationQuery, ErrorCode::kGeneral, err);
}

Common::Error IsLimitedToken(const Platform::TokenRef& handle, bool& limited)
{
    limited = false;
    if (!handle)
        return Win32Error(kSiteLimitedQuery, ErrorCode::kGeneral, Platform::kErrorInvalidHandle);
    limited = Windows::IsLimitedTokenType(handle);
    // False can mean either not limited or a failed query, and only the last error tells them
    // apart. This relies on the query leaving 0 there after a plain no, and on no other call
    // coming in between.
    const uint32_t err = Platform::GetLastError();
    if (!limited && err != 0)
        return Win32Error(kSiteLimitedQuery, ErrorCode::kGeneral, err);
    return Common::Error();
}

bool IsInUnixGroup(const Platform::Token& token, const std::u16string& group)
{
    uint32_t gid = 0;
    return !group.empty() && Platform::LookupGroupId(Common::WideToUtf8(group), gid) && token.HasGroup(gid);
}

Common::Error IsAdministrator(const SecurityToken* token, bool& administrator)
{
    administrator = false;
    const Platform::TokenRef* handle = HandleOf(token);
    if (!handle)
        return UnusableToken(kSiteUnknownKind, token);
    bool member = false;
    if (!Windows::CheckTokenMembership(*handle, Windows::AdministratorsSid(), member))
        return Win32Error(kSiteMembership, ErrorCode::kGeneral, Platform::GetLastError());
    // Either route is enough: the Windows administrators SID or the Unix group mapped to that
    // role. A failed SID check has already returned as an error, so the group does not make up for
    // it.
    administrator = member || IsInUnixGroup(**handle, UnixGroupFor(kAdministratorsGroup));
    return Common::Error();
}

Common::Error IsProcessAccount(const SecurityToken* token, bool& processAccount)
{
    processAccount = false;
    const Platform::TokenRef* handle = HandleOf(token);
    if (!handle)
        return UnusableToken(kSiteUnknownKind, token);
    std::u16string mine, process;
    if (!Windows::TokenUserSidText(mine, *handle))
        return Win32Error(kSiteProcessAccount, ErrorCode::kGeneral, Platform::GetLastError());
    Platform::TokenRef self = Windows::OpenProcessToken();
    if (!self || !Windows::TokenUserSidText(process, self))
        return Win32Error(kSiteProcessAccount, ErrorCode::kGeneral, Platform::GetLastError());
    processAccount = mine == process;
    return Common::Error();
}

Common::Error HasBackupPrivileges(const SecurityToken* token, bool& privileged)
{
    privileged = false;
    const Platform::TokenRef* handle = HandleOf(token);
    if (!handle)
        return UnusableToken(kSiteUnknownKind, token);
    bool both = true;
    for (const char* privilege : {"SeBackupPrivilege", "SeRestorePrivilege"}) {
        int found = 0;
        bool held = Windows::HasPrivilege(privilege, *handle, found);
        if (!found)
            return Win32Error(kSitePrivileges, ErrorCode::kGeneral, Platform::GetLastError());
        if (!held) {
            both = false;
            break;
        }
    }
    // A token with SeBackupPrivilege alone leaves `both` false on the second pass and then
    // qualifies only through the Unix group.
    privileged = both || IsInUnixGroup(**handle, UnixGroupFor(kBackupOperatorsGroup));
    return Common::Error();
}

void SendSystemToken(Network::Pipe& pipe, const SecurityToken& token)
{
    const Platform::TokenRef* handle = HandleOf(&token);
    if (!handle)
        throw Common::Error::FromCatalogue(kSiteSendKind, ErrorCode::kGeneral, kTextInvalidToken);
    Network::SendIdentity(pipe, **handle);
}

void ReceiveSystemToken(Network::Pipe& pipe, SecurityToken& token)
{
    WindowsToken* w = dynamic_cast<WindowsToken*>(&token);
    if (!w)
        throw Common::Error::FromCatalogue(kSiteReceiveKind, ErrorCode::kGeneral, kTextInvalidToken);
    Platform::TokenRef received;
    try {
        received = Network::ReceiveIdentity(pipe);
    } catch (const Common::Error& cause) {
        Common::Error e = Common::Error::FromCatalogue(kSiteReceive, ErrorCode::kGeneral, kTextInvalidToken);
        e.SetCause(cause);
        throw e;
    }
    // Reached only after a complete receive; on failure the token keeps the handle it had.
    w->SetHandle(received);
}

Common::Error GrantHandleDuplication()
{
    static std::mutex lock;
    static bool done = false;
    // Held during the grant as well, so a second caller waits for the first to finish. Only the
    // call that made the attempt can return its error; later calls report success.
    std::lock_guard<std::mutex> guard(lock);
    if (done)
        return Common::Error();
    done = true;  // a failed grant is not tried again
    // Changes nothing on this platform (see KernelObjectSecurity::SetDacl).
    const uint32_t kProcessDupHandle = 0x40;
    uint32_t err = Windows::KernelObjectSecurity::SetDacl(Windows::KernelObjectSecurity::KernelObject::CurrentProcess(),
                                                         Windows::EveryoneSid(), kProcessDupHandle,
                                                         Windows::KernelObjectSecurity::GRANT_ACCESS, 0);
    return err != 0 ? Win32Error(kSiteGrant, ErrorCode::kGeneral, err) : Common::Error();
}

}  // namespace Connectivity
