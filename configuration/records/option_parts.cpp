#include "configuration/records/option_parts.h"

#include "serialization/generic_forms.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadNested;
using Detail::LoadValue;
using Detail::SaveNested;

bool operator==(const BackupFilesSecurity& a, const BackupFilesSecurity& b)
{
    return a.CommonSecurityConfiguration == b.CommonSecurityConfiguration && a.StoreAsDecrypted == b.StoreAsDecrypted;
}
bool operator==(const BackupAdditional& a, const BackupAdditional& b)
{
    return std::tie(a.OverwriteDataOnTape, a.AskForFirstMedia, a.ResetArchiveBit, a.SyntheticBackup, a.WakeOnLan,
                    a.DismountMedia, a.MediaSelectionRule, a.DisableDedupeAtSource, a.RebootAfterOperation,
                    a.DeleteOldSlicesDuringBackup, a.FtpConfiguration) ==
           std::tie(b.OverwriteDataOnTape, b.AskForFirstMedia, b.ResetArchiveBit, b.SyntheticBackup, b.WakeOnLan,
                    b.DismountMedia, b.MediaSelectionRule, b.DisableDedupeAtSource, b.RebootAfterOperation,
                    b.DeleteOldSlicesDuringBackup, b.FtpConfiguration);
}
bool operator==(const RestoreAdditional& a, const RestoreAdditional& b)
{
    return std::tie(a.SetCurrentDateTime, a.ValidateBackupBefore, a.CheckFileSystemAfter, a.ChangeSIDAfter,
                    a.SilentReboot, a.RebootAfterOperation, a.RunBareMetalRestoreTask, a.FtpConfiguration) ==
           std::tie(b.SetCurrentDateTime, b.ValidateBackupBefore, b.CheckFileSystemAfter, b.ChangeSIDAfter,
                    b.SilentReboot, b.RebootAfterOperation, b.RunBareMetalRestoreTask, b.FtpConfiguration);
}
bool operator==(const PrePostCommands& a, const PrePostCommands& b)
{
    return std::tie(a.PreCommands, a.UseDefaultCommands, a.PostCommands, a.UsePreCommands, a.UsePostCommands) ==
           std::tie(b.PreCommands, b.UseDefaultCommands, b.PostCommands, b.UsePreCommands, b.UsePostCommands);
}
bool operator==(const Exclusions& a, const Exclusions& b)
{
    return std::tie(a.ExcludeHidden, a.ExcludeSystem, a.ExclusionMasks) ==
           std::tie(b.ExcludeHidden, b.ExcludeSystem, b.ExclusionMasks);
}
bool operator==(const MediaConfiguration& a, const MediaConfiguration& b) { return a.Components == b.Components; }

Serializer& SaveBackupFilesSecurity(Serializer& s, const BackupFilesSecurity& r)
{
    SaveNested(s, "CommonSecurityConfiguration", kSubRecordVersion, r.CommonSecurityConfiguration,
               SaveSecurityPreservation);
    s.Write("StoreAsDecrypted", r.StoreAsDecrypted);
    return s;
}

Deserializer& LoadBackupFilesSecurity(Deserializer& d, BackupFilesSecurity& r)
{
    LoadNested(d, "CommonSecurityConfiguration", 1, r.CommonSecurityConfiguration, LoadSecurityPreservation);
    LoadValue(d, "StoreAsDecrypted", 1, r.StoreAsDecrypted);
    return d;
}

Serializer& SaveBackupAdditional(Serializer& s, const BackupAdditional& r)
{
    s.Write("OverwriteDataOnTape", r.OverwriteDataOnTape);
    s.Write("AskForFirstMedia", r.AskForFirstMedia);
    s.Write("ResetArchiveBit", r.ResetArchiveBit);
    s.Write("SyntheticBackup", r.SyntheticBackup);
    s.Write("WakeOnLan", r.WakeOnLan);
    s.Write("DismountMedia", r.DismountMedia);
    s.Write("MediaSelectionRule", r.MediaSelectionRule);
    s.Write("DisableDedupeAtSource", r.DisableDedupeAtSource);
    s.Write("RebootAfterOperation", r.RebootAfterOperation);
    s.Write("DeleteOldSlicesDuringBackup", r.DeleteOldSlicesDuringBackup);
    SaveNested(s, "FtpConfiguration", kSubRecordVersion, r.FtpConfiguration, SaveFtpConnection);
    return s;
}

