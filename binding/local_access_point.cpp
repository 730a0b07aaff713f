/*
 * Opens a connected access point to a service on this computer. CreateLocalAccessPoint gathers the
 * caller's connection information and the kind's version, builds a pipe connector from them and
 * hands it to ConnectAccessPoint. The two helpers return their errors while a failed connection
 * throws, and CreateLocalAccessPoint gives its caller both as a return value.
 */
#include "binding/local_access_point.h"

#include "binding/pipe_connector.h"
#include "connectivity/security_token.h"
#include "connectivity/service_kind.h"

namespace Binding {

Common::Error GetServiceVersion(uint32_t kind, uint16_t& version)
{
    uint16_t protocol = 0;
    Common::Error e = Connectivity::GetProtocolVersion(kind, protocol);
    if (e.IsFailure())
        return e;
    // Caps the version: a protocol of 5 gives 2, while 1 stays 1.
    version = protocol > 2 ? 2 : protocol;
    return Common::Error();
}

Common::Error GetCallerConnectionInfo(Connectivity::ConnectionInfo& info)
{
    // Resets what the caller passed in, so no field of an earlier use survives.
    info = Connectivity::ConnectionInfo();
    info.accessFlags = 1;
    info.tls = 0;
    info.clientVersion = 0;
    info.messageVersion = 0;
    Connectivity::SecurityTokenPtr token = Connectivity::GetCurrentToken();
    bool administrator = false;
    Common::Error e = Connectivity::IsAdministrator(token.get(), administrator);
    if (e.IsFailure())
        return e;
    info.clientFlag = administrator ? 1 : 0;
    return Common::Error();
}

void ConnectAccessPoint(uint32_t kind, std::unique_ptr<Connector> connector, AccessPoint::StatusHandler* statusHandler,
                        std::unique_ptr<AccessPoint>& accessPoint)
{
    // Held in a local until Connect has returned; if it throws, the new object is deleted and the
    // caller's pointer is unchanged.
    std::unique_ptr<AccessPointImpl> made(new AccessPointImpl(kind, std::move(connector), statusHandler));
    made->Connect();
    // Stored before the handler is told, because the handler is given the pointer that the caller
    // now owns.
    accessPoint = std::move(made);
    if (statusHandler)
        statusHandler->OnConnectComplete(accessPoint.get());
}

Common::Error CreateLocalAccessPoint(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                     std::unique_ptr<AccessPoint>& accessPoint)
{
    try {
        Connectivity::ConnectionInfo info;
        Common::Error e = GetCallerConnectionInfo(info);
        if (e.IsFailure())
            return e;
        uint16_t version = 0;
        e = GetServiceVersion(kind, version);
        if (e.IsFailure())
            return e;
        std::unique_ptr<Connector> connector;
        CreatePipeConnector(connector, u"localhost", kind, version, info, true);
        ConnectAccessPoint(kind, std::move(connector), statusHandler, accessPoint);
        return Common::Error();
    } catch (const Common::Error& e) {
        // Only Common::Error is turned into a return value; other exceptions pass through to the
        // caller.
        return e;
    }
}

}  // namespace Binding
