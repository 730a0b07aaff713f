#pragma once
// The user name and password that come with a call. The password is a secret: nothing
// here turns it into text, and nothing may write it to a log, a trace line or an error.
#include <string>

namespace Common {

struct Credentials {
    std::u16string UserName;
    std::u16string Password;

    bool IsEmpty() const { return UserName.empty() && Password.empty(); }
};

inline bool operator==(const Credentials& a, const Credentials& b)
{
    return a.UserName == b.UserName && a.Password == b.Password;
}
inline bool operator!=(const Credentials& a, const Credentials& b) { return !(a == b); }

}  // namespace Common
