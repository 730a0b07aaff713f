#pragma once
// Impersonation: a per-thread current token.
//
// A thread that impersonates a token reports that token as its identity, and its file
// access is checked against the token's user, group and groups. Linux keeps the identity
// used for file access per thread (fsuid, fsgid and the group list), so one thread can act
// for a user while the others act for the service. Changing it to another user needs the
// rights of root (CAP_SETUID and CAP_SETGID); a process without them can impersonate only
// tokens of its own user, and those change nothing.
#include "platform/token.h"

#include <string>
#include <vector>

namespace Platform {

// The calling thread's token; null with ERROR_NO_TOKEN when the thread acts as the process.
TokenRef ThreadToken();
bool IsImpersonating();

// The name of the user the calling thread acts for (its token's user, else the process's
// effective user), read from the account database at the call (getpwuid_r). False when
// the database does not know the user.
bool ThreadUserName(std::string& name);

// Makes the calling thread act as the token's user. A null token reverts. On failure the
// thread acts as the process afterwards (whatever it impersonated before) and the error is
// returned: ERROR_PRIVILEGE_NOT_HELD when the process may not take on that user's identity.
uint32_t ImpersonateToken(const TokenRef& token);

// Ends the calling thread's impersonation.
uint32_t RevertToSelf();

// The process's supplementary groups, also on a thread that changed its own.
bool ProcessGroups(std::vector<uint32_t>& groups);

// For its lifetime the calling thread opens and creates files as the process, while its
// token stays what identity queries answer. The stores of the platform layer (the registry
// database) use it: their files belong to the service whoever the thread acts for. The
// thread's own file identity is put back at the end; when that is impossible the process
// ends rather than let the thread go on with the service's rights.
class ProcessFileAccessScope {
public:
    ProcessFileAccessScope();
    ~ProcessFileAccessScope();
    ProcessFileAccessScope(const ProcessFileAccessScope&) = delete;
    ProcessFileAccessScope& operator=(const ProcessFileAccessScope&) = delete;

private:
    TokenRef m_suspended;
};

}  // namespace Platform
