// Alarms turned into trigger records (their bytes laid out by hand), the conversion errors,
// and the schedule-level answers: only time-driven alarms count, the earliest wins once,
// an alarm that does not convert has no occurrence, UTC-based alarms answer in UTC, and a
// minute schedule walks 2026 in Berlin with one occurrence per minute of wall clock.
// Which days each calendar fires on is checked against the independent reference
// (tests/schedule).
#include "schedule/next_occurrence.h"

#include "common/testing/recording_sink.h"
#include "common/testing/time_zone.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ScheduleManagement;
namespace Field = TaskParameterField;

// SetZone comes first in each of these tests, because local dates and times become instants only
// through the zone in force.
class NextOccurrenceZone : public CommonTesting::TimeZoneTest {};

TaskParametersHolderPtr NewHolder()
{
    // The 7 is a marker: a conversion may fill the record but must leave the holder's first member
    // alone, which TimeAlarmRecordLaidOutByHand checks.
    return boost::make_shared<TaskParametersHolder>(7, boost::make_shared<task_parameters>());
}

// A calendar that this agent does not know, as a newer peer could send.
struct TestCalendar : Calendar {
    // Returned as given, so a test can claim a number that no calendar has (256) or a known number
    // from the wrong class.
    uint32_t type;
    explicit TestCalendar(uint32_t t) : type(t) {}
    uint32_t GetType() const override { return type; }
};

boost::shared_ptr<TimeAlarm> Daily(int hour, int minute, bool utc = false)
{
    // No begin or end date is set and the day interval keeps its default, so the alarm fires on
    // every day. TimeOfDay takes second, minute, hour in that order, the reverse of this
    // function's arguments.
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->UtcBasedSettings = utc;
    alarm->Calendar = boost::make_shared<DailyCalendar>();
    alarm->StartTime = TimeOfDay{0, static_cast<uint8_t>(minute), static_cast<uint8_t>(hour)};
    return alarm;
}

Common::Time Local(int y, int mo, int d, int h, int mi, int s = 0)
{
    // Milliseconds are 0 because answers carry none; any other value here would make the
    // comparisons fail.
    return Common::Time::FromFields(Common::Time::kLocal, y, mo, d, h, mi, s, 0);
}

Common::Time Utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return Common::Time::FromFields(Common::Time::kUtc, y, mo, d, h, mi, s, 0);
}

Common::Time Next(const Schedule& schedule, const Common::Time& from)
{
    // Starting from a real time shows that "no occurrence" is written by the call: an untouched
    // out would come back as the year 2000, not as the zero time.
    Common::Time out = Utc(2000, 1, 1, 0, 0);  // overwritten
    GetNextOccurrence(schedule, from, out);
    return out;
}

// Bytes of the record that differ from zero, by offset.
std::map<size_t, uint8_t> NonZero(const task_parameters& p)
{
    // The whole record is scanned, not only the expected members, so a stray write at any offset
    // makes the comparison fail.
    std::map<size_t, uint8_t> bytes;
    for (size_t i = 0; i < task_parameters::kSize; ++i)
        if (p.Data()[i] != 0)
            bytes[i] = p.Data()[i];
    return bytes;
}

std::map<size_t, uint8_t> Laid(size_t offset, const std::vector<uint8_t>& bytes, std::map<size_t, uint8_t> into = {})
{
    // Zero bytes are left out to match NonZero, so a test may spell out padding. A call can be
    // nested as the last argument of another to describe separate stretches of one record; a zero
    // does not remove an entry that is already there.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            into[offset + i] = bytes[i];
    return into;
}

TEST(TaskParameters, FieldsAreLittleEndianAtTheirOffsetsAndStayInside)
{
    task_parameters p;
    // Offset 3347 is the last place where four bytes fit: they take 3347 to 3350, and one further
    // on is already refused. The record is thus 3351 bytes long.
    p.SetU32(3347, 0x0A0B0C0D);
    p.SetU16(10, 0x07EA);
    p.SetU32(3348, 0xFFFFFFFF);  // would end past the record
    p.SetU8(task_parameters::kSize, 1);
    EXPECT_EQ(NonZero(p), Laid(10, {0xEA, 0x07}, Laid(3347, {0x0D, 0x0C, 0x0B, 0x0A})));
    // A read that would end past the record gives 0, although three of its four bytes lie inside
    // and are not zero. The two bytes at 3347 are 0D 0C, hence 0x0C0D.
    EXPECT_EQ(p.GetU32(3348), 0u);
    EXPECT_EQ(p.GetU16(3347), 0x0C0Du);
}

