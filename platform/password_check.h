#pragma once
// The check of a user name and password, in place of LogonUserW: through PAM, with the
// authentication and the account management of a PAM service.
#include <cstdint>
#include <string>

namespace Platform {

// The PAM service the agent's logons use unless told otherwise.
extern const char kDefaultPamService[];

enum : uint32_t {
    kErrorLogonFailure = 1326,        // unknown user or wrong password
    kErrorAccountRestriction = 1327,  // the account may not log on now
    kErrorPasswordExpired = 1330,
    kErrorAccountExpired = 1793,
    kErrorPasswordMustChange = 1907,
};

// 0 when the password is right and the account may log on; otherwise a Win32 error number
// as LogonUserW gives it: an unknown user and a wrong password both give
// ERROR_LOGON_FAILURE, so that a caller cannot tell which. `pamResult` (when given) gets
// the PAM code of the step that decided, for the log. Empty names and names or passwords
// with a zero byte are refused without asking PAM.
uint32_t CheckPassword(const std::string& service, const std::string& user, const std::string& password,
                       int* pamResult = nullptr);

}  // namespace Platform
