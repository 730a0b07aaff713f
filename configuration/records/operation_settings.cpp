#include "configuration/records/operation_settings.h"

#include "serialization/credential_pair.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadValue;

bool operator==(const ArchiveProtectionSettings& a, const ArchiveProtectionSettings& b)
{
    return std::tie(a.UsePassword, a.Password, a.Algorithm) == std::tie(b.UsePassword, b.Password, b.Algorithm);
}
bool operator==(const CompressionSettings& a, const CompressionSettings& b) { return a.Level == b.Level; }
bool operator==(const PrioritySettings& a, const PrioritySettings& b) { return a.Priority == b.Priority; }
bool operator==(const SpeedSettings& a, const SpeedSettings& b)
{
    return a.Mode == b.Mode && a.Value == b.Value;
}
bool operator==(const VolumeSnapshotSettings& a, const VolumeSnapshotSettings& b)
{
    return std::tie(a.UseMultiVolumeSnapshot, a.UseVolumeShadowService, a.UseNativeVssProvider) ==
           std::tie(b.UseMultiVolumeSnapshot, b.UseVolumeShadowService, b.UseNativeVssProvider);
}
bool operator==(const FileLevelSnapshotSettings& a, const FileLevelSnapshotSettings& b) { return a.Mode == b.Mode; }
bool operator==(const IncrementalBackupSettings& a, const IncrementalBackupSettings& b)
{
    return a.FastBackup == b.FastBackup;
}
bool operator==(const ArchiveSplittingSettings& a, const ArchiveSplittingSettings& b)
{
    return a.SplitSize == b.SplitSize;
}
bool operator==(const SnapshotStorageSettings& a, const SnapshotStorageSettings& b)
{
    return std::tie(a.StoragePath, a.AbsoluteSize, a.RelativeSize) ==
           std::tie(b.StoragePath, b.AbsoluteSize, b.RelativeSize);
}
bool operator==(const SecurityPreservationSettings& a, const SecurityPreservationSettings& b)
{
    return a.PreserveSecuritySettings == b.PreserveSecuritySettings;
}
bool operator==(const VMPowerSettings& a, const VMPowerSettings& b)
{
    return a.PowerOffBeforeStart == b.PowerOffBeforeStart && a.PowerOnAfterFinish == b.PowerOnAfterFinish;
}
bool operator==(const FtpConnectionSettings& a, const FtpConnectionSettings& b)
{
    return a.ConnectionMode == b.ConnectionMode && a.ServerCommandPort == b.ServerCommandPort;
}

Serializer& SaveArchiveProtection(Serializer& s, const ArchiveProtectionSettings& r)
{
    s.Write("UsePassword", r.UsePassword);
    s.Write("Password", Serialization::EncodePassword(r.Password));
    s.Write("Algorithm", r.Algorithm);
    return s;
}

Deserializer& LoadArchiveProtection(Deserializer& d, ArchiveProtectionSettings& r)
{
    LoadValue(d, "UsePassword", 1, r.UsePassword);
    // The member changes only once the field has decoded.
    Serialization::TolerantRead(d, 1, [&] {
        std::u16string field;
        d.Read("Password", field);
        r.Password = Serialization::DecodePassword(field);
    });
    LoadValue(d, "Algorithm", 1, r.Algorithm);
    return d;
}

Serializer& SaveCompression(Serializer& s, const CompressionSettings& r)
{
    s.Write("Level", r.Level);
    return s;
}

Deserializer& LoadCompression(Deserializer& d, CompressionSettings& r)
{
    LoadValue(d, "Level", 1, r.Level);
    return d;
}

Serializer& SavePriority(Serializer& s, const PrioritySettings& r)
{
    s.Write("Priority", r.Priority);
    return s;
}

Deserializer& LoadPriority(Deserializer& d, PrioritySettings& r)
{
    LoadValue(d, "Priority", 1, r.Priority);
    return d;
}

Serializer& SaveSpeed(Serializer& s, const SpeedSettings& r)
{
    s.Write("Mode", r.Mode);
    s.Write("Value", r.Value);
    return s;
}

Deserializer& LoadSpeed(Deserializer& d, SpeedSettings& r)
{
    LoadValue(d, "Mode", 1, r.Mode);
    LoadValue(d, "Value", 1, r.Value);
    return d;
}

