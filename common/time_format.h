#pragma once
// Common::TimeFormatWin: date and time texts as the agent's locale writes them.
//
// The locale is fixed (Russian), with these patterns:
//   short date  "dd.MM.yyyy"          05.03.2024
//   long date   "d MMMM yyyy 'г.'"    5 марта 2024 г.
//   time        "H:mm:ss"             9:05:07
// MMMM is the month's name in the genitive, as a date with a day number takes it:
// января, февраля, марта, апреля, мая, июня, июля, августа, сентября, октября, ноября,
// декабря.
#include "common/time.h"

#include <cstdint>
#include <string>

namespace Common {

class TimeFormatWin {
public:
    // Date kind 0 is the short date pattern, 1 to 3 the long date pattern; any other kind
    // has no date pattern. Mode 0 gives the date, 1 the time, 2 the date, one blank and the
    // time; a part without a pattern stays empty.
    TimeFormatWin(uint32_t dateKind, uint32_t mode);

    // The text of the time's fields as they stand (no time-zone conversion); empty for an
    // invalid time.
    std::u16string Format(const Time& time) const;
    // A UTC file time (100-ns units since 1601), shown in the system's time zone.
    std::u16string FormatFileTime(uint64_t fileTime) const;

    // The patterns, for callers that show them.
    static const char16_t* ShortDatePattern();
    static const char16_t* LongDatePattern();
    static const char16_t* TimePattern();

private:
    uint32_t m_dateKind;
    uint32_t m_mode;
};

}  // namespace Common
