#pragma once
// The records that the disk applier hands to the disk manager component (149) in process
// while a disk policy is applied: what the policy's sources select (DiskSourceSelection),
// the policy's backup options as the component takes them (DiskBackupParameters) and the
// pre/post commands with the task's priority (DiskBackupCommands). They never travel on
// the wire: the component turns them into the task view that the recorded "Perform" holds.
//
// Every field of DiskBackupParameters and of DiskBackupCommands is optional; a new record
// has every field absent, and an absent field means "the component's own default". The
// applier sets the fields it knows of and leaves the others absent.
#include "clients/disk/view.h"
#include "common/credentials.h"
#include "common/guid.h"
#include "configuration/records/operation_settings.h"
#include "serialization/optional.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace PolicyManagement {

// What a disk policy backs up. Empty (IsEmpty) when it selects nothing.
struct DiskSourceSelection {
    // Disk or volume device names of explicit sources, in policy order.
    std::vector<std::u16string> names;
    // 1 fixed volumes; 0xFFFFFFFF all volumes.
    Core::Optional<uint32_t> volumeKinds;
    // Bit value 2 the system volume, bit value 1 the boot volume.
    Core::Optional<uint32_t> specialVolumes;
    // Drive letters named by rules: upper case, letters only, no colon.
    std::set<std::u16string> volumeLetters;
    // "vrl:/disk?number=N" locations and rules that begin with "/".
    std::vector<std::u16string> disks;

    bool IsEmpty() const
    {
        return names.empty() && volumeKinds.IsNull() && specialVolumes.IsNull() && volumeLetters.empty() &&
               disks.empty();
    }
};

namespace VolumeKinds {
enum : uint32_t { kFixed = 1, kAll = 0xFFFFFFFF };
}
namespace SpecialVolumes {
enum : uint32_t { kBoot = 1, kSystem = 2 };
}

// Where the snapshots of a backup are kept.
typedef ConfigurationManagement::SnapshotStorageSettings DiskSnapshotStorage;
// How an FTP destination is reached.
typedef ConfigurationManagement::FtpConnectionSettings DiskFtpConfiguration;

// The backup options of a disk backup. The task builders change a copy per task (the
// backup type and level).
struct DiskBackupParameters {
    Core::Optional<std::u16string> ArchiveUri;
    Core::Optional<Common::Credentials> LocationCredentials;
    // Bytes per second, or a percentage of the full speed.
    Core::Optional<uint64_t> DiskSpeedAbsolute;
    Core::Optional<uint8_t> DiskSpeedPercent;
    Core::Optional<uint64_t> NetworkSpeedAbsolute;
    Core::Optional<uint8_t> NetworkSpeedPercent;
    Core::Optional<int64_t> SplitSize;
    Core::Optional<bool> SectorBySector;
    Core::Optional<DiskManagement::CryptoInformation> CryptoInformation;
    Core::Optional<std::u16string> ArchiveComments;
    // The disk manager's compression scale (0, 4, 8, 11).
    Core::Optional<uint32_t> Compression;
    // 0 full, 1 differential, 2 incremental.
    Core::Optional<uint32_t> BackupType;
    Core::Optional<bool> FastIncremental;
    Core::Optional<bool> ExcludePageFiles;
    Core::Optional<bool> Reserved1;
    Core::Optional<uint32_t> UseVolumeShadowService;
    Core::Optional<bool> MultiVolumeSnapshot;
    Core::Optional<uint32_t> ChunkBlockSize;
    Core::Optional<bool> ResetFreeBlocksList;
    Core::Optional<std::vector<std::u16string>> ExclusionMasks;
    Core::Optional<bool> ExcludeHidden;
    Core::Optional<bool> ExcludeSystem;
    // 0 for a task outside a rotation scheme; else the scheme's level of the task.
    Core::Optional<uint32_t> BackupLevel;
    Core::Optional<bool> ExcludeTarvoZone;
    Core::Optional<bool> OverwriteDataOnTape;
    Core::Optional<std::u16string> DualDestinationPath;
    Core::Optional<Common::Credentials> DualDestinationCredentials;
    Core::Optional<uint32_t> MediaSelectionRule;
    Core::Optional<bool> AskForFirstMedia;
    Core::Optional<std::list<Common::GUID>> MediaComponents;
    Core::Optional<bool> DisableDedupeAtSource;
    Core::Optional<bool> DismountMedia;
    Core::Optional<bool> UseNativeVssProvider;
    Core::Optional<bool> DeleteOldSlicesDuringBackup;
    Core::Optional<DiskSnapshotStorage> SnapshotStorage;
    Core::Optional<DiskFtpConfiguration> FtpConfiguration;
};

// One command run around a disk backup.
struct DiskCommand {
    std::u16string Command;
    std::u16string CommandArguments;
    std::u16string WorkingDirectory;
    bool WaitCommandComplete = true;
    bool ContinueOnCommandError = false;
};

// The commands around the backup and around the data capture, and the task's priority
// (the component takes 3 while it is absent).
struct DiskBackupCommands {
    Core::Optional<DiskCommand> PreCommand;
    Core::Optional<DiskCommand> PostCommand;
    Core::Optional<DiskCommand> PreDataCommand;
    Core::Optional<DiskCommand> PostDataCommand;
    Core::Optional<uint32_t> Priority;
};

}  // namespace PolicyManagement
