#pragma once
// The two access rules of the resource file, which decide whether a caller of the agent is
// served:
//
//   "remote_access_remote_users_only"      "1": a caller from another computer must be a
//                                          member of "Vornite Remote Users"
//   "local_access_centralized_admins_only" "1": every caller, local or remote, must be a
//                                          member of "Vornite Centralized Admins"
//
// Any other value turns a rule off. The rules are read at the first check that can read
// them both and kept for the life of the process; a resource file that lacks one fails the
// check (0xAF000A, the caller denied) and the next check reads it again. Thread-safe.
#include "common/error.h"
#include "connectivity/security_token.h"

namespace Connectivity {

// Whether the rules refuse the caller; `denied` starts false. On an error (a missing rule,
// a failed membership test) `denied` is true and the error is returned.
Common::Error CheckAccessRules(bool isLocal, const SecurityToken* token, bool& denied);

// Forgets the rules read so far: the next check reads the resource file again (for a
// resource file loaded anew, and tests).
void ResetAccessRules();

}  // namespace Connectivity
