// The trigger sets the appliers make, deployed through the real task manager and read back
// from it: what the scheduler gets is what the applier built, and fires when expected.
#include "policy/appliers/applier.h"
#include "policy/appliers/testing/applier_fixture.h"

#include "binding/component_registration.h"
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "events/testing/forwarding_event_sender.h"
#include "events/testing/list_components.h"
#include "events/testing/recording_event_sender.h"
#include "schedule/next_occurrence.h"
#include "serialization/credential_pair.h"
#include "tasks/store/task_sync_services.h"
#include "tasks/task_manager_impl.h"
#include "tasks/testing/fakes.h"

#include <gtest/gtest.h>

namespace PolicyManagement {
namespace {

using ScheduleManagement::TimeAlarm;

class DeployedSchedulesTest : public ApplierTesting::ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        ASSERT_TRUE(m_state.Make("deployed-schedules-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}}).IsSuccess());
        TaskManagement::MDB::SetTaskSyncServices(TaskManagement::MDB::TaskSyncServices());
        std::unique_ptr<TaskManagement::TaskManagerImpl> made(
            new TaskManagement::TaskManagerImpl([this](ComponentManagement::ComponentManager&) {
                return std::unique_ptr<EventManagement::EventSender>(new EventsTesting::ForwardingEventSender(m_events));
            }));
        m_real = made.get();
        ComponentManagement::RegisterComponentInterfaces<TaskManagement::TaskManager, TaskManagement::TaskManagerImpl>(
            m_list, std::move(made), std::unique_ptr<Core::ComponentStub>());
        m_listed.reset(new EventsTesting::ListComponents(m_list));
        m_real->Initialize(m_listed.get());
        components.Withdraw(TaskManagement::kTaskManagerId);
        components.fallback = m_listed.get();
    }
    void TearDown() override
    {
        m_real->Deinitialize();
        m_list.clear();
        m_listed.reset();
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
        ApplierFixture::TearDown();
    }

    CommonTesting::StateDir m_state;
    EventsTesting::RecordingEventSender m_events;
    Core::ComponentList m_list;
    std::unique_ptr<EventsTesting::ListComponents> m_listed;
    TaskManagement::TaskManagerImpl* m_real = nullptr;
};

// Its one task per trigger set: the three rotation sets and the three Tower of Hanoi levels
// together, each remembered with the trigger set it was given.
class TriggerSetApplier : public ApplierTesting::MinimalApplier {
public:
    Common::Error AddSimpleTask() override
    {
        std::vector<ScheduleManagement::Schedule> sets{MakeDailyGfsTriggers(), MakeWeeklyGfsTriggers(),
                                                       MakeMonthlyGfsTriggers()};
        ScheduleManagement::Schedule hanoi;
        for (uint32_t level = 0; level < 3; ++level)
            AddHanoiLevelAlarm(hanoi.Alarms, level);
        sets.push_back(hanoi);
        for (const auto& triggers : sets) {
            TaskManagement::Task task;
            Common::GUID id;
            Common::Guid::CreateRandom(id);
            FillTask(task, id, u"Backup", "File backup", u"", nullptr, triggers);
            built.emplace_back(id, triggers);
            Common::Error result = AddTask(task, BackupKind::kFull);
            if (result.IsFailure())
                return result;
        }
        return Common::Error();
    }

