// Answers schedule case lines through the agent's own next-occurrence code, one answer
// line per case line read from standard input, for the comparison with the independent
// reference (rrule_reference.py reads the same lines).
//
//   next_occurrence_driver [--steps N]   N successive occurrences per line, each from the
//                                         one before, "none" ending the line early
//   next_occurrence_driver --walk        per line: every occurrence after "from" and
//                                         before "until", as "count N" and "YYYY-MM-DD N"
//                                         for each day whose count is not the usual one
//
// The line format is described in next_occurrence_cases.txt.
#include "common/time.h"
#include "schedule/next_occurrence.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

namespace {

using namespace ScheduleManagement;

// One parsed input line. ParseCase fills it, and whether record is set decides the path in
// Evaluate and NextOf: the schedule's own alarms, or the stored record.
struct Case {
    std::string zone;
    Schedule schedule;
    Common::Time from;
    Common::Time until;
    // A monthly periodic record whose stored sub-kind byte is this one, whatever its
    // calendar's kind: the record is evaluated as it stands (-1: the schedule as it is).
    int storedSubKind = -1;
    // Null except for "p4" calendars, where ParseCase builds it through StoredRecord once the
    // alarm is in the schedule.
    boost::shared_ptr<task_parameters> record;
};

// Base 0 lets the prefix choose the radix, so bit masks can be written in hex: "0x1F" gives 31 and
// "31" gives the same. A leading zero means octal, so "010" gives 8.
uint32_t Number(const std::string& text)
{
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    // stoul stops at the first character it can't use, so "12x" would pass as 12 without this
    // check. Text with no leading number at all makes stoul itself throw, which main also reports
    // as an error line.
    if (used != text.size())
        throw std::runtime_error("not a number: " + text);
    return static_cast<uint32_t>(v);
}

// Empty text gives no parts and a trailing separator adds none, but an empty part in the middle is
// kept: "a::b" gives three. Callers index with at(), so a field that is absent throws instead of
// reading past the end.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

Date ParseDate(const std::string& text)
{
    Date d;
    // "-" stands for no date and yields a default-constructed Date; ParseCase also passes it when
    // "begin" or "end" is left out.
    if (text == "-")
        return d;
    int y, m, day;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &day) != 3)
        throw std::runtime_error("not a date: " + text);
    d.Year = static_cast<uint16_t>(y);
    d.Month = static_cast<uint8_t>(m);
    d.Day = static_cast<uint8_t>(day);
    return d;
}

TimeOfDay ParseTimeOfDay(const std::string& text)
{
    int h, m, s;
    if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3)
        throw std::runtime_error("not a time of day: " + text);
    TimeOfDay t;
    t.Hour = static_cast<uint8_t>(h);
    t.Minute = static_cast<uint8_t>(m);
    t.Second = static_cast<uint8_t>(s);
    return t;
}

// "YYYY-MM-DDTHH:MM:SS" local, with "Z" UTC.
Common::Time ParseTime(const std::string& text)
{
    int y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        throw std::runtime_error("not a time: " + text);
    // The sscanf pattern ends at the seconds, so the zone mark is read separately from the last
    // character.
    const uint32_t kind = !text.empty() && text.back() == 'Z' ? Common::Time::kUtc : Common::Time::kLocal;
    return Common::Time::FromFields(kind, y, mo, d, h, mi, s, 0);
}

// Writes the same form that ParseTime reads, so an answer can be pasted back as a "from" value.
std::string Format(const Common::Time& t)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%s", t.Year(), t.Month(), t.Day(), t.Hour(),
                  t.Minute(), t.Second(), t.IsUtc() ? "Z" : "");
    return text;
}

// The kind comes first and its numbers follow, separated by colons: "weekly:2:0x3E" sets
// WeekInterval 2 and Days 0x3E. "none" returns a null pointer, and an unknown kind throws.
CalendarPtr ParseCalendar(const std::string& text)
{
    std::vector<std::string> p = Split(text, ':');
    const std::string& kind = p.at(0);
    if (kind == "none")
        return CalendarPtr();
    if (kind == "daily") {
        auto c = boost::make_shared<DailyCalendar>();
        c->DayInterval = static_cast<uint16_t>(Number(p.at(1)));
        return c;
    }
    if (kind == "weekly") {
        auto c = boost::make_shared<WeeklyCalendar>();
        c->WeekInterval = static_cast<uint16_t>(Number(p.at(1)));
        c->Days = static_cast<uint8_t>(Number(p.at(2)));
        return c;
    }
    if (kind == "date") {
        auto c = boost::make_shared<MonthlyDate>();
        c->Days = Number(p.at(1));
        c->Months = static_cast<uint16_t>(Number(p.at(2)));
        return c;
    }
    if (kind == "dow") {
        auto c = boost::make_shared<MonthlyDayOfWeek>();
        c->Days = static_cast<uint8_t>(Number(p.at(1)));
        c->Weeks = static_cast<uint8_t>(Number(p.at(2)));
        c->Months = static_cast<uint16_t>(Number(p.at(3)));
        return c;
    }
    // These three kinds share one layout, kind:Months:Days, and differ only in the calendar type
    // that is created.
    if (kind == "pdp" || kind == "pdm" || kind == "mdp") {
        uint32_t months = Number(p.at(1)), days = Number(p.at(2));
        if (kind == "pdp") {
            auto c = boost::make_shared<MonthlyPeriodicDatePeriodic>();
            c->Months = months;
            c->Days = days;
            return c;
        }
        if (kind == "pdm") {
            auto c = boost::make_shared<MonthlyPeriodicDateMask>();
            c->Months = months;
            c->Days = days;
            return c;
        }
        auto c = boost::make_shared<MonthlyMaskDatePeriodic>();
        c->Months = months;
        c->Days = days;
        return c;
    }
    if (kind == "pdw" || kind == "p4") {
        // p4:SubKind:Months:Days:Weeks carries every member; the sub-kind is stored later.
        const size_t first = kind == "p4" ? 2 : 1;
        auto c = boost::make_shared<MonthlyPeriodicDayOfWeek>();
        c->Months = Number(p.at(first));
        c->Days = Number(p.at(first + 1));
        c->Weeks = static_cast<uint8_t>(Number(p.at(first + 2)));
        return c;
    }
    throw std::runtime_error("unknown calendar: " + text);
}

