#include "builder/linux_time_zone.h"

#include "common/testing/test_shell.h"
#include "common/time.h"
#include "platform/testing/default_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::TimeZoneInformation;
using Platform::ZoneTransition;

ZoneTransition At(uint16_t month, uint16_t week, uint16_t weekday, uint16_t hour, uint16_t minute = 0)
{
    ZoneTransition t;
    t.Month = month;
    t.Day = week;
    t.DayOfWeek = weekday;
    t.Hour = hour;
    t.Minute = minute;
    return t;
}

TimeZoneInformation Zone(int32_t bias, int32_t daylightBias = 0, ZoneTransition daylight = {},
                         ZoneTransition standard = {})
{
    TimeZoneInformation info;
    info.Bias = bias;
    info.DaylightBias = daylightBias;
    info.DaylightDate = daylight;
    info.StandardDate = standard;
    return info;
}

struct RuleCase {
    const char* what;
    TimeZoneInformation zone;
    const char* rule;
};

const std::vector<RuleCase>& RuleCases()
{
    static const std::vector<RuleCase> cases = {
        {"US Eastern", Zone(300, -60, At(3, 2, 0, 2), At(11, 1, 0, 2)),
         "STD05:00DST04:00,M3.2.0/02:00,M11.1.0/02:00"},
        {"one hour east, no transitions", Zone(-60), "STD-1:00"},
        {"UTC", Zone(0), "STD00:00"},
        {"India", Zone(-330), "STD-5:30"},
        {"Newfoundland standard", Zone(210), "STD03:30"},
        {"half an hour east", Zone(-30), "STD-0:30"},
        {"half an hour west", Zone(30), "STD00:30"},
        {"daylight bias 0", Zone(300, 0, At(3, 2, 0, 2), At(11, 1, 0, 2)), "STD05:00"},
        {"only the daylight month", Zone(300, -60, At(3, 2, 0, 2), At(0, 1, 0, 2)), "STD05:00"},
        {"only the standard month", Zone(300, -60, At(0, 2, 0, 2), At(11, 1, 0, 2)), "STD05:00"},
        {"Sydney", Zone(-600, -60, At(10, 1, 0, 2), At(4, 1, 0, 3)),
         "STD-10:00DST-11:00,M10.1.0/02:00,M4.1.0/03:00"},
        {"Lord Howe, half an hour of saving", Zone(-630, -30, At(10, 1, 0, 2), At(4, 1, 0, 2)),
         "STD-10:30DST-11:00,M10.1.0/02:00,M4.1.0/02:00"},
        {"daylight crosses UTC", Zone(30, -60, At(3, 5, 0, 1, 30), At(10, 5, 6, 23, 45)),
         "STD00:30DST-0:30,M3.5.0/01:30,M10.5.6/23:45"},
    };
    return cases;
}

TEST(PosixTimeZone, RuleOfTheZoneRecord)
{
    for (const RuleCase& c : RuleCases())
        EXPECT_EQ(LinuxEx::PosixTimeZoneOf(c.zone), c.rule) << c.what;
}

// Days since 1970-01-01 of a date.
int64_t DaysFromCivil(int year, int month, int day)
{
    return Common::Time::FromFields(Common::Time::kUtc, year, month, day, 0, 0, 0, 0).ToSeconds() / 86400;
}

// The day (days since 1970) of a transition in a year: the week-th weekday of the month,
// week 5 being the last.
int64_t TransitionDay(int year, const ZoneTransition& t)
{
    int64_t first = DaysFromCivil(year, t.Month, 1);
    int64_t weekdayOfFirst = (first + 4) % 7;  // 1970-01-01 was a Thursday
    int64_t day = first + (t.DayOfWeek - weekdayOfFirst + 7) % 7;
    unsigned daysInMonth = static_cast<unsigned>(DaysFromCivil(year + (t.Month == 12), t.Month % 12 + 1, 1) -
                                                 DaysFromCivil(year, t.Month, 1));
    int64_t week = t.Day;
    while (week > 1 && day + 7 < first + daysInMonth) {
        day += 7;
        --week;
    }
    return day;
}