TEST(ConvertAlarm, TimeAlarmRecordLaidOutByHand)
{
    // Nearly every member gets a value whose bytes differ from one another, so that a wrong byte
    // order or a shifted offset cannot pass unnoticed.
    auto weekly = boost::make_shared<WeeklyCalendar>();
    weekly->WeekInterval = 0x0102;
    weekly->Days = 0x41;
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->UtcBasedSettings = true;
    alarm->BeginDate = Date{15, 3, 2026};
    alarm->EndDate = Date{31, 12, 2027};
    alarm->Calendar = weekly;
    alarm->StartTime = TimeOfDay{5, 30, 23};
    alarm->StartTimeDelay = 3600;  // 23:30:05 + 1 h: 00:30:05
    alarm->RepeatAtDay = RepeatAtDay{74565, TimeOfDay{59, 58, 22}};
    alarm->SkipOccurrences = 0xA1B2C3D4;
    TaskParametersHolderPtr holder = NewHolder();
    ASSERT_TRUE(ConvertAlarmToParameters(alarm, holder).IsSuccess());

    // Each date takes four bytes: day, month, then the year low byte first, so EA 07 is 0x07EA,
    // 2026. The start time is second, minute, hour and already includes the delay, which has no
    // place of its own here.
    std::map<size_t, uint8_t> expected = Laid(0, {
        0x10, 0x00, 0x00, 0x00,              // flags: time-driven
        0x01,                                // weekly
        0x05, 0x1E, 0x00,                    // 00:30:05
        0x0F, 0x03, 0xEA, 0x07,              // 2026-03-15
        0x1F, 0x0C, 0xEB, 0x07,              // 2027-12-31
        0x02, 0x01, 0x41,                    // WeekInterval, Days
    });
    // The number of occurrences to skip is expected twice, here at 3312 and again at 3347. The
    // interval is at 3320, where 45 23 01 00 is 0x00012345, 74565 seconds, and the repeat end
    // 22:58:59 follows as 3B 3A 16.
    expected = Laid(3312, {0xD4, 0xC3, 0xB2, 0xA1, 0x40, 0x00, 0x00, 0x00, 0x45, 0x23, 0x01, 0x00, 0x3B, 0x3A, 0x16},
                    expected);
    expected = Laid(3347, {0xD4, 0xC3, 0xB2, 0xA1}, expected);
    EXPECT_EQ(NonZero(*holder->second), expected);
    EXPECT_EQ(holder->first, 7u);
}

