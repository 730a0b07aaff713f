#pragma once
// Credentials providers registered per thread: while a thread connects, the file layer's
// credentials callback of that thread asks the thread's provider for a user name and
// password when a network path refuses access, and hands them to the refusing object (the
// "SPWD" request). A provider registered on one thread is never asked on behalf of another.
#include "binding/credentials_provider.h"

#include <cstdint>
#include <string>

class file_object;

namespace Binding {

// Registers the provider (not owned; it must outlive the registration) for the calling
// thread, installs ProvideThreadCredentials as the thread's credentials callback, and
// gives the registration (the thread's id). Registering again on the same thread replaces
// the provider; the callback the thread had before its first registration is kept.
void RegisterThreadCredentialsProvider(uint32_t& registration, CredentialsProvider* provider);

// Removes a registration; an unknown one changes nothing. On the registering thread the
// callback it had before is put back; from another thread only the entry goes.
void UnregisterThreadCredentialsProvider(uint32_t registration);

// The credentials callback: asks the calling thread's provider with the object's path and
// the given user name; when it answers, hands the user name and password to the object
// and returns true. False without a registration or when the provider declines.
bool ProvideThreadCredentials(file_object* object, const std::u16string& userName);

}  // namespace Binding
