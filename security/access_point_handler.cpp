/*
 * Builds the stub from the manager's certificate check and the caller's handler; the stub's shared
 * pointer keeps the check alive while the stub exists.
 */
#include "security/access_point_handler.h"

#include "security/trusted_certificates_checker.h"

namespace SecurityManagement {

std::unique_ptr<Binding::AccessPoint::StatusHandler> CreateAccessPointHandler(
    SecurityManager* manager, Binding::AccessPoint::StatusHandler* wrapped)
{
    return std::unique_ptr<Binding::AccessPoint::StatusHandler>(
        new AccessPointHandlerStub(CreateAccessPointCheck(manager), wrapped));
}

}  // namespace SecurityManagement
