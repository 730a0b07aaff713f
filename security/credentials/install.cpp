/*
 * Hands Core the factory CreateCredStore; no store is created here.
 */
#include "security/credentials/install.h"

#include "security/credentials/cred_store_impl.h"

namespace Credentials {

void Install() { Core::SetCredentialStorageFactory(&CreateCredStore); }

}  // namespace Credentials
