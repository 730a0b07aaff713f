// The backup tasks of the schemes for the file applier: each a copy of the base parameters
// with the task's type ("IncType") and level ("SetLevel"), made by MakeFileBackupTask and
// added to the batch with its backup kind.
#include "policy/appliers/file_applier.h"

#include "common/message_catalogue.h"
#include "policy/appliers/applier_error.h"
#include "policy/records/policy_error.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoRandom = 0x00A2010500000001ull;
constexpr uint64_t kSiteNoLevels = 0x00A2000500000002ull;

namespace Text {
enum : uint32_t {
    kSimpleName = 1831,
    kSimpleDescription = 1768,
    kDailyName = 1835,
    kDailyDescription = 1763,
    kWeeklyName = 1802,
    kWeeklyDescription = 1760,
    kMonthlyName = 1805,
    kMonthlyDescription = 1762,
    kLevelName = 1839,
    kHanoiFirstDescription = 1757,
    kHanoiMiddleDescription = 1756,
    kHanoiLastDescription = 1759,
};
}  // namespace Text

std::u16string Catalogue(uint32_t number) { return Common::MessageCatalogue::String(number); }

// "Backup of level {0}" with the level's decimal number.
std::u16string LevelName(uint32_t level)
{
    return Processor::String::Format1(Processor::String(Catalogue(Text::kLevelName)), Processor::Variant(level))
        .ToWide();
}

Common::GUID NewTaskId()
{
    Common::GUID id;
    if (!Common::Guid::CreateRandom(id))
        throw Common::Error(kSiteNoRandom, 1, "No random identifier could be made for a backup task.");
    return id;
}

// An entry's backup kind in the record's encoding; a transaction log or an unknown kind is
// a full backup.
uint32_t IncTypeOfBackupKind(uint32_t kind)
{
    switch (kind) {
    case BackupKind::kIncremental:
        return FileIncType::kIncremental;
    case BackupKind::kDifferential:
        return FileIncType::kDifferential;
    default:
        return FileIncType::kFull;
    }
}

}  // namespace

Common::Error FileApplier::AddSimpleTask()
{
    const TaskManagement::Task task =
        MakeFileBackupTask(m_baseParams, Catalogue(Text::kSimpleName), kFileBackupCategory,
                           Catalogue(Text::kSimpleDescription), ScheduleManagement::Schedule(), NewTaskId());
    return AddTaskRunNow(task);
}

void FileApplier::AddBuiltTask(uint32_t incType, uint32_t level, const std::u16string& name,
                               const std::u16string& description, const ScheduleManagement::Schedule& triggers,
                               const Common::GUID& taskId, uint32_t backupKind)
{
    FileManagement::FileBackupParams params = m_baseParams;
    params.IncType = incType;
    params.SetLevel = level;
    const TaskManagement::Task task =
        MakeFileBackupTask(params, name, kFileBackupCategory, description, triggers, taskId);
    ThrowOnFailure(AddTask(task, backupKind));
}

void FileApplier::AddDailyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeDailyGfsTriggers();
    const Common::GUID id = NewTaskId();
    taskIds.push_back(id);
    AddBuiltTask(FileIncType::kIncremental, 1, Catalogue(Text::kDailyName), Catalogue(Text::kDailyDescription),
                 triggers, id, BackupKind::kIncremental);
}

void FileApplier::AddWeeklyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeWeeklyGfsTriggers();
    const Common::GUID id = NewTaskId();
    taskIds.push_back(id);
    AddBuiltTask(FileIncType::kDifferential, 2, Catalogue(Text::kWeeklyName), Catalogue(Text::kWeeklyDescription),
                 triggers, id, BackupKind::kDifferential);
}

void FileApplier::AddMonthlyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeMonthlyGfsTriggers();
    const Common::GUID id = NewTaskId();
    taskIds.push_back(id);
    AddBuiltTask(FileIncType::kFull, 3, Catalogue(Text::kMonthlyName), Catalogue(Text::kMonthlyDescription),
                 triggers, id, BackupKind::kFull);
}

void FileApplier::AddHanoiLevelTask(uint32_t level, uint32_t incType, uint32_t description, uint32_t backupKind,
                                    ScheduleEntryList& entries)
{
    ScheduleManagement::Schedule triggers;
    AddHanoiLevelAlarm(triggers.Alarms, level - 1);
    const Common::GUID id = NewTaskId();
    AddBuiltTask(incType, level, LevelName(level), Catalogue(description), triggers, id, backupKind);
    // The scheme's clean-up of the level finds the task by this entry.
    ScheduleEntry entry;
    entry.ID = id;
    entries.push_back(entry);
}

uint32_t FileApplier::HanoiLevels() const
{
    const auto& params = m_policy.BackupScheme.Params;
    if (!params)
        throw Common::Error::FromCatalogue(kSiteNoLevels, ApplierErrorCode::kEmptyScheme, ApplierText::kEmptyScheme);
    return params->NumberOfSets;
}

void FileApplier::AddHanoiFirstLevelTask(ScheduleEntryList& entries)
{
    HanoiLevels();
    AddHanoiLevelTask(1, FileIncType::kIncremental, Text::kHanoiFirstDescription, BackupKind::kIncremental, entries);
}

void FileApplier::AddHanoiMiddleLevelTasks(ScheduleEntryList& entries)
{
    const uint32_t levels = HanoiLevels();
    for (uint32_t level = 2; level + 1 <= levels; ++level)
        AddHanoiLevelTask(level, FileIncType::kDifferential, Text::kHanoiMiddleDescription, BackupKind::kDifferential,
                          entries);
}

void FileApplier::AddHanoiLastLevelTask(ScheduleEntryList& entries)
{
    const uint32_t levels = HanoiLevels();
    AddHanoiLevelTask(levels, FileIncType::kFull, Text::kHanoiLastDescription, BackupKind::kFull, entries);
}

void FileApplier::AddEntryBackupTask(const ScheduleEntry& entry)
{
    AddBuiltTask(IncTypeOfBackupKind(entry.BackupKind), m_baseParams.SetLevel, entry.Name, entry.Description,
                 entry.Triggers, entry.ID, BackupKindOfType(entry.BackupKind));
}

}  // namespace PolicyManagement
