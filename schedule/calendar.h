#pragma once
// Calendars: on which days a time alarm fires. ScheduleManagement::Calendar is the root of
// eight classes told apart by a fixed single-bit type number (GetType), which is also their
// stored "polyType"; they are held through a boost::shared_ptr of the root, which may be
// empty. A calendar is a plain value: what its masks and periods mean is the business of
// the code that computes occurrences, and nothing here checks them.
//
// Each class's members are written and read in the order declared, as fields of the same
// names, inside the "impl" field of the stored form (schedule/trigger_form.h); a member
// missing in data without a version mark keeps its value (0 in an object the reader made).
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace ScheduleManagement {

struct Calendar {
    virtual uint32_t GetType() const = 0;
    virtual ~Calendar() = default;
};

typedef boost::shared_ptr<Calendar> CalendarPtr;

// Every DayInterval days.
struct DailyCalendar : Calendar {
    static constexpr uint32_t kType = 1;
    uint16_t DayInterval = 0;
    uint32_t GetType() const override { return kType; }
};

// Every WeekInterval weeks, on the weekdays of the mask Days (Sunday is bit 0).
struct WeeklyCalendar : Calendar {
    static constexpr uint32_t kType = 2;
    uint16_t WeekInterval = 0;
    uint8_t Days = 0;
    uint32_t GetType() const override { return kType; }
};

// The days of the month of the mask Days (day n is bit n - 1), in the months of the mask
// Months (January is bit 0). Written "Days" first.
struct MonthlyDate : Calendar {
    static constexpr uint32_t kType = 4;
    uint32_t Days = 0;
    uint16_t Months = 0;
    uint32_t GetType() const override { return kType; }
};

// The weekdays of the mask Days in the weeks of the mask Weeks, in the months of the mask
// Months.
struct MonthlyDayOfWeek : Calendar {
    static constexpr uint32_t kType = 8;
    uint8_t Days = 0;
    uint8_t Weeks = 0;
    uint16_t Months = 0;
    uint32_t GetType() const override { return kType; }
};

// Every Months months, every Days days.
struct MonthlyPeriodicDatePeriodic : Calendar {
    static constexpr uint32_t kType = 16;
    uint32_t Months = 0;
    uint32_t Days = 0;
    uint32_t GetType() const override { return kType; }
};

// Every Months months, on the days of the mask Days.
struct MonthlyPeriodicDateMask : Calendar {
    static constexpr uint32_t kType = 32;
    uint32_t Months = 0;
    uint32_t Days = 0;
    uint32_t GetType() const override { return kType; }
};

// Every Months months, on the weekdays of the mask Days in the weeks of the mask Weeks.
struct MonthlyPeriodicDayOfWeek : Calendar {
    static constexpr uint32_t kType = 64;
    uint32_t Months = 0;
    uint32_t Days = 0;
    uint8_t Weeks = 0;
    uint32_t GetType() const override { return kType; }
};

// In the months of the mask Months, every Days days.
struct MonthlyMaskDatePeriodic : Calendar {
    static constexpr uint32_t kType = 128;
    uint32_t Months = 0;
    uint32_t Days = 0;
    uint32_t GetType() const override { return kType; }
};

// The members of each class inside the open field.
Serialization::Serializer& SaveDailyCalendar(Serialization::Serializer& s, const DailyCalendar& c);
Serialization::Deserializer& LoadDailyCalendar(Serialization::Deserializer& d, DailyCalendar& c);
Serialization::Serializer& SaveWeeklyCalendar(Serialization::Serializer& s, const WeeklyCalendar& c);
Serialization::Deserializer& LoadWeeklyCalendar(Serialization::Deserializer& d, WeeklyCalendar& c);
Serialization::Serializer& SaveMonthlyDate(Serialization::Serializer& s, const MonthlyDate& c);
Serialization::Deserializer& LoadMonthlyDate(Serialization::Deserializer& d, MonthlyDate& c);
Serialization::Serializer& SaveMonthlyDayOfWeek(Serialization::Serializer& s, const MonthlyDayOfWeek& c);
Serialization::Deserializer& LoadMonthlyDayOfWeek(Serialization::Deserializer& d, MonthlyDayOfWeek& c);
Serialization::Serializer& SaveMonthlyPeriodicDayOfWeek(Serialization::Serializer& s, const MonthlyPeriodicDayOfWeek& c);
Serialization::Deserializer& LoadMonthlyPeriodicDayOfWeek(Serialization::Deserializer& d, MonthlyPeriodicDayOfWeek& c);
// The one record of the classes 16, 32 and 128: "Months", then "Days".
Serialization::Serializer& SaveMonthsAndDays(Serialization::Serializer& s, uint32_t months, uint32_t days);
Serialization::Deserializer& LoadMonthsAndDays(Serialization::Deserializer& d, uint32_t& months, uint32_t& days);

// The stored form of a holder: the field "Calendar" inside the open field.
Serialization::Serializer& SaveCalendar(Serialization::Serializer& s, const CalendarPtr& calendar);
// Reads one "Calendar" field into the holder; see schedule/trigger_form.h.
Serialization::Deserializer& LoadCalendar(Serialization::Deserializer& d, CalendarPtr& calendar);

}  // namespace ScheduleManagement

namespace Serialization {

// A calendar holder in the generic forms (a named field, a list "item") is its stored form.
template <>
struct Form<ScheduleManagement::CalendarPtr> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const ScheduleManagement::CalendarPtr& p) { ScheduleManagement::SaveCalendar(s, p); }
    static void Load(Deserializer& d, ScheduleManagement::CalendarPtr& p) { ScheduleManagement::LoadCalendar(d, p); }
};

}  // namespace Serialization
