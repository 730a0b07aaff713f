#pragma once
// What the credential store installs below it: itself as the store that the protected
// storage of the service host takes (core/storage/credentials.h). A second call installs
// the same again.
namespace Credentials {

void Install();

}  // namespace Credentials