boost::shared_ptr<task_parameters> StoredRecord(const Case& c);

// Turns key=value tokens, in any order, into a Case. If a key is repeated the last value wins, and
// a missing required key such as "zone", "from", "alarm" or "start" throws out of at().
Case ParseCase(const std::string& line)
{
    std::map<std::string, std::string> v;
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        // Splits at the first '=', so a value may itself contain one.
        size_t eq = token.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("not key=value: " + token);
        v[token.substr(0, eq)] = token.substr(eq + 1);
    }
    Case c;
    c.zone = v.at("zone");
    c.from = ParseTime(v.at("from"));
    if (v.count("until"))
        c.until = ParseTime(v.at("until"));
    // A one-time alarm needs only its date and start time; the calendar, repeat and stored-record
    // keys below are not looked at.
    if (v.at("alarm") == "once") {
        auto a = boost::make_shared<OnceAlarm>();
        a->StartDate = ParseDate(v.at("date"));
        a->StartTime = ParseTimeOfDay(v.at("start"));
        c.schedule.Alarms.push_back(a);
        return c;
    }
    auto a = boost::make_shared<TimeAlarm>();
    a->UtcBasedSettings = v.count("utc") && v.at("utc") == "1";
    const std::string calendar = v.count("cal") ? v.at("cal") : "none";
    a->Calendar = ParseCalendar(calendar);
    if (calendar.compare(0, 3, "p4:") == 0)
        c.storedSubKind = static_cast<int>(Number(Split(calendar, ':').at(1)));
    a->StartTime = ParseTimeOfDay(v.at("start"));
    a->StartTimeDelay = v.count("delay") ? Number(v.at("delay")) : 0;
    a->BeginDate = ParseDate(v.count("begin") ? v.at("begin") : "-");
    a->EndDate = ParseDate(v.count("end") ? v.at("end") : "-");
    const std::string repeat = v.count("repeat") ? v.at("repeat") : "0";
    // The comma keeps the end time's colons intact: "3600,18:00:00" gives TimeInterval 3600 and
    // EndTime 18:00:00. With no comma, EndTime keeps its default.
    std::vector<std::string> r = Split(repeat, ',');
    a->RepeatAtDay.TimeInterval = Number(r.at(0));
    if (r.size() > 1)
        a->RepeatAtDay.EndTime = ParseTimeOfDay(r.at(1));
    c.schedule.Alarms.push_back(a);
    // Must follow the push_back above, because StoredRecord converts the schedule's front alarm.
    if (c.storedSubKind >= 0)
        c.record = StoredRecord(c);
    return c;
}

