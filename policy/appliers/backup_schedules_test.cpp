/*
 * Checks the trigger sets an applier builds against a fixed clock, mostly 31 March 2024 at 10:00,
 * the day the local clock jumps forward. The fixture prepares a policy whose scheme parameters
 * each test changes before it makes an applier and calls one builder directly. Results are checked
 * in two ways: by the fields of the alarms, and by asking the real occurrence search when an alarm
 * would next run. Disk views come from a fake whose result and view the tests set, so the binding
 * of volumes can be checked for success and for failure.
 */
#include "policy/appliers/applier.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "schedule/next_occurrence.h"

#include <gtest/gtest.h>

namespace PolicyManagement {
namespace {

using ApplierTesting::ApplierFixture;
using ScheduleManagement::Date;
using ScheduleManagement::TimeAlarm;
using ScheduleManagement::TimeOfDay;

// EXPECT is used because the ASSERT macros need a function that returns void. The reference points
// into the alarm, so the list that holds it must outlive its use.
const TimeAlarm& AsTime(const ScheduleManagement::AlarmPtr& alarm)
{
    EXPECT_TRUE(alarm && alarm->GetType() == TimeAlarm::kType);
    return static_cast<const TimeAlarm&>(*alarm);
}

// The type check is recorded before the cast, so a calendar of another kind shows up as a failure
// here.
const ScheduleManagement::WeeklyCalendar& Weekly(const TimeAlarm& alarm)
{
    EXPECT_TRUE(alarm.Calendar && alarm.Calendar->GetType() == ScheduleManagement::WeeklyCalendar::kType);
    return static_cast<const ScheduleManagement::WeeklyCalendar&>(*alarm.Calendar);
}

// Text in year-month-day form makes a mismatch readable in the test output. The casts give the
// small integer fields the type that %u expects.
std::string DateText(const Date& d)
{
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.Year), unsigned(d.Month), unsigned(d.Day));
    return text;
}

// Gives -1 when the alarm has no further run, which cannot be mistaken for one of the expected
// times.
int64_t NextStart(const ScheduleManagement::AlarmPtr& alarm, const Common::Time& from)
{
    ScheduleManagement::Schedule schedule;
    schedule.Alarms.push_back(alarm);
    Common::Time next;
    ScheduleManagement::GetNextOccurrence(schedule, from, next);
    return next.IsValid() ? next.ToSeconds() : -1;
}

class BackupSchedulesTest : public ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        params = boost::make_shared<BackupSchemeParams>();
        // The fields are second, minute, hour, so this is 02:30:00, a time that does not exist on
        // 31 March 2024 in the test's zone.
        params->BackupTimeOfDay = TimeOfDay{0, 30, 2};
        params->MachineWake = true;
        params->Distribution.Enabled = true;
        params->Distribution.Interval = 600;
        policy.BackupScheme.Scheme = 3;
        policy.BackupScheme.Params = params;
    }

    // The policy holds this same object, so what a test changes here after SetUp reaches the
    // policy as well.
    boost::shared_ptr<BackupSchemeParams> params;
};

