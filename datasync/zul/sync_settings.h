#pragma once
// The sync site's settings in the registry: the master the machine is attached to (its
// identifier and name) and the time of the master's last contact, in one key of
// HKEY_LOCAL_MACHINE named by the module's resource file. All values are REG_SZ: the
// master's GUID text, its name, the time as signed decimal seconds since 1970 UTC.
//
// The readers and writers answer the shared no-error result on success, else an error of
// code 1 with a catalogue text: 2058 when a value to read is missing, 2057 for a master
// identifier that is no GUID, 2056 for a failed write. Only a writer that cannot create the
// key throws (the registry section's Common::Error). No default is stored here: the caller
// decides what a missing value means.
//
// The master's two values are written in one registry transaction, so a failure or a crash
// never leaves one master's identifier beside another's name.
#include "common/error.h"
#include "datasync/sync_records.h"

#include <cstdint>
#include <string>

namespace ZUL {

// The key path below HKEY_LOCAL_MACHINE and the three value names, from the resource file
// (the empty text for an absent entry), read once per process.
std::u16string GetSyncSiteKey();
std::u16string GetSyncMasterIdValueName();
std::u16string GetSyncMasterNameValueName();
std::u16string GetLastConnectionTimeValueName();

// Fills `master` from the registry; on any error `master` keeps what it held, except that a
// bad identifier is reported without reading the name.
Common::Error ReadSyncMaster(DataSynchronization::MasterInfo& master);
Common::Error WriteSyncMaster(const DataSynchronization::MasterInfo& master);
// A stored text that is not a number reads as success: the leading digits ("12abc" is 12),
// 0 when there are none.
Common::Error ReadLastConnectionTime(int64_t& seconds);
Common::Error WriteLastConnectionTime(int64_t seconds);

// The decimal text of a number: a minus sign when negative, no leading zeros, no grouping.
std::u16string FormatDecimal(int64_t value);

}  // namespace ZUL