// TZ is process-wide, so each case replaces the zone of the one before. tzset makes the C library
// pick up the new value.
void UseZone(const std::string& zone)
{
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

ScheduleTime ToScheduleTime(const Common::Time& t)
{
    ScheduleTime value(t.IsUtc());
    // The braces fill the members in declaration order, which runs from the smallest unit up:
    // second, minute, hour here, and day, month, year below.
    TimeOfDay tod{static_cast<uint8_t>(t.Second()), static_cast<uint8_t>(t.Minute()), static_cast<uint8_t>(t.Hour())};
    Date date{static_cast<uint8_t>(t.Day()), static_cast<uint8_t>(t.Month()), t.Year()};
    value.SetTimeOfDay(tod, true, date);
    return value;
}

// The alarm's record as the evaluation makes it, with the stored sub-kind put in its place.
boost::shared_ptr<task_parameters> StoredRecord(const Case& c)
{
    auto holder = boost::make_shared<TaskParametersHolder>(0, boost::make_shared<task_parameters>());
    const Common::Error e = ConvertAlarmToParameters(c.schedule.Alarms.front(), holder);
    if (e.IsFailure())
        throw std::runtime_error("the alarm does not convert");
    task_parameters& p = *holder->second;
    // Adds the flag by OR so that those set by the conversion stay.
    p.SetU32(TaskParameterField::kFlags, p.GetU32(TaskParameterField::kFlags) | TaskParameterFlag::kEvaluate);
    // Written after the conversion, so that the case's byte replaces whatever sub-kind the
    // conversion stored.
    p.SetU8(TaskParameterField::kSubKind, static_cast<uint8_t>(c.storedSubKind));
    return holder->second;
}

// The next occurrence after `from`: the schedule's, or that of its record as stored.
void Evaluate(const Case& c, const ScheduleTime& from, ScheduleTime& next)
{
    if (!c.record)
        return EvaluateSchedule(c.schedule.Alarms, from, next);
    next = ScheduleTime(false);
    ComputeNextRun(*c.record, from, ScheduleTime(), next);
}

void NextOf(const Case& c, const Common::Time& from, Common::Time& next)
{
    // Ordinary cases go through GetNextOccurrence, which takes Common::Time directly; only stored
    // records need the conversions below.
    if (!c.record)
        return GetNextOccurrence(c.schedule, from, next);
    next = Common::Time();
    ScheduleTime found;
    Evaluate(c, ToScheduleTime(from), found);
    // No occurrence leaves next as the default Common::Time, which Answer tests with IsValid.
    if (!found.IsValid())
        return;
    // Year counts from 1900 and month from 0, as in struct tm: year 124, month 1 becomes 2024-02.
    // The day needs no offset.
    const Platform::TimeFields& f = found.Fields();
    next = Common::Time::FromFields(found.IsUtc() ? Common::Time::kUtc : Common::Time::kLocal, f.year + 1900,
                                    f.month + 1, f.day, f.hour, f.minute, f.second, 0);
}

// Joins up to steps occurrences with spaces. With three steps and only two occurrences left, the
// line is two times followed by "none".
std::string Answer(const Case& c, int steps)
{
    std::string line;
    Common::Time from = c.from;
    for (int i = 0; i < steps; ++i) {
        Common::Time next;
        NextOf(c, from, next);
        if (!line.empty())
            line += ' ';
        if (!next.IsValid()) {
            line += "none";
            break;
        }
        line += Format(next);
        // Each result becomes the next starting point, so the chain moves on only because an
        // occurrence lies after the time it is asked from.
        from = next;
    }
    return line;
}

// Every occurrence in the window, each found from the instant of the one before.
std::string Walk(const Case& c)
{
    // The walk stays in ScheduleTime from one step to the next, rather than passing through
    // Common::Time fields as Answer does.
    ScheduleTime from = ToScheduleTime(c.from);
    const ScheduleTime until = ToScheduleTime(c.until);
    std::map<std::string, int> perDay;
    long count = 0;
    for (;;) {
        ScheduleTime next;
        Evaluate(c, from, next);
        // The end is exclusive: an occurrence exactly at "until" is not counted.
        if (!next.IsValid() || next.Time() >= until.Time())
            break;
        ++count;
        TimeOfDay tod;
        Date date;
        // Days are grouped by the date ToDate gives for the occurrence. A day without occurrences
        // gets no entry, so it is never listed as unusual.
        next.ToDate(tod, date);
        char day[16];
        std::snprintf(day, sizeof day, "%04u-%02u-%02u", date.Year, date.Month, date.Day);
        ++perDay[day];
        from = next;
    }
    // Maps a per-day count to the number of days having it. The most frequent one is the usual
    // count; the map runs in ascending order and the comparison is strict, so a tie goes to the
    // smaller count. Days with 24, 24, 23 and 25 occurrences give usual 24, total 96, and only the
    // last two days are listed.
    std::map<int, int> counts;
    for (const auto& d : perDay)
        ++counts[d.second];
    int usual = 0, most = 0;
    for (const auto& n : counts)
        if (n.second > most) {
            most = n.second;
            usual = n.first;
        }
    std::string out = "count " + std::to_string(count);
    for (const auto& d : perDay)
        if (d.second != usual)
            out += " " + d.first + " " + std::to_string(d.second);
    return out;
}

}  // namespace

// Takes the options, then answers standard input line by line. If both options are given, --walk
// takes precedence and steps is unused.
int main(int argc, char** argv)
{
    int steps = 1;
    bool walk = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--steps" && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else if (arg == "--walk")
            walk = true;
        else {
            std::cerr << "usage: " << argv[0] << " [--steps N | --walk]\n";
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines and '#' comments produce no output, so answers match up with case lines
        // only.
        if (line.empty() || line[0] == '#')
            continue;
        // A bad case yields an "error" line in its own place and the loop carries on, keeping
        // later answers aligned with their cases. The flush hands each answer on before the next
        // line is read.
        try {
            Case c = ParseCase(line);
            UseZone(c.zone);
            std::cout << (walk ? Walk(c) : Answer(c, steps)) << '\n' << std::flush;
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << '\n' << std::flush;
        }
    }
    return 0;
}