TEST_F(BackupSchedulesTest, DailyGfsMaskAndItsMissingAlarm)
{
    // The first two rows have no weekly idle day outside BackupDays, so the mask is full and no
    // alarm is made. In the third only bit 0x20 stays clear, giving 0x5F; in the last only 0x02,
    // giving 0x7D.
    struct Case {
        uint8_t backupDays;
        uint8_t weeklyDays;
        int alarms;
        uint8_t days;
    } cases[] = {
        {0x00, 0x00, 0, 0},
        {0x1F, 0x10, 0, 0},
        {0x1F, 0x20, 1, 0x5F},
        {0x01, 0x02, 1, 0x7D},
    };
    for (const Case& c : cases) {
        params->BackupDays = c.backupDays;
        params->WeeklyBackupDays = c.weeklyDays;
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        const ScheduleManagement::Schedule triggers = applier->MakeDailyGfsTriggers();
        ASSERT_EQ(int(triggers.Alarms.size()), c.alarms) << int(c.backupDays) << "/" << int(c.weeklyDays);
        // The builder sets neither of these, so the values are the defaults of a new trigger set.
        EXPECT_EQ(triggers.MaxDelayPeriod, -1);
        EXPECT_EQ(triggers.WaitActionType, 2u);
        // Taking the front of an empty list would be undefined, so the rows without an alarm end
        // here.
        if (c.alarms == 0)
            continue;
        const TimeAlarm& alarm = AsTime(triggers.Alarms.front());
        EXPECT_EQ(Weekly(alarm).Days, c.days);
        EXPECT_EQ(Weekly(alarm).WeekInterval, 0);
        EXPECT_EQ(alarm.StartTime, params->BackupTimeOfDay);
        EXPECT_EQ(alarm.Distribution, params->Distribution);
        // The daily alarm does not take over the wake setting, although the fixture switches it
        // on; the weekly alarms do.
        EXPECT_FALSE(alarm.MachineWake);
    }
}

// Sunday 31 March 2024, 10:00 in Berlin, the day summer time starts at 02:00: the backups
// at 02:30 keep their time of day on the dates one to four weeks back.
TEST_F(BackupSchedulesTest, WeeklyAndMonthlyAlarmsFromNowAcrossTheClockChange)
{
    // In the second row the daily mask is 0x7D, which leaves only Monday, while the weekly mask
    // rules out only Monday and so gives Tuesday. In the third the daily mask is 0x7E, which
    // leaves only Sunday; today's 02:30 has passed by 10:00, so the next daily run is 7 April,
    // after the weekly one on 1 April.
    struct Case {
        uint8_t backupDays;
        uint8_t weeklyDays;
        bool first;
        std::vector<std::string> weekly;
        std::string monthly;
    } cases[] = {
        // Same days: never first.
        {0x00, 0x00, false, {"2024-03-10", "2024-03-17", "2024-03-24"}, "2024-03-03"},
        // The daily backup (Monday) comes before the weekly one (Tuesday): first.
        {0x01, 0x02, true, {"2024-03-03", "2024-03-10", "2024-03-17"}, "2024-03-24"},
        // The weekly backup (Monday) comes before the daily one (next Sunday).
        {0x02, 0x01, false, {"2024-03-10", "2024-03-17", "2024-03-24"}, "2024-03-03"},
    };
    for (const Case& c : cases) {
        params->BackupDays = c.backupDays;
        params->WeeklyBackupDays = c.weeklyDays;
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        EXPECT_EQ(applier->IsGfsWeeklyFirst(), c.first) << int(c.backupDays);
        const ScheduleManagement::Schedule weekly = applier->MakeWeeklyGfsTriggers();
        const ScheduleManagement::Schedule monthly = applier->MakeMonthlyGfsTriggers();
        // These stop the test on a wrong count, before the front of the monthly list is taken.
        ASSERT_EQ(weekly.Alarms.size(), 3u);
        ASSERT_EQ(monthly.Alarms.size(), 1u);
        std::vector<std::string> dates;
        for (const auto& a : weekly.Alarms) {
            const TimeAlarm& alarm = AsTime(a);
            dates.push_back(DateText(alarm.BeginDate));
            EXPECT_EQ(alarm.StartTime, params->BackupTimeOfDay);
            EXPECT_EQ(Weekly(alarm).WeekInterval, 3);
            EXPECT_EQ(Weekly(alarm).Days, c.weeklyDays);
            EXPECT_TRUE(alarm.MachineWake);
            EXPECT_TRUE(alarm.RunLater);
            EXPECT_FALSE(alarm.UtcBasedSettings);
            EXPECT_EQ(alarm.Distribution, params->Distribution);
        }
        // The comparison includes the order: the builder adds the earliest week first. Together
        // with the monthly date, each row covers the four weeks before today exactly once.
        EXPECT_EQ(dates, c.weekly);
        const TimeAlarm& grandfather = AsTime(monthly.Alarms.front());
        EXPECT_EQ(DateText(grandfather.BeginDate), c.monthly);
        EXPECT_EQ(grandfather.StartTime, params->BackupTimeOfDay);
        EXPECT_EQ(Weekly(grandfather).WeekInterval, 3);
    }
}

