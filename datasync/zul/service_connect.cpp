/*
 * Turns a service kind, or a target computer, into a shared access point. Each step that can fail
 * goes through one helper, which fills the caller's error output, logs a failure and tells whether
 * to go on. The local variants differ only in kind and connector, while the remote one first binds
 * to the target and then asks the browser for the agent service.
 */
#include "datasync/zul/service_connect.h"

#include "binding/binder.h"
#include "binding/binding_error.h"
#include "binding/local_access_point.h"
#include "common/trace.h"

namespace ZUL {

namespace {

// Logs the failure under 0xAD0003, hands it to the caller's output and answers whether the
// step succeeded.
bool Settle(uint64_t site, const Common::Error& result, Common::Error* error)
{
    // Set before the success test, so a success also overwrites whatever error the caller's
    // variable held.
    if (error)
        *error = result;
    if (!result.IsFailure())
        return true;
    // The log gets a wrapper with the real failure as its cause; the caller's output got the bare
    // failure above.
    Common::Error e(site, Binding::ErrorCode::kConnectionNotEstablished);
    e.SetCause(result);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    return false;
}

}  // namespace

SharedAccessPoint ConnectToLocalService(const LocalConnector& connector, uint32_t kind,
                                        Binding::AccessPoint::StatusHandler* statusHandler, Common::Error* error)
{
    std::unique_ptr<Binding::AccessPoint> accessPoint;
    Common::Error result = connector(kind, statusHandler, accessPoint);
    if (!Settle(0x00B2014801000001ull, result, error))
        return SharedAccessPoint();
    return SharedAccessPoint(std::move(accessPoint));
}

SharedAccessPoint ConnectToLocalAgent(Binding::AccessPoint::StatusHandler* statusHandler, Common::Error* error)
{
    return ConnectToLocalService(&Binding::CreateLocalAccessPoint, kAgentService, statusHandler, error);
}

SharedAccessPoint ConnectToLocalStorageServer(Binding::AccessPoint::StatusHandler* statusHandler)
{
    return ConnectToLocalService(&Binding::CreateLocalAccessPoint, kStorageServerService, statusHandler);
}

SharedAccessPoint ConnectToRemoteAgent(const Binding::BrowseTarget& target,
                                       Binding::AccessPoint::StatusHandler* statusHandler, Common::Error* error)
{
    // Declared outside the block because it is needed after the binder, which is released at the
    // block's end.
    std::unique_ptr<Binding::ServiceBrowser> browser;
    {
        std::unique_ptr<Binding::Binder> binder;
        Binding::CreateBinder(binder);
        Common::Error result;
        binder->Bind(result, target, browser);
        if (!Settle(0x00B2014802000001ull, result, error))
            return SharedAccessPoint();
    }
    std::unique_ptr<Binding::AccessPoint> accessPoint;
    Common::Error result = browser->GetAccessPoint(kAgentService, statusHandler, accessPoint);
    // The second step has its own site number, so a log entry tells a failed bind from a failed
    // access point request.
    if (!Settle(0x00B2014802000002ull, result, error))
        return SharedAccessPoint();
    return SharedAccessPoint(std::move(accessPoint));
}

}  // namespace ZUL