Deserializer& LoadBackupAdditional(Deserializer& d, BackupAdditional& r)
{
    LoadValue(d, "OverwriteDataOnTape", 1, r.OverwriteDataOnTape);
    LoadValue(d, "AskForFirstMedia", 1, r.AskForFirstMedia);
    LoadValue(d, "ResetArchiveBit", 1, r.ResetArchiveBit);
    LoadValue(d, "SyntheticBackup", 1, r.SyntheticBackup);
    LoadValue(d, "WakeOnLan", 1, r.WakeOnLan);
    LoadValue(d, "DismountMedia", 1, r.DismountMedia);
    LoadValue(d, "MediaSelectionRule", 1, r.MediaSelectionRule);
    LoadValue(d, "DisableDedupeAtSource", 1, r.DisableDedupeAtSource);
    LoadValue(d, "RebootAfterOperation", 1, r.RebootAfterOperation);
    LoadValue(d, "DeleteOldSlicesDuringBackup", 3, r.DeleteOldSlicesDuringBackup);
    LoadNested(d, "FtpConfiguration", 3, r.FtpConfiguration, LoadFtpConnection);
    return d;
}

Serializer& SaveRestoreAdditional(Serializer& s, const RestoreAdditional& r)
{
    s.Write("SetCurrentDateTime", r.SetCurrentDateTime);
    s.Write("ValidateBackupBefore", r.ValidateBackupBefore);
    s.Write("CheckFileSystemAfter", r.CheckFileSystemAfter);
    s.Write("ChangeSIDAfter", r.ChangeSIDAfter);
    s.Write("SilentReboot", r.SilentReboot);
    s.Write("RebootAfterOperation", r.RebootAfterOperation);
    s.Write("RunBareMetalRestoreTask", r.RunBareMetalRestoreTask);
    SaveNested(s, "FtpConfiguration", kSubRecordVersion, r.FtpConfiguration, SaveFtpConnection);
    return s;
}

Deserializer& LoadRestoreAdditional(Deserializer& d, RestoreAdditional& r)
{
    LoadValue(d, "SetCurrentDateTime", 1, r.SetCurrentDateTime);
    LoadValue(d, "ValidateBackupBefore", 1, r.ValidateBackupBefore);
    LoadValue(d, "CheckFileSystemAfter", 1, r.CheckFileSystemAfter);
    LoadValue(d, "ChangeSIDAfter", 1, r.ChangeSIDAfter);
    LoadValue(d, "SilentReboot", 1, r.SilentReboot);
    LoadValue(d, "RebootAfterOperation", 1, r.RebootAfterOperation);
    LoadValue(d, "RunBareMetalRestoreTask", 2, r.RunBareMetalRestoreTask);
    LoadNested(d, "FtpConfiguration", 3, r.FtpConfiguration, LoadFtpConnection);
    return d;
}

Serializer& SavePrePostCommands(Serializer& s, const PrePostCommands& r)
{
    SaveNested(s, "PreCommands", kSubRecordVersion, r.PreCommands, SaveCommand);
    s.Write("UseDefaultCommands", r.UseDefaultCommands);
    SaveNested(s, "PostCommands", kSubRecordVersion, r.PostCommands, SaveCommand);
    s.Write("UsePreCommands", r.UsePreCommands);
    s.Write("UsePostCommands", r.UsePostCommands);
    return s;
}

Deserializer& LoadPrePostCommands(Deserializer& d, PrePostCommands& r)
{
    LoadNested(d, "PreCommands", 1, r.PreCommands, LoadCommand);
    LoadValue(d, "UseDefaultCommands", 1, r.UseDefaultCommands);
    LoadNested(d, "PostCommands", 1, r.PostCommands, LoadCommand);
    LoadValue(d, "UsePreCommands", 1, r.UsePreCommands);
    LoadValue(d, "UsePostCommands", 1, r.UsePostCommands);
    return d;
}

Serializer& SaveExclusions(Serializer& s, const Exclusions& r)
{
    s.Write("ExcludeHidden", r.ExcludeHidden);
    s.Write("ExcludeSystem", r.ExcludeSystem);
    Serialization::SerializerFieldScope masks(s, "ExclusionMasks");
    Serialization::SerializeWStringVector(s, r.ExclusionMasks);
    masks.Close();
    return s;
}

Deserializer& LoadExclusions(Deserializer& d, Exclusions& r)
{
    LoadValue(d, "ExcludeHidden", 1, r.ExcludeHidden);
    LoadValue(d, "ExcludeSystem", 1, r.ExcludeSystem);
    LoadNested(d, "ExclusionMasks", 1, r.ExclusionMasks, Serialization::DeserializeWStringVector);
    return d;
}

Serializer& SaveComponents(Serializer& s, const MediaConfiguration& r)
{
    Serialization::SerializerFieldScope components(s, "Components");
    Serialization::SerializeGuidList(s, r.Components);
    components.Close();
    return s;
}

Deserializer& LoadComponents(Deserializer& d, MediaConfiguration& r)
{
    LoadNested(d, "Components", 1, r.Components, Serialization::DeserializeGuidList);
    return d;
}

}  // namespace ConfigurationManagement
