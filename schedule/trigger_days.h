#pragma once
// The days on which a trigger record fires, as calendar days of the frame its times are
// read in (UTC or local). Which days fire depends on the date alone; the time of day and the
// zone's offsets are the business of the caller (schedule/next_occurrence.cpp).
#include "schedule/task_parameters.h"

#include <cstdint>

namespace ScheduleManagement {

// The most days past the start that the monthly kinds search (252979200 seconds).
constexpr int64_t kMonthlySearchDays = 2928;

// One calendar day.
struct CalendarDay {
    int64_t number = 0;  // days since 1970-01-01
    int year = 1970;
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int weekDay = 4;     // 0 = Sunday
    int monthLength = 31;

    static CalendarDay FromNumber(int64_t number);
};

// Where the counting of a record's intervals starts and where its days end.
struct TriggerRange {
    bool hasBegin = false;
    CalendarDay begin;   // the begin date
    bool hasEnd = false;
    int64_t end = 0;     // the last day that may fire
    int epochYear = 1970;  // without a begin date, the months count from this month
    int epochMonth = 1;
};

class TriggerDays {
public:
    TriggerDays(const task_parameters& record, const TriggerRange& range);

    // The day lies within the range and the calendar fires on it.
    bool Fires(const CalendarDay& day) const;

    // The first day after the day `after` that fires, and not after `last`; false when none
    // is left. The monthly kinds look no farther than kMonthlySearchDays past `after`.
    bool Next(int64_t after, int64_t last, CalendarDay& next) const;

private:
    bool NeverFires() const;
    bool MonthPasses(const CalendarDay& day) const;
    bool DayPasses(const CalendarDay& day) const;
    bool NextDaily(int64_t first, int64_t last, CalendarDay& next) const;
    bool NextWeekly(int64_t first, int64_t last, CalendarDay& next) const;
    bool NextByScan(int64_t first, int64_t last, CalendarDay& next) const;
    int64_t WeekIndex(int64_t dayNumber, int weekDay) const;

    const task_parameters& m_record;
    TriggerRange m_range;
    uint8_t m_type;
    uint8_t m_subKind;
};

}  // namespace ScheduleManagement
