/*
 * Raises a setting to its lower bound, cuts it to the upper one, and multiplies in 64 bits so that
 * nothing wraps.
 */
#include "common/setting_seconds.h"

#include <algorithm>

namespace Common {

uint32_t ClampSettingSeconds(uint32_t seconds, uint32_t least, uint32_t most)
{
    // If the bounds cross, most wins.
    return std::min(std::max(seconds, least), most);
}

uint32_t SettingSecondsToMs(uint32_t seconds, uint32_t least, uint32_t most)
{
    const uint64_t ms = uint64_t{ClampSettingSeconds(seconds, least, most)} * 1000u;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

}  // namespace Common
