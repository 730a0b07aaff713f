#pragma once
// Settings given in seconds and used as deadlines in milliseconds. The waits take 32-bit
// milliseconds, in which a DWORD of seconds times 1000 wraps: 4294968 s would be 704 ms and
// 2^29 s no time at all, so that every wait ends at once. A setting is clamped first, by
// default to 1 s .. a day, and only then multiplied.
#include <cstdint>

namespace Common {

// The longest deadline a setting in seconds may give: a day.
const uint32_t kLongestSettingSeconds = 86400;

// The setting within [least, most].
uint32_t ClampSettingSeconds(uint32_t seconds, uint32_t least = 1, uint32_t most = kLongestSettingSeconds);

// The setting, clamped to [least, most], in milliseconds (saturated at UINT32_MAX should
// `most` allow more).
uint32_t SettingSecondsToMs(uint32_t seconds, uint32_t least = 1, uint32_t most = kLongestSettingSeconds);

}  // namespace Common
