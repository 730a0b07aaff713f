#pragma once
// Token elevation: an elevated token taken from a separate elevation application over the
// elevation pipe. No token is limited here, so the identity functions never need one; the
// exchange is complete for a platform layer that has limited tokens.
//
// The exchange: the pipe "token_elevation_pipe" is opened for the one user who may answer
// (the process's own, or the logged-on user's with credentials; mode 0600); the application
// named by the registry (HKLM "Software\Vornite\HarborDesk") is started; it connects, writes
// the opening value 2 and presents its identity as credentials the kernel checks
// (Network::SendIdentity). The wait is bounded ("ElevationTimeout", identity_settings.h).
// The identity must be an administrator's. Every failure is 0xAF000F, with a cause where
// one is known.
//
// A registry value is a command: a value that begins with a double quote names the program
// inside the quotes and its arguments, split at blanks, after them; any other value names
// the program alone. The application gets the state directory as AGENT_STATE_DIR.
#include "common/error.h"
#include "platform/token.h"

#include <string>
#include <vector>

namespace Connectivity {

extern const char kElevationPipeName[];          // "token_elevation_pipe"
extern const char16_t kElevationSettingsKey[];   // "Software\Vornite\HarborDesk"
extern const char16_t kElevationApplication[];   // "ElevationApplication"
extern const char16_t kElevationHelper[];        // "ElevationApplicationHelper"

// Runs "ElevationApplication" as the process's user.
Common::Error ElevateProcessToken(Platform::TokenRef& token);
// Runs "ElevationApplicationHelper" under the user's logon (the password checked by PAM).
// Only outside a service module: where GetServiceKind succeeds this fails at once.
Common::Error ElevateWithCredentials(const std::u16string& domain, const std::u16string& user,
                                     const std::u16string& password, Platform::TokenRef& token);

// The program and arguments of a command value; false for an empty value or a quote that
// is not closed.
bool SplitCommandValue(const std::u16string& value, std::string& program, std::vector<std::string>& arguments);

}  // namespace Connectivity
