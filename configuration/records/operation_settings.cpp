/*
 * Compares, writes and reads the settings records of an operation. Each record has an equality
 * operator and one field template, which lists its XML names, the version from which each field is
 * required, and the members. The macro lines at the end bind that template to a Save and Load
 * pair, so writer and reader share one list and cannot disagree on a name or a version. No state
 * is held between calls; everything passes through the record and the field object.
 */
#include "configuration/records/operation_settings.h"

#include <tuple>

namespace ConfigurationManagement {

// The password is compared as the plain text held in memory, not in its stored form. std::tie
// builds tuples of references, so no string is copied. The compiler does not notice a member left
// out here, so a new field has to be added both to this operator and to the field template.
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
// Sizes are compared as stored numbers, so two records with the same path but an AbsoluteSize of 0
// and 1 differ even when RelativeSize is equal.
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

namespace {

// F is the writing or the reading side and R the record type, deduced as const when saving. The
// body must therefore only name members and never assign to them itself.
template <class F, class R>
void ArchiveProtectionFields(F& f, R& r)
{
    f.Value("UsePassword", 1, r.UsePassword);
    // Secret in place of Value keeps the password out of the packet in clear. From version 1 a
    // text that does not decode fails the load; at version 0 the field is dropped and the member
    // keeps what it held.
    f.Secret("Password", 1, r.Password);
    f.Value("Algorithm", 1, r.Algorithm);
}

template <class F, class R>
void CompressionFields(F& f, R& r)
{
    f.Value("Level", 1, r.Level);
}

template <class F, class R>
void PriorityFields(F& f, R& r)
{
    f.Value("Priority", 1, r.Priority);
}

template <class F, class R>
void SpeedFields(F& f, R& r)
{
    f.Value("Mode", 1, r.Mode);
    f.Value("Value", 1, r.Value);
}

template <class F, class R>
void VolumeSnapshotFields(F& f, R& r)
{
    f.Value("UseMultiVolumeSnapshot", 1, r.UseMultiVolumeSnapshot);
    f.Value("UseVolumeShadowService", 1, r.UseVolumeShadowService);
    // Settings stored at version 1 may lack this field, and the member then keeps its value, which
    // is false in a fresh record. Lowering the number to 1 would make such settings fail to load.
    f.Value("UseNativeVssProvider", 2, r.UseNativeVssProvider);
}

template <class F, class R>
void FileLevelSnapshotFields(F& f, R& r)
{
    f.Value("Mode", 1, r.Mode);
}

template <class F, class R>
void IncrementalBackupFields(F& f, R& r)
{
    f.Value("FastBackup", 1, r.FastBackup);
}

template <class F, class R>
void ArchiveSplittingFields(F& f, R& r)
{
    // The default is the largest int64_t, 9223372036854775807, so the full 64-bit range has to
    // survive writing and reading; a narrower type would change it.
    f.Value("SplitSize", 1, r.SplitSize);
}

template <class F, class R>
void SnapshotStorageFields(F& f, R& r)
{
    // With 3 on all of its fields, an element without children is accepted at versions 1 and 2 and
    // leaves the record as it was, but is refused at version 3.
    f.Value("StoragePath", 3, r.StoragePath);
    f.Value("AbsoluteSize", 3, r.AbsoluteSize);
    f.Value("RelativeSize", 3, r.RelativeSize);
}

template <class F, class R>
void SecurityPreservationFields(F& f, R& r)
{
    f.Value("PreserveSecuritySettings", 1, r.PreserveSecuritySettings);
}

template <class F, class R>
void VMPowerFields(F& f, R& r)
{
    f.Value("PowerOffBeforeStart", 1, r.PowerOffBeforeStart);
    f.Value("PowerOnAfterFinish", 1, r.PowerOnAfterFinish);
}

template <class F, class R>
void FtpConnectionFields(F& f, R& r)
{
    f.Value("ConnectionMode", 3, r.ConnectionMode);
    f.Value("ServerCommandPort", 3, r.ServerCommandPort);
}

}  // namespace

// These lines stand outside the unnamed namespace so that the functions they define are the ones
// the header declares. They must follow the templates they name, and the Save and Load names must
// match the header exactly, or callers would not link.
CONFIGURATION_RECORD_FUNCTIONS(ArchiveProtectionSettings, SaveArchiveProtection, LoadArchiveProtection,
                               ArchiveProtectionFields)
CONFIGURATION_RECORD_FUNCTIONS(CompressionSettings, SaveCompression, LoadCompression, CompressionFields)
CONFIGURATION_RECORD_FUNCTIONS(PrioritySettings, SavePriority, LoadPriority, PriorityFields)
CONFIGURATION_RECORD_FUNCTIONS(SpeedSettings, SaveSpeed, LoadSpeed, SpeedFields)
CONFIGURATION_RECORD_FUNCTIONS(VolumeSnapshotSettings, SaveVolumeSnapshot, LoadVolumeSnapshot, VolumeSnapshotFields)
CONFIGURATION_RECORD_FUNCTIONS(FileLevelSnapshotSettings, SaveFileLevelSnapshot, LoadFileLevelSnapshot,
                               FileLevelSnapshotFields)
CONFIGURATION_RECORD_FUNCTIONS(IncrementalBackupSettings, SaveIncrementalBackup, LoadIncrementalBackup,
                               IncrementalBackupFields)
CONFIGURATION_RECORD_FUNCTIONS(ArchiveSplittingSettings, SaveArchiveSplitting, LoadArchiveSplitting,
                               ArchiveSplittingFields)
CONFIGURATION_RECORD_FUNCTIONS(SnapshotStorageSettings, SaveSnapshotStorage, LoadSnapshotStorage,
                               SnapshotStorageFields)
CONFIGURATION_RECORD_FUNCTIONS(SecurityPreservationSettings, SaveSecurityPreservation, LoadSecurityPreservation,
                               SecurityPreservationFields)
CONFIGURATION_RECORD_FUNCTIONS(VMPowerSettings, SaveVMPower, LoadVMPower, VMPowerFields)
CONFIGURATION_RECORD_FUNCTIONS(FtpConnectionSettings, SaveFtpConnection, LoadFtpConnection, FtpConnectionFields)

}  // namespace ConfigurationManagement