TEST_F(BackupSchedulesTest, GfsAlarmsFireOnTheirWeeksAndTheSkippedHourMovesOn)
{
    // Equal masks of zero let the weekly calendar run on every day and make the weekly backup not
    // first, so the weekly alarms begin at offsets -3 to -1.
    params->BackupDays = 0;
    params->WeeklyBackupDays = 0;
    // At 01:00 the clock change and today's 02:30 are both still ahead, so a run today can be
    // found.
    auto applier = MakeApplier(2024, 3, 31, 1, 0);
    const ScheduleManagement::Schedule weekly = applier->MakeWeeklyGfsTriggers();
    const ScheduleManagement::Schedule monthly = applier->MakeMonthlyGfsTriggers();
    const Common::Time from = applier->Now();
    // Begun in the weeks of 10, 17 and 24 March, each fires again four weeks on.
    std::vector<int64_t> expected{LocalSeconds(2024, 4, 7, 2, 30), LocalSeconds(2024, 4, 14, 2, 30),
                                  LocalSeconds(2024, 4, 21, 2, 30)};
    std::vector<int64_t> next;
    for (const auto& alarm : weekly.Alarms)
        next.push_back(NextStart(alarm, from));
    // The week begun on 24 March does not include 31 March, otherwise the last alarm would be due
    // today instead of on 21 April.
    EXPECT_EQ(next, expected);
    // Begun on 3 March, the grandfather's week is this one: today at 02:30, which the clock
    // skips, runs at 03:30 summer time (01:30 UTC).
    EXPECT_EQ(NextStart(monthly.Alarms.front(), from), UtcSeconds(2024, 3, 31, 1, 30));
}

TEST_F(BackupSchedulesTest, HanoiLevelsWithoutTheirOwnAlarm)
{
    policy.BackupScheme.Scheme = 4;
    params->NumberOfSets = 3;
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    ScheduleManagement::AlarmList alarms;
    for (uint32_t level = 0; level < 3; ++level)
        applier->AddHanoiLevelAlarm(alarms, level);
    ASSERT_EQ(alarms.size(), 3u);
    // Days skipped between runs: level 0 runs every second day, and levels 1 and 2 both run every
    // fourth.
    const std::vector<uint16_t> intervals{1, 3, 3};
    // The levels begin 2, 3 and 1 days from now. The days from 1 April on therefore belong to
    // levels 2, 0, 1, 0, and then to level 2 again on 5 April.
    const std::vector<std::string> begins{"2024-04-02", "2024-04-03", "2024-04-01"};
    size_t i = 0;
    for (const auto& a : alarms) {
        const TimeAlarm& alarm = AsTime(a);
        ASSERT_TRUE(alarm.Calendar && alarm.Calendar->GetType() == ScheduleManagement::DailyCalendar::kType);
        EXPECT_EQ(static_cast<const ScheduleManagement::DailyCalendar&>(*alarm.Calendar).DayInterval, intervals[i]);
        EXPECT_EQ(DateText(alarm.BeginDate), begins[i]);
        // This is 01:00:00, not the 02:30 of the scheme's parameters, which these alarms do not
        // use.
        EXPECT_EQ(alarm.StartTime, (TimeOfDay{0, 0, 1}));
        ++i;
    }
    // Level 0 runs every other day from its begin: 2 and 4 April at 01:00.
    EXPECT_EQ(NextStart(alarms.front(), applier->Now()), LocalSeconds(2024, 4, 2, 1, 0));
    // An hour after the first run, the search has to move past 3 April, the one day skipped.
    EXPECT_EQ(NextStart(alarms.front(), Common::Time::FromSeconds(LocalSeconds(2024, 4, 2, 2, 0), Common::Time::kLocal)),
              LocalSeconds(2024, 4, 4, 1, 0));
}

