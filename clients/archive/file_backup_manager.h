#pragma once
// The client of the outside file-backup manager (component 163 "FileBackupManager"): the
// request of its method 1 "Backup" and the parameters of one file backup,
// FileManagement::FileBackupParams, with its path list.
//
// The request is never sent at once: the file-backup policy applier records it in the
// backup task (Binding::RequestScript::FromRequest), which sends it when it runs. The
// packet copies both arguments when it is built, so the recording carries the record as it
// was then. "dstArchive" and "params" travel in mode 0 and nothing is read back: the call's
// only result is its Common::Error. The method accepts interface versions 1 to 3.
//
// Wire form of "params" (every field version 0 unless a version scope is named; a scope N
// gives the field "version" N only where the flags word in force is not N already):
//   "IncType" u32, "SplitSize" i64, "WriteSpeed" i64,
//   "EncryptionParams" in scope 1: DiskManagement::SerializeCryptoInformation,
//   seven booleans ("AskFirstMedia" ... "ExcludeSystem"),
//   "PathList": "list" with one "item" in scope 3 per entry, in order, each holding "Type"
//     (the narrow string "PathListItemType": "PATH_INCLUDE" or "PATH_EXCLUDE") and "Path",
//   "Credentials", "SourceCredentials": the credential pair, passwords in the
//     password-field form,
//   "Comment", four booleans ("AllowSilentMedia" ... "MultiVolumeSnapshot"),
//   "RotationScheme": a field holding the u32 as its text,
//   "FileBackupOptions" in scope 3: ConfigurationManagement::SaveBackupOptions,
//   "SetLevel" u32.
// A path-list type without a name is logged at level 3 (0x9C0008, "Invalid enum value: "
// and the number) and written as its decimal text; the record is written to its end.
//
// The passwords inside a recording can be decoded by whoever reads it, as the task store's
// records are: the task store keeps them owner-only. Only the writers exist: the module
// never reads these records.
#include "binding/argument.h"
#include "binding/request.h"
#include "clients/disk/view.h"
#include "common/credentials.h"
#include "configuration/records/backup_options.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FileManagement {

enum PathListItemType : int32_t {
    PATH_INCLUDE = 0,
    PATH_EXCLUDE = 1,
};

struct PathListItem {
    PathListItemType Type = PATH_INCLUDE;
    std::u16string Path;
};

// What the file-backup manager makes of the numbers and switches is its own.
struct FileBackupParams {
    uint32_t IncType = 0;
    int64_t SplitSize = 0;
    int64_t WriteSpeed = 0;
    DiskManagement::CryptoInformation EncryptionParams;
    bool AskFirstMedia = false;
    bool AskTapeOverwrite = false;
    bool PreserveSecurity = false;
    bool DecryptEncrypted = false;
    bool ExcludeMountedNetworkShares = false;
    bool ExcludeHidden = false;
    bool ExcludeSystem = false;
    std::vector<PathListItem> PathList;
    Common::Credentials Credentials;
    Common::Credentials SourceCredentials;
    std::u16string Comment;
    bool AllowSilentMedia = false;
    bool IgnoreBadSectors = false;
    bool AllowOverwriteTape = false;
    bool MultiVolumeSnapshot = false;
    uint32_t RotationScheme = 0;
    ConfigurationManagement::BackupOptions FileBackupOptions;
    uint32_t SetLevel = 0;
};

// The version scopes of the nested fields.
constexpr uint64_t kEncryptionParamsVersion = 1;
constexpr uint64_t kPathListItemVersion = 3;
constexpr uint64_t kFileBackupOptionsVersion = 3;

// The 22 fields in the open field.
Serialization::Serializer& SerializeFileBackupParams(Serialization::Serializer& s, const FileBackupParams& v);
// "list" of "item"s in the open field.
Serialization::Serializer& SerializePathList(Serialization::Serializer& s, const std::vector<PathListItem>& v);
// "Type" and "Path" in the open field.
Serialization::Serializer& SerializePathListItem(Serialization::Serializer& s, const PathListItem& v);
// "PathListItemType" in the open field.
Serialization::Serializer& SerializePathListItemType(Serialization::Serializer& s, PathListItemType v);

}  // namespace FileManagement

namespace FileBackupManagement {

constexpr uint32_t kFileBackupManagerId = 163;
extern const char kFileBackupManagerName[];  // "FileBackupManager"
constexpr uint32_t kBackupMethod = 1;

// The packet of "Backup" (163, 1, versions 3 down to 1, none selected), owned by the
// caller; empty after a Common::Error while it was built, which is logged at level 1.
std::unique_ptr<Binding::Request> MakeBackupRequest(const std::u16string& dstArchive,
                                                    const FileManagement::FileBackupParams& params);

}  // namespace FileBackupManagement

// The record as a field of its own (a call argument): version 0, the fields inside.
namespace Serialization {
template <>
struct Form<FileManagement::FileBackupParams>
    : WrittenForm<FileManagement::FileBackupParams, 0, FileManagement::SerializeFileBackupParams> {};
}  // namespace Serialization

namespace Binding {
namespace Detail {

// For modes 0 to 3: the field `name` holding SerializeFileBackupParams's fields.
inline void WriteFileBackupParamsArgument(Serialization::Serializer& s, const FileManagement::FileBackupParams& value,
                                          const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}

}  // namespace Detail
}  // namespace Binding
