#pragma once
// For tests of impersonation: a token of an identity nobody uses, and taking the rights to
// change identity from the calling thread and giving them back. Tests only.
#include "platform/token.h"

#include <sys/capability.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace CommonTesting {

// A token of another identity than the process's that needs no account.
inline Platform::TokenRef StrangerToken(uint32_t id = 4000000001u)
{
    auto t = std::make_shared<Platform::Token>();
    t->uid = id;
    t->gid = id;
    return t;
}

// Drops CAP_SETUID and CAP_SETGID from the calling thread (capabilities are per thread);
// without them even root cannot take on another identity. Nothing to drop when not root.
inline bool DropIdentityRights()
{
    if (::geteuid() != 0)
        return true;
    cap_t caps = cap_get_proc();
    cap_value_t drop[] = {CAP_SETUID, CAP_SETGID};
    bool ok = caps && cap_set_flag(caps, CAP_EFFECTIVE, 2, drop, CAP_CLEAR) == 0 && cap_set_proc(caps) == 0;
    if (caps)
        cap_free(caps);
    return ok;
}

// Gives the calling thread CAP_SETUID and CAP_SETGID back (they stay permitted).
inline bool RaiseIdentityRights()
{
    cap_t caps = cap_get_proc();
    cap_value_t raise[] = {CAP_SETUID, CAP_SETGID};
    bool ok = caps && cap_set_flag(caps, CAP_EFFECTIVE, 2, raise, CAP_SET) == 0 && cap_set_proc(caps) == 0;
    if (caps)
        cap_free(caps);
    return ok;
}

}  // namespace CommonTesting
