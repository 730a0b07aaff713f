#pragma once
// The persistent identifier of this machine: a GUID kept as text in the registry value
// that the resource settings "machine_manager_key" (the key, under HKEY_LOCAL_MACHINE)
// and "cur_machineid_valuename" (the value) name.
//
// The first call of the process reads it; when the value is missing or is not a GUID, it
// makes a new random GUID and stores it there, and a stored text that is replaced is
// logged (level 1) with what it held. Every later call answers the same GUID without
// looking again. Threads that call first at the same time wait for one of them, so a
// fresh machine gets one identifier.
#include "common/guid.h"

namespace ZUL {

// Throws Common::Error ZUL::ErrorCode::kMachineIdNotStored (catalogue text 39, the cause
// attached) when a new identifier cannot be made or stored; the next call tries again.
Common::GUID GetCurrentMachineId();

}  // namespace ZUL
