#include "core/dispatch/user_info.h"

#include "common/security.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/service_kind.h"
#include "core/dispatch/dispatch_error.h"
#include "platform/system_error.h"

namespace Core {

namespace {

enum : uint64_t {
    kSiteNoToken = 0x00B7013100000001ull,
    kSiteServiceOpen = 0x00B7013100000002ull,
    kSiteServiceRevert = 0x00B7013100000003ull,
    kSiteServiceRestore = 0x00B7013100000004ull,
    kSiteThreadTest = 0x00B7013100000005ull,
    kSiteImpersonateCaller = 0x00B7013100000006ull,
    kSiteRestoreCaller = 0x00B7013100000007ull,
};

// The module kind whose callers all hold service rights.
const uint32_t kManagementServerKind = Connectivity::kManagementServerKind;

// The identity failure of the thread, kept as plain values: a thread-local object with a
// destructor would be registered with every thread of the process that touches it.
struct RestoreFailure {
    uint64_t site;
    uint32_t code;
    uint32_t win32;
};
thread_local RestoreFailure t_restoreFailure = {0, 0, 0};

void NoteRestoreFailure(uint64_t site, uint32_t code, uint32_t win32)
{
    if (t_restoreFailure.code == 0)
        t_restoreFailure = RestoreFailure{site, code, win32 ? win32 : Platform::kErrorInvalidHandle};
}

Common::Error NoToken() { return Common::Error(kSiteNoToken, DispatchErrorCode::kNoUserToken); }

Common::Error SystemError(uint64_t site, uint32_t code, uint32_t win32)
{
    Common::Error e(site, code);
    e.AttachWin32Error(win32 ? win32 : Platform::kErrorInvalidHandle);
    return e;
}

// Gives the thread the token it had (none: the process's identity); false when it cannot.
bool Restore(const Platform::TokenRef& saved)
{
    return saved ? Windows::ImpersonateLoggedOnUser(saved) : Windows::RevertToSelf();
}

class ImpersonatingRoutine : public Routine {
public:
    ImpersonatingRoutine(std::unique_ptr<Routine> routine, Connectivity::SecurityTokenPtr caller)
        : m_routine(std::move(routine)), m_caller(std::move(caller))
    {
    }

    void Run(Common::Error& result) override
    {
        Platform::TokenRef saved = Windows::OpenThreadToken();
        if (!saved && Platform::GetLastError() != Platform::kErrorNoToken) {
            result = SystemError(kSiteThreadTest, Connectivity::ErrorCode::kGeneral, Platform::GetLastError());
            return;
        }
        if (!m_caller || !m_caller->Impersonate()) {
            uint32_t why = Platform::GetLastError();
            result = Common::Error::FromCatalogue(kSiteImpersonateCaller, AccessErrorCode::kAccessDenied,
                                                  DispatchErrorCode::kTextMethodAccessDenied);
            result.AttachWin32Error(why ? why : Platform::kErrorPrivilegeNotHeld);
            GiveBack(saved, result);
            return;
        }
        try {
            m_routine->Run(result);
        } catch (...) {
            Common::Error ignored;
            GiveBack(saved, ignored);
            throw;
        }
        GiveBack(saved, result);
    }

private:
    // Ends the caller's impersonation and acts for the saved token again. A thread that
    // cannot be given its identity back is marked, and the run fails.
    void GiveBack(const Platform::TokenRef& saved, Common::Error& result)
    {
        if (Restore(saved))
            return;
        const uint32_t why = Platform::GetLastError();
        Common::Error failure = SystemError(kSiteRestoreCaller, Connectivity::ErrorCode::kGeneral, why);
        Common::Trace::LogError(Common::Trace::kError, failure);
        NoteRestoreFailure(kSiteRestoreCaller, Connectivity::ErrorCode::kGeneral, why);
        result = failure;
    }

