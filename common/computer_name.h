#pragma once
// The computer's name.
#include "common/error.h"

#include <string>

namespace Network {

// The host name (gethostname); throws Common::Error (code kComputerName, the system
// error attached) when it cannot be read.
std::u16string GetComputerName();

}  // namespace Network
