#pragma once
// Impersonation for the rest of the agent: scopes in which the calling thread acts for a
// given token, and the token provider of the impersonation guard.
//
// A failed impersonation throws Common::Error (code kImpersonationFailed, the Win32 error
// attached): work meant to run with a user's rights never goes on with the service's.
#include "common/error.h"
#include "common/security.h"
#include "common/thread_identity.h"

#include <boost/function.hpp>

namespace Common {

// Yields the token that ImpersonationGuard(true) impersonates, or none.
typedef boost::function<Windows::TokenHandle()> ImpersonationTokenProvider;

// Installs the process-wide provider and returns the one installed before. An empty
// provider installs the default, which yields no token.
ImpersonationTokenProvider SetImpersonationTokenProvider(const ImpersonationTokenProvider& provider);
// Asks the installed provider.
Windows::TokenHandle ProvideImpersonationToken();

// Saves the thread's token, reverts and impersonates the given token (none: the service's
// own identity) until the end of the scope, which reverts and impersonates the saved token
// again. Throws when the token cannot be impersonated; the thread then has its saved
// token back.
class TokenImpersonationScope {
public:
    explicit TokenImpersonationScope(const Windows::TokenHandle& token);
    ~TokenImpersonationScope();
    TokenImpersonationScope(const TokenImpersonationScope&) = delete;
    TokenImpersonationScope& operator=(const TokenImpersonationScope&) = delete;

private:
    Windows::TokenHandle m_saved;
};

class ImpersonationGuard {
public:
    // When `use` is set, the thread acts for the provider's token while the guard lives;
    // with no token from the provider (or `use` clear) nothing changes.
    explicit ImpersonationGuard(bool use);
    // The thread acts for the given token, or with the service's own rights for none.
    explicit ImpersonationGuard(const Windows::TokenHandle& token);
    ~ImpersonationGuard();
    ImpersonationGuard(const ImpersonationGuard&) = delete;
    ImpersonationGuard& operator=(const ImpersonationGuard&) = delete;

    // Whether the guard changed the thread's identity.
    bool IsActive() const { return m_active; }

private:
    void Begin(const Windows::TokenHandle& token);
    bool m_active = false;
    Windows::TokenHandle m_saved;
};

// The thread identity hook (common/thread_identity.h) of impersonation: a new thread takes
// over the token its creator had when it made the thread, or acts as the process when it
// is to take over nothing (the system thread would otherwise keep its creator's file
// identity without its token). Adopting throws Common::Error when the token cannot be
// impersonated, so that the thread does not run.
class ImpersonationThreadHook : public ThreadIdentityHook {
public:
    boost::shared_ptr<void> Capture() override;
    void Adopt(const boost::shared_ptr<void>& identity) override;
    void Leave() override;

    // The process-wide instance, never destroyed (threads may start and end during exit).
    static ImpersonationThreadHook& Instance();
};

// Installs ImpersonationThreadHook::Instance() as the thread identity hook unless a hook is
// installed already. Every impersonation through this header and common/security.h does it
// first, so that threads started under a token always take it over.
void EnsureImpersonationThreadHook();

}  // namespace Common
