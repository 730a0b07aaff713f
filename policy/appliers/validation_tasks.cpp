// The validation task of an apply: one task that validates the policy's archive (or its
// slices) after each backup whose kind the policy selects and at the alarms of the policy's
// validation schedule.
#include "policy/appliers/applier.h"

#include "clients/archive/archive_requests.h"
#include "common/message_catalogue.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/location_helpers.h"

#include <boost/make_shared.hpp>

namespace PolicyManagement {

const char16_t kSliceSegment[] = u"5DF875A6-40E5-426d-BC03-5FD423EFE442";

namespace {


const char kArchiveValidation[] = "Archive validation";
const char kSliceValidation[] = "Slice validation";

bool ValidatesAfter(const ArchiveValidation& validation, uint32_t backupKind)
{
    switch (backupKind) {
    case BackupKind::kFull:
        return validation.AfterFullBackup;
    case BackupKind::kIncremental:
        return validation.AfterIncrementalBackup;
    case BackupKind::kDifferential:
        return validation.AfterDifferentialBackup;
    case BackupKind::kTransactionLog:
        return validation.AfterTransactionLogsBackup;
    case BackupKind::kCleanup:
        return validation.AfterApplyingRetentionRules;
    default:
        return false;
    }
}

}  // namespace

void Applier::AddValidationAfterBackup(const TaskManagement::Task& task, uint32_t backupKind)
{
    if (!ValidatesAfter(m_policy.ArchiveValidation, backupKind))
        return;
    auto alarm = boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>();
    alarm->Criteria = ScheduleManagement::TASK_RESULT_SUCCESS;
    alarm->IntervalInSeconds = 0;
    alarm->TID = task.ID;
    m_validationAlarms.push_back(alarm);
}

Common::Error Applier::AddValidationTasks()
{
    ArchiveValidation& validation = m_policy.ArchiveValidation;
    if (validation.OnSchedule) {
        BindAlarms(validation.ValidationSchedule);
        for (const ScheduleManagement::AlarmPtr& alarm : validation.ValidationSchedule.Alarms)
            m_validationAlarms.push_back(alarm);
    }
    // A policy that asks for validation is not applied without it: the failure ends the
    // apply, and the batch is dropped.
    if (!m_validationAlarms.empty())
        return AddValidationTask();
    return Common::Error();
}

Common::Error Applier::AddValidationTask()
{
    ScheduleManagement::Schedule triggers;
    triggers.Alarms = m_validationAlarms;
    const std::u16string name =
        Common::MessageCatalogue::StringOr(ApplierText::kValidationTaskName, u"Задание проверки");
    return MakeValidationTask(triggers, name, m_policy.BackupOptions.Additional.RebootAfterOperation);
}

Common::Error Applier::MakeValidationTask(const ScheduleManagement::Schedule& triggers, const std::u16string& name,
                                          bool reboot)
{
    const ArchiveValidation& validation = m_policy.ArchiveValidation;
    const bool slices = validation.ValidationScope != 0;
    const std::u16string target = slices ? MakeSliceUri(m_archiveUri) : m_archiveUri;
    const Common::Credentials credentials = GetDestinationCredentials();
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::MakeValidateRequest(request, ArchiveManagement::UriList{target},
                                           m_policy.BackupOptions.ArchiveProtection.Password, credentials);
    if (!request)
        return Common::Error::FromCatalogue(0x00A2000B00000002ull, ApplierErrorCode::kInvalidRequest,
                                            ApplierText::kInvalidRequest);

    TaskManagement::Task task;
    task.ID = NewTaskId();
    task.Name = name;
    task.Category = slices ? kSliceValidation : kArchiveValidation;
    task.StartAs = m_policy.Account;
    task.Script = Core::ScriptPtr(Binding::RequestScript::FromRequest(*request).release());
    task.Schedule.Alarms = triggers.Alarms;
    task.CreatorID = m_policy.ID;
    task.InstanceID = m_instanceId;
    task.Options.FinalizeAction = reboot ? TaskManagement::FinalizeAction::kRestart
                                         : TaskManagement::FinalizeAction::kNothing;
    // Kind 5 has no validate-after switch, so the validation task starts no other.
    return AddTask(task, BackupKind::kValidation);
}

std::u16string Applier::MakeSliceUri(const std::u16string& archiveUri)
{
    const size_t hash = archiveUri.rfind(u'#');
    if (hash != std::u16string::npos && hash != 0 && hash + 1 != archiveUri.size()) {
        const std::u16string base = archiveUri.substr(0, hash);
        const std::u16string tail = archiveUri.substr(hash + 1);
        if (ParseLocationPath(tail).Count() != 0)
            return base + u"#" + AppendPathSegment(tail, kSliceSegment);
    }
    return AppendPathSegment(archiveUri, kSliceSegment);
}

}  // namespace PolicyManagement
