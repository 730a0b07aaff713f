#include "policy/records/scheme_members.h"

#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;
using namespace Detail;

Serializer& SaveBackupTypeSchedules(Serializer& s, const BackupTypeSchedules& r)
{
    ScheduleManagement::SaveNestedRecord(s, "Full", r.Full, ScheduleManagement::SaveSchedule);
    ScheduleManagement::SaveNestedRecord(s, "Incremental", r.Incremental, ScheduleManagement::SaveSchedule);
    ScheduleManagement::SaveNestedRecord(s, "Differential", r.Differential, ScheduleManagement::SaveSchedule);
    ScheduleManagement::SaveNestedRecord(s, "TransactionLogs", r.TransactionLogs, ScheduleManagement::SaveSchedule);
    return s;
}

Deserializer& LoadBackupTypeSchedules(Deserializer& d, BackupTypeSchedules& r)
{
    LoadNested(d, 1, "Full", r.Full, ScheduleManagement::LoadSchedule);
    LoadNested(d, 1, "Incremental", r.Incremental, ScheduleManagement::LoadSchedule);
    LoadNested(d, 1, "Differential", r.Differential, ScheduleManagement::LoadSchedule);
    LoadNested(d, 1, "TransactionLogs", r.TransactionLogs, ScheduleManagement::LoadSchedule);
    return d;
}

Serializer& SaveRetentionRules(Serializer& s, const RetentionRules& r)
{
    s.Write("Enabled", r.Enabled);
    s.Write("BeforeBackup", r.BeforeBackup);
    s.Write("AfterBackup", r.AfterBackup);
    s.Write("OnSchedule", r.OnSchedule);
    ScheduleManagement::SaveNestedRecord(s, "RetentionSchedule", r.RetentionSchedule, ScheduleManagement::SaveSchedule);
    ScheduleManagement::SaveNestedRecord(s, "DeleteOlderBackupsTimePeriod", r.DeleteOlderBackupsTimePeriod, TaskManagement::SavePeriod);
    ScheduleManagement::SaveNestedRecord(s, "DeleteYoungerBackupsTimePeriod", r.DeleteYoungerBackupsTimePeriod, TaskManagement::SavePeriod);
    s.Write("BackupUpperLimitSize", r.BackupUpperLimitSize);
    s.Write("ConsolidateBackup", r.ConsolidateBackup);
    return s;
}

Deserializer& LoadRetentionRules(Deserializer& d, RetentionRules& r)
{
    Serialization::LoadGuardedField(d, 1, "Enabled", r.Enabled);
    Serialization::LoadGuardedField(d, 1, "BeforeBackup", r.BeforeBackup);
    Serialization::LoadGuardedField(d, 1, "AfterBackup", r.AfterBackup);
    Serialization::LoadGuardedField(d, 1, "OnSchedule", r.OnSchedule);
    LoadNested(d, 1, "RetentionSchedule", r.RetentionSchedule, ScheduleManagement::LoadSchedule);
    LoadNested(d, 1, "DeleteOlderBackupsTimePeriod", r.DeleteOlderBackupsTimePeriod, TaskManagement::LoadPeriod);
    LoadNested(d, 1, "DeleteYoungerBackupsTimePeriod", r.DeleteYoungerBackupsTimePeriod, TaskManagement::LoadPeriod);
    Serialization::LoadGuardedField(d, 1, "BackupUpperLimitSize", r.BackupUpperLimitSize);
    Serialization::LoadGuardedField(d, 1, "ConsolidateBackup", r.ConsolidateBackup);
    return d;
}

Serializer& SaveBackupSchemeParams(Serializer& s, const BackupSchemeParams& r)
{
    ScheduleManagement::SaveNestedRecord(s, "BackupTimeOfDay", r.BackupTimeOfDay, ScheduleManagement::SaveTimeOfDay);
    s.Write("BackupDays", r.BackupDays);
    s.Write("WeeklyBackupDays", r.WeeklyBackupDays);
    s.Write("MonthlyBackupDays", r.MonthlyBackupDays);
    ScheduleManagement::SaveNestedRecord(s, "DailyRotation", r.DailyRotation, TaskManagement::SavePeriod);
    ScheduleManagement::SaveNestedRecord(s, "WeeklyRotation", r.WeeklyRotation, TaskManagement::SavePeriod);
    ScheduleManagement::SaveNestedRecord(s, "MonthlyRotation", r.MonthlyRotation, TaskManagement::SavePeriod);
    s.Write("NumberOfSets", r.NumberOfSets);
    {
        // The alarm opens no version of its own: it is written at the version in force.
        Serialization::SerializerFieldScope scope(s, "HanoiAlarm");
        ScheduleManagement::SaveAlarm(s, r.HanoiAlarm);
        scope.Close();
    }
    s.Write("MachineWake", r.MachineWake);
    ScheduleManagement::SaveNestedRecord(s, "Distribution", r.Distribution, ScheduleManagement::SaveRepeat);
    return s;
}

Deserializer& LoadBackupSchemeParams(Deserializer& d, BackupSchemeParams& r)
{
    LoadNested(d, 1, "BackupTimeOfDay", r.BackupTimeOfDay, ScheduleManagement::LoadTimeOfDay);
    Serialization::LoadGuardedField(d, 1, "BackupDays", r.BackupDays);
    Serialization::LoadGuardedField(d, 1, "WeeklyBackupDays", r.WeeklyBackupDays);
    Serialization::LoadGuardedField(d, 1, "MonthlyBackupDays", r.MonthlyBackupDays);
    LoadNested(d, 1, "DailyRotation", r.DailyRotation, TaskManagement::LoadPeriod);
    LoadNested(d, 1, "WeeklyRotation", r.WeeklyRotation, TaskManagement::LoadPeriod);
    LoadNested(d, 1, "MonthlyRotation", r.MonthlyRotation, TaskManagement::LoadPeriod);
    Serialization::LoadGuardedField(d, 1, "NumberOfSets", r.NumberOfSets);
    LoadNested(d, 1, "HanoiAlarm", r.HanoiAlarm, ScheduleManagement::LoadAlarm);
    Serialization::LoadGuardedField(d, kSchemeParamsWakeVersion, "MachineWake", r.MachineWake);
    LoadNested(d, kSchemeParamsWakeVersion, "Distribution", r.Distribution, ScheduleManagement::LoadRepeat);
    return d;
}

std::unique_ptr<BackupSchemeParams> CreateDefaultBackupSchemeParams()
{
    // Nothing after the allocation can fail; a failing allocation deletes nothing.
    return std::unique_ptr<BackupSchemeParams>(new BackupSchemeParams());
}

}  // namespace PolicyManagement
