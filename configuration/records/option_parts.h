#pragma once
// Parts of the backup and restore options: how file security is preserved in a backup,
// the additional backup and restore switches, the commands run before and after an
// operation (also the task options' commands), the exclusions of a file backup and the
// media components.
//
// Writers and readers follow configuration/records/record_fields.h. The embedded security,
// FTP and command records are written under version 3; values, "ExclusionMasks" and
// "Components" under the word in force. Every field is required from version 1 except
// "DeleteOldSlicesDuringBackup" and both "FtpConfiguration" fields (from 3) and
// "RunBareMetalRestoreTask" (from 2). The mask and component readers empty the member and
// take one element per "item".
#include "common/guid.h"
#include "configuration/records/operation_settings.h"
#include "configuration/records/record_fields.h"
#include "configuration/records/step_settings.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace ConfigurationManagement {

struct BackupFilesSecurity {
    SecurityPreservationSettings CommonSecurityConfiguration;
    bool StoreAsDecrypted = false;
};

struct BackupAdditional {
    bool OverwriteDataOnTape = false;
    bool AskForFirstMedia = true;
    bool ResetArchiveBit = false;
    bool SyntheticBackup = false;
    bool WakeOnLan = false;
    bool DismountMedia = false;
    uint32_t MediaSelectionRule = 0;
    bool DisableDedupeAtSource = false;
    bool RebootAfterOperation = false;
    bool DeleteOldSlicesDuringBackup = false;  // from version 3
    FtpConnectionSettings FtpConfiguration;    // from version 3
};

struct RestoreAdditional {
    bool SetCurrentDateTime = true;
    bool ValidateBackupBefore = false;
    bool CheckFileSystemAfter = false;
    bool ChangeSIDAfter = false;
    bool SilentReboot = false;
    bool RebootAfterOperation = false;
    bool RunBareMetalRestoreTask = true;     // from version 2
    FtpConnectionSettings FtpConfiguration;  // from version 3
};

struct PrePostCommands {
    CommandSettings PreCommands;
    bool UseDefaultCommands = true;
    CommandSettings PostCommands;
    bool UsePreCommands = false;
    bool UsePostCommands = false;
};

struct Exclusions {
    bool ExcludeHidden = false;
    bool ExcludeSystem = false;
    std::vector<std::u16string> ExclusionMasks;
};

struct MediaConfiguration {
    std::list<Common::GUID> Components;
};

bool operator==(const BackupFilesSecurity& a, const BackupFilesSecurity& b);
bool operator==(const BackupAdditional& a, const BackupAdditional& b);
bool operator==(const RestoreAdditional& a, const RestoreAdditional& b);
bool operator==(const PrePostCommands& a, const PrePostCommands& b);
bool operator==(const Exclusions& a, const Exclusions& b);
bool operator==(const MediaConfiguration& a, const MediaConfiguration& b);

Serializer& SaveBackupFilesSecurity(Serializer& s, const BackupFilesSecurity& r);
Deserializer& LoadBackupFilesSecurity(Deserializer& d, BackupFilesSecurity& r);
Serializer& SaveBackupAdditional(Serializer& s, const BackupAdditional& r);
Deserializer& LoadBackupAdditional(Deserializer& d, BackupAdditional& r);
Serializer& SaveRestoreAdditional(Serializer& s, const RestoreAdditional& r);
Deserializer& LoadRestoreAdditional(Deserializer& d, RestoreAdditional& r);
Serializer& SavePrePostCommands(Serializer& s, const PrePostCommands& r);
Deserializer& LoadPrePostCommands(Deserializer& d, PrePostCommands& r);
Serializer& SaveExclusions(Serializer& s, const Exclusions& r);
Deserializer& LoadExclusions(Deserializer& d, Exclusions& r);
// The media configuration.
Serializer& SaveComponents(Serializer& s, const MediaConfiguration& r);
Deserializer& LoadComponents(Deserializer& d, MediaConfiguration& r);

CONFIGURATION_RECORD_IO(BackupFilesSecurity, SaveBackupFilesSecurity, LoadBackupFilesSecurity);
CONFIGURATION_RECORD_IO(BackupAdditional, SaveBackupAdditional, LoadBackupAdditional);
CONFIGURATION_RECORD_IO(RestoreAdditional, SaveRestoreAdditional, LoadRestoreAdditional);
CONFIGURATION_RECORD_IO(PrePostCommands, SavePrePostCommands, LoadPrePostCommands);
CONFIGURATION_RECORD_IO(Exclusions, SaveExclusions, LoadExclusions);
CONFIGURATION_RECORD_IO(MediaConfiguration, SaveComponents, LoadComponents);

}  // namespace ConfigurationManagement
