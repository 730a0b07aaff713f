// The backup tasks of the schemes, the same for every applier: which triggers, type, level,
// name and description each kind of task has, and what its builder reports to the scheme.
// The applier's own AddBuiltBackupTask writes the type and level in its encoding and makes
// the task.
#include "policy/appliers/applier.h"

#include "common/message_catalogue.h"
#include "policy/appliers/applier_error.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoRandom = 0x00A2010500000001ull;
constexpr uint64_t kSiteNoLevels = 0x00A2000500000002ull;

namespace Text {
enum : uint32_t {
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

// An entry's backup kind as the type of its task; a transaction log or an unknown kind is a
// full backup.
Applier::BuiltType TypeOfBackupKind(uint32_t kind)
{
    switch (kind) {
    case BackupKind::kIncremental:
        return Applier::BuiltType::kIncremental;
    case BackupKind::kDifferential:
        return Applier::BuiltType::kDifferential;
    default:
        return Applier::BuiltType::kFull;
    }
}

}  // namespace

Common::GUID Applier::NewTaskId()
{
    Common::GUID id;
    if (!Common::Guid::CreateRandom(id))
        throw Common::Error(kSiteNoRandom, 1, "No random identifier could be made for a task.");
    return id;
}

uint32_t Applier::GetNumberOfSets() const
{
    const auto& params = m_policy.BackupScheme.Params;
    if (!params)
        throw Common::Error::FromCatalogue(kSiteNoLevels, ApplierErrorCode::kEmptyScheme, ApplierText::kEmptyScheme);
    return params->NumberOfSets;
}

void Applier::AddDailyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeDailyGfsTriggers();
    const Common::GUID id = NewTaskId();
    // The caller's list holds the ID even when building the task fails.
    taskIds.push_back(id);
    AddBuiltBackupTask(BuiltType::kIncremental, 1u, Catalogue(Text::kDailyName), Catalogue(Text::kDailyDescription),
                       triggers, id, BackupKind::kIncremental);
}

void Applier::AddWeeklyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeWeeklyGfsTriggers();
    const Common::GUID id = NewTaskId();
    taskIds.push_back(id);
    AddBuiltBackupTask(BuiltType::kDifferential, 2u, Catalogue(Text::kWeeklyName),
                       Catalogue(Text::kWeeklyDescription), triggers, id, BackupKind::kDifferential);
}

void Applier::AddMonthlyBackupTask(std::list<Common::GUID>& taskIds)
{
    const ScheduleManagement::Schedule triggers = MakeMonthlyGfsTriggers();
    const Common::GUID id = NewTaskId();
    taskIds.push_back(id);
    AddBuiltBackupTask(BuiltType::kFull, 3u, Catalogue(Text::kMonthlyName), Catalogue(Text::kMonthlyDescription),
                       triggers, id, BackupKind::kFull);
}

void Applier::AddHanoiLevelTask(uint32_t level, BuiltType type, uint32_t description, uint32_t backupKind,
                                ScheduleEntryList& entries)
{
    ScheduleManagement::Schedule triggers;
    AddHanoiLevelAlarm(triggers.Alarms, level - 1);
    const Common::GUID id = NewTaskId();
    AddBuiltBackupTask(type, level, LevelName(level), Catalogue(description), triggers, id, backupKind);
    // The scheme's clean-up of the level finds the task by this entry.
    ScheduleEntry entry;
    entry.ID = id;
    entries.push_back(entry);
}

void Applier::AddHanoiFirstLevelTask(ScheduleEntryList& entries)
{
    GetNumberOfSets();
    AddHanoiLevelTask(1, BuiltType::kIncremental, Text::kHanoiFirstDescription, BackupKind::kIncremental, entries);
}

void Applier::AddHanoiMiddleLevelTasks(ScheduleEntryList& entries)
{
    const uint32_t levels = GetNumberOfSets();
    for (uint32_t level = 2; level + 1 <= levels; ++level)
        AddHanoiLevelTask(level, BuiltType::kDifferential, Text::kHanoiMiddleDescription, BackupKind::kDifferential,
                          entries);
}

void Applier::AddHanoiLastLevelTask(ScheduleEntryList& entries)
{
    AddHanoiLevelTask(GetNumberOfSets(), BuiltType::kFull, Text::kHanoiLastDescription, BackupKind::kFull, entries);
}

void Applier::AddEntryBackupTask(const ScheduleEntry& entry)
{
    AddBuiltBackupTask(TypeOfBackupKind(entry.BackupKind), Core::Optional<uint32_t>(), entry.Name, entry.Description,
                       entry.Triggers, entry.ID, BackupKindOfType(entry.BackupKind));
}

}  // namespace PolicyManagement
