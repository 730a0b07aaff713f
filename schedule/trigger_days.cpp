#include "schedule/trigger_days.h"

#include "platform/clock.h"

#include <algorithm>

namespace ScheduleManagement {

namespace {

namespace Field = TaskParameterField;

int64_t FloorMod(int64_t a, int64_t n)
{
    int64_t r = a % n;
    return r < 0 ? r + n : r;
}

bool Excluded(uint32_t mask, int bit) { return (mask >> bit) & 1u; }

// A day of the month of the 32-bit mask: its bit clear, or the month's last day when bit
// 31 is clear (so 0x7FFFFFFF keeps only last days, 0xFFFFFFFF none).
bool DayOfMaskPasses(uint32_t mask, const CalendarDay& day)
{
    return !Excluded(mask, day.day - 1) || (!Excluded(mask, 31) && day.day == day.monthLength);
}

// Every n-th day of the month, n = days + 1 counted in 32 bits: 0xFFFFFFFF is every day.
bool DayMultiplePasses(uint32_t days, const CalendarDay& day)
{
    uint32_t n = days + 1;
    return n == 0 || day.day % n == 0;
}

// Bits 0-3 are the first to fourth seven days of the month, bits 4-7 the last, second-last,
// third-last and fourth-last seven days.
bool WeekOfMonthPasses(uint8_t weeks, const CalendarDay& day)
{
    int fromStart = (day.day - 1) / 7;
    int fromEnd = (day.monthLength - day.day) / 7;
    return (fromStart <= 3 && !Excluded(weeks, fromStart)) || (fromEnd <= 3 && !Excluded(weeks, 4 + fromEnd));
}

uint8_t PeriodicRow(uint8_t stored)
{
    if (stored & 1)
        return PeriodicKind::kMaskDatePeriodic;
    if ((stored & 6) == 6)
        return PeriodicKind::kPeriodicDayOfWeek;
    if (stored & 2)
        return PeriodicKind::kPeriodicDateMask;
    return PeriodicKind::kPeriodicDatePeriodic;
}

}  // namespace

CalendarDay CalendarDay::FromNumber(int64_t number)
{
    CalendarDay d;
    d.number = number;
    int64_t year;
    Platform::CivilFromDays(number, year, d.month, d.day);
    d.year = static_cast<int>(year);
    d.weekDay = static_cast<int>(FloorMod(number + 4, 7));  // 1970-01-01 was a Thursday
    const int64_t next = d.month == 12 ? Platform::DaysFromCivil(year + 1, 1, 1)
                                       : Platform::DaysFromCivil(year, d.month + 1, 1);
    d.monthLength = static_cast<int>(next - Platform::DaysFromCivil(year, d.month, 1));
    return d;
}

TriggerDays::TriggerDays(const task_parameters& record, const TriggerRange& range)
    : m_record(record),
      m_range(range),
      m_type(record.GetU8(Field::kTriggerType)),
      m_subKind(PeriodicRow(record.GetU8(Field::kSubKind)))
{
}

// The week of a day: the Sunday that opens it, at midnight, in whole weeks since time 0,
// rounded toward zero. Sundays are days 3 + 7k, whatever the zone (offsets stay within
// three days); the Sunday before 1970-01-04 counts as week 0 too.
int64_t TriggerDays::WeekIndex(int64_t dayNumber, int weekDay) const
{
    int64_t sunday = dayNumber - weekDay;
    return sunday < 0 ? 0 : (sunday - 3) / 7;
}

bool TriggerDays::MonthPasses(const CalendarDay& day) const
{
    switch (m_type) {
    case TriggerType::kMonthlyDate:
        return !Excluded(m_record.GetU16(Field::kCalendar + 4), day.month - 1);
    case TriggerType::kMonthlyDayOfWeek:
        return !Excluded(m_record.GetU16(Field::kCalendar + 2), day.month - 1);
    case TriggerType::kMonthlyPeriodic: {
        const uint32_t months = m_record.GetU32(Field::kCalendar);
        if (m_subKind == PeriodicKind::kMaskDatePeriodic)
            return !Excluded(months, day.month - 1);
        const uint32_t n = months + 1;  // 32 bits: 0xFFFFFFFF counts as every month
        if (n == 0)
            return true;
        const int baseYear = m_range.hasBegin ? m_range.begin.year : m_range.epochYear;
        const int baseMonth = m_range.hasBegin ? m_range.begin.month : m_range.epochMonth;
        const int64_t elapsed = (static_cast<int64_t>(day.year) - baseYear) * 12 + (day.month - baseMonth);
        return FloorMod(elapsed, n) == 0;
    }
    default:
        return true;
    }
}

bool TriggerDays::DayPasses(const CalendarDay& day) const
{
    switch (m_type) {
    case TriggerType::kDaily: {
        const int64_t n = static_cast<int64_t>(m_record.GetU16(Field::kCalendar)) + 1;
        const int64_t base = m_range.hasBegin ? m_range.begin.number : 0;
        return FloorMod(day.number - base, n) == 0;
    }
    case TriggerType::kWeekly: {
        const int64_t n = static_cast<int64_t>(m_record.GetU16(Field::kCalendar)) + 1;
        const int64_t base = m_range.hasBegin ? WeekIndex(m_range.begin.number, m_range.begin.weekDay) : 0;
        return !Excluded(m_record.GetU8(Field::kCalendar + 2), day.weekDay) &&
               FloorMod(WeekIndex(day.number, day.weekDay) - base, n) == 0;
    }
    case TriggerType::kMonthlyDate:
        return DayOfMaskPasses(m_record.GetU32(Field::kCalendar), day);
    case TriggerType::kMonthlyDayOfWeek:
        return !Excluded(m_record.GetU8(Field::kCalendar), day.weekDay) &&
               WeekOfMonthPasses(m_record.GetU8(Field::kCalendar + 1), day);
    case TriggerType::kMonthlyPeriodic: {
        const uint32_t days = m_record.GetU32(Field::kCalendar + 4);
        switch (m_subKind) {
        case PeriodicKind::kPeriodicDateMask:
            return DayOfMaskPasses(days, day);
        case PeriodicKind::kPeriodicDayOfWeek:
            return WeekOfMonthPasses(m_record.GetU8(Field::kCalendar + 8), day) && !Excluded(days & 0xFF, day.weekDay);
        default:
            return DayMultiplePasses(days, day);
        }
    }
    default:
        return true;
    }
}

bool TriggerDays::Fires(const CalendarDay& day) const
{
    if (m_range.hasBegin && day.number < m_range.begin.number)
        return false;
    if (m_range.hasEnd && day.number > m_range.end)
        return false;
    return MonthPasses(day) && DayPasses(day);
}

// The calendars whose masks or periods leave no day at all.
bool TriggerDays::NeverFires() const
{
    const uint32_t all = 0xFFFFFFFFu;
    switch (m_type) {
    case TriggerType::kWeekly:
        return (m_record.GetU8(Field::kCalendar + 2) & 0x7F) == 0x7F;
    case TriggerType::kMonthlyDate:
        return m_record.GetU32(Field::kCalendar) == all || (m_record.GetU16(Field::kCalendar + 4) & 0xFFF) == 0xFFF;
    case TriggerType::kMonthlyDayOfWeek:
        return (m_record.GetU8(Field::kCalendar) & 0x7F) == 0x7F ||
               (m_record.GetU16(Field::kCalendar + 2) & 0xFFF) == 0xFFF || m_record.GetU8(Field::kCalendar + 1) == 0xFF;
    case TriggerType::kMonthlyPeriodic: {
        const uint32_t months = m_record.GetU32(Field::kCalendar);
        const uint32_t days = m_record.GetU32(Field::kCalendar + 4);
        switch (m_subKind) {
        case PeriodicKind::kPeriodicDayOfWeek:
            return m_record.GetU8(Field::kCalendar + 8) == 0xFF || (days & 0x7F) == 0x7F;
        case PeriodicKind::kPeriodicDateMask:
            return days == all;
        case PeriodicKind::kMaskDatePeriodic:
            return (months & 0xFFF) == 0xFFF || days + 1 > 31;
        default:
            return days + 1 > 31;
        }
    }
    default:
        return false;
    }
}

bool TriggerDays::Next(int64_t after, int64_t last, CalendarDay& next) const
{
    if (NeverFires())
        return false;
    int64_t first = after + 1;
    if (m_range.hasBegin)
        first = std::max(first, m_range.begin.number);
    if (m_range.hasEnd)
        last = std::min(last, m_range.end);
    switch (m_type) {
    case TriggerType::kDaily:
        return NextDaily(first, last, next);
    case TriggerType::kWeekly:
        return NextWeekly(first, last, next);
    default:
        return NextByScan(first, std::min(last, after + kMonthlySearchDays), next);
    }
}

bool TriggerDays::NextDaily(int64_t first, int64_t last, CalendarDay& next) const
{
    const int64_t n = static_cast<int64_t>(m_record.GetU16(Field::kCalendar)) + 1;
    const int64_t base = m_range.hasBegin ? m_range.begin.number : 0;
    const int64_t behind = FloorMod(first - base, n);
    const int64_t day = first + (behind ? n - behind : 0);
    if (day > last)
        return false;
    next = CalendarDay::FromNumber(day);
    return true;
}

// Walks the rest of a week that counts, then jumps to the next week that counts: at most
// two weeks are looked at, whatever the interval.
bool TriggerDays::NextWeekly(int64_t first, int64_t last, CalendarDay& next) const
{
    const int64_t n = static_cast<int64_t>(m_record.GetU16(Field::kCalendar)) + 1;
    const uint8_t days = m_record.GetU8(Field::kCalendar + 2);
    const int64_t base = m_range.hasBegin ? WeekIndex(m_range.begin.number, m_range.begin.weekDay) : 0;
    int64_t day = first;
    while (day <= last) {
        const CalendarDay d = CalendarDay::FromNumber(day);
        if (FloorMod(WeekIndex(d.number, d.weekDay) - base, n) == 0) {
            for (int weekDay = d.weekDay; weekDay <= 6; ++weekDay) {
                const int64_t candidate = day + (weekDay - d.weekDay);
                if (candidate > last)
                    return false;
                if (!Excluded(days, weekDay)) {
                    next = CalendarDay::FromNumber(candidate);
                    return true;
                }
            }
        }
        const int64_t sunday = day + 7 - d.weekDay;
        const int64_t behind = FloorMod(WeekIndex(sunday, 0) - base, n);
        day = sunday + (behind ? (n - behind) * 7 : 0);
    }
    return false;
}

// Day by day within the months that pass, a month that does not pass skipped whole.
bool TriggerDays::NextByScan(int64_t first, int64_t last, CalendarDay& next) const
{
    int64_t day = first;
    while (day <= last) {
        const CalendarDay d = CalendarDay::FromNumber(day);
        if (!MonthPasses(d)) {
            day += d.monthLength - d.day + 1;
            continue;
        }
        if (DayPasses(d)) {
            next = d;
            return true;
        }
        ++day;
    }
    return false;
}

}  // namespace ScheduleManagement
