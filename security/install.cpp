#include "security/install.h"

#include "security/connection_trust.h"
#include "security/credentials/install.h"
#include "security/network_logon.h"

namespace SecurityManagement {

void Install()
{
    InstallConnectionTrust();
    Credentials::Install();
    InstallNetworkLogon();
}

}  // namespace SecurityManagement
