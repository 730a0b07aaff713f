// The backup tasks of the schemes for the file applier: each a copy of the base parameters
// with the task's type ("IncType") and level ("SetLevel"), made by MakeFileBackupTask and
// added to the batch with its backup kind.
#include "policy/appliers/file_applier.h"

#include "common/message_catalogue.h"
#include "policy/records/policy_error.h"

namespace PolicyManagement {

namespace {

namespace Text {
enum : uint32_t {
    kSimpleName = 1831,
    kSimpleDescription = 1768,
};
}  // namespace Text

std::u16string Catalogue(uint32_t number) { return Common::MessageCatalogue::String(number); }

uint32_t IncTypeOf(Applier::BuiltType type)
{
    switch (type) {
    case Applier::BuiltType::kIncremental:
        return FileIncType::kIncremental;
    case Applier::BuiltType::kDifferential:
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

void FileApplier::AddBuiltBackupTask(BuiltType type, const Core::Optional<uint32_t>& level,
                                     const std::u16string& name, const std::u16string& description,
                                     const ScheduleManagement::Schedule& triggers, const Common::GUID& taskId,
                                     uint32_t backupKind)
{
    FileManagement::FileBackupParams params = m_baseParams;
    params.IncType = IncTypeOf(type);
    if (level.HasValue())
        params.SetLevel = level.Value();
    const TaskManagement::Task task =
        MakeFileBackupTask(params, name, kFileBackupCategory, description, triggers, taskId);
    ThrowOnFailure(AddTask(task, backupKind));
}

}  // namespace PolicyManagement
