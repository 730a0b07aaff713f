#pragma once
// Settings of the identity checks, read from the registry (HKLM) each time they are used,
// so that a change takes effect without a restart. A missing value, or one of another
// type, gives the default.
//
// Groups that the system names ("Administrators", "Backup Operators", "Vornite Remote
// Users", "Vornite Centralized Admins") stand for Unix groups: under kGroupMappingKey a
// string value named after the system's group holds the Unix group's name. Without one the
// defaults below apply, and any other name stands for the Unix group of that name.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Connectivity {

// "SOFTWARE\Vornite\Connectivity", beside the network settings.
extern const char16_t kIdentitySettingsKey[];
// "SOFTWARE\Vornite\Connectivity\Groups".
extern const char16_t kGroupMappingKey[];

// The names the system gives its groups.
extern const char16_t kAdministratorsGroup[];      // "Administrators" (default "sudo")
extern const char16_t kBackupOperatorsGroup[];     // "Backup Operators" (default "backup")
extern const char16_t kRemoteUsersGroup[];         // "Vornite Remote Users"
extern const char16_t kCentralizedAdminsGroup[];   // "Vornite Centralized Admins"

// The Unix group that stands for a group of the system.
std::u16string UnixGroupFor(const std::u16string& systemGroup);

// A number under kIdentitySettingsKey, or `defaultValue` when it is missing or not a
// 32-bit number.
uint32_t ReadConnectivityNumber(const char16_t* name, uint32_t defaultValue);

// "ElevationTimeout": how long the elevation exchange waits for the elevation application,
// in milliseconds (the setting in seconds, default 60, 1 to 86400).
uint32_t ElevationTimeoutMs();
// "ElevatedTokenCacheSize": elevated logon tokens kept (default 64, at least 1).
size_t ElevatedTokenCacheLimit();

// "TransferPipeUser": the account (a user name, or a user id in decimal) of the process
// that accepts network connections and hands them over through the socket-transfer pipe.
// Only it may connect to that pipe. Empty or missing: this process's own user. False when
// the value names no account.
bool TransferPipeUser(uint32_t& uid);
// "ConnectionExchangeTimeout": how long an incoming connection may take for its opening
// exchange, and a conversation on it for the peer's client information, in milliseconds
// (the setting in seconds, default 10, 1 to 86400). The conversation server reads it when
// it starts.
uint32_t ConnectionExchangeTimeoutMs();

}  // namespace Connectivity
