#pragma once
// Time and machine-name helpers: the current time in seconds, the text of a time, the
// name of this computer. All three hold no state and may be called from any thread.
#include "common/time.h"

#include <cstdint>
#include <string>

namespace ZUL {

// The current UTC time in whole seconds since 1970-01-01 00:00 UTC, from the platform clock
// (a test's clock when one is installed).
int64_t GetCurrentTimeSeconds();

// The text of `time` in the system's time zone, as Common::TimeFormatWin writes date and
// time (mode 2) with the date kind `style`: 0 the short date, 1 to 3 the long date. An
// invalid time gives the empty text.
void FormatTime(std::u16string& text, const Common::Time& time, uint32_t style);

// The computer's name; Network::GetComputerName's error passes to the caller.
std::u16string GetLocalMachineName();

}  // namespace ZUL
