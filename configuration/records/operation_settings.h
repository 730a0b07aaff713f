#pragma once
// The settings with which a backup or restore runs: archive protection, compression,
// priority, disk and network speed, volume and file-level snapshots, fast incremental
// backup, archive splitting, snapshot storage, preserving file security, the power of a
// virtual machine around a restore and the FTP connection. The backup and restore options
// hold them; the agent stores and passes the numbers unchanged, the components that do the
// backups give them their meaning.
//
// Writers and readers follow configuration/records/record_fields.h; none of these records
// changes the version. The archive password is kept in the password-field form: it is
// never written in clear, and a field that does not decode fails the "Password" field.
#include "configuration/records/record_fields.h"

#include <cstdint>
#include <limits>
#include <string>

namespace ConfigurationManagement {

struct ArchiveProtectionSettings {
    bool UsePassword = false;
    std::u16string Password;
    uint32_t Algorithm = 0;
};

struct CompressionSettings {
    uint32_t Level = 1;
};

// The backup options start it at 2, the restore options at 3.
struct PrioritySettings {
    static constexpr uint32_t kBackupDefault = 2;
    static constexpr uint32_t kRestoreDefault = 3;

    uint32_t Priority = kBackupDefault;

    PrioritySettings() = default;
    explicit PrioritySettings(uint32_t priority) : Priority(priority) {}
};

struct SpeedSettings {
    uint32_t Mode = 0;
    uint32_t Value = 100;
};

struct VolumeSnapshotSettings {
    bool UseMultiVolumeSnapshot = true;
    bool UseVolumeShadowService = false;
    bool UseNativeVssProvider = false;  // from version 2
};

struct FileLevelSnapshotSettings {
    uint32_t Mode = 1;
};

struct IncrementalBackupSettings {
    bool FastBackup = true;
};

struct ArchiveSplittingSettings {
    int64_t SplitSize = std::numeric_limits<int64_t>::max();
};

// Every field from version 3.
struct SnapshotStorageSettings {
    std::u16string StoragePath;
    uint32_t AbsoluteSize = 0;
    uint32_t RelativeSize = 0;
};

struct SecurityPreservationSettings {
    bool PreserveSecuritySettings = true;
};

struct VMPowerSettings {
    bool PowerOffBeforeStart = false;
    bool PowerOnAfterFinish = false;
};

// Every field from version 3.
struct FtpConnectionSettings {
    uint32_t ConnectionMode = 0;
    uint32_t ServerCommandPort = 21;
};

bool operator==(const ArchiveProtectionSettings& a, const ArchiveProtectionSettings& b);
bool operator==(const CompressionSettings& a, const CompressionSettings& b);
bool operator==(const PrioritySettings& a, const PrioritySettings& b);
bool operator==(const SpeedSettings& a, const SpeedSettings& b);
bool operator==(const VolumeSnapshotSettings& a, const VolumeSnapshotSettings& b);
bool operator==(const FileLevelSnapshotSettings& a, const FileLevelSnapshotSettings& b);
bool operator==(const IncrementalBackupSettings& a, const IncrementalBackupSettings& b);
bool operator==(const ArchiveSplittingSettings& a, const ArchiveSplittingSettings& b);
bool operator==(const SnapshotStorageSettings& a, const SnapshotStorageSettings& b);
bool operator==(const SecurityPreservationSettings& a, const SecurityPreservationSettings& b);
bool operator==(const VMPowerSettings& a, const VMPowerSettings& b);
bool operator==(const FtpConnectionSettings& a, const FtpConnectionSettings& b);

Serializer& SaveArchiveProtection(Serializer& s, const ArchiveProtectionSettings& r);
Deserializer& LoadArchiveProtection(Deserializer& d, ArchiveProtectionSettings& r);
Serializer& SaveCompression(Serializer& s, const CompressionSettings& r);
Deserializer& LoadCompression(Deserializer& d, CompressionSettings& r);
Serializer& SavePriority(Serializer& s, const PrioritySettings& r);
Deserializer& LoadPriority(Deserializer& d, PrioritySettings& r);
Serializer& SaveSpeed(Serializer& s, const SpeedSettings& r);
Deserializer& LoadSpeed(Deserializer& d, SpeedSettings& r);
Serializer& SaveVolumeSnapshot(Serializer& s, const VolumeSnapshotSettings& r);
Deserializer& LoadVolumeSnapshot(Deserializer& d, VolumeSnapshotSettings& r);
Serializer& SaveFileLevelSnapshot(Serializer& s, const FileLevelSnapshotSettings& r);
Deserializer& LoadFileLevelSnapshot(Deserializer& d, FileLevelSnapshotSettings& r);
Serializer& SaveIncrementalBackup(Serializer& s, const IncrementalBackupSettings& r);
Deserializer& LoadIncrementalBackup(Deserializer& d, IncrementalBackupSettings& r);
Serializer& SaveArchiveSplitting(Serializer& s, const ArchiveSplittingSettings& r);
Deserializer& LoadArchiveSplitting(Deserializer& d, ArchiveSplittingSettings& r);
Serializer& SaveSnapshotStorage(Serializer& s, const SnapshotStorageSettings& r);
Deserializer& LoadSnapshotStorage(Deserializer& d, SnapshotStorageSettings& r);
Serializer& SaveSecurityPreservation(Serializer& s, const SecurityPreservationSettings& r);
Deserializer& LoadSecurityPreservation(Deserializer& d, SecurityPreservationSettings& r);
Serializer& SaveVMPower(Serializer& s, const VMPowerSettings& r);
Deserializer& LoadVMPower(Deserializer& d, VMPowerSettings& r);
Serializer& SaveFtpConnection(Serializer& s, const FtpConnectionSettings& r);
Deserializer& LoadFtpConnection(Deserializer& d, FtpConnectionSettings& r);

CONFIGURATION_RECORD_IO(ArchiveProtectionSettings, SaveArchiveProtection, LoadArchiveProtection);
CONFIGURATION_RECORD_IO(CompressionSettings, SaveCompression, LoadCompression);
CONFIGURATION_RECORD_IO(PrioritySettings, SavePriority, LoadPriority);
CONFIGURATION_RECORD_IO(SpeedSettings, SaveSpeed, LoadSpeed);
CONFIGURATION_RECORD_IO(VolumeSnapshotSettings, SaveVolumeSnapshot, LoadVolumeSnapshot);
CONFIGURATION_RECORD_IO(FileLevelSnapshotSettings, SaveFileLevelSnapshot, LoadFileLevelSnapshot);
CONFIGURATION_RECORD_IO(IncrementalBackupSettings, SaveIncrementalBackup, LoadIncrementalBackup);
CONFIGURATION_RECORD_IO(ArchiveSplittingSettings, SaveArchiveSplitting, LoadArchiveSplitting);
CONFIGURATION_RECORD_IO(SnapshotStorageSettings, SaveSnapshotStorage, LoadSnapshotStorage);
CONFIGURATION_RECORD_IO(SecurityPreservationSettings, SaveSecurityPreservation, LoadSecurityPreservation);
CONFIGURATION_RECORD_IO(VMPowerSettings, SaveVMPower, LoadVMPower);
CONFIGURATION_RECORD_IO(FtpConnectionSettings, SaveFtpConnection, LoadFtpConnection);

}  // namespace ConfigurationManagement
