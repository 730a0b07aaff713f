#pragma once
// What the security subsystem installs into the layers below it when the module is
// entered: the SSL layer's trusted roots and server certificate (connection_trust.h), the
// credential store behind the protected storage (credentials/install.h) and the logon of
// credentials handed to network folders (network_logon.h).
namespace SecurityManagement {

// A second call installs the same again.
void Install();

}  // namespace SecurityManagement