TEST_F(BackupSchedulesTest, HanoiLevelEightKeepsItsWholePeriod)
{
    policy.BackupScheme.Scheme = 4;
    // With ten sets, level 8 is the highest below the top, so it still follows the rule for
    // ordinary levels.
    params->NumberOfSets = 10;
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    ScheduleManagement::AlarmList alarms;
    applier->AddHanoiLevelAlarm(alarms, 8);
    applier->AddHanoiLevelAlarm(alarms, 9);  // the top level
    ASSERT_EQ(alarms.size(), 2u);
    const auto& calendar = static_cast<const ScheduleManagement::DailyCalendar&>(*AsTime(alarms.front()).Calendar);
    // 2^9 - 1, which would be 255 if it were cut to 8 bits.
    EXPECT_EQ(calendar.DayInterval, 511);
    // Level 8 begins 2^8 + 1 = 257 days from now.
    EXPECT_EQ(DateText(AsTime(alarms.front()).BeginDate), "2024-12-13");
    const auto& top = static_cast<const ScheduleManagement::DailyCalendar&>(*AsTime(alarms.back()).Calendar);
    // The top level has the same period of 512 days as the level below it. Their begins, 1 and 257
    // days from now, lie half a period apart, so the two never share a day.
    EXPECT_EQ(top.DayInterval, 511);
    EXPECT_EQ(DateText(AsTime(alarms.back()).BeginDate), "2024-04-01");
}

TEST_F(BackupSchedulesTest, HanoiLevelsFromTheSchemesOwnAlarm)
{
    policy.BackupScheme.Scheme = 4;
    params->NumberOfSets = 3;
    auto hanoi = boost::make_shared<TimeAlarm>();
    // The fields are day, month, year: the alarm runs from 1 April to 2 April 2024 and has just
    // two occurrences.
    hanoi->BeginDate = Date{1, 4, 2024};
    hanoi->EndDate = Date{2, 4, 2024};
    hanoi->StartTime = TimeOfDay{0, 0, 12};
    hanoi->StartTimeDelay = 90;
    hanoi->RepeatAtDay.TimeInterval = 3600;
    hanoi->Calendar = boost::make_shared<ScheduleManagement::DailyCalendar>();
    params->HanoiAlarm = hanoi;
    auto applier = MakeApplier(2024, 3, 31, 10, 0);

    // Level 0 takes two occurrences: 1 and 2 April.
    ScheduleManagement::AlarmList alarms;
    applier->AddHanoiLevelAlarm(alarms, 0);
    ASSERT_EQ(alarms.size(), 1u);
    const TimeAlarm& level0 = AsTime(alarms.front());
    EXPECT_EQ(DateText(level0.BeginDate), "2024-04-02");
    EXPECT_EQ(level0.StartTime.Hour, 12);
    EXPECT_EQ(level0.StartTime.Minute, 1);  // the start delay of 90 s is part of the occurrence
    // Two to the power of one, less one: the level takes every second occurrence of the scheme's
    // alarm.
    EXPECT_EQ(level0.SkipOccurrences, 1u);
    EXPECT_EQ(level0.EndDate, hanoi->EndDate);
    EXPECT_EQ(level0.StartTimeDelay, 90u);
    EXPECT_EQ(level0.RepeatAtDay, hanoi->RepeatAtDay);
    // The pointers are equal, so the calendar is shared with the scheme's alarm; changing it
    // through one would change the other.
    EXPECT_EQ(level0.Calendar, hanoi->Calendar);

    // Level 1 needs three: the alarm ends first.
    try {
        applier->AddHanoiLevelAlarm(alarms, 1);
        // Reached only when the call returns without throwing, so a missing error fails the test.
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ApplierErrorCode::kInvalidNextStart);
    }
    // The error is thrown before the alarm is added, so the list still holds level 0 alone.
    EXPECT_EQ(alarms.size(), 1u);
}

