#pragma once
// Binding::CredentialsProvider: asked for a user name and password when a service or a
// network path refuses the caller. An access point's status handler may name one; a
// connector registers it for its connecting thread (binding/thread_credentials.h).
#include <string>

namespace Binding {

class CredentialsProvider {
public:
    // `target` is the name as the caller gave it; `userName` comes in (possibly empty) and
    // goes out with the password. False declines.
    virtual bool GetCredentials(const std::u16string& target, std::u16string& userName, std::u16string& password) = 0;
    virtual ~CredentialsProvider() = default;
};

}  // namespace Binding
