#include "security/install.h"

#include "security/connection_trust.h"
#include "security/credentials/install.h"
#include "security/network_logon.h"
#include "security/server_certificate.h"

#include "core/service/install.h"

#include <mutex>

namespace SecurityManagement {

void Install()
{
    InstallConnectionTrust();
    Credentials::Install();
    InstallNetworkLogon();
    // Once a process, before the service serves: the acceptor beside it presents the
    // certificate from its next caller on.
    static std::once_flag step;
    std::call_once(step, [] { Core::AddServiceStartStep(&PrepareServerCertificate); });
}

}  // namespace SecurityManagement