TEST_F(BackupSchedulesTest, HanoiLevelBeyondACenturyIsRefused)
{
    policy.BackupScheme.Scheme = 4;
    params->NumberOfSets = 3;
    auto hanoi = boost::make_shared<TimeAlarm>();
    // The walk starts at this date, although it lies before the applier's clock, and the limit of
    // a century is counted from it too.
    hanoi->BeginDate = Date{1, 1, 2024};
    hanoi->StartTime = TimeOfDay{0, 0, 12};
    auto rare = boost::make_shared<ScheduleManagement::DailyCalendar>();
    // The gap of 40001 days is about 109 years. The first occurrence passes the limit check; the
    // second is a valid date but too late, which gives the range error and not the one for a
    // missing occurrence.
    rare->DayInterval = 40000;  // every 40001 days: the second run lies after 2124
    hanoi->Calendar = rare;
    params->HanoiAlarm = hanoi;
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    ScheduleManagement::AlarmList alarms;
    try {
        applier->AddHanoiLevelAlarm(alarms, 0);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ApplierErrorCode::kHanoiDateRange);
    }
}

// The volume on disk 2 is listed before the one on disk 1, so the order in which volumes are
// visited shows whether the disks or the spaces lead the walk.
DiskManagement::Computer MachineWithVolumes()
{
    DiskManagement::Computer computer;
    auto disk = [&](uint32_t id) {
        auto d = boost::make_shared<DiskManagement::Disk>();
        d->ID = id;
        computer.Disks.push_back(d);
    };
    disk(1);
    disk(2);
    auto group = boost::make_shared<DiskManagement::DiskGroup>();
    auto space = [&](uint32_t diskId, const char16_t* letter) {
        auto s = boost::make_shared<DiskManagement::Space>();
        auto extent = boost::make_shared<DiskManagement::SubDisk>();
        extent->DiskID = diskId;
        s->SubDisks.push_back(extent);
        // Without a letter the space gets no volume at all, which is the case the walk has to
        // skip.
        if (letter) {
            s->SpaceVolume = boost::make_shared<DiskManagement::Volume>();
            s->SpaceVolume->Letter = letter;
        }
        group->Spaces.push_back(s);
    };
    space(2, u"D:");
    space(1, u"C:");
    space(1, nullptr);   // unallocated
    space(7, u"Z:");     // on no disk of the machine
    computer.Groups.push_back(group);
    return computer;
}

TEST_F(BackupSchedulesTest, AlarmsAreBoundToThePolicyAndTheMachinesVolumes)
{
    auto view = boost::make_shared<DiskManagement::View>();
    view->Source = boost::make_shared<DiskManagement::Computer>(MachineWithVolumes());
    disks.view = view;

    auto sinceBackup = boost::make_shared<ScheduleManagement::TimeSinceLastPolicyBackupAlarm>();
    auto everywhere = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    // The entry for X: must disappear: only the threshold under "ALL" survives, and it is given to
    // the volumes found.
    everywhere->volMap = {{u"ALL", 100}, {u"X:", 5}};
    auto otherKeys = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    otherKeys->volMap = {{u"X:", 5}};
    auto untouched = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    ScheduleManagement::Schedule triggers;
    triggers.Alarms = {sinceBackup, everywhere, otherKeys, untouched};

    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    applier->letters = {u"C:", u"D:"};
    applier->BindAlarms(triggers);
    // The alarm created by the test is checked directly, because binding changes the object in
    // place.
    EXPECT_EQ(Common::GuidToString(sinceBackup->PolicyID), Common::GuidToString(policy.ID));
    // Disk 1 first, then disk 2; the space on no disk and the one without a volume give none.
    EXPECT_EQ(applier->offered, (std::vector<std::u16string>{u"C:", u"D:", u"C:", u"D:"}));
    EXPECT_EQ(everywhere->volMap, (ScheduleManagement::VolumeMap{{u"C:", 100}, {u"D:", 100}}));
    // With no "ALL" entry to read, the threshold is 0, but the map is still rebuilt from the
    // machine's volumes.
    EXPECT_EQ(otherKeys->volMap, (ScheduleManagement::VolumeMap{{u"C:", 0}, {u"D:", 0}}));
    EXPECT_TRUE(untouched->volMap.empty());
    // One view for each alarm with entries in its map; the alarm with an empty map asks for none.
    EXPECT_EQ(disks.views, 2);
    for (const auto& request : disks.requests)
        EXPECT_TRUE(request.ArchiveName.empty() && request.Flags == 0);

    // A view that cannot be had leaves the map empty, and the apply goes on.
    disks.result = Common::Error(1, 0x950001, "no view");
    auto again = boost::make_shared<ScheduleManagement::SpaceChangeAlarm>();
    again->volMap = {{u"ALL", 7}};
    ScheduleManagement::Schedule second;
    second.Alarms = {again};
    applier->BindAlarms(second);
    EXPECT_TRUE(again->volMap.empty());
}

