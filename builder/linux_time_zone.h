#pragma once
// The time zone of the Linux environment that the builder adds to a RAM disk, so that a
// system booted from the medium keeps the machine's local time: the POSIX TZ rule written
// to "/etc/TZ", and the zone-information file that "/etc/localtime" links to.
//
// The rule is made from the machine's Windows-style zone record: "STD" and the standard
// offset, then, for a zone with daylight saving time, "DST", the daylight offset and the
// two transitions as "M" rules (month, week of the month, weekday, local time), for example
// STD05:00DST04:00,M3.2.0/02:00,M11.1.0/02:00. Offsets are minutes west of UTC, written as
// hours and minutes; a negative offset under an hour is written -0:MM.
#include "platform/time_zone.h"

#include <string>

namespace LinuxEx {

// Where the two entries go in the RAM disk, and the folder the link points into.
extern const char kTimeZoneFileName[];   // "/etc/TZ"
extern const char kLocalTimeLinkName[];  // "/etc/localtime"
extern const char kZoneInfoFolder[];     // "/usr/share/zoneinfo/"

// The TZ rule of a zone record. The transitions are taken only when both months are set
// and the daylight offset differs from the standard one; otherwise the rule has the
// standard part alone.
std::string PosixTimeZoneOf(const Platform::TimeZoneInformation& info);

// The rule of the machine's zone, made on the first call and returned unchanged by every
// later call of the process (a change of the machine's zone shows after a restart). A zone
// that cannot be read gives STD00:00. Safe to call from several threads.
const char* GetPosixTimeZone();

// The target of "/etc/localtime": kZoneInfoFolder and the identifier of the machine's zone
// (each UTF-16 unit narrowed to its low byte); empty when the zone has no identifier.
std::string LocalTimeLinkTarget();

}  // namespace LinuxEx
