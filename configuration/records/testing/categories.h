#pragma once
// Filled category objects for the tests: every member differs from the starting value, built
// from the filled sub-records of the record table (record_cases.h), and a filled object of
// each category by number. Tests and fuzz targets only.
#include "configuration/records/category_bodies.h"
#include "configuration/records/testing/record_cases.h"

#include <memory>

namespace ConfigurationTesting {

template <class T>
T FilledOf(const std::vector<RecordCase>& cases, const std::string& name)
{
    for (const RecordCase& c : cases)
        if (c.Name == name)
            return ValueOf<T>(*c.Filled->Clone());
    throw std::runtime_error("no record case " + name);
}

inline BackupOptions FilledBackupOptions()
{
    const std::vector<RecordCase> cases = AllRecords();
    BackupOptions r;
    r.EventTrace = FilledOf<EventTraceOptions>(cases, "EventTraceOptions");
    r.NotificationOptions = FilledOf<Notification>(cases, "Notification");
    r.ArchiveProtection = FilledOf<ArchiveProtectionSettings>(cases, "ArchiveProtectionSettings");
    r.PrePostCommand = FilledOf<PrePostCommands>(cases, "PrePostCommands");
    r.PrePostDataCommand = r.PrePostCommand;
    r.PrePostDataCommand.UsePreCommands = !r.PrePostDataCommand.UsePreCommands;
    r.FileLevelBackupSnapshot = FilledOf<FileLevelSnapshotSettings>(cases, "FileLevelSnapshotSettings");
    r.Volumes = FilledOf<VolumeSnapshotSettings>(cases, "VolumeSnapshotSettings");
    r.CompressionLevel = FilledOf<CompressionSettings>(cases, "CompressionSettings");
    r.BackupPriority = FilledOf<PrioritySettings>(cases, "PrioritySettings (backup)");
    r.DiskSpeed = FilledOf<SpeedSettings>(cases, "SpeedSettings");
    r.NetworkSpeed = SpeedSettings{7, 8};
    r.IncrementalBackup = FilledOf<IncrementalBackupSettings>(cases, "IncrementalBackupSettings");
    r.ArchiveSplitting = FilledOf<ArchiveSplittingSettings>(cases, "ArchiveSplittingSettings");
    r.FilesSecurity = FilledOf<BackupFilesSecurity>(cases, "BackupFilesSecurity");
    r.Media = FilledOf<MediaConfiguration>(cases, "MediaConfiguration");
    r.ErrorHandling = FilledOf<BackupErrorHandling>(cases, "BackupErrorHandling");
    r.IntermediateLocation = FilledOf<DualDestinationSettings>(cases, "DualDestinationSettings");
    r.TaskStartConditions = FilledOf<WaitConditionSettings>(cases, "WaitConditionSettings");
    r.FailureHandling = FilledOf<TaskFailureHandling>(cases, "TaskFailureHandling");
    r.ExclusionSettings = FilledOf<Exclusions>(cases, "Exclusions");
    r.Additional = FilledOf<BackupAdditional>(cases, "BackupAdditional");
    r.SnapshotStorage = FilledOf<SnapshotStorageSettings>(cases, "SnapshotStorageSettings");
    return r;
}

inline RestoreOptions FilledRestoreOptions()
{
    const std::vector<RecordCase> cases = AllRecords();
    RestoreOptions r;
    r.EventTrace = FilledOf<EventTraceOptions>(cases, "EventTraceOptions");
    r.NotificationOptions = FilledOf<Notification>(cases, "Notification");
    r.PrePostCommand = FilledOf<PrePostCommands>(cases, "PrePostCommands");
    r.RestorePriority = FilledOf<PrioritySettings>(cases, "PrioritySettings (restore)");
    r.FilesSecurity = FilledOf<SecurityPreservationSettings>(cases, "SecurityPreservationSettings");
    r.ErrorHandling = FilledOf<ReattemptSettings>(cases, "ReattemptSettings");
    r.Additional = FilledOf<RestoreAdditional>(cases, "RestoreAdditional");
    r.VMPowerManagement = FilledOf<VMPowerSettings>(cases, "VMPowerSettings");
    return r;
}

// An object of the category whose every member differs from its starting value.
inline std::unique_ptr<ConfigurationBase> FilledCategory(uint32_t category)
{
    const std::vector<RecordCase> cases = AllRecords();
    switch (category) {
    case Category::kProtection: {
        auto r = std::make_unique<ProtectionConfiguration>();
        r->Backup = FilledBackupOptions();
        r->Restore = FilledRestoreOptions();
        return r;
    }
    case Category::kGeneral: {
        auto r = std::make_unique<GeneralConfiguration>();
        r->EventTrace = FilledOf<EventTraceOptions>(cases, "EventTraceOptions");
        r->LogCleanup = FilledOf<LogCleanupRules>(cases, "LogCleanupRules");
        return r;
    }
    case Category::kCentralized:
        return std::make_unique<CentralizedConfiguration>(
            FilledOf<CentralizedConfiguration>(cases, "CentralizedConfiguration"));
    case Category::kManagedMachine:
        return std::make_unique<ManagedMachineConfiguration>(
            FilledOf<ManagedMachineConfiguration>(cases, "ManagedMachineConfiguration"));
    case Category::kStorageServer:
        return std::make_unique<StorageServerConfiguration>(
            FilledOf<StorageServerConfiguration>(cases, "StorageServerConfiguration"));
    default: return nullptr;
    }
}

}  // namespace ConfigurationTesting