TEST_F(BackupSchedulesTest, ConditionsGetThePolicyAndTheLocationsHostAndPort)
{
    // The rows cover a default port, a port of the address's own, another scheme's default, and an
    // empty address, which gives no host and port 0.
    struct Case {
        std::u16string address;
        std::u16string host;
        uint32_t port;
    } cases[] = {
        {u"ftp://backup.example/dir", u"backup.example", 21},
        {u"smb://nas:1445/share", u"nas", 1445},
        {u"bsp://storage/vault", u"storage", 9876},
        {u"", u"", 0},
    };
    for (const Case& c : cases) {
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        // The address has to be set first, since making the entry reads it while binding the
        // conditions.
        applier->SetLocationAddress(c.address);
        // New conditions for each row keep a host or port bound in one row from hiding a failure
        // in the next.
        auto available = boost::make_shared<ScheduleManagement::DestinationAvailableCondition>();
        auto sinceBackup = boost::make_shared<ScheduleManagement::TimeSinceLastPolicyBackupCondition>();
        ScheduleManagement::Schedule triggers;
        triggers.Conditions = {available, sinceBackup};
        const ScheduleEntry entry = applier->MakeScheduleEntry(u"n", u"d", triggers, BackupKind::kIncremental);
        EXPECT_EQ(available->HostName, c.host);
        EXPECT_EQ(available->Port, c.port);
        EXPECT_EQ(Common::GuidToString(sinceBackup->PolicyID), Common::GuidToString(policy.ID));
        // The entry shares the condition objects in a fresh trigger set.
        EXPECT_EQ(entry.Triggers.Conditions.front(), available);
        EXPECT_EQ(entry.Triggers.MaxDelayPeriod, -1);
        EXPECT_EQ(entry.BackupKind, BackupKind::kIncremental);
        EXPECT_EQ(entry.Name, u"n");
    }
}

TEST_F(BackupSchedulesTest, TaskFinishedAlarmsChainTasksInOrder)
{
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    std::list<Common::GUID> ids(2);
    // Random ids make the two tasks differ, so swapped or repeated ids would be noticed below.
    for (auto& id : ids)
        Common::Guid::CreateRandom(id);
    ScheduleManagement::AlarmList alarms;
    applier->AddTaskFinishedAlarms(alarms, ids);
    ASSERT_EQ(alarms.size(), 2u);
    auto id = ids.begin();
    for (const auto& a : alarms) {
        const auto& alarm = static_cast<const ScheduleManagement::TimeSinceTaskFinishedAlarm&>(*a);
        EXPECT_EQ(alarm.Criteria, ScheduleManagement::TASK_RESULT_SUCCESS);
        EXPECT_EQ(alarm.IntervalInSeconds, 0u);
        // The iterator moves in step with the alarms, which checks the order as well as the ids.
        EXPECT_EQ(Common::GuidToString(alarm.TID), Common::GuidToString(*id++));
    }
}

}  // namespace
}  // namespace PolicyManagement