Serializer& SaveVolumeSnapshot(Serializer& s, const VolumeSnapshotSettings& r)
{
    s.Write("UseMultiVolumeSnapshot", r.UseMultiVolumeSnapshot);
    s.Write("UseVolumeShadowService", r.UseVolumeShadowService);
    s.Write("UseNativeVssProvider", r.UseNativeVssProvider);
    return s;
}

Deserializer& LoadVolumeSnapshot(Deserializer& d, VolumeSnapshotSettings& r)
{
    LoadValue(d, "UseMultiVolumeSnapshot", 1, r.UseMultiVolumeSnapshot);
    LoadValue(d, "UseVolumeShadowService", 1, r.UseVolumeShadowService);
    LoadValue(d, "UseNativeVssProvider", 2, r.UseNativeVssProvider);
    return d;
}

Serializer& SaveFileLevelSnapshot(Serializer& s, const FileLevelSnapshotSettings& r)
{
    s.Write("Mode", r.Mode);
    return s;
}

Deserializer& LoadFileLevelSnapshot(Deserializer& d, FileLevelSnapshotSettings& r)
{
    LoadValue(d, "Mode", 1, r.Mode);
    return d;
}

Serializer& SaveIncrementalBackup(Serializer& s, const IncrementalBackupSettings& r)
{
    s.Write("FastBackup", r.FastBackup);
    return s;
}

Deserializer& LoadIncrementalBackup(Deserializer& d, IncrementalBackupSettings& r)
{
    LoadValue(d, "FastBackup", 1, r.FastBackup);
    return d;
}

Serializer& SaveArchiveSplitting(Serializer& s, const ArchiveSplittingSettings& r)
{
    s.Write("SplitSize", r.SplitSize);
    return s;
}

Deserializer& LoadArchiveSplitting(Deserializer& d, ArchiveSplittingSettings& r)
{
    LoadValue(d, "SplitSize", 1, r.SplitSize);
    return d;
}

Serializer& SaveSnapshotStorage(Serializer& s, const SnapshotStorageSettings& r)
{
    s.Write("StoragePath", r.StoragePath);
    s.Write("AbsoluteSize", r.AbsoluteSize);
    s.Write("RelativeSize", r.RelativeSize);
    return s;
}

Deserializer& LoadSnapshotStorage(Deserializer& d, SnapshotStorageSettings& r)
{
    LoadValue(d, "StoragePath", 3, r.StoragePath);
    LoadValue(d, "AbsoluteSize", 3, r.AbsoluteSize);
    LoadValue(d, "RelativeSize", 3, r.RelativeSize);
    return d;
}

Serializer& SaveSecurityPreservation(Serializer& s, const SecurityPreservationSettings& r)
{
    s.Write("PreserveSecuritySettings", r.PreserveSecuritySettings);
    return s;
}

Deserializer& LoadSecurityPreservation(Deserializer& d, SecurityPreservationSettings& r)
{
    LoadValue(d, "PreserveSecuritySettings", 1, r.PreserveSecuritySettings);
    return d;
}

Serializer& SaveVMPower(Serializer& s, const VMPowerSettings& r)
{
    s.Write("PowerOffBeforeStart", r.PowerOffBeforeStart);
    s.Write("PowerOnAfterFinish", r.PowerOnAfterFinish);
    return s;
}

Deserializer& LoadVMPower(Deserializer& d, VMPowerSettings& r)
{
    LoadValue(d, "PowerOffBeforeStart", 1, r.PowerOffBeforeStart);
    LoadValue(d, "PowerOnAfterFinish", 1, r.PowerOnAfterFinish);
    return d;
}

Serializer& SaveFtpConnection(Serializer& s, const FtpConnectionSettings& r)
{
    s.Write("ConnectionMode", r.ConnectionMode);
    s.Write("ServerCommandPort", r.ServerCommandPort);
    return s;
}

Deserializer& LoadFtpConnection(Deserializer& d, FtpConnectionSettings& r)
{
    LoadValue(d, "ConnectionMode", 3, r.ConnectionMode);
    LoadValue(d, "ServerCommandPort", 3, r.ServerCommandPort);
    return d;
}

}  // namespace ConfigurationManagement
