// The schedules of the two scheme plans as the task manager (component 144) lists them, on a
// host whose clock starts at Friday 26 March 2027, 10:00 UTC (11:00 in Berlin), in the zone
// Europe/Berlin, two days before summer time begins (Sunday 28 March, 02:00 becomes 03:00):
// - the grandfather-father-son disk plan backs up at 02:30, daily from Monday to Thursday,
//   weekly (and monthly, every fourth week) on Sunday; the day masks exclude days, so the
//   backup days mask 0x61 leaves out Sunday, Friday and Saturday and the weekly 0x7E all
//   days but Sunday;
// - the custom-scheme file plan backs up fully on Sundays at 02:30 and incrementally every
//   day at 23:00.
// Every listed trigger set equals the one the scheme builds (worked out here by hand from the
// scheme's rules and the clock), and each task's next start is the instant worked out by
// hand: 02:30 on the Sunday of the change does not exist and becomes 03:30 summer time.
#include "common/text.h"
#include "schedule/alarm.h"
#include "schedule/calendar.h"
#include "schedule/schedule.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"
#include "tests/harness/policy_plan_host.h"
#include "tests/harness/scheme_policies.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using EndToEnd::ErrorMessage;
using ScheduleManagement::Date;

const char kDisksId[] = "5C4E0000-0000-4000-8000-000000000001";
const char kFilesId[] = "5C4E0000-0000-4000-8000-000000000002";
const Common::GUID kDisks = Common::Guid::ParseOrThrow(kDisksId);
const Common::GUID kFiles = Common::Guid::ParseOrThrow(kFilesId);
const Common::GUID kInstance = Common::Guid::ParseOrThrow("5C4E0000-0000-4000-8000-0000000000A1");

// 2027-03-26 10:00:00 UTC, a Friday.
const int64_t kClockStartMs = 1806055200000;

// A time alarm at hh:mm local time on a weekly calendar.
boost::shared_ptr<ScheduleManagement::TimeAlarm> Weekly(uint16_t interval, uint8_t days, uint8_t hour, uint8_t minute,
                                                        Date begin = Date())
{
    auto calendar = boost::make_shared<ScheduleManagement::WeeklyCalendar>();
    calendar->WeekInterval = interval;
    calendar->Days = days;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->Calendar = calendar;
    alarm->StartTime.Hour = hour;
    alarm->StartTime.Minute = minute;
    alarm->BeginDate = begin;
    return alarm;
}

boost::shared_ptr<ScheduleManagement::TimeAlarm> Daily(uint8_t hour)
{
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->Calendar = boost::make_shared<ScheduleManagement::DailyCalendar>();
    alarm->StartTime.Hour = hour;
    return alarm;
}

ScheduleManagement::Schedule Of(const std::vector<ScheduleManagement::AlarmPtr>& alarms)
{
    ScheduleManagement::Schedule schedule;
    schedule.Alarms.assign(alarms.begin(), alarms.end());
    return schedule;
}

// The alarms and conditions of a trigger set in their stored form (the waiting and retry
// settings come from the policy and are not compared).
std::string Triggers(const ScheduleManagement::Schedule& schedule)
{
    ScheduleManagement::Schedule triggers;
    triggers.Alarms = schedule.Alarms;
    triggers.Conditions = schedule.Conditions;
    Serialization::XMLPacketSerializer out(Serialization::kXmlNoIndent);
    {
        Serialization::SerializerFieldScope field(out, "Schedule");
        SaveSchedule(out, triggers);
    }
    const std::vector<uint8_t> bytes = out.GetOutput();
    return std::string(bytes.begin(), bytes.end());
}

Policy Disks()
{
    Policy p = EndToEnd::GfsDiskPolicy(kDisksId, 2);
    p.BackupScheme.Params->BackupTimeOfDay.Minute = 30;
    p.BackupScheme.Params->BackupDays = 0x61;
    p.BackupScheme.Params->WeeklyBackupDays = 0x7E;
    return p;
}

Policy Files()
{
    Policy p = EndToEnd::CustomFilePolicy(kFilesId);
    p.BackupScheme.Schedule.Full = Of({Weekly(0, 0x7E, 2, 30)});
    p.BackupScheme.Schedule.Incremental = Of({Daily(23)});
    return p;
}

