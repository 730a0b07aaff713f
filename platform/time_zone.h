#pragma once
// The machine's time zone in the shape Windows gives it (a bias and two yearly transition
// dates), and the Olson identifier of that zone. Both come from ICU's default zone, which
// ICU takes from TZ or /etc/localtime; a program that changes ICU's default sees the change.
//
// The transition dates are the zone's rules near the current time, as day-of-week rules in
// local wall time: "the n-th (or last) weekday of a month at a time of day". A zone without
// daylight saving time (or one whose rules cannot be put that way) has month 0 in both.
#include <cstdint>
#include <string>

namespace Platform {

struct ZoneTransition {
    uint16_t Month = 0;      // 1..12; 0: no transition
    uint16_t DayOfWeek = 0;  // 0 = Sunday .. 6 = Saturday
    uint16_t Day = 0;        // week of the month 1..5, 5 meaning the last
    uint16_t Hour = 0;       // local time in effect before the change
    uint16_t Minute = 0;
};

struct TimeZoneInformation {
    int32_t Bias = 0;          // minutes; UTC = local standard time + Bias
    int32_t StandardBias = 0;  // added to Bias in standard time (always 0 here)
    int32_t DaylightBias = 0;  // added to Bias in daylight time, e.g. -60
    ZoneTransition StandardDate;  // the change back to standard time
    ZoneTransition DaylightDate;  // the change to daylight time
};

// The default zone's record; false (and `info` all zero) when ICU has no zone.
bool GetTimeZoneInformation(TimeZoneInformation& info);

// The default zone's identifier, e.g. "Europe/Berlin"; empty when ICU does not know the
// machine's zone (its "Etc/Unknown").
std::u16string DefaultTimeZoneId();

}  // namespace Platform
