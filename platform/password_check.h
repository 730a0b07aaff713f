#pragma once
// The check of a user name and password, in place of LogonUserW: through PAM, with the
// authentication and the account management of a PAM service. A process that takes
// logons from others (the acceptor) can watch every check: to log refusals with what it
// knows of the caller, and to hold a check back while the account or the caller is under
// suspicion of guessing.
#include <cstdint>
#include <functional>
#include <memory>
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

// The watch of the process's password checks; both calls come on the checking thread and
// must not throw. The password is never shown to it.
class PasswordCheckWatch {
public:
    virtual ~PasswordCheckWatch() = default;
    // Before PAM is asked; it may wait. False refuses the logon without asking PAM:
    // ERROR_LOGON_FAILURE with PAM_ABORT as the PAM code, and no After.
    virtual bool Before(const std::string& user) = 0;
    // Once PAM has decided: the error CheckPassword returns and the PAM code. Every Before
    // that let the check go on is followed by one After, also when asking PAM threw (the
    // exception then goes on to the caller): ERROR_GEN_FAILURE with PAM_SYSTEM_ERR.
    virtual void After(const std::string& user, uint32_t error, int pamResult) = 0;
};

// Installs the watch (null: none) and gives back the one it replaces. A check that has
// begun keeps the watch it began with.
std::shared_ptr<PasswordCheckWatch> SetPasswordCheckWatch(std::shared_ptr<PasswordCheckWatch> watch);

// The step of CheckPassword that asks PAM (the service, the user, the password; the PAM
// code of the step that decided into `pamResult`), replaced for tests of what surrounds it.
// Null puts PAM back. Gives back the one it replaces (null: PAM).
typedef std::function<uint32_t(const std::string& service, const std::string& user, const std::string& password,
                               int& pamResult)>
    PamStep;
PamStep SetPamStepForTests(PamStep step);

// What an error of CheckPassword means, in a few words for a log line ("unknown user or
// wrong password"); never more than the caller may be told.
const char* PasswordCheckErrorText(uint32_t error);

}  // namespace Platform