TEST(ConvertAlarm, CalendarMembersByKind)
{
    auto daily = boost::make_shared<DailyCalendar>();
    daily->DayInterval = 0xBEEF;
    auto date = boost::make_shared<MonthlyDate>();
    date->Days = 0x11223344;
    date->Months = 0x0ABC;
    auto dow = boost::make_shared<MonthlyDayOfWeek>();
    dow->Days = 0x12;
    dow->Weeks = 0x34;
    dow->Months = 0x0567;
    auto pdp = boost::make_shared<MonthlyPeriodicDatePeriodic>();
    auto pdm = boost::make_shared<MonthlyPeriodicDateMask>();
    auto pdw = boost::make_shared<MonthlyPeriodicDayOfWeek>();
    auto mdp = boost::make_shared<MonthlyMaskDatePeriodic>();
    // The four periodic kinds get the same months and days and share type 4 in the record, so only
    // bytes 24 and 25 can tell them apart.
    pdp->Months = pdm->Months = pdw->Months = mdp->Months = 0x01020304;
    pdp->Days = pdm->Days = pdw->Days = mdp->Days = 0x05060708;
    pdw->Weeks = 0x9A;
    // Months come before days, each as four bytes with the lowest first.
    const std::vector<uint8_t> periodic = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
    struct Case {
        CalendarPtr calendar;
        uint8_t type;
        std::map<size_t, uint8_t> members;  // bytes 16..25
    } cases[] = {
        {daily, 0, Laid(16, {0xEF, 0xBE})},
        {date, 2, Laid(16, {0x44, 0x33, 0x22, 0x11, 0xBC, 0x0A})},
        {dow, 3, Laid(16, {0x12, 0x34, 0x67, 0x05})},
        {pdp, 4, Laid(16, periodic)},
        {pdm, 4, Laid(16, periodic, Laid(25, {0x02}))},
        {pdw, 4, Laid(16, periodic, Laid(24, {0x9A, 0x06}))},
        {mdp, 4, Laid(16, periodic, Laid(25, {0x01}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calendar->GetType());
        // The holder starts without a record. ConvertScheduleTrigger makes one, whereas
        // ConvertAlarmToParameters refuses such a holder with kParametersMissing.
        auto holder = boost::make_shared<TaskParametersHolder>(0, TaskParametersPtr());
        ASSERT_TRUE(ConvertScheduleTrigger(c.calendar, holder).IsSuccess());
        ASSERT_TRUE(holder->second);  // made when missing
        std::map<size_t, uint8_t> expected = c.members;
        // The daily kind is type 0, and NonZero does not list zero bytes, so an entry for it would
        // never match.
        if (c.type)
            expected[4] = c.type;
        // Nothing is expected at offset 0: converting a calendar alone does not set the
        // time-driven flag, which comes from converting an alarm.
        EXPECT_EQ(NonZero(*holder->second), expected);
    }
}

TEST(ConvertAlarm, OnceAlarmAndTimeAlarmWithoutCalendar)
{
    auto once = boost::make_shared<OnceAlarm>();
    once->StartDate = Date{1, 5, 2026};
    once->StartTime = TimeOfDay{7, 8, 9};
    TaskParametersHolderPtr holder = NewHolder();
    ASSERT_TRUE(ConvertAlarmToParameters(once, holder).IsSuccess());
    // The date 2026-05-01 appears twice, as begin and as end date, which limits the daily trigger
    // to that single day.
    EXPECT_EQ(NonZero(*holder->second), Laid(0, {0x10, 0, 0, 0, 0, 7, 8, 9, 1, 5, 0xEA, 0x07, 1, 5, 0xEA, 0x07}));

    auto bare = boost::make_shared<TimeAlarm>();
    bare->StartTime = TimeOfDay{0, 0, 6};
    holder = NewHolder();
    ASSERT_TRUE(ConvertAlarmToParameters(bare, holder).IsSuccess());
    // Without a calendar, type and interval stay 0, the same bytes as a daily calendar that skips
    // no days. Both dates stay zero, meaning no limit.
    EXPECT_EQ(NonZero(*holder->second), Laid(0, {0x10, 0, 0, 0, 0, 0, 0, 6}));
}

TEST(ConvertAlarm, Errors)
{
    auto logon = boost::make_shared<LogonAlarm>();
    auto unknown = Daily(8, 0);
    unknown->Calendar = boost::make_shared<TestCalendar>(256);
    auto impostor = Daily(8, 0);
    // The daily calendar's own type number is 1, as the expected error parameter below shows,
    // while the record holds 0 for the same kind. The two numberings must not be mixed.
    impostor->Calendar = boost::make_shared<TestCalendar>(DailyCalendar::kType);  // not the class
    auto empty = boost::make_shared<TaskParametersHolder>(0, TaskParametersPtr());
    struct Case {
        const char* what;
        AlarmPtr alarm;
        TaskParametersHolderPtr holder;
        // A 0 in cause means that the error has no reason beneath it, and a 0 in type that no
        // "type" parameter is checked.
        uint32_t code, cause, type;
    } cases[] = {
        {"no alarm", AlarmPtr(), NewHolder(), ErrorCode::kAlarmMissing, 0, 0},
        {"no holder", Daily(8, 0), TaskParametersHolderPtr(), ErrorCode::kParametersMissing, 0, 0},
        {"no record", Daily(8, 0), empty, ErrorCode::kParametersMissing, 0, 0},
        {"logon", logon, NewHolder(), ErrorCode::kAlarmTypeNotSupported, 0, LogonAlarm::kType},
        {"calendar 256", unknown, NewHolder(), ErrorCode::kCalendarConversion, ErrorCode::kCalendarTypeNotSupported, 256},
        {"impostor", impostor, NewHolder(), ErrorCode::kCalendarConversion, ErrorCode::kCalendarTypeNotSupported, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Common::Error e = ConvertAlarmToParameters(c.alarm, c.holder);
        EXPECT_EQ(e.Code(), c.code);
        uint32_t number = 0;
        EXPECT_TRUE(e.CatalogueNumber(number));
        EXPECT_EQ(e.Reason().Code(), c.cause);
        // The "type" parameter sits on the error that met the unknown kind: the inner one when a
        // calendar fails to convert, the outer one when the alarm itself is not supported.
        const Common::Error typed = c.cause ? e.Reason() : e;
        int64_t type = -1;
        if (c.type) {
            EXPECT_TRUE(typed.GetIntParameter("type", type));
            EXPECT_EQ(type, c.type);
        }
    }
    EXPECT_FALSE(empty->second);  // a holder without a record is left so

    uint32_t number = 0;
    EXPECT_TRUE(ConvertAlarmToParameters(AlarmPtr(), NewHolder()).CatalogueNumber(number));
    EXPECT_EQ(number, CatalogueText::kAlarmMissing);
    // Two errors are stacked, each with its own text: 519 for the alarm's conversion and 518
    // beneath it for the calendar type.
    Common::Error calendar = ConvertAlarmToParameters(unknown, NewHolder());
    EXPECT_TRUE(calendar.CatalogueNumber(number));
    EXPECT_EQ(number, CatalogueText::kCalendarConversion);
    EXPECT_TRUE(calendar.Reason().CatalogueNumber(number));
    EXPECT_EQ(number, CatalogueText::kCalendarTypeNotSupported);

    Common::Error none = ConvertScheduleTrigger(CalendarPtr(), NewHolder());
    EXPECT_EQ(none.Code(), ErrorCode::kCalendarMissing);
    EXPECT_TRUE(none.CatalogueNumber(number));
    EXPECT_EQ(number, CatalogueText::kCalendarMissing);
    EXPECT_EQ(ConvertScheduleTrigger(boost::make_shared<DailyCalendar>(), TaskParametersHolderPtr()).Code(),
              ErrorCode::kParametersMissing);
}

TEST_F(NextOccurrenceZone, ComputeNextRunNeedsBothFlagsAndAValidFrom)
{
    SetZone("UTC");
    ScheduleTime from(true);
    from.SetTime(1767225600, true);  // 2026-01-01 00:00 UTC
    // Only 0x11 and 0xFF hold both needed bits, 0x01 and 0x10. One bit alone gives no occurrence,
    // and further bits do not prevent one.
    for (uint32_t flags : {0u, 0x1u, 0x10u, 0x11u, 0xFFu}) {
        task_parameters p;
        p.SetU32(Field::kFlags, flags);
        p.SetU8(Field::kStartHour, 6);
        ScheduleTime out(true);
        const bool expected = (flags & 0x11) == 0x11;
        EXPECT_EQ(ComputeNextRun(p, from, ScheduleTime(), out), expected) << flags;
        EXPECT_EQ(out.IsValid(), expected);
        if (expected) {
            EXPECT_EQ(out.Time(), 1767225600 + 6 * 3600);
        }
        // A ScheduleTime that was never given a time is invalid, so even the record with both
        // flags has no answer.
        EXPECT_FALSE(ComputeNextRun(p, ScheduleTime(true), ScheduleTime(), out));
    }
}

TEST_F(NextOccurrenceZone, BoundAndEndDate)
{
    SetZone("Europe/Berlin");
    task_parameters p;
    p.SetU32(Field::kFlags, 0x11);
    p.SetU8(Field::kStartHour, 6);
    ScheduleTime from(false);
    from.SetTime(1767250800, false);  // 2026-01-01 08:00 local
    ScheduleTime out;
    ScheduleTime bound(true);
    bound.SetTime(1767250800 + 86400, true);  // 2026-01-02 08:00
    EXPECT_TRUE(ComputeNextRun(p, from, bound, out));
    // From 08:00 the next 06:00 is 22 hours away, a day less 7200 seconds. The bound of 08:00 on
    // that day lies two hours later and lets it through.
    EXPECT_EQ(out.Time(), 1767250800 + 86400 - 7200);
    // One second before the occurrence, so the search has to end without it.
    bound.SetTime(1767250800 + 86400 - 7201, true);
    EXPECT_FALSE(ComputeNextRun(p, from, bound, out));
    // The call before left a valid time in out; a failed search must clear it.
    EXPECT_FALSE(out.IsValid());
    // A day of 0 is no end, whatever the month and year say.
    p.SetU8(Field::kEndDay, 0);
    p.SetU8(Field::kEndMonth, 1);
    p.SetU16(Field::kEndYear, 2026);
    EXPECT_TRUE(ComputeNextRun(p, from, ScheduleTime(), out));
    // An end date before the bound: the end date holds.
    p.SetU8(Field::kEndDay, 1);
    bound.SetTime(1767250800 + 86400 * 10, true);
    // The next 06:00 is on January 2, after the end date of January 1. The bound ten days on would
    // allow it, so this fails only if the earlier limit is used.
    EXPECT_FALSE(ComputeNextRun(p, from, bound, out));
}

TEST_F(NextOccurrenceZone, OnlyTimeDrivenAlarmsCount)
{
    SetZone("Europe/Berlin");
    Schedule none;
    Schedule events;
    events.Alarms.push_back(boost::make_shared<LogonAlarm>());
    // A null entry in the list must be passed over like an alarm without a time.
    events.Alarms.push_back(AlarmPtr());
    events.Alarms.push_back(boost::make_shared<StartupAlarm>());
    events.Alarms.push_back(boost::make_shared<EventLogMessageAlarm>());
    for (const Schedule* s : {&none, &events}) {
        EXPECT_EQ(Next(*s, Local(2026, 1, 1, 0, 0)), Common::Time());
    }
    events.Alarms.push_back(Daily(9, 0));
    EXPECT_EQ(Next(events, Local(2026, 1, 1, 0, 0)), Local(2026, 1, 1, 9, 0));
}

TEST_F(NextOccurrenceZone, EarliestAlarmWinsAndCoincidingOnesAnswerOnce)
{
    SetZone("Europe/Berlin");
    Schedule schedule;
    schedule.Alarms.push_back(Daily(9, 0));
    schedule.Alarms.push_back(Daily(9, 0));
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 8, 0)), Local(2026, 1, 1, 9, 0));
    // Asked from exactly 09:00, the answer is the next day: an occurrence must lie after the given
    // time. That also keeps the second 09:00 alarm from answering again for the same instant.
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 9, 0)), Local(2026, 1, 2, 9, 0));
    schedule.Alarms.push_back(Daily(8, 30));
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 8, 0)), Local(2026, 1, 1, 8, 30));
    // The same instant from a UTC-based alarm listed later: the first one's kind answers.
    schedule.Alarms.push_back(Daily(7, 30, true));
    // In winter Berlin is one hour ahead, so 07:30 UTC is the same instant as 08:30 local.
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 8, 0)), Local(2026, 1, 1, 8, 30));
    Schedule reversed;
    reversed.Alarms.push_back(Daily(7, 30, true));
    reversed.Alarms.push_back(Daily(8, 30));
    // With the order turned round, the UTC-based alarm wins the tie and the answer is of kind UTC.
    // The order of the list therefore decides the kind, though not the instant.
    EXPECT_EQ(Next(reversed, Local(2026, 1, 1, 8, 0)), Utc(2026, 1, 1, 7, 30));
}

