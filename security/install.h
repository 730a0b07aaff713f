#pragma once
// What the security subsystem installs into the layers below it when the module is
// entered: the SSL layer's trusted roots and server certificate (connection_trust.h), the
// credential store behind the protected storage (credentials/install.h) and the logon of
// credentials handed to network folders (network_logon.h); and the service-start step that
// prepares the server certificate on a thread of its own (issues the agent's own where it
// has none, logs the fingerprint of the one it serves), the stop step that waits for that
// thread, and the lock that makes the acceptor's callers wait for it meanwhile
// (server_certificate.h).
namespace SecurityManagement {

// A second call installs the same again; the steps are added once.
void Install();

}  // namespace SecurityManagement
