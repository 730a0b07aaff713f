#include "platform/password_check.h"

#include "platform/system_error.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Platform {

const char kDefaultPamService[] = "agent";

namespace {

struct Credentials {
    const std::string* user;
    const std::string* password;
};

char* Duplicate(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Answers PAM's prompts: the password where it is not echoed, the user name where it is;
// messages get an empty answer.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const Credentials* c = static_cast<const Credentials*>(data);
    pam_response* r = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!r)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            r[i].resp = Duplicate(*c->password);
            break;
        case PAM_PROMPT_ECHO_ON:
            r[i].resp = Duplicate(*c->user);
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            r[i].resp = Duplicate(std::string());
            break;
        default:
            r[i].resp = nullptr;
            break;
        }
        if (!r[i].resp && messages[i]->msg_style != PAM_ERROR_MSG && messages[i]->msg_style != PAM_TEXT_INFO) {
            for (int j = 0; j <= i; ++j) {
                if (r[j].resp) {
                    std::memset(r[j].resp, 0, std::strlen(r[j].resp));
                    std::free(r[j].resp);
                }
            }
            std::free(r);
            return PAM_CONV_ERR;
        }
    }
    *responses = r;
    return PAM_SUCCESS;
}

struct InstalledWatch {
    std::mutex lock;
    std::shared_ptr<PasswordCheckWatch> watch;
    PamStep pamStep;
};

InstalledWatch& Installed()
{
    static InstalledWatch installed;
    return installed;
}

std::shared_ptr<PasswordCheckWatch> CurrentWatch()
{
    std::lock_guard<std::mutex> hold(Installed().lock);
    return Installed().watch;
}

PamStep CurrentPamStep()
{
    std::lock_guard<std::mutex> hold(Installed().lock);
    return Installed().pamStep;
}

// Tells the watch of a check that ends by an exception, so that every Before it let
// through has its After.
class AfterOnUnwind {
public:
    AfterOnUnwind(PasswordCheckWatch* watch, const std::string& user) : m_watch(watch), m_user(user) {}
    ~AfterOnUnwind()
    {
        if (m_watch)
            m_watch->After(m_user, kErrorGenFailure, PAM_SYSTEM_ERR);
    }
    AfterOnUnwind(const AfterOnUnwind&) = delete;
    AfterOnUnwind& operator=(const AfterOnUnwind&) = delete;
    // The check ended normally: its After comes from the caller.
    void Dismiss() { m_watch = nullptr; }

private:
    PasswordCheckWatch* m_watch;
    const std::string& m_user;
};

uint32_t Win32FromPam(int rc)
{
    switch (rc) {
    case PAM_SUCCESS:
        return 0;
    case PAM_ACCT_EXPIRED:
        return kErrorAccountExpired;
    case PAM_NEW_AUTHTOK_REQD:
        return kErrorPasswordMustChange;
    case PAM_AUTHTOK_EXPIRED:
        return kErrorPasswordExpired;
    case PAM_PERM_DENIED:
        return kErrorAccountRestriction;
    case PAM_BUF_ERR:
        return kErrorNotEnoughMemory;
    case PAM_SYSTEM_ERR:
    case PAM_ABORT:
    case PAM_CONV_ERR:
    case PAM_OPEN_ERR:
    case PAM_SYMBOL_ERR:
    case PAM_SERVICE_ERR:
        return kErrorGenFailure;
    default:
        // PAM_AUTH_ERR, PAM_USER_UNKNOWN, PAM_MAXTRIES, PAM_CRED_INSUFFICIENT and the rest
        return kErrorLogonFailure;
    }
}

// The authentication and the account management of the service; `rc` gets the PAM code of
// the step that decided.
uint32_t AskPam(const std::string& service, const std::string& user, const std::string& password, int& rc)
{
    Credentials c{&user, &password};
    struct pam_conv conversation = {&Converse, &c};
    pam_handle_t* handle = nullptr;
    rc = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (handle)
        pam_end(handle, rc);
    return Win32FromPam(rc);
}

}  // namespace

uint32_t CheckPassword(const std::string& service, const std::string& user, const std::string& password,
                       int* pamResult)
{
    if (pamResult)
        *pamResult = PAM_AUTH_ERR;
    if (service.empty() || user.empty() || user.find('\0') != std::string::npos ||
        password.find('\0') != std::string::npos || service.find('\0') != std::string::npos)
        return kErrorLogonFailure;
    const std::shared_ptr<PasswordCheckWatch> watch = CurrentWatch();
    if (watch && !watch->Before(user)) {
        if (pamResult)
            *pamResult = PAM_ABORT;
        return kErrorLogonFailure;
    }
    int rc = PAM_AUTH_ERR;
    AfterOnUnwind unwind(watch.get(), user);
    const PamStep step = CurrentPamStep();
    const uint32_t error = step ? step(service, user, password, rc) : AskPam(service, user, password, rc);
    unwind.Dismiss();
    if (pamResult)
        *pamResult = rc;
    if (watch)
        watch->After(user, error, rc);
    return error;
}

std::shared_ptr<PasswordCheckWatch> SetPasswordCheckWatch(std::shared_ptr<PasswordCheckWatch> watch)
{
    std::lock_guard<std::mutex> hold(Installed().lock);
    Installed().watch.swap(watch);
    return watch;
}

PamStep SetPamStepForTests(PamStep step)
{
    std::lock_guard<std::mutex> hold(Installed().lock);
    Installed().pamStep.swap(step);
    return step;
}

const char* PasswordCheckErrorText(uint32_t error)
{
    switch (error) {
    case 0:
        return "logged on";
    case kErrorLogonFailure:
        return "unknown user or wrong password";
    case kErrorAccountRestriction:
        return "the account may not log on now";
    case kErrorPasswordExpired:
        return "the password has expired";
    case kErrorAccountExpired:
        return "the account has expired";
    case kErrorPasswordMustChange:
        return "the password must be changed";
    case kErrorNotEnoughMemory:
        return "out of memory";
    default:
        return "the logon service failed";
    }
}

}  // namespace Platform