    std::unique_ptr<Routine> m_routine;
    Connectivity::SecurityTokenPtr m_caller;
};

}  // namespace

std::u16string AccountText(const Connectivity::SecurityToken& token)
{
    Connectivity::AccountName account;
    token.GetAccount(account);
    if (account.domain.empty())
        return account.name;
    return account.name + u"@" + account.domain;
}

UserInfoImpl::UserInfoImpl(const Connectivity::ConnectionInfo& caller)
    : m_token(caller.token),
      m_name(caller.peerHost),
      m_state(caller.accessFlags),
      m_flags{caller.tls, caller.clientFlag, caller.clientVersion, caller.messageVersion}
{
}

Common::Error UserInfoImpl::GetUserSid(std::u16string& sid)
{
    if (!m_token)
        return NoToken();
    sid = m_token->GetSidString();
    return Common::Error();
}

Common::Error UserInfoImpl::GetUserName(std::u16string& name)
{
    if (!m_token)
        return NoToken();
    name = AccountText(*m_token);
    return Common::Error();
}

Common::Error UserInfoImpl::IsRemoteUser(bool& remote)
{
    if (!m_token)
        return NoToken();
    return Connectivity::IsRemoteUser(*m_token, remote);
}

Common::Error UserInfoImpl::IsAdministrator(bool& administrator)
{
    if (m_flags[0]) {
        administrator = true;
        return Common::Error();
    }
    if (!m_token)
        return NoToken();
    return Connectivity::IsAdministrator(m_token.get(), administrator);
}

Common::Error UserInfoImpl::GetPeerFlag(bool& flag)
{
    flag = m_flags[1] != 0;
    return Common::Error();
}

Common::Error UserInfoImpl::HasServiceRights(bool& rights)
{
    if (m_flags[0]) {
        rights = true;
        return Common::Error();
    }
    if (m_token) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_sameAccountKnown) {
            Common::Error e = Connectivity::IsProcessAccount(m_token.get(), m_sameAccount);
            if (e.IsFailure())
                return e;
            m_sameAccountKnown = true;
        }
        if (m_sameAccount) {
            rights = true;
            return Common::Error();
        }
    }
    uint32_t kind = 0;
    Common::Error e = Connectivity::GetServiceKind(kind);
    if (e.IsFailure())
        return e;
    rights = kind == kManagementServerKind;
    return Common::Error();
}

std::unique_ptr<Routine> MakeImpersonatingRoutine(std::unique_ptr<Routine> routine,
                                                  Connectivity::SecurityTokenPtr caller)
{
    return std::unique_ptr<Routine>(new ImpersonatingRoutine(std::move(routine), std::move(caller)));
}

std::unique_ptr<ImpersonationContext> ServiceImpersonationContextImpl::Create()
{
    Platform::TokenRef saved = Windows::OpenThreadToken();
    if (!saved) {
        uint32_t err = Platform::GetLastError();
        if (err != Platform::kErrorNoToken)
            throw SystemError(kSiteServiceOpen, DispatchErrorCode::kServiceIdentity, err);
        return std::unique_ptr<ImpersonationContext>(new ServiceImpersonationContextImpl(nullptr));
    }
    if (!Windows::RevertToSelf()) {
        uint32_t err = Platform::GetLastError();
        // The thread must not stay half changed: it acts for its token again or is marked.
        if (!Windows::ImpersonateLoggedOnUser(saved))
            NoteRestoreFailure(kSiteServiceRestore, DispatchErrorCode::kServiceIdentity, Platform::GetLastError());
        throw SystemError(kSiteServiceRevert, DispatchErrorCode::kServiceIdentity, err);
    }
    return std::unique_ptr<ImpersonationContext>(new ServiceImpersonationContextImpl(std::move(saved)));
}

ServiceImpersonationContextImpl::~ServiceImpersonationContextImpl()
{
    if (!m_saved || Windows::ImpersonateLoggedOnUser(m_saved))
        return;
    const uint32_t why = Platform::GetLastError();
    Common::Error failure = SystemError(kSiteServiceRestore, DispatchErrorCode::kServiceIdentity, why);
    Common::Trace::LogError(Common::Trace::kDebug, failure);
    NoteRestoreFailure(kSiteServiceRestore, DispatchErrorCode::kServiceIdentity, why);
}

Common::Error IdentityRestoreFailure()
{
    const RestoreFailure& f = t_restoreFailure;
    return f.code == 0 ? Common::Error() : SystemError(f.site, f.code, f.win32);
}

Common::Error TakeIdentityRestoreFailure()
{
    Common::Error failure = IdentityRestoreFailure();
    t_restoreFailure = RestoreFailure{0, 0, 0};
    return failure;
}

}  // namespace Core
