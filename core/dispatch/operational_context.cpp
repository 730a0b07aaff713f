#include "core/dispatch/operational_context.h"

#include "common/text.h"
#include "common/trace.h"
#include "core/dispatch/dispatch_error.h"
#include "platform/opctx_bridge.h"
#include "platform/system_error.h"

namespace Core {

namespace {

enum : uint64_t {
    kSiteContextNotSet = 0x00B7013200000001ull,
    kSiteContextUnknown = 0x00B7013200000002ull,
};

Common::Error BridgeError(uint64_t site, uint32_t code, const char* what)
{
    std::string text = std::string(what) + " " + Platform::OperationalContextBridgePath();
    std::string failure = Platform::OperationalContextBridgeLoadFailure();
    if (!failure.empty())
        text += ": " + failure;
    Common::Error e(site, code, text.c_str());
    e.AttachWin32Error(Platform::GetLastError());
    return e;
}

}  // namespace

OperationalContext* OperationalContextAccessorImpl::GetOperationalContext()
{
    void* context = nullptr;
    if (!Platform::GetThreadOperationalContext(context)) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                BridgeError(kSiteContextUnknown, DispatchErrorCode::kContextUnknown,
                                            "The thread's operational context cannot be read from"));
        return nullptr;
    }
    return static_cast<OperationalContext*>(context);
}

void OperationalContextAccessorImpl::SetOperationalContext(OperationalContext* context)
{
    if (Platform::SetThreadOperationalContext(context))
        return;
    Common::Error e = BridgeError(kSiteContextNotSet, DispatchErrorCode::kContextNotSet,
                                  "The thread's operational context cannot be set in");
    Common::Trace::LogError(Common::Trace::kDebug, e);
    throw e;
}

OperationalContextAccessorImpl& GetOperationalContextAccessor()
{
    static OperationalContextAccessorImpl accessor;
    return accessor;
}

bool ReadCurrentContextParameters(ParametersMap& parameters)
{
    OperationalContext* context = GetOperationalContextAccessor().GetOperationalContext();
    if (!context)
        return false;
    context->GetParameters(parameters);
    return true;
}

}  // namespace Core
