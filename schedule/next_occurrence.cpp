/*
 * Finds the next time a schedule fires after a given moment. GetNextOccurrence turns that moment
 * into a ScheduleTime, EvaluateSchedule converts each time or once alarm into a new
 * task_parameters record, and ComputeNextRun lets NextRun search the record; the earliest result
 * wins. The record is the only link between conversion and search, so both sides must keep to one
 * byte layout. The search wants two flags in it: kTimeDriven, set by the conversion, and
 * kEvaluate, set by EvaluateSchedule.
 */
#include "schedule/next_occurrence.h"

#include "common/trace.h"
#include "platform/clock.h"
#include "schedule/trigger_days.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace ScheduleManagement {

namespace {

namespace Field = TaskParameterField;
namespace Flag = TaskParameterFlag;

constexpr int64_t kSecondsPerDay = 86400;
// Dates are held with a 16-bit year.
constexpr int64_t kLastDay = Platform::DaysFromCivil(65535, 12, 31);

Common::Error Failure(uint32_t code, uint32_t text)
{
    // The code goes into the upper 32 bits and 1 into the lower: code 5 gives 0x500000001. Without
    // the cast, shifting a 32-bit value by 32 would be undefined.
    return Common::Error::FromCatalogue((static_cast<uint64_t>(code) << 32) | 1, code, text);
}

Common::Error UnsupportedType(uint32_t code, uint32_t text, uint32_t type)
{
    Common::Error e = Failure(code, text);
    e.SetParameter("type", static_cast<int64_t>(type));
    return e;
}

void StoreDate(task_parameters& p, size_t offset, const Date& date)
{
    p.SetU8(offset, date.Day);
    p.SetU8(offset + 1, date.Month);
    p.SetU16(offset + 2, date.Year);
}

void StoreTimeOfDay(task_parameters& p, size_t offset, const TimeOfDay& t)
{
    p.SetU8(offset, t.Second);
    p.SetU8(offset + 1, t.Minute);
    p.SetU8(offset + 2, t.Hour);
}

TimeOfDay LoadTimeOfDay(const task_parameters& p, size_t offset)
{
    TimeOfDay t;
    t.Second = p.GetU8(offset);
    t.Minute = p.GetU8(offset + 1);
    t.Hour = p.GetU8(offset + 2);
    return t;
}

int64_t SecondsOfDay(const TimeOfDay& t) { return t.Hour * 3600 + t.Minute * 60 + t.Second; }

int64_t SecondsOfDay(const Platform::TimeFields& f) { return f.hour * 3600 + f.minute * 60 + f.second; }

// The object as its class when its type number is the class's, else null.
template <class T, class Base>
const T* As(const Base* object)
{
    // Both tests must agree: a class derived from T with another number is refused, and so is an
    // object that reports T's number without being a T.
    return object->GetType() == T::kType ? dynamic_cast<const T*>(object) : nullptr;
}

// Four calendar classes share this trigger type, and the sub-kind tells whether months and days
// are periods or masks. A week mask is added by the caller at kCalendar + 8.
void StorePeriodic(task_parameters& p, uint32_t months, uint32_t days, uint8_t subKind)
{
    p.SetU8(Field::kTriggerType, TriggerType::kMonthlyPeriodic);
    p.SetU32(Field::kCalendar, months);
    p.SetU32(Field::kCalendar + 4, days);
    p.SetU8(Field::kSubKind, subKind);
}

// The caller has checked that the holder has a record. After a failure that record is partly
// filled and must not be used.
Common::Error ConvertTimeAlarm(const TimeAlarm& alarm, const TaskParametersHolderPtr& holder)
{
    task_parameters& p = *holder->second;
    p.SetU32(Field::kFlags, p.GetU32(Field::kFlags) | Flag::kTimeDriven);
    if (alarm.UtcBasedSettings)
        p.SetU32(Field::kFlags2, p.GetU32(Field::kFlags2) | Flag::kUtcTimes);
    if (alarm.SkipOccurrences != 0) {
        p.SetU32(Field::kSkip, alarm.SkipOccurrences);
        p.SetU32(Field::kSkipCopy, alarm.SkipOccurrences);
    }
    // Every UTC day has 86400 seconds: the delayed start on today's UTC date keeps this
    // time of day, whatever the date.
    const int64_t start = (SecondsOfDay(alarm.StartTime) + alarm.StartTimeDelay) % kSecondsPerDay;
    // For 23:30:00 and a delay of 7200 seconds, start is (84600 + 7200) % 86400 = 5400, stored as
    // 01:30:00.
    TimeOfDay startTime;
    startTime.Hour = static_cast<uint8_t>(start / 3600);
    startTime.Minute = static_cast<uint8_t>(start / 60 % 60);
    startTime.Second = static_cast<uint8_t>(start % 60);
    StoreTimeOfDay(p, Field::kStartSecond, startTime);
    StoreDate(p, Field::kBeginDay, alarm.BeginDate);
    StoreDate(p, Field::kEndDay, alarm.EndDate);
    p.SetU32(Field::kRepeatInterval, alarm.RepeatAtDay.TimeInterval);
    StoreTimeOfDay(p, Field::kRepeatEndSecond, alarm.RepeatAtDay.EndTime);
    if (!alarm.Calendar)
        return Common::Error::NoError();  // every day: trigger type 0, interval 0
    // The reference p stays valid across this call, since the record is replaced there only when
    // it is null.
    Common::Error e = ConvertScheduleTrigger(alarm.Calendar, holder);
    if (e.IsFailure()) {
        Common::Error failure = Failure(ErrorCode::kCalendarConversion, CatalogueText::kCalendarConversion);
        failure.SetCause(e);
        return failure;
    }
    return Common::Error::NoError();
}

// Begin and end are the same date, which confines the search to that day. The calendar fields are
// left alone: in a new record trigger type 0 means every day, so the alarm fires once, at
// StartTime.
void ConvertOnceAlarm(const OnceAlarm& alarm, task_parameters& p)
{
    p.SetU32(Field::kFlags, p.GetU32(Field::kFlags) | Flag::kTimeDriven);
    StoreTimeOfDay(p, Field::kStartSecond, alarm.StartTime);
    StoreDate(p, Field::kBeginDay, alarm.StartDate);
    StoreDate(p, Field::kEndDay, alarm.StartDate);
}

bool HasDate(const task_parameters& p, size_t offset)
{
    // Day 0 or month 0 counts as no date; the year plays no part.
    const uint8_t day = p.GetU8(offset), month = p.GetU8(offset + 1);
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// A stored date at a time of day, in the record's frame; invalid when the date is none or
// lies before time 0.
ScheduleTime DateAt(const task_parameters& p, size_t offset, const TimeOfDay& t, bool utc)
{
    Date date;
    date.Day = p.GetU8(offset);
    date.Month = p.GetU8(offset + 1);
    date.Year = p.GetU16(offset + 2);
    ScheduleTime value(utc);
    if (HasDate(p, offset))
        value.SetTimeOfDay(t, true, date);
    return value;
}

CalendarDay DayOf(const ScheduleTime& t)
{
    // The fields count years from 1900 and months from 0, DaysFromCivil takes the full year and
    // months from 1: year 126 and month 0 become 2026 and 1.
    const Platform::TimeFields& f = t.Fields();
    return CalendarDay::FromNumber(Platform::DaysFromCivil(static_cast<int64_t>(f.year) + 1900, f.month + 1, f.day));
}

// Seconds from local time to UTC of a value, from its own breakdown.
int64_t OffsetOf(const ScheduleTime& t)
{
    // The breakdown is read as if it were UTC and compared with the true time: in a zone two hours
    // ahead, time 0 shows 02:00, wall is 7200 and the result is -7200.
    Platform::TimeFields f = t.Fields();
    int64_t wall = 0;
    return Platform::MakeUtcTime(f, wall) ? t.Time() - wall : 0;
}

// The search over one record, which is held by reference and must outlive the object. The
// constructor settles frame, start and end; Compute tries the start time on the starting day and
// falls back on Step.
class NextRun {
public:
    NextRun(const task_parameters& record, const ScheduleTime& from, const ScheduleTime& bound);
    bool Compute(ScheduleTime& out);

private:
    bool Step(ScheduleTime& out) const;
    bool NextRepetition(const ScheduleTime& first, ScheduleTime& next) const;
    bool StaysInWindow(const ScheduleTime& first, int64_t count, uint32_t interval, int64_t endOfDay) const;

    const task_parameters& m_record;
    // Declared before m_start and m_end, because members are initialised in this order and both
    // are built from it.
    bool m_utc;
    TimeOfDay m_startTime;
    ScheduleTime m_start;
    // The start is the begin date's midnight, which may itself fire.
    bool m_startIsBegin = false;
    ScheduleTime m_end;
    // An end date before time 0 has passed: nothing fires (it is no "no end").
    bool m_ended = false;
    TriggerRange m_range;
};

NextRun::NextRun(const task_parameters& record, const ScheduleTime& from, const ScheduleTime& bound)
    : m_record(record),
      m_utc((record.GetU32(Field::kFlags2) & Flag::kUtcTimes) != 0),
      m_startTime(LoadTimeOfDay(record, Field::kStartSecond)),
      m_start(m_utc),
      m_end(m_utc)
{
    const ScheduleTime begin = DateAt(record, Field::kBeginDay, TimeOfDay(), m_utc);
    TimeOfDay lastSecond;
    lastSecond.Hour = 23;
    lastSecond.Minute = 59;
    lastSecond.Second = 59;
    m_end = DateAt(record, Field::kEndDay, lastSecond, m_utc);
    m_ended = HasDate(record, Field::kEndDay) && !m_end.IsValid();
    // The bound can only shorten the window: it replaces a missing or later end.
    if (bound.IsValid() && (!m_end.IsValid() || bound.Time() < m_end.Time()))
        m_end.SetTime(bound.Time(), m_utc);

    // Everything is read in the record's frame, also a start given the other way.
    m_startIsBegin = begin.IsValid() && begin.Time() > from.Time();
    // The later of the two: from 10 March 14:00 with begin 15 March starts at 15 March 00:00. When
    // they are equal, from is kept, and an occurrence at that very second does not count.
    m_start.SetTime(m_startIsBegin ? begin.Time() : from.Time(), m_utc);

    if (begin.IsValid()) {
        m_range.hasBegin = true;
        m_range.begin = DayOf(begin);
    }
    if (m_end.IsValid()) {
        m_range.hasEnd = true;
        m_range.end = DayOf(m_end).number;
    }
    // Without a begin date, months count from the local month of time 0.
    Platform::TimeFields epoch;
    // In a zone behind UTC this is December 1969: year 69 and month 11 become 1969 and 12.
    if (Platform::BreakDownLocal(0, epoch)) {
        m_range.epochYear = epoch.year + 1900;
        m_range.epochMonth = epoch.month + 1;
    }
}

bool NextRun::Compute(ScheduleTime& out)
{
    out = ScheduleTime(m_utc);
    if (!m_start.IsValid() || m_ended)
        return false;
    out.SetTime(m_start.Time(), m_utc);
    out.SetTimeOfDay(m_startTime, false, Date());
    if (!out.IsValid())
        return false;
    const TriggerDays days(m_record, m_range);
    // An occurrence must lie strictly after from, but may coincide with the start when that is the
    // begin date's midnight.
    const bool early = m_startIsBegin ? out.Time() < m_start.Time() : out.Time() <= m_start.Time();
    // With a start time of 08:00 and from at 10:00, out is 08:00 and too early, so Step looks for
    // a repetition today or a later day.
    if ((early || !days.Fires(DayOf(out))) && !Step(out)) {
        out.Reset();
        return false;
    }
    // The end itself still fires. The range knows only the end day, while a bound may fall in the
    // middle of it.
    if (m_end.IsValid() && out.Time() > m_end.Time()) {
        out.Reset();
        return false;
    }
    return true;
}

// From the day's first start in `out`: the next repetition on the start's day, or the
// first start of the next day that fires.
bool NextRun::Step(ScheduleTime& out) const
{
    const TriggerDays days(m_record, m_range);
    ScheduleTime next;
    // The interval is tested first because NextRepetition divides by it. Repetitions belong only
    // to a day on which the calendar fires.
    if (m_record.GetU32(Field::kRepeatInterval) != 0 && days.Fires(DayOf(m_start)) && NextRepetition(out, next)) {
        out = next;
        return true;
    }
    CalendarDay day;
    // Stopping at kLastDay makes the year fit its 16 bits below; Compute checks the result against
    // the end.
    if (!days.Next(DayOf(out).number, kLastDay, day))
        return false;
    Date date;
    date.Day = static_cast<uint8_t>(day.day);
    date.Month = static_cast<uint8_t>(day.month);
    date.Year = static_cast<uint16_t>(day.year);
    // The start's time of day again, also where the zone moved the first start of the
    // day before (a start in the hour skipped by summer time).
    out.SetTimeOfDay(m_startTime, true, date);
    return out.IsValid();
}

bool NextRun::NextRepetition(const ScheduleTime& first, ScheduleTime& next) const
{
    const uint32_t interval = m_record.GetU32(Field::kRepeatInterval);
    const int64_t start = m_start.Time();
    const int64_t behind = start - first.Time();
    if (behind < 0 || (behind == 0 && m_startIsBegin))
        return false;  // the first start itself is later: nothing to repeat yet
    // The first repetition strictly after the start. With first at 08:00, a start at 10:30 and an
    // interval of 3600, behind is 9000 and count is 9000 / 3600 + 1 = 3, giving 11:00; a start at
    // exactly 10:00 gives 11:00 too.
    const int64_t count = behind / interval + 1;
    next = first;
    next.AddSeconds(count * interval);
    // Repetitions do not cross midnight: 23:30 plus an hour is dropped, and the next firing day
    // begins again at the start time.
    if (!next.IsValid() || DayOf(next).number != DayOf(m_start).number)
        return false;
    const int64_t endOfDay = SecondsOfDay(LoadTimeOfDay(m_record, Field::kRepeatEndSecond));
    return SecondsOfDay(next.Fields()) <= endOfDay && StaysInWindow(first, count, interval, endOfDay);
}

// The wall clock only runs back where the zone's offset changes: then the repetitions
// before the change must not have passed the end either.
bool NextRun::StaysInWindow(const ScheduleTime& first, int64_t count, uint32_t interval, int64_t endOfDay) const
{
    if (m_utc)
        return true;
    const int64_t offset = OffsetOf(first);
    ScheduleTime probe = first;
    probe.AddSeconds(count * interval);
    if (OffsetOf(probe) == offset)
        return true;
    // The last repetition under the first start's offset.
    int64_t low = 0, high = count;
    // Halves the range while low keeps the offset of first and high does not, which assumes one
    // change between them. Example: clocks go back from 03:00 to 02:00, first is 01:00, the
    // interval 1800 and the end 02:15. Count 4 shows 02:00 again and looks early enough, but low
    // moves 0, 2, 3 and stops at 02:30, past the end, so the repetitions are over.
    while (high - low > 1) {
        const int64_t mid = low + (high - low) / 2;
        probe = first;
        probe.AddSeconds(mid * interval);
        if (probe.IsValid() && OffsetOf(probe) == offset)
            low = mid;
        else
            high = mid;
    }
    if (low == 0)
        return true;
    probe = first;
    probe.AddSeconds(low * interval);
    return SecondsOfDay(probe.Fields()) <= endOfDay;
}

}  // namespace

// Writes only the trigger type and the calendar fields, copying values unchecked. A null record is
// created here, whereas ConvertAlarmToParameters refuses one.
Common::Error ConvertScheduleTrigger(const CalendarPtr& calendar, const TaskParametersHolderPtr& holder)
{
    if (!calendar)
        return Failure(ErrorCode::kCalendarMissing, CatalogueText::kCalendarMissing);
    if (!holder)
        return Failure(ErrorCode::kParametersMissing, CatalogueText::kParametersMissing);
    if (!holder->second)
        holder->second = boost::make_shared<task_parameters>();
    task_parameters& p = *holder->second;
    const Calendar* c = calendar.get();
    // Each branch packs its values back to back from kCalendar; the trigger type tells the reader
    // which packing applies.
    if (auto* daily = As<DailyCalendar>(c)) {
        p.SetU8(Field::kTriggerType, TriggerType::kDaily);
        p.SetU16(Field::kCalendar, daily->DayInterval);
    } else if (auto* weekly = As<WeeklyCalendar>(c)) {
        p.SetU8(Field::kTriggerType, TriggerType::kWeekly);
        p.SetU16(Field::kCalendar, weekly->WeekInterval);
        p.SetU8(Field::kCalendar + 2, weekly->Days);
    } else if (auto* date = As<MonthlyDate>(c)) {
        p.SetU8(Field::kTriggerType, TriggerType::kMonthlyDate);
        p.SetU32(Field::kCalendar, date->Days);
        p.SetU16(Field::kCalendar + 4, date->Months);
    } else if (auto* dow = As<MonthlyDayOfWeek>(c)) {
        p.SetU8(Field::kTriggerType, TriggerType::kMonthlyDayOfWeek);
        p.SetU8(Field::kCalendar, dow->Days);
        p.SetU8(Field::kCalendar + 1, dow->Weeks);
        p.SetU16(Field::kCalendar + 2, dow->Months);
    } else if (auto* pp = As<MonthlyPeriodicDatePeriodic>(c)) {
        StorePeriodic(p, pp->Months, pp->Days, PeriodicKind::kPeriodicDatePeriodic);
    } else if (auto* pm = As<MonthlyPeriodicDateMask>(c)) {
        StorePeriodic(p, pm->Months, pm->Days, PeriodicKind::kPeriodicDateMask);
    } else if (auto* pw = As<MonthlyPeriodicDayOfWeek>(c)) {
        StorePeriodic(p, pw->Months, pw->Days, PeriodicKind::kPeriodicDayOfWeek);
        p.SetU8(Field::kCalendar + 8, pw->Weeks);
    } else if (auto* mp = As<MonthlyMaskDatePeriodic>(c)) {
        StorePeriodic(p, mp->Months, mp->Days, PeriodicKind::kMaskDatePeriodic);
    } else {
        return UnsupportedType(ErrorCode::kCalendarTypeNotSupported, CatalogueText::kCalendarTypeNotSupported,
                               calendar->GetType());
    }
    return Common::Error::NoError();
}

Common::Error ConvertAlarmToParameters(const AlarmPtr& alarm, const TaskParametersHolderPtr& holder)
{
    if (!alarm)
        return Failure(ErrorCode::kAlarmMissing, CatalogueText::kAlarmMissing);
    if (!holder || !holder->second)
        return Failure(ErrorCode::kParametersMissing, CatalogueText::kParametersMissing);
    if (auto* time = As<TimeAlarm>(alarm.get()))
        return ConvertTimeAlarm(*time, holder);
    if (auto* once = As<OnceAlarm>(alarm.get())) {
        ConvertOnceAlarm(*once, *holder->second);
        return Common::Error::NoError();
    }
    return UnsupportedType(ErrorCode::kAlarmTypeNotSupported, CatalogueText::kAlarmTypeNotSupported, alarm->GetType());
}

// The result must not be the same object as from or bound, because it is reset before they are
// read. It is left invalid when the answer is false.
bool ComputeNextRun(const task_parameters& record, const ScheduleTime& from, const ScheduleTime& bound,
                    ScheduleTime& out)
{
    out.Reset();
    const uint32_t wanted = Flag::kEvaluate | Flag::kTimeDriven;
    if ((record.GetU32(Field::kFlags) & wanted) != wanted || !from.IsValid())
        return false;
    return NextRun(record, from, bound).Compute(out);
}

void EvaluateSchedule(const AlarmList& alarms, const ScheduleTime& from, ScheduleTime& out)
{
    out.Reset();
    bool found = false;
    ScheduleTime earliest;
    for (const AlarmPtr& alarm : alarms) {
        if (!alarm || (alarm->GetType() != TimeAlarm::kType && alarm->GetType() != OnceAlarm::kType))
            continue;
        // A new record for each alarm keeps one alarm's values out of the next, since the
        // conversions add to the flags and leave unused fields alone.
        auto holder = boost::make_shared<TaskParametersHolder>(0, boost::make_shared<task_parameters>());
        Common::Error e = ConvertAlarmToParameters(alarm, holder);
        if (e.IsFailure()) {
            // A record filled only in part would fire on days nobody asked for.
            Common::Trace::LogError(Common::Trace::kWarning, e);
            continue;
        }
        task_parameters& p = *holder->second;
        p.SetU32(Field::kFlags, p.GetU32(Field::kFlags) | Flag::kEvaluate);
        ScheduleTime next(false);
        // Comparing Time() ranks UTC and local alarms together. On a tie the alarm earlier in the
        // list is kept.
        if (ComputeNextRun(p, from, ScheduleTime(), next) && (!found || next.Time() < earliest.Time())) {
            earliest = next;
            found = true;
        }
    }
    if (found)
        out = earliest;
}

void GetNextOccurrence(const Schedule& schedule, const Common::Time& from, Common::Time& out)
{
    out = Common::Time();
    ScheduleTime start(from.GetKind() == Common::Time::kUtc);
    // An invalid from leaves start invalid; ComputeNextRun then refuses each alarm and out stays
    // empty.
    if (from.IsValid()) {
        TimeOfDay t;
        t.Hour = static_cast<uint8_t>(from.Hour());
        t.Minute = static_cast<uint8_t>(from.Minute());
        t.Second = static_cast<uint8_t>(from.Second());
        Date d;
        d.Day = static_cast<uint8_t>(from.Day());
        d.Month = static_cast<uint8_t>(from.Month());
        d.Year = from.Year();
        start.SetTimeOfDay(t, true, d);
    }
    ScheduleTime next(false);
    EvaluateSchedule(schedule.Alarms, start, next);
    if (!next.IsValid())
        return;
    // The answer is in the frame of the winning alarm, not that of from: a UTC alarm gives a UTC
    // time even for a local from.
    const Platform::TimeFields& f = next.Fields();
    Common::Time answer =
        Common::Time::FromFields(next.IsUtc() ? Common::Time::kUtc : Common::Time::kLocal, f.year + 1900, f.month + 1,
                                 f.day, f.hour, f.minute, f.second, 0);
    if (answer.IsValid())
        out = answer;
}

}  // namespace ScheduleManagement
