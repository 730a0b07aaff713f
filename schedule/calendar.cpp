/*
 * Writes calendars as named fields and reads them back, in the same way as the alarms.
 * SaveCalendar and LoadCalendar pass a holder and the table kCalendars to the shared trigger
 * routines, which get from it the functions for the members of each class. Field order differs
 * between similar calendars, so each save function has to be kept in step with its own loader.
 */
#include "schedule/calendar.h"

#include "schedule/schedule_values.h"
#include "schedule/trigger_form.h"

namespace ScheduleManagement {

namespace {

// Lets three calendar classes with the members Months and Days share one record, though they have
// no common base that declares them.
template <class C>
Serialization::Serializer& SaveMonthsAndDaysOf(Serialization::Serializer& s, const C& c)
{
    return SaveMonthsAndDays(s, c.Months, c.Days);
}

template <class C>
Serialization::Deserializer& LoadMonthsAndDaysOf(Serialization::Deserializer& d, C& c)
{
    return LoadMonthsAndDays(d, c.Months, c.Days);
}

// All eight calendar classes have members, so each row names a save and a load function. Both
// directions use this table, and a class without a row can't be stored.
constexpr Detail::TriggerKind<Calendar> kCalendars[] = {
    Detail::KindWithRecord<Calendar, DailyCalendar, SaveDailyCalendar, LoadDailyCalendar>(),
    Detail::KindWithRecord<Calendar, WeeklyCalendar, SaveWeeklyCalendar, LoadWeeklyCalendar>(),
    Detail::KindWithRecord<Calendar, MonthlyDate, SaveMonthlyDate, LoadMonthlyDate>(),
    Detail::KindWithRecord<Calendar, MonthlyDayOfWeek, SaveMonthlyDayOfWeek, LoadMonthlyDayOfWeek>(),
    Detail::KindWithRecord<Calendar, MonthlyPeriodicDatePeriodic, SaveMonthsAndDaysOf<MonthlyPeriodicDatePeriodic>,
                           LoadMonthsAndDaysOf<MonthlyPeriodicDatePeriodic>>(),
    Detail::KindWithRecord<Calendar, MonthlyPeriodicDateMask, SaveMonthsAndDaysOf<MonthlyPeriodicDateMask>,
                           LoadMonthsAndDaysOf<MonthlyPeriodicDateMask>>(),
    Detail::KindWithRecord<Calendar, MonthlyPeriodicDayOfWeek, SaveMonthlyPeriodicDayOfWeek,
                           LoadMonthlyPeriodicDayOfWeek>(),
    Detail::KindWithRecord<Calendar, MonthlyMaskDatePeriodic, SaveMonthsAndDaysOf<MonthlyMaskDatePeriodic>,
                           LoadMonthsAndDaysOf<MonthlyMaskDatePeriodic>>(),
};

}  // namespace

Serialization::Serializer& SaveDailyCalendar(Serialization::Serializer& s, const DailyCalendar& c)
{
    s.Write("DayInterval", c.DayInterval);
    return s;
}

Serialization::Deserializer& LoadDailyCalendar(Serialization::Deserializer& d, DailyCalendar& c)
{
    LoadMember(d, "DayInterval", c.DayInterval);
    return d;
}

Serialization::Serializer& SaveWeeklyCalendar(Serialization::Serializer& s, const WeeklyCalendar& c)
{
    s.Write("WeekInterval", c.WeekInterval);
    s.Write("Days", c.Days);
    return s;
}

Serialization::Deserializer& LoadWeeklyCalendar(Serialization::Deserializer& d, WeeklyCalendar& c)
{
    LoadMember(d, "WeekInterval", c.WeekInterval);
    LoadMember(d, "Days", c.Days);
    return d;
}

// Days comes before Months here, the reverse of SaveMonthsAndDays, so this class can't use the
// shared record without changing its stored order.
Serialization::Serializer& SaveMonthlyDate(Serialization::Serializer& s, const MonthlyDate& c)
{
    s.Write("Days", c.Days);
    s.Write("Months", c.Months);
    return s;
}

Serialization::Deserializer& LoadMonthlyDate(Serialization::Deserializer& d, MonthlyDate& c)
{
    LoadMember(d, "Days", c.Days);
    LoadMember(d, "Months", c.Months);
    return d;
}

// The order is Days, Weeks, Months; SaveMonthlyPeriodicDayOfWeek writes the same three names with
// Months first. The two are not interchangeable.
Serialization::Serializer& SaveMonthlyDayOfWeek(Serialization::Serializer& s, const MonthlyDayOfWeek& c)
{
    s.Write("Days", c.Days);
    s.Write("Weeks", c.Weeks);
    s.Write("Months", c.Months);
    return s;
}

Serialization::Deserializer& LoadMonthlyDayOfWeek(Serialization::Deserializer& d, MonthlyDayOfWeek& c)
{
    LoadMember(d, "Days", c.Days);
    LoadMember(d, "Weeks", c.Weeks);
    LoadMember(d, "Months", c.Months);
    return d;
}

Serialization::Serializer& SaveMonthlyPeriodicDayOfWeek(Serialization::Serializer& s, const MonthlyPeriodicDayOfWeek& c)
{
    s.Write("Months", c.Months);
    s.Write("Days", c.Days);
    s.Write("Weeks", c.Weeks);
    return s;
}

Serialization::Deserializer& LoadMonthlyPeriodicDayOfWeek(Serialization::Deserializer& d, MonthlyPeriodicDayOfWeek& c)
{
    LoadMember(d, "Months", c.Months);
    LoadMember(d, "Days", c.Days);
    LoadMember(d, "Weeks", c.Weeks);
    return d;
}

// Both masks are uint32_t, so swapped arguments would compile and store each value under the
// other's name.
Serialization::Serializer& SaveMonthsAndDays(Serialization::Serializer& s, uint32_t months, uint32_t days)
{
    s.Write("Months", months);
    s.Write("Days", days);
    return s;
}

// Months comes first, as in the writer; the references point into the calendar being read.
Serialization::Deserializer& LoadMonthsAndDays(Serialization::Deserializer& d, uint32_t& months, uint32_t& days)
{
    LoadMember(d, "Months", months);
    LoadMember(d, "Days", days);
    return d;
}

// The name "Calendar" is the field that LoadCalendar looks for, so both must change together.
Serialization::Serializer& SaveCalendar(Serialization::Serializer& s, const CalendarPtr& calendar)
{
    Detail::SaveTrigger(s, "Calendar", calendar, kCalendars);
    return s;
}

// Takes the holder by reference, since the class of the calendar is known only once the stored
// data is read.
Serialization::Deserializer& LoadCalendar(Serialization::Deserializer& d, CalendarPtr& calendar)
{
    Detail::LoadTrigger(d, "Calendar", calendar, kCalendars);
    return d;
}

}  // namespace ScheduleManagement