// A calendar this agent does not know makes its alarm fire never, not every day; the
// error is logged, and the schedule's other alarms still answer.
TEST_F(NextOccurrenceZone, AlarmThatDoesNotConvertHasNoOccurrence)
{
    SetZone("Europe/Berlin");
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto unknown = Daily(9, 0);
    unknown->Calendar = boost::make_shared<TestCalendar>(256);
    Schedule schedule;
    schedule.Alarms.push_back(unknown);
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 0, 0)), Common::Time());
    // One evaluation logs the failed conversion exactly once, as a warning; the calendar's own
    // error has to appear in the log as well.
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kCalendarConversion), 1u);
    EXPECT_TRUE(sink->LoggedCode(ErrorCode::kCalendarTypeNotSupported));

    // The alarm that fails stays first in the list, so this also shows that the evaluation goes on
    // past it.
    schedule.Alarms.push_back(Daily(10, 0));
    EXPECT_EQ(Next(schedule, Local(2026, 1, 1, 0, 0)), Local(2026, 1, 1, 10, 0));

    ScheduleTime from(false), out(false);
    from.SetTime(1767225600, false);
    EvaluateSchedule(schedule.Alarms, from, out);  // never fails
    EXPECT_TRUE(out.IsValid());
}

TEST_F(NextOccurrenceZone, UtcBasedAlarmAnswersInUtc)
{
    SetZone("Europe/Berlin");
    Schedule schedule;
    schedule.Alarms.push_back(Daily(23, 30, true));
    Common::Time next = Next(schedule, Local(2026, 7, 1, 12, 0));
    EXPECT_EQ(next, Utc(2026, 7, 1, 23, 30));
    // Summer time is two hours ahead of UTC, so 23:30 UTC on July 1 is already 01:30 on July 2 on
    // the local clock.
    EXPECT_EQ(next.ToLocal(), Local(2026, 7, 2, 1, 30));
    // From a UTC time, a local alarm answers in local time.
    Schedule local;
    local.Alarms.push_back(Daily(23, 30));
    // 12:00 UTC is 14:00 in Berlin, so 23:30 of the same day is still to come.
    EXPECT_EQ(Next(local, Utc(2026, 7, 1, 12, 0)), Local(2026, 7, 1, 23, 30));
}

