#pragma once
// What the two starters of child processes (Script::RunProcess and SpawnOperation) share.
#include "common/error.h"
#include "processor/string.h"

#include <cstdint>
#include <string>

namespace Processor {
namespace Detail {

// The program of a command text: without enclosing double quotes, as UTF-8.
std::string ProgramOf(const String& command);

// The system error of a failed start: the Win32 code (HRESULT form) as "code", the
// errno's text, and the command as "program".
Common::Error SystemError(uint32_t win32, int err, const String& command);

}  // namespace Detail
}  // namespace Processor
