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
    // Once a process: the certificate is prepared beside the start, not before the service
    // listens, and the acceptor's callers wait for it from the moment the module is entered
    // (the host starts the acceptor after that).
    static std::once_flag step;
    std::call_once(step, [] {
        Core::AddServiceStartStep(&StartServerCertificate);
        Core::AddServiceStopStep(&FinishServerCertificate);
    });
    HoldServerCertificateLock();
}

}  // namespace SecurityManagement
