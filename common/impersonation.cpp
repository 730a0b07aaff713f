#include "common/impersonation.h"

#include "common/installed_hook.h"
#include "common/trace.h"
#include "platform/impersonation.h"

#include <cstdlib>

namespace Common {

namespace {

InstalledHook<ImpersonationTokenProvider> g_provider;

Error ImpersonationError(uint64_t site, uint32_t win32)
{
    Error e(site, ErrorCode::kImpersonationFailed, "The thread cannot act for the security token.");
    e.AttachWin32Error(win32);
    return e;
}

// Puts a saved token back at the end of a scope. Failing here would leave the thread with
// rights it was not meant to have; as a destructor cannot report it, the process ends.
void RestoreOrDie(const Windows::TokenHandle& saved)
{
    uint32_t err = Platform::ImpersonateToken(saved);
    if (err != 0) {
        Trace::LogError(Trace::kError, ImpersonationError(0x0030000000000001ull, err));
        std::abort();
    }
}

// Saves the thread's token and impersonates `token`; on failure gives the saved token
// back and throws.
Windows::TokenHandle Switch(const Windows::TokenHandle& token, uint64_t site)
{
    EnsureImpersonationThreadHook();
    Windows::TokenHandle saved = Platform::ThreadToken();
    uint32_t err = Platform::RevertToSelf();
    if (err == 0 && token)
        err = Platform::ImpersonateToken(token);
    if (err != 0) {
        RestoreOrDie(saved);
        throw ImpersonationError(site, err);
    }
    return saved;
}

}  // namespace

ImpersonationTokenProvider SetImpersonationTokenProvider(const ImpersonationTokenProvider& provider)
{
    return g_provider.Exchange(provider);
}

Windows::TokenHandle ProvideImpersonationToken()
{
    ImpersonationTokenProvider provider = g_provider.Get();
    return provider ? provider() : Windows::TokenHandle();
}

TokenImpersonationScope::TokenImpersonationScope(const Windows::TokenHandle& token)
    : m_saved(Switch(token, 0x0030000000000002ull))
{
}

TokenImpersonationScope::~TokenImpersonationScope() { RestoreOrDie(m_saved); }

ImpersonationGuard::ImpersonationGuard(bool use)
{
    if (!use)
        return;
    Windows::TokenHandle token = ProvideImpersonationToken();
    if (token)
        Begin(token);
}

ImpersonationGuard::ImpersonationGuard(const Windows::TokenHandle& token) { Begin(token); }

void ImpersonationGuard::Begin(const Windows::TokenHandle& token)
{
    m_saved = Switch(token, 0x0030000000000003ull);
    m_active = true;
}

ImpersonationGuard::~ImpersonationGuard()
{
    if (m_active)
        RestoreOrDie(m_saved);
}

namespace {
// What a thread takes over: its creator's token (a null token is carried as no identity).
struct CapturedToken {
    Windows::TokenHandle token;
};
}  // namespace

boost::shared_ptr<void> ImpersonationThreadHook::Capture()
{
    Windows::TokenHandle token = Platform::ThreadToken();
    if (!token)
        return boost::shared_ptr<void>();
    return boost::shared_ptr<CapturedToken>(new CapturedToken{token});
}

void ImpersonationThreadHook::Adopt(const boost::shared_ptr<void>& identity)
{
    const CapturedToken* captured = static_cast<const CapturedToken*>(identity.get());
    uint32_t err = captured ? Platform::ImpersonateToken(captured->token) : Platform::RevertToSelf();
    if (err != 0)
        throw ImpersonationError(0x0030000000000004ull, err);
}

void ImpersonationThreadHook::Leave()
{
    // A pool thread goes back to the service's identity before its next routine.
    uint32_t err = Platform::RevertToSelf();
    if (err != 0) {
        Trace::LogError(Trace::kError, ImpersonationError(0x0030000000000005ull, err));
        std::abort();
    }
}

ImpersonationThreadHook& ImpersonationThreadHook::Instance()
{
    // Never destroyed: a thread that starts or ends while the process exits still adopts
    // and leaves through it after static destruction began.
    static ImpersonationThreadHook* hook = new ImpersonationThreadHook;
    return *hook;
}

void EnsureImpersonationThreadHook()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!GetThreadIdentityHook())
            SetThreadIdentityHook(&ImpersonationThreadHook::Instance());
    });
}

}  // namespace Common
