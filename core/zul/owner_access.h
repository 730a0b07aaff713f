#pragma once
// Who the calling thread acts for, and whether that caller may act on an object with an
// owner.
//
// A thread that serves a request runs in the request's operational context, which the
// server dispatcher keeps. That layer sits above this one, so it installs a
// ZUL::OperationalContextSource at start-up; until then no thread has a context, and every
// caller counts as the machine itself (the task scheduler, the service's own threads).
#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace ZUL {

// The operational context of the calling thread, as the server dispatcher knows it. Each
// operation asks about the thread that calls it.
class OperationalContextSource {
public:
    virtual ~OperationalContextSource();
    // Whether the calling thread runs in an operational context.
    virtual bool HasContext() = 0;
    // The identifier text (the SID text) of the context's user; the context's error when it
    // cannot tell, ErrorCode::kNoOperationalContext when there is no context.
    virtual Common::Error GetUserId(std::u16string& id) = 0;
    // Whether the context's caller holds the administrator privilege;
    // ErrorCode::kNoOperationalContext when there is no context.
    virtual Common::Error QueryPrivilege(bool& privileged) = 0;
};

// Installs the source (null: none) and returns the one installed before.
boost::shared_ptr<OperationalContextSource> SetOperationalContextSource(
    const boost::shared_ptr<OperationalContextSource>& source);

bool HasOperationalContext();

// The identifier text of the current context's user. Throws Common::Error when there is no
// context (ErrorCode::kNoOperationalContext) or the context cannot tell.
void GetCurrentUserId(std::u16string& id);

// The caller's privilege flag; ErrorCode::kNoOperationalContext without a context.
Common::Error QueryCurrentUserPrivilege(bool& privileged);

// Allowed without an operational context, and when `owner` is the current user's identifier
// (compared exactly, case included); otherwise the caller's privilege flag. A privilege
// that cannot be learnt denies, and the failure is logged at level 3.
bool CheckOwnerAccess(const std::u16string& owner);

}  // namespace ZUL