TEST_F(NextOccurrenceZone, InvalidFromAnswersTheZeroTime)
{
    SetZone("UTC");
    Schedule schedule;
    schedule.Alarms.push_back(Daily(9, 0));
    EXPECT_EQ(Next(schedule, Common::Time()), Common::Time());
    // Before 1970 there is no schedule time either.
    EXPECT_EQ(Next(schedule, Utc(1969, 12, 31, 0, 0)), Common::Time());
}

// Every minute of the wall clock of 2026 in Berlin, each occurrence found from the instant
// of the one before: 60 fewer on the day summer time starts, 60 more when it ends.
TEST_F(NextOccurrenceZone, MinuteScheduleWalksEveryMinuteOf2026)
{
    SetZone("Europe/Berlin");
    auto alarm = Daily(0, 0);
    // The last start is 23:59:00, so a full day has 24 * 60 = 1440 occurrences.
    alarm->RepeatAtDay = RepeatAtDay{60, TimeOfDay{0, 59, 23}};
    Schedule schedule;
    schedule.Alarms.push_back(alarm);
    ScheduleTime from(false);
    // One second before the new year, because an occurrence must lie after the time asked from;
    // starting at midnight itself would lose the first minute.
    from.SetTimeOfDay(TimeOfDay{59, 59, 23}, true, Date{31, 12, 2025});
    ScheduleTime end(false);
    end.SetTimeOfDay(TimeOfDay(), true, Date{1, 1, 2027});
    std::map<int, int> perDay;  // by day of the year
    long count = 0;
    int64_t previous = from.Time();
    for (;;) {
        ScheduleTime next;
        EvaluateSchedule(schedule.Alarms, from, next);
        ASSERT_TRUE(next.IsValid());
        if (next.Time() >= end.Time())
            break;
        // Each answer must move forward. This also ends the loop, which could otherwise stay in
        // the repeated hour of October for good.
        ASSERT_GT(next.Time(), previous);
        previous = next.Time();
        ++count;
        ++perDay[next.Fields().yearDay];
        // The walk goes on from the instant, not from the wall clock, so the two passes through
        // the repeated hour in October are counted separately.
        from = next;
    }
    // 365 * 1440: the 60 minutes lost in March and the 60 gained in October cancel out, which is
    // why the two days are also checked on their own.
    EXPECT_EQ(count, 525600);
    EXPECT_EQ(perDay.size(), 365u);
    // Days of the year count from 0: March 29 is day 31 + 28 + 29 = 88, index 87. It has 23 hours,
    // 23 * 60 = 1380.
    EXPECT_EQ(perDay[87], 1380);   // 2026-03-29
    EXPECT_EQ(perDay[297], 1500);  // 2026-10-25
    EXPECT_EQ(perDay[0], 1440);
}

}  // namespace
