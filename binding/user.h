#pragma once
// Core::User: the user under whom a service serves a connection, as the service-calls
// component reports it. As a call argument (binding/argument.h) it is a field named after
// the argument holding "Name", then "UID", in the plain modes (0 to 3) only.
#include <string>

namespace Core {

struct User {
    // The SID text of the user's token ("S-1-22-1-UID").
    std::u16string UID;
    std::u16string Name;

    friend bool operator==(const User& a, const User& b) { return a.UID == b.UID && a.Name == b.Name; }
    friend bool operator!=(const User& a, const User& b) { return !(a == b); }
};

}  // namespace Core