class SchemeSchedules : public EndToEnd::PolicyPlanHostTest {
protected:
    void Install() override { m_host.UseModuleWithPlugin(EndToEnd::TestSettingsModule(), EndToEnd::OutsidePlugin()); }
    std::map<std::string, std::string> Environment() const override
    {
        std::map<std::string, std::string> environment = PolicyPlanHostTest::Environment();
        environment["TZ"] = "Europe/Berlin";
        environment["AGENT_TEST_CLOCK_START_MS"] = std::to_string(kClockStartMs);
        return environment;
    }
    void SetUp() override
    {
        PolicyPlanHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(PrepareDestinationAndMachine("Nightly disks", kInstance));
        for (const Policy& policy : {Disks(), Files()})
            ASSERT_NO_FATAL_FAILURE(DeployAndApply(policy, kInstance));
    }
};

TEST_F(SchemeSchedules, ListedTriggerSetsAreThoseBuiltAndNextStartsFollowTheClockAndZone)
{
    using TaskManagement::NextStartTrigger::kAtTime;
    using TaskManagement::NextStartTrigger::kWaitsForEvent;
    // The weekly backup's Sunday (28 March) comes before the daily backup's Monday, so the
    // weekly alarms are not "first": they begin 3, 2 and 1 weeks before today (5, 12 and 19
    // March), the monthly one 4 weeks before (26 February), at 02:30, each every fourth
    // week. Weeks open on Sunday: 28 March lies 4 weeks after the week of 5 March, so the
    // weekly backup runs then; the monthly one first on 18 April.
    struct Row {
        Common::GUID policy;
        std::u16string name;
        const ScheduleManagement::Schedule* built;
        int64_t next;
    };
    const ScheduleManagement::Schedule daily = Of({Weekly(0, 0x61, 2, 30)});
    const ScheduleManagement::Schedule weekly =
        Of({Weekly(3, 0x7E, 2, 30, Date{5, 3, 2027}), Weekly(3, 0x7E, 2, 30, Date{12, 3, 2027}),
            Weekly(3, 0x7E, 2, 30, Date{19, 3, 2027})});
    const ScheduleManagement::Schedule monthly = Of({Weekly(3, 0x7E, 2, 30, Date{26, 2, 2027})});
    const Policy files = Files();
    const Row rows[] = {
        // Monday 29 March, 02:30 summer time.
        {kDisks, u"Ежедневное резервное копирование", &daily, 1806280200},
        // Sunday 28 March, 02:30 skipped: 03:30 summer time, 01:30 UTC.
        {kDisks, u"Еженедельное резервное копирование", &weekly, 1806197400},
        // Sunday 18 April, 02:30 summer time.
        {kDisks, u"Ежемесячное резервное копирование", &monthly, 1808008200},
        {kFiles, u"Полное резервное копирование", &files.BackupScheme.Schedule.Full, 1806197400},
        // Friday 26 March, 23:00 winter time.
        {kFiles, u"Инкрементное резервное копирование", &files.BackupScheme.Schedule.Incremental,
         1806098400},
    };

    std::map<std::string, size_t> seen;
    size_t matched = 0;
    for (const TaskManagement::DeployedTask& listed : Tasks()) {
        const TaskManagement::Task& task = listed.TaskObject;
        const std::string what = Common::WideToUtf8(task.Name);
        const TaskManagement::NextStartTime& next = listed.Statistics.NextStart;
        ++seen[task.Category];
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (r.policy == task.CreatorID && r.name == task.Name)
                row = &r;
        if (!row) {
            // Every other task of the plans waits for the end of another.
            EXPECT_EQ(next.Trigger, kWaitsForEvent) << what << " (" << task.Category << ")";
            continue;
        }
        ++matched;
        EXPECT_EQ(Triggers(task.Schedule), Triggers(*row->built)) << what;
        EXPECT_EQ(next.Trigger, kAtTime) << what;
        ASSERT_TRUE(next.Time.HasValue()) << what;
        EXPECT_EQ(next.Time.Value(), row->next) << what << ": off by " << next.Time.Value() - row->next << " s";
    }
    EXPECT_EQ(matched, std::size(rows));
    // Both plans in full: three disk backups, their clean-up, validation and conversion; two
    // file backups (none for the kind without a schedule), each with its clean-up.
    EXPECT_EQ(seen, (std::map<std::string, size_t>{{"Archive to VM conversion", 1},
                                                   {"Archive validation", 1},
                                                   {"Clean up", 3},
                                                   {"Disk backup", 3},
                                                   {"File backup", 2}}));
}

}  // namespace
