#include "security/install.h"

#include "security/connection_trust.h"

namespace SecurityManagement {

void Install()
{
    InstallConnectionTrust();
}

}  // namespace SecurityManagement
