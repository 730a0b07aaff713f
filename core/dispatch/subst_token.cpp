#include "core/dispatch/subst_token.h"

#include "binding/binding_error.h"
#include "common/impersonation.h"
#include "common/machine_control.h"
#include "common/registry.h"
#include "common/sync.h"
#include "common/trace.h"
#include "core/dispatch/user_info.h"
#include "platform/opctx_bridge.h"
#include "platform/system_error.h"
#include "platform/token_handle.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Core {

namespace {

enum : uint64_t {
    kSiteLogonFailed = 0x00AD013300000001ull,
    kSiteSessionNotCreated = 0x00AD013300000002ull,
};

const uint32_t kSubstituteSessionFailed = 0xAD0019;
const uint32_t kTextSubstituteSessionFailed = 474;
const char16_t kPreinstallationKey[] = u"SYSTEM\\CurrentControlSet\\Control\\MiniNT";

// The token of every thread whose slot holds none.
std::atomic<uint64_t> g_processToken{0};
// The complement of the thread's own token; 0 for none.
thread_local uint64_t t_threadComplement = 0;

// The preinstallation-environment flag: 0 unknown, 1 clear, 2 set.
std::atomic<int> g_preinstallation{0};

uint64_t ThreadOrProcessToken()
{
    const uint64_t complement = t_threadComplement;
    return complement != 0 ? ~complement : g_processToken.load();
}

Windows::TokenHandle ProvideSubstitutionToken()
{
    const uint64_t handle = ThreadOrProcessToken();
    return handle != 0 ? Platform::TokenFromHandle(handle) : Windows::TokenHandle();
}

// The provider stays installed while any applier lives; the last one puts back the one
// that was there before the first.
std::mutex g_providerLock;
size_t g_appliers = 0;
Common::ImpersonationTokenProvider g_previousProvider;

void AcquireProvider()
{
    std::lock_guard<std::mutex> hold(g_providerLock);
    if (g_appliers++ == 0)
        g_previousProvider = Common::SetImpersonationTokenProvider(&ProvideSubstitutionToken);
}

void ReleaseProvider()
{
    std::lock_guard<std::mutex> hold(g_providerLock);
    if (--g_appliers != 0)
        return;
    Common::SetImpersonationTokenProvider(g_previousProvider);
    g_previousProvider.clear();
}

class SubstTokenApplierImpl : public SubstTokenApplier {
public:
    explicit SubstTokenApplierImpl(bool processWide)
    {
        uint64_t token = 0;
        if (!Platform::GetThreadSubstitutionToken(token) || token == 0)
            return;
        if (processWide)
            g_processToken.store(token);
        else
            t_threadComplement = ~token;
        AcquireProvider();
        m_installed = true;
    }
    ~SubstTokenApplierImpl() override
    {
        // The thread's slot keeps its value: the next run of a routine sets it afresh.
        if (m_installed)
            ReleaseProvider();
    }

private:
    bool m_installed = false;
};

bool IsPreinstallationEnvironment()
{
    if (g_preinstallation.load() == 0)
        RefreshPreinstallationEnvironment();
    return g_preinstallation.load() == 2;
}

}  // namespace

void RefreshPreinstallationEnvironment()
{
    Common::RegKeyPtr key;
    const bool set = Common::OpenRegKey(Common::HKEY_LOCAL_MACHINE, kPreinstallationKey, 0, true, key).IsSuccess();
    g_preinstallation.store(set ? 2 : 1);
}

uint64_t CurrentSubstitutionToken() { return ThreadOrProcessToken(); }

void ForgetThreadSubstitutionToken() { t_threadComplement = 0; }

void MakeSubstTokenApplier(boost::shared_ptr<SubstTokenApplier>& applier, bool processWide)
{
    applier.reset(new SubstTokenApplierImpl(processWide));
}

void ApplyRoutineSubstitutionToken(boost::shared_ptr<void>& scope, bool processWide)
{
    boost::shared_ptr<SubstTokenApplier> applier;
    MakeSubstTokenApplier(applier, processWide);
    scope = applier;
}

void ApplySubstitutionTokenOnce()
{
    static Common::RecursiveLock lock;
    static std::atomic<bool> done{false};
    // Destroyed when the module is unloaded, which puts the earlier provider back.
    static boost::shared_ptr<SubstTokenApplier> processApplier;
    // Every routine asks: once it is done, no lock is taken.
    if (done.load())
        return;
    Common::RecursiveLockGuard hold(lock);
    if (done.load())
        return;
    done = true;
    try {
        MakeSubstTokenApplier(processApplier, true);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        done = false;
        throw;
    } catch (...) {
        done = false;
        throw;
    }
}

void CreateSubstituteLogonSession(uint64_t& token)
{
    token = 0;
    if (IsPreinstallationEnvironment())
        return;
    try {
        std::unique_ptr<ImpersonationContext> service = ServiceImpersonationContextImpl::Create();
        // A logon of its own with the service's identity: a token object of its own, so
        // that what is done under it can be told apart and cancelled with it.
        Platform::TokenRef self = Platform::ProcessToken();
        if (!self) {
            Common::Error e(kSiteLogonFailed, Binding::ErrorCode::kGeneral, "The service's token cannot be read.");
            e.AttachWin32Error(Platform::GetLastError());
            Common::Trace::LogError(Common::Trace::kDebug, e);
            throw e;
        }
        const uint64_t handle = Platform::OpenTokenHandle(std::make_shared<Platform::Token>(*self));
        if (handle == 0 || handle == Platform::kInvalidTokenHandle) {
            Common::Error e(kSiteLogonFailed, Binding::ErrorCode::kGeneral, "The substitute logon gave no token.");
            Common::Trace::LogError(Common::Trace::kDebug, e);
            throw e;
        }
        token = handle;
    } catch (const Common::Error& e) {
        Common::Error failure =
            Common::Error::FromCatalogue(kSiteSessionNotCreated, kSubstituteSessionFailed, kTextSubstituteSessionFailed);
        failure.SetCause(e);
        Common::Trace::LogError(Common::Trace::kWarning, failure);
        token = 0;
    }
}

void ReleaseSubstituteLogonSession(uint64_t token)
{
    if (token == 0)
        return;
    try {
        Common::TokenImpersonationScope scope(Platform::TokenFromHandle(token));
        Common::CancelNetworkConnections();
    } catch (...) {
        // The token goes all the same.
    }
    Platform::CloseTokenHandle(token);
}

}  // namespace Core
