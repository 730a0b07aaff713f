/*
 * Compares, writes and reads the composite parts of the backup and restore options. Plain switches
 * go through Value, embedded records through SubRecord and lists through Items, each with its XML
 * name and the version from which it is required. The macro lines at the end turn each field
 * template into the Save and Load pair declared in the header. Equality relies in turn on the
 * operators of the embedded records, so a member one of those ignores is ignored here too.
 */
#include "configuration/records/option_parts.h"

#include <tuple>

namespace ConfigurationManagement {

bool operator==(const BackupFilesSecurity& a, const BackupFilesSecurity& b)
{
    return a.CommonSecurityConfiguration == b.CommonSecurityConfiguration && a.StoreAsDecrypted == b.StoreAsDecrypted;
}
// All eleven members take part, the embedded FTP settings included, so two records that differ
// only in ServerCommandPort, say 21 and 2121, are unequal.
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
// Masks are compared as a sequence: the same masks in another order, in other letter case or with
// one repeated make the records unequal.
bool operator==(const Exclusions& a, const Exclusions& b)
{
    return std::tie(a.ExcludeHidden, a.ExcludeSystem, a.ExclusionMasks) ==
           std::tie(b.ExcludeHidden, b.ExcludeSystem, b.ExclusionMasks);
}
// The list compares element by element, so order and duplicates count, although the components may
// look like a set.
bool operator==(const MediaConfiguration& a, const MediaConfiguration& b) { return a.Components == b.Components; }

namespace {

template <class F, class R>
void BackupFilesSecurityFields(F& f, R& r)
{
    // The nested record has its own element and field list, so a field added to the security
    // settings is carried here without a change to this template.
    f.SubRecord("CommonSecurityConfiguration", 1, r.CommonSecurityConfiguration);
    f.Value("StoreAsDecrypted", 1, r.StoreAsDecrypted);
}

template <class F, class R>
void BackupAdditionalFields(F& f, R& r)
{
    f.Value("OverwriteDataOnTape", 1, r.OverwriteDataOnTape);
    f.Value("AskForFirstMedia", 1, r.AskForFirstMedia);
    f.Value("ResetArchiveBit", 1, r.ResetArchiveBit);
    f.Value("SyntheticBackup", 1, r.SyntheticBackup);
    f.Value("WakeOnLan", 1, r.WakeOnLan);
    f.Value("DismountMedia", 1, r.DismountMedia);
    f.Value("MediaSelectionRule", 1, r.MediaSelectionRule);
    f.Value("DisableDedupeAtSource", 1, r.DisableDedupeAtSource);
    f.Value("RebootAfterOperation", 1, r.RebootAfterOperation);
    // This field and the next came with version 3. Settings stored at version 1 or 2 may lack both
    // and still load, leaving the members as they were: false and port 21 in a fresh record.
    f.Value("DeleteOldSlicesDuringBackup", 3, r.DeleteOldSlicesDuringBackup);
    f.SubRecord("FtpConfiguration", 3, r.FtpConfiguration);
}

template <class F, class R>
void RestoreAdditionalFields(F& f, R& r)
{
    f.Value("SetCurrentDateTime", 1, r.SetCurrentDateTime);
    f.Value("ValidateBackupBefore", 1, r.ValidateBackupBefore);
    f.Value("CheckFileSystemAfter", 1, r.CheckFileSystemAfter);
    f.Value("ChangeSIDAfter", 1, r.ChangeSIDAfter);
    f.Value("SilentReboot", 1, r.SilentReboot);
    f.Value("RebootAfterOperation", 1, r.RebootAfterOperation);
    // The number differs from its neighbours: a version 1 packet may lack this field, a version 2
    // packet may not. When it is absent a fresh record keeps true, so older settings load with the
    // switch on.
    f.Value("RunBareMetalRestoreTask", 2, r.RunBareMetalRestoreTask);
    f.SubRecord("FtpConfiguration", 3, r.FtpConfiguration);
}

template <class F, class R>
void PrePostCommandsFields(F& f, R& r)
{
    // Both command records have the same type, so only the element name tells them apart; swapping
    // the names would compile and exchange the commands run before and after.
    f.SubRecord("PreCommands", 1, r.PreCommands);
    f.Value("UseDefaultCommands", 1, r.UseDefaultCommands);
    f.SubRecord("PostCommands", 1, r.PostCommands);
    // The two switches are stored apart from the commands, so a command that is switched off is
    // still written and read back.
    f.Value("UsePreCommands", 1, r.UsePreCommands);
    f.Value("UsePostCommands", 1, r.UsePostCommands);
}

template <class F, class R>
void ExclusionsFields(F& f, R& r)
{
    f.Value("ExcludeHidden", 1, r.ExcludeHidden);
    f.Value("ExcludeSystem", 1, r.ExcludeSystem);
    // Reading replaces the masks and does not append: a record holding three masks that loads a
    // packet with two items ends with two.
    f.Items("ExclusionMasks", 1, r.ExclusionMasks);
}

template <class F, class R>
void MediaConfigurationFields(F& f, R& r)
{
    // The component list is the whole record, so with no components there is still a required
    // field to write.
    f.Items("Components", 1, r.Components);
}

}  // namespace

// Each line names the record, its writer, its reader and its field template, in that order.
// MediaConfiguration is the one whose functions are not named after the record: they are
// SaveComponents and LoadComponents, as the header declares them.
CONFIGURATION_RECORD_FUNCTIONS(BackupFilesSecurity, SaveBackupFilesSecurity, LoadBackupFilesSecurity,
                               BackupFilesSecurityFields)
CONFIGURATION_RECORD_FUNCTIONS(BackupAdditional, SaveBackupAdditional, LoadBackupAdditional, BackupAdditionalFields)
CONFIGURATION_RECORD_FUNCTIONS(RestoreAdditional, SaveRestoreAdditional, LoadRestoreAdditional,
                               RestoreAdditionalFields)
CONFIGURATION_RECORD_FUNCTIONS(PrePostCommands, SavePrePostCommands, LoadPrePostCommands, PrePostCommandsFields)
CONFIGURATION_RECORD_FUNCTIONS(Exclusions, SaveExclusions, LoadExclusions, ExclusionsFields)
CONFIGURATION_RECORD_FUNCTIONS(MediaConfiguration, SaveComponents, LoadComponents, MediaConfigurationFields)

}  // namespace ConfigurationManagement