// The UTC offsets ("+hhmm", east positive) that `date` reports, in a child whose TZ is
// `tz`, at each instant.
std::vector<std::string> OffsetsUnder(const std::string& tz, const std::vector<int64_t>& instants)
{
    std::ostringstream lines;
    for (int64_t t : instants)
        lines << "@" << t << "\n";
    TestShell::TempPath list("instants.txt");
    list.Write(lines.str());
    TestShell::Result r =
        TestShell::RunProgram({"timeout", "60", "env", "TZ=" + tz, "date", "-f", list.Path(), "+%z"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string OffsetText(int64_t minutesEast)
{
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld%02lld", minutesEast < 0 ? '-' : '+',
                  static_cast<long long>(std::llabs(minutesEast) / 60), static_cast<long long>(std::llabs(minutesEast) % 60));
    return text;
}

// The C library, reading each rule, agrees with the Windows record an hour before and an
// hour after each transition of the year, and in mid-winter and mid-summer.
TEST(PosixTimeZone, TheCLibraryReadsTheRuleAsTheRecordMeansIt)
{
    const int year = 2025;
    for (const RuleCase& c : RuleCases()) {
        SCOPED_TRACE(c.what);
        const TimeZoneInformation& z = c.zone;
        std::vector<int64_t> instants;
        std::vector<std::string> expected;
        auto expect = [&](int64_t utc, int64_t bias) {
            instants.push_back(utc);
            expected.push_back(OffsetText(-bias));
        };
        bool daylight = std::string(c.rule).find("DST") != std::string::npos;
        if (!daylight) {
            expect(DaysFromCivil(year, 1, 15) * 86400, z.Bias);
            expect(DaysFromCivil(year, 7, 15) * 86400, z.Bias);
        } else {
            const int64_t standardBias = z.Bias, daylightBias = int64_t{z.Bias} + z.DaylightBias;
            // The change to daylight time happens at a local standard time, the change back
            // at a local daylight time.
            const ZoneTransition& on = z.DaylightDate;
            int64_t start = TransitionDay(year, on) * 86400 + on.Hour * 3600 + on.Minute * 60 + standardBias * 60;
            const ZoneTransition& off = z.StandardDate;
            int64_t end = TransitionDay(year, off) * 86400 + off.Hour * 3600 + off.Minute * 60 + daylightBias * 60;
            expect(start - 3600, standardBias);
            expect(start + 3600, daylightBias);
            expect(end - 3600, daylightBias);
            expect(end + 3600, standardBias);
        }
        EXPECT_EQ(OffsetsUnder(c.rule, instants), expected);
    }
}

class MachineZone : public PlatformTesting::DefaultZoneTest {};

// For real zones, the rule made from the machine's record gives the local time that the
// zone-information file gives, every hour of this year.
TEST_F(MachineZone, RuleAgreesWithTheZoneInformationFileAllYear)
{
    time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    const int year = utc.tm_year + 1900;
    std::vector<int64_t> hours;
    for (int64_t t = DaysFromCivil(year, 1, 1) * 86400; t < DaysFromCivil(year + 1, 1, 1) * 86400; t += 3600)
        hours.push_back(t);
    for (const char* id : {"America/New_York", "America/St_Johns", "Europe/Berlin", "Europe/London",
                           "Australia/Sydney", "Australia/Lord_Howe", "Asia/Kolkata", "Pacific/Auckland"}) {
        SCOPED_TRACE(id);
        UseZone(id);
        TimeZoneInformation info;
        ASSERT_TRUE(Platform::GetTimeZoneInformation(info));
        std::string rule = LinuxEx::PosixTimeZoneOf(info);
        std::vector<std::string> fromRule = OffsetsUnder(rule, hours);
        std::vector<std::string> fromFile = OffsetsUnder(std::string(":") + id, hours);
        ASSERT_EQ(fromRule.size(), hours.size()) << rule;
        EXPECT_EQ(fromRule, fromFile) << rule;
    }
}

TEST_F(MachineZone, LinkTargetNamesTheZoneInformationFile)
{
    UseZone("Europe/Berlin");
    EXPECT_EQ(LinuxEx::LocalTimeLinkTarget(), "/usr/share/zoneinfo/Europe/Berlin");
    UseZone("America/Argentina/Buenos_Aires");
    EXPECT_EQ(LinuxEx::LocalTimeLinkTarget(), "/usr/share/zoneinfo/America/Argentina/Buenos_Aires");
    UseZone("No/Such_Zone");
    EXPECT_EQ(LinuxEx::LocalTimeLinkTarget(), "");
}

TEST_F(MachineZone, MadeOnceAndTheSameForEveryThread)
{
    UseZone("America/New_York");
    const char* first = LinuxEx::GetPosixTimeZone();
    ASSERT_NE(first, nullptr);
    // Whatever zone the process had at the first call, the text is that zone's rule.
    std::string text = first;
    EXPECT_EQ(text.compare(0, 3, "STD"), 0) << text;
    EXPECT_LT(text.size(), 1024u);
    // A later change of the zone is not seen by this process.
    UseZone("Asia/Kolkata");
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = LinuxEx::GetPosixTimeZone(); });
    for (std::thread& t : threads)
        t.join();
    for (const char* p : seen) {
        EXPECT_EQ(p, first);
        EXPECT_EQ(std::string(p), text);
    }
}

}  // namespace
