// The backup schemes: which backup tasks a policy's scheme needs, with which names, triggers
// and kinds, and the clean-up tasks that go with them. The backup tasks themselves are made
// by the file and disk appliers' per-kind builders; the clean-up tasks are made here, each
// holding a recorded request that asks the archive manager to delete old backups of the
// policy's archive. Nothing is deployed here: every task goes to AddTask.
#include "policy/appliers/applier.h"

#include "clients/archive/archive_requests.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "policy/appliers/applier_error.h"
#include "policy/records/policy_error.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <boost/make_shared.hpp>

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoSchedule = 0x00A2001400000001ull;
constexpr uint64_t kSiteHanoiLevels = 0x00A2000E00000001ull;
constexpr uint64_t kSiteHanoiEntries = 0x00A2000E00000002ull;
constexpr uint64_t kSiteCleanupRequest = 0x00A2000B00000010ull;

constexpr uint32_t kNoScheduleCode = 0xA20014;
constexpr uint32_t kHanoiLevelsCode = 0xA2000E;

// Catalogue texts of the tasks and errors made here.
namespace Text {
enum : uint32_t {
    kHanoiLevels = 659,
    kCustomCleanup = 1741,
    kCustomCleanupAfter = 1742,
    kCustomCleanupBefore = 1743,
    kCustomCleanupScheduled = 1744,
    kCustomDifferential = 1745,
    kCustomFull = 1746,
    kCustomIncremental = 1747,
    kHanoiCleanupMiddle = 1749,
    kHanoiCleanupFirst = 1750,
    kHanoiCleanupLast = 1751,
    kCustomCleanupDescription = 1752,
    kCustomDifferentialDescription = 1753,
    kCustomFullDescription = 1754,
    kCustomIncrementalDescription = 1755,
    kGfsCleanupDescription = 1758,
    kOnceDifferentialDescription = 1764,
    kOnceFullDescription = 1765,
    kOnceIncrementalDescription = 1766,
    kOnceLogDescription = 1767,
    kSimpleDescription = 1770,
    kNoSchedule = 1785,
    kGfsCleanup = 1804,
    kOnceDifferential = 1817,
    kOnceFull = 1818,
    kOnceIncremental = 1819,
    kOnceLog = 1820,
    kSimple = 1833,
    kHanoiCleanup = 1838,
};
}  // namespace Text

const char kCleanupCategory[] = "Clean up";

constexpr uint32_t kMinHanoiLevels = 2;
constexpr uint32_t kMaxHanoiLevels = 16;

std::u16string TextOf(uint32_t number) { return Common::MessageCatalogue::String(number); }

// The catalogue text with the number in place of its "{0}".
std::u16string TextOf(uint32_t number, uint32_t argument)
{
    return Processor::String::Format1(Processor::String(TextOf(number)), Processor::Variant(argument))
        .ToWide();
}

// A trigger set whose one alarm is the end of the task, with that result.
ScheduleManagement::Schedule AfterTask(const Common::GUID& taskId, ScheduleManagement::TaskResultCriteria criteria)
{
    auto alarm = boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>();
    alarm->Criteria = criteria;
    alarm->IntervalInSeconds = 0;
    alarm->TID = taskId;
    ScheduleManagement::Schedule triggers;
    triggers.Alarms.push_back(alarm);
    return triggers;
}

bool HasAlarm(const ScheduleManagement::Schedule& triggers)
{
    for (const ScheduleManagement::AlarmPtr& alarm : triggers.Alarms)
        if (alarm)
            return true;
    return false;
}

// The filter of the custom and simple schemes' clean-up, and of one Tower of Hanoi level
// (level 0 for the former).
ArchiveManagement::DeleteSliceFilter MakeRetentionFilter(const RetentionRules& rules, uint32_t level)
{
    ArchiveManagement::DeleteSliceFilter filter;
    filter.SliceAge = rules.DeleteOlderBackupsTimePeriod;
    filter.SkipSliceAge = rules.DeleteYoungerBackupsTimePeriod;
    filter.SlicesCount = 0;
    filter.ArchiveSize = rules.BackupUpperLimitSize;
    filter.BackupSet = level;
    filter.AffectOtherBackup = rules.ConsolidateBackup ? 1 : 0;
    filter.KeepLastSlice = level != 0;
    return filter;
}

