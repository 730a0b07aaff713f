#pragma once
// What the security subsystem installs into the layers below it when the module is
// entered: the SSL layer's trusted roots and server certificate (connection_trust.h), the
// credential store behind the protected storage (credentials/install.h) and the logon of
// credentials handed to network folders (network_logon.h); and the service-start step that
// issues the agent's own server certificate where it has none and logs the fingerprint of
// the one it serves (server_certificate.h).
namespace SecurityManagement {

// A second call installs the same again; the start step is added once.
void Install();

}  // namespace SecurityManagement
