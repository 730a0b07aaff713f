#pragma once
// ConfigurationManagement::BackupOptions and RestoreOptions: the options that govern one
// backup (22 member records: tracing, notifications, archive protection, commands, snapshots,
// compression, priority, speeds, splitting, file security, media, error handling, an
// intermediate location, start conditions, failure handling, exclusions, further switches,
// snapshot storage) and one restore (8 members). A new record holds the defaults a backup or
// restore starts from; the two differ in "Priority" (2 for a backup, 3 for a restore).
//
// The writers put each member in a field of its own under record version 3: the field
// carries "version" "3" when the word in force was another (so at top level each member
// field is marked), and none below a field that already set 3. The readers take each member
// under its own guard: a member that is missing or does not read keeps what it held while
// the version in force is below its first version (1 for every member, 3 for
// "SnapshotStorage"), and fails the read with the archive's Common::Error from there on.
// The callers open and close the enclosing field ("Backup", "Restore", "BackupOptions").
#include "configuration/records/notification.h"
#include "configuration/records/operation_settings.h"
#include "configuration/records/option_parts.h"
#include "configuration/records/record_fields.h"
#include "configuration/records/step_settings.h"
#include "configuration/records/task_failure_handling.h"

namespace ConfigurationManagement {

struct BackupOptions {
    EventTraceOptions EventTrace;
    Notification NotificationOptions;
    ArchiveProtectionSettings ArchiveProtection;
    PrePostCommands PrePostCommand;
    PrePostCommands PrePostDataCommand;
    FileLevelSnapshotSettings FileLevelBackupSnapshot;
    VolumeSnapshotSettings Volumes;
    CompressionSettings CompressionLevel;
    PrioritySettings BackupPriority{PrioritySettings::kBackupDefault};
    SpeedSettings DiskSpeed;
    SpeedSettings NetworkSpeed;
    IncrementalBackupSettings IncrementalBackup;
    ArchiveSplittingSettings ArchiveSplitting;
    BackupFilesSecurity FilesSecurity;
    MediaConfiguration Media;
    BackupErrorHandling ErrorHandling;
    DualDestinationSettings IntermediateLocation;
    WaitConditionSettings TaskStartConditions;
    TaskFailureHandling FailureHandling;
    Exclusions ExclusionSettings;
    BackupAdditional Additional;
    SnapshotStorageSettings SnapshotStorage;  // from version 3
};

struct RestoreOptions {
    EventTraceOptions EventTrace;
    Notification NotificationOptions;
    PrePostCommands PrePostCommand;
    PrioritySettings RestorePriority{PrioritySettings::kRestoreDefault};
    SecurityPreservationSettings FilesSecurity;
    ReattemptSettings ErrorHandling;
    RestoreAdditional Additional;
    VMPowerSettings VMPowerManagement;
};

bool operator==(const BackupOptions& a, const BackupOptions& b);
bool operator==(const RestoreOptions& a, const RestoreOptions& b);

Serializer& SaveBackupOptions(Serializer& s, const BackupOptions& r);
Deserializer& LoadBackupOptions(Deserializer& d, BackupOptions& r);
Serializer& SaveRestoreOptions(Serializer& s, const RestoreOptions& r);
Deserializer& LoadRestoreOptions(Deserializer& d, RestoreOptions& r);

CONFIGURATION_RECORD_IO(BackupOptions, SaveBackupOptions, LoadBackupOptions);
CONFIGURATION_RECORD_IO(RestoreOptions, SaveRestoreOptions, LoadRestoreOptions);

}  // namespace ConfigurationManagement
