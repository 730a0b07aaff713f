#include "builder/linux_time_zone.h"

#include "common/sync.h"
#include "common/text.h"

#include <cstdio>
#include <cstdlib>

namespace LinuxEx {

const char kTimeZoneFileName[] = "/etc/TZ";
const char kLocalTimeLinkName[] = "/etc/localtime";
const char kZoneInfoFolder[] = "/usr/share/zoneinfo/";

namespace {

// Hours as "%02d" (the sign counts as a digit: -5, 05, -10), but "-0" for a negative
// offset under an hour, which "%02d" would write as 00; then ":" and the minutes.
std::string Offset(int64_t minutes)
{
    int64_t hours = minutes / 60;  // toward zero
    int64_t rest = std::llabs(minutes - 60 * hours);
    char text[48];
    if (minutes < 0 && hours == 0)
        std::snprintf(text, sizeof text, "-0:%02lld", static_cast<long long>(rest));
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(hours), static_cast<long long>(rest));
    return text;
}

std::string Rule(const Platform::ZoneTransition& t)
{
    char text[64];
    std::snprintf(text, sizeof text, ",M%u.%u.%u/%02u:%02u", unsigned{t.Month}, unsigned{t.Day},
                  unsigned{t.DayOfWeek}, unsigned{t.Hour}, unsigned{t.Minute});
    return text;
}

Common::RecursiveLock g_lock;
bool g_made = false;
std::string g_rule;

}  // namespace

std::string PosixTimeZoneOf(const Platform::TimeZoneInformation& info)
{
    int64_t standard = info.Bias;
    int64_t daylight = standard + info.DaylightBias;  // 64 bits: no overflow for any record
    std::string rule = "STD" + Offset(standard);
    bool transitions = info.StandardDate.Month != 0 && info.DaylightDate.Month != 0;
    if (transitions && daylight != standard)
        rule += "DST" + Offset(daylight) + Rule(info.DaylightDate) + Rule(info.StandardDate);
    return rule;
}

const char* GetPosixTimeZone()
{
    Common::RecursiveLockGuard guard(g_lock);
    if (!g_made) {
        Platform::TimeZoneInformation info;
        if (!Platform::GetTimeZoneInformation(info))
            info = Platform::TimeZoneInformation();
        g_rule = PosixTimeZoneOf(info);
        g_made = true;
    }
    return g_rule.c_str();
}

std::string LocalTimeLinkTarget()
{
    std::u16string id = Platform::DefaultTimeZoneId();
    if (id.empty())
        return std::string();
    return kZoneInfoFolder + Common::NarrowAscii(id);
}

}  // namespace LinuxEx
