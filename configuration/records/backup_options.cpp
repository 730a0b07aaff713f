#include "configuration/records/backup_options.h"

#include <tuple>

namespace ConfigurationManagement {

namespace {

template <class F, class R>
void BackupOptionsFields(F& f, R& r)
{
    f.SubRecord("EventTrace", 1, r.EventTrace);
    f.SubRecord("Notification", 1, r.NotificationOptions);
    f.SubRecord("ArchiveProtection", 1, r.ArchiveProtection);
    f.SubRecord("PrePostCommands", 1, r.PrePostCommand);
    f.SubRecord("PrePostDataCommands", 1, r.PrePostDataCommand);
    f.SubRecord("FileLevelBackupSnapshot", 1, r.FileLevelBackupSnapshot);
    f.SubRecord("Volumes", 1, r.Volumes);
    f.SubRecord("CompressionLevel", 1, r.CompressionLevel);
    f.SubRecord("BackupPriority", 1, r.BackupPriority);
    f.SubRecord("DiskSpeed", 1, r.DiskSpeed);
    f.SubRecord("NetworkSpeed", 1, r.NetworkSpeed);
    f.SubRecord("IncrementalBackup", 1, r.IncrementalBackup);
    f.SubRecord("ArchiveSplitting", 1, r.ArchiveSplitting);
    f.SubRecord("FilesSecurity", 1, r.FilesSecurity);
    f.SubRecord("MediaConfiguration", 1, r.Media);
    f.SubRecord("ErrorHandling", 1, r.ErrorHandling);
    f.SubRecord("IntermediateLocation", 1, r.IntermediateLocation);
    f.SubRecord("TaskStartConditions", 1, r.TaskStartConditions);
    f.SubRecord("TaskFailureHandling", 1, r.FailureHandling);
    f.SubRecord("Exclusions", 1, r.ExclusionSettings);
    f.SubRecord("Additional", 1, r.Additional);
    f.SubRecord("SnapshotStorage", 3, r.SnapshotStorage);
}

template <class F, class R>
void RestoreOptionsFields(F& f, R& r)
{
    f.SubRecord("EventTrace", 1, r.EventTrace);
    f.SubRecord("Notification", 1, r.NotificationOptions);
    f.SubRecord("PrePostCommands", 1, r.PrePostCommand);
    f.SubRecord("RestorePriority", 1, r.RestorePriority);
    f.SubRecord("FilesSecurity", 1, r.FilesSecurity);
    f.SubRecord("ErrorHandling", 1, r.ErrorHandling);
    f.SubRecord("Additional", 1, r.Additional);
    f.SubRecord("VMPowerManagement", 1, r.VMPowerManagement);
}

}  // namespace

bool operator==(const BackupOptions& a, const BackupOptions& b)
{
    return std::tie(a.EventTrace, a.NotificationOptions, a.ArchiveProtection, a.PrePostCommand, a.PrePostDataCommand,
                    a.FileLevelBackupSnapshot, a.Volumes, a.CompressionLevel, a.BackupPriority, a.DiskSpeed,
                    a.NetworkSpeed, a.IncrementalBackup, a.ArchiveSplitting, a.FilesSecurity, a.Media,
                    a.ErrorHandling, a.IntermediateLocation, a.TaskStartConditions, a.FailureHandling,
                    a.ExclusionSettings, a.Additional, a.SnapshotStorage) ==
           std::tie(b.EventTrace, b.NotificationOptions, b.ArchiveProtection, b.PrePostCommand, b.PrePostDataCommand,
                    b.FileLevelBackupSnapshot, b.Volumes, b.CompressionLevel, b.BackupPriority, b.DiskSpeed,
                    b.NetworkSpeed, b.IncrementalBackup, b.ArchiveSplitting, b.FilesSecurity, b.Media,
                    b.ErrorHandling, b.IntermediateLocation, b.TaskStartConditions, b.FailureHandling,
                    b.ExclusionSettings, b.Additional, b.SnapshotStorage);
}

bool operator==(const RestoreOptions& a, const RestoreOptions& b)
{
    return std::tie(a.EventTrace, a.NotificationOptions, a.PrePostCommand, a.RestorePriority, a.FilesSecurity,
                    a.ErrorHandling, a.Additional, a.VMPowerManagement) ==
           std::tie(b.EventTrace, b.NotificationOptions, b.PrePostCommand, b.RestorePriority, b.FilesSecurity,
                    b.ErrorHandling, b.Additional, b.VMPowerManagement);
}

CONFIGURATION_RECORD_FUNCTIONS(BackupOptions, SaveBackupOptions, LoadBackupOptions, BackupOptionsFields)
CONFIGURATION_RECORD_FUNCTIONS(RestoreOptions, SaveRestoreOptions, LoadRestoreOptions, RestoreOptionsFields)

}  // namespace ConfigurationManagement