template <class Build>
Common::Error Guarded(Build build)
{
    try {
        build();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace

Common::Error Applier::AddRunOnceLaterTasks()
{
    const BackupScheme& scheme = m_policy.BackupScheme;
    struct Kind {
        uint32_t name;
        uint32_t description;
        const ScheduleManagement::Schedule* triggers;
    };
    const Kind kinds[] = {
        {Text::kOnceFull, Text::kOnceFullDescription, &scheme.Schedule.Full},
        {Text::kOnceIncremental, Text::kOnceIncrementalDescription, &scheme.Schedule.Incremental},
        {Text::kOnceDifferential, Text::kOnceDifferentialDescription, &scheme.Schedule.Differential},
        {Text::kOnceLog, Text::kOnceLogDescription, &scheme.Schedule.TransactionLogs},
    };
    if (scheme.Type >= sizeof(kinds) / sizeof(kinds[0]))
        return Common::Error();
    const Kind& kind = kinds[scheme.Type];
    return Guarded([&] {
        AddEntryBackupTask(
            MakeScheduleEntry(TextOf(kind.name), TextOf(kind.description), *kind.triggers, scheme.Type));
    });
}

Common::Error Applier::AddSimpleSchemeTasks()
{
    const ScheduleManagement::Schedule& full = m_policy.BackupScheme.Schedule.Full;
    if (!HasAlarm(full))
        return Common::Error::FromCatalogue(kSiteNoSchedule, kNoScheduleCode, Text::kNoSchedule);
    ScheduleEntryList entries;
    // The simple scheme runs incremental backups on the policy's full-backup schedule.
    const Common::Error result = Guarded([&] {
        entries.push_back(MakeScheduleEntry(TextOf(Text::kSimple), TextOf(Text::kSimpleDescription),
                                            full, BackupKind::kIncremental));
        AddRetentionTasks(entries);
        for (const ScheduleEntry& entry : entries)
            AddEntryBackupTask(entry);
    });
    entries.clear();
    return result;
}

Common::Error Applier::AddCustomSchemeTasks()
{
    ScheduleEntryList entries;
    const Common::Error result = Guarded([&] {
        GetCustomSchedules(entries);
        // A backup without an alarm would never run: it is left out, with its clean-up.
        for (auto it = entries.begin(); it != entries.end();) {
            if (HasAlarm(it->Triggers)) {
                ++it;
                continue;
            }
            Common::Trace::LogMessage(Common::Trace::kWarning, kApplierLogSource, kNoScheduleCode,
                                      u"The backup task \"" + it->Name + u"\" of the policy \"" + m_policy.Name +
                                          u"\" has no schedule and is not created.");
            it = entries.erase(it);
        }
        AddRetentionTasks(entries);
        for (const ScheduleEntry& entry : entries)
            AddEntryBackupTask(entry);
    });
    entries.clear();
    return result;
}

void Applier::GetCustomSchedules(ScheduleEntryList& entries)
{
    const BackupTypeSchedules& schedules = m_policy.BackupScheme.Schedule;
    entries.push_back(MakeScheduleEntry(TextOf(Text::kCustomFull), TextOf(Text::kCustomFullDescription),
                                        schedules.Full, BackupKind::kFull));
    entries.push_back(MakeScheduleEntry(TextOf(Text::kCustomIncremental),
                                        TextOf(Text::kCustomIncrementalDescription), schedules.Incremental,
                                        BackupKind::kIncremental));
    entries.push_back(MakeScheduleEntry(TextOf(Text::kCustomDifferential),
                                        TextOf(Text::kCustomDifferentialDescription), schedules.Differential,
                                        BackupKind::kDifferential));
}

void Applier::AddRetentionTasks(ScheduleEntryList& entries)
{
    const RetentionRules& rules = m_policy.BackupScheme.RetentionRules;
    if (rules.DeleteOlderBackupsTimePeriod.Value == 0 && rules.DeleteYoungerBackupsTimePeriod.Value == 0 &&
        rules.BackupUpperLimitSize == 0)
        return;
    if (!rules.AfterBackup && !rules.BeforeBackup && !rules.OnSchedule) {
        AddCustomCleanupTask(NewTaskId(), ScheduleManagement::Schedule(), TextOf(Text::kCustomCleanup));
        return;
    }
    if (rules.OnSchedule)
        AddCustomCleanupTask(NewTaskId(), rules.RetentionSchedule, TextOf(Text::kCustomCleanupScheduled));
    for (ScheduleEntry& entry : entries) {
        if (rules.BeforeBackup) {
            const Common::GUID cleanupId = NewTaskId();
            AddCustomCleanupTask(cleanupId, entry.Triggers, TextOf(Text::kCustomCleanupBefore));
            // The clean-up takes over the backup's alarms, and the backup runs when the
            // clean-up has ended, whatever its result. Its conditions stay: the backup still
            // waits for them (the destination, an idle machine) as the policy asks. Keeping
            // its own alarms as well would start it at once with its clean-up.
            if (!entry.Triggers.Alarms.empty() || !entry.Triggers.Conditions.empty())
                entry.Triggers.Alarms = AfterTask(cleanupId, ScheduleManagement::TASK_RESULT_NOT_SIGNIFICANT).Alarms;
        }
        if (rules.AfterBackup)
            AddCustomCleanupTask(NewTaskId(), AfterTask(entry.ID, ScheduleManagement::TASK_RESULT_NOT_SIGNIFICANT),
                                 TextOf(Text::kCustomCleanupAfter));
    }
}

void Applier::AddCustomCleanupTask(const Common::GUID& taskId, const ScheduleManagement::Schedule& triggers,
                                   const std::u16string& name)
{
    const ArchiveManagement::DeleteSliceFilter filter = MakeRetentionFilter(m_policy.BackupScheme.RetentionRules, 0);
    const Common::Credentials credentials = GetDestinationCredentials();
    TaskManagement::Task task;
    MakeCleanupTask(task, m_archiveUri, filter, name, kCleanupCategory,
                    TextOf(Text::kCustomCleanupDescription), credentials, triggers, taskId);
    ThrowOnFailure(AddTask(task, BackupKind::kCleanup));
}

Common::Error Applier::AddGfsTasks()
{
    std::list<Common::GUID> taskIds;
    const Common::Error result = Guarded([&] {
        AddDailyBackupTask(taskIds);
        AddWeeklyBackupTask(taskIds);
        AddMonthlyBackupTask(taskIds);
        AddGfsCleanupTask(taskIds);
    });
    taskIds.clear();
    return result;
}

void Applier::AddGfsCleanupTask(const std::list<Common::GUID>& taskIds)
{
    // The clean-up runs after each successful daily, weekly or monthly backup; the retention
    // rules of the policy play no part in this scheme.
    ScheduleManagement::Schedule triggers;
    AddTaskFinishedAlarms(triggers.Alarms, taskIds);
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    std::vector<ArchiveManagement::BackupSetTraits> sets(3);
    sets[0].BackupSet = 1;
    sets[0].SkipSliceAge.Set(params.DailyRotation);
    sets[1].BackupSet = 2;
    sets[1].SkipSliceAge.Set(params.WeeklyRotation);
    sets[2].BackupSet = 3;
    sets[2].SkipSliceAge.Set(params.MonthlyRotation);
    ArchiveManagement::DeleteSliceFilter2 filter;
    filter.BackupSetTraitsList.Set(sets);
    const Common::Credentials credentials = GetDestinationCredentials();
    TaskManagement::Task task;
    MakeGfsCleanupTask(task, m_archiveUri, filter, TextOf(Text::kGfsCleanup), kCleanupCategory,
                       TextOf(Text::kGfsCleanupDescription), credentials, triggers, NewTaskId());
    ThrowOnFailure(AddTask(task, BackupKind::kCleanup));
}

Common::Error Applier::AddHanoiTasks()
{
    const uint32_t levels = m_policy.BackupScheme.Params->NumberOfSets;
    if (levels < kMinHanoiLevels || levels > kMaxHanoiLevels)
        return Common::Error::FromCatalogue(kSiteHanoiLevels, kHanoiLevelsCode, Text::kHanoiLevels);
    ScheduleEntryList entries;
    const Common::Error result = Guarded([&] {
        AddHanoiFirstLevelTask(entries);
        AddHanoiMiddleLevelTasks(entries);
        AddHanoiLastLevelTask(entries);
        AddHanoiCleanupTasks(entries);
    });
    entries.clear();
    return result;
}

void Applier::AddHanoiCleanupTasks(ScheduleEntryList& entries)
{
    const uint32_t levels = m_policy.BackupScheme.Params->NumberOfSets;
    const RetentionRules& rules = m_policy.BackupScheme.RetentionRules;
    const Common::Credentials credentials = GetDestinationCredentials();
    Common::GUID previous;
    for (uint32_t level = 1; level <= levels; ++level) {
        const bool last = level == levels;
        Common::GUID after = previous;
        if (!last) {
            // The level builders give one entry per level backup; without it the level's
            // clean-up would have nothing to follow.
            if (entries.empty())
                throw Common::Error::FromCatalogue(kSiteHanoiEntries, kHanoiLevelsCode, Text::kHanoiLevels);
            after = entries.front().ID;
            entries.pop_front();
        }
        const uint32_t description =
            level == 1 ? Text::kHanoiCleanupFirst : (last ? Text::kHanoiCleanupLast : Text::kHanoiCleanupMiddle);
        // The clean-up of a level follows each successful backup of the level; the last
        // level's follows the clean-up of the level before it.
        const Common::GUID taskId = NewTaskId();
        TaskManagement::Task task;
        MakeCleanupTask(task, m_archiveUri, MakeRetentionFilter(rules, level), TextOf(Text::kHanoiCleanup, level),
                        kCleanupCategory, TextOf(description), credentials,
                        AfterTask(after, ScheduleManagement::TASK_RESULT_SUCCESS), taskId);
        ThrowOnFailure(AddTask(task, BackupKind::kCleanup));
        previous = taskId;
    }
}

namespace {

// The policy's archive password when the archive is protected by one.
std::u16string ArchivePassword(const Policy& policy)
{
    const ConfigurationManagement::ArchiveProtectionSettings& protection = policy.BackupOptions.ArchiveProtection;
    return protection.UsePassword ? protection.Password : std::u16string();
}

std::unique_ptr<Binding::RequestScript> RecordCleanup(ArchiveManagement::RequestHolder& request)
{
    if (!request)
        throw Common::Error::FromCatalogue(kSiteCleanupRequest, ApplierErrorCode::kInvalidRequest,
                                           ApplierText::kInvalidRequest);
    return Binding::RequestScript::FromRequest(*request);
}

}  // namespace

void Applier::MakeCleanupTask(TaskManagement::Task& task, const std::u16string& archiveUri,
                              const ArchiveManagement::DeleteSliceFilter& filter, const std::u16string& name,
                              const std::string& category, const std::u16string& description,
                              const Common::Credentials& credentials, const ScheduleManagement::Schedule& triggers,
                              const Common::GUID& taskId)
{
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::MakeDeleteSlicesByFilterRequest(request, archiveUri, ArchivePassword(m_policy), credentials,
                                                       filter);
    FillTask(task, taskId, name, category, description, RecordCleanup(request), triggers);
}

void Applier::MakeGfsCleanupTask(TaskManagement::Task& task, const std::u16string& archiveUri,
                                 const ArchiveManagement::DeleteSliceFilter2& filter, const std::u16string& name,
                                 const std::string& category, const std::u16string& description,
                                 const Common::Credentials& credentials, const ScheduleManagement::Schedule& triggers,
                                 const Common::GUID& taskId)
{
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::MakeDeleteSlicesByFilter2Request(request, archiveUri, ArchivePassword(m_policy), credentials,
                                                        filter);
    FillTask(task, taskId, name, category, description, RecordCleanup(request), triggers);
}

}  // namespace PolicyManagement