    std::vector<std::pair<Common::GUID, ScheduleManagement::Schedule>> built;
};

std::string Describe(const ScheduleManagement::AlarmPtr& a)
{
    std::string text = "type " + std::to_string(a->GetType());
    if (a->GetType() != TimeAlarm::kType)
        return text;
    const TimeAlarm& t = static_cast<const TimeAlarm&>(*a);
    text += " begin " + std::to_string(t.BeginDate.Year) + "-" + std::to_string(t.BeginDate.Month) + "-" +
            std::to_string(t.BeginDate.Day) + " at " + std::to_string(t.StartTime.Hour) + ":" +
            std::to_string(t.StartTime.Minute) + " skip " + std::to_string(t.SkipOccurrences) + " wake " +
            std::to_string(t.MachineWake) + " later " + std::to_string(t.RunLater);
    if (!t.Calendar)
        return text + " no calendar";
    text += " calendar " + std::to_string(t.Calendar->GetType());
    if (t.Calendar->GetType() == ScheduleManagement::WeeklyCalendar::kType) {
        const auto& w = static_cast<const ScheduleManagement::WeeklyCalendar&>(*t.Calendar);
        text += " every " + std::to_string(w.WeekInterval) + " days " + std::to_string(w.Days);
    } else if (t.Calendar->GetType() == ScheduleManagement::DailyCalendar::kType) {
        text += " every " + std::to_string(static_cast<const ScheduleManagement::DailyCalendar&>(*t.Calendar).DayInterval);
    }
    return text;
}

TEST_F(DeployedSchedulesTest, RotationTriggersSurviveTheTaskManagerUnchanged)
{
    auto params = boost::make_shared<BackupSchemeParams>();
    params->BackupTimeOfDay = ScheduleManagement::TimeOfDay{0, 30, 2};
    params->BackupDays = 0x01;
    params->WeeklyBackupDays = 0x02;
    params->NumberOfSets = 3;
    params->MachineWake = true;
    policy.BackupScheme.Scheme = 0;
    policy.BackupScheme.Params = params;

    TriggerSetApplier applier;
    applier.SetComponents(&components);
    const int64_t now = LocalSeconds(2024, 3, 31, 1, 0);
    applier.SetClock([now] { return now; });
    ASSERT_TRUE(applier.Apply(policy, instanceId).IsSuccess());
    const auto& built = applier.built;
    ASSERT_EQ(built.size(), 4u);

    const Common::Time from = applier.Now();
    for (const auto& entry : built) {
        TaskManagement::DeployedTaskList read;
        ASSERT_TRUE(m_real->GetList({entry.first}, true, read).IsSuccess());
        ASSERT_EQ(read.size(), 1u);
        const ScheduleManagement::Schedule& stored = read.front().TaskObject.Schedule;
        ASSERT_EQ(stored.Alarms.size(), entry.second.Alarms.size());
        auto original = entry.second.Alarms.begin();
        for (const auto& alarm : stored.Alarms)
            EXPECT_EQ(Describe(alarm), Describe(*original++));
        Common::Time expected;
        Common::Time actual;
        ScheduleManagement::GetNextOccurrence(entry.second, from, expected);
        ScheduleManagement::GetNextOccurrence(stored, from, actual);
        EXPECT_TRUE(expected.IsValid());
        EXPECT_EQ(actual.ToSeconds(), expected.ToSeconds());
    }
    // The daily backups run on Mondays only (every other day excluded): 1 April at 02:30.
    Common::Time daily;
    ScheduleManagement::GetNextOccurrence(built[0].second, from, daily);
    EXPECT_EQ(daily.ToSeconds(), LocalSeconds(2024, 4, 1, 2, 30));
    // The weekly ones run on every day but Monday. Today's weekly run (02:30, which the clock
    // skips) comes before the next daily one, so the three weekly weeks are the last three:
    // none is this week, the first again is the week of 7 April. This week is the monthly's,
    // and its run today at 02:30 moves to 03:30 summer time.
    Common::Time weekly;
    ScheduleManagement::GetNextOccurrence(built[1].second, from, weekly);
    EXPECT_EQ(weekly.ToSeconds(), LocalSeconds(2024, 4, 7, 2, 30));
    Common::Time monthly;
    ScheduleManagement::GetNextOccurrence(built[2].second, from, monthly);
    EXPECT_EQ(monthly.ToSeconds(), UtcSeconds(2024, 3, 31, 1, 30));
    // The Tower of Hanoi's first run is its top level, tomorrow at 01:00.
    Common::Time hanoi;
    ScheduleManagement::GetNextOccurrence(built[3].second, from, hanoi);
    EXPECT_EQ(hanoi.ToSeconds(), LocalSeconds(2024, 4, 1, 1, 0));
}

}  // namespace
}  // namespace PolicyManagement
