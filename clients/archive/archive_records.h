#pragma once
// The records of the outside archive manager (component 161 "ArchiveManager") that its
// requests carry: archives and slices, the settings of an archive with its clean-up rules
// and cipher, the owner identity of a new archive, and the filters and options of the query
// and maintenance methods. None carries a password or credentials: those travel as
// arguments of their own.
//
// Wire form: the fields of each record in the order of its members, every field version 0
// and no attributes, except the nested fields written in a version scope N: the field
// carries "version" N only where the serializer's word is not N already, and the word is N
// while the contents are written. The scopes are "Settings" of an archive (3),
// "CleanupRules" of the settings (3), "SliceAge" and "SkipSliceAge" of a clean-up filter
// (1), each item of a list of backup-set traits (3), the "value" of an optional period (1),
// and each item of a list of archive or slice records (3). No argument field of a call has
// one. So settings sent as an argument carry "CleanupRules" with version 3, and an archive
// sent as an argument carries "Settings" with version 3 and "CleanupRules" with none.
//
// The cipher travels by name in a narrow-string field "ArchiveEncryptionAlgorithm": a value
// without a name is logged at level 3 (0x9c0008 "Invalid enum value: N") and written as its
// decimal text; a text that is no name is logged and read as the number it begins with (0
// without one).
//
// Readers (of the records the module receives) read every field under a guard: a field
// that fails keeps the value it had when the version in force is 0, and passes the error
// on at any other version, the record staying as far as it was read. Writers catch nothing.
#include "core/records/period.h"
#include "serialization/generic_forms.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ArchiveManagement {

enum ArchiveEncryptionAlgorithm : uint32_t {
    ARCHIVE_ENCRYPTION_ALGORITHM_NONE = 0,
    ARCHIVE_ENCRYPTION_ALGORITHM_AES128 = 1,
    ARCHIVE_ENCRYPTION_ALGORITHM_AES192 = 2,
    ARCHIVE_ENCRYPTION_ALGORITHM_AES256 = 3,
};

// The period type of the default clean-up periods.
constexpr uint32_t kDefaultPeriodType = 4;

struct SliceInfo {
    std::u16string SliceUri;
    uint32_t Kind = 0;
    int64_t CreationTime = 0;
    std::u16string Description;
    uint32_t Traits = 0;
    std::u16string AdditionalInformation;
    uint64_t Size = 0;
    uint64_t DeduplicatedSize = 0;
    uint64_t DataSize = 0;
    uint64_t OriginalDataSize = 0;
    std::u16string PreviousSliceUri;
};

struct DeleteSliceFilter {
    TaskManagement::Period SliceAge{kDefaultPeriodType, 0};
    TaskManagement::Period SkipSliceAge{kDefaultPeriodType, 0};
    uint32_t SlicesCount = 0;
    uint64_t ArchiveSize = 0;
    uint32_t BackupSet = 0;
    uint32_t AffectOtherBackup = 0;
    bool KeepLastSlice = false;
};

struct ArchiveSettings {
    std::u16string Name;
    std::u16string Description;
    bool ProtectedByPassword = false;
    ArchiveEncryptionAlgorithm EncryptionAlgorithm = ARCHIVE_ENCRYPTION_ALGORITHM_NONE;
    DeleteSliceFilter CleanupRules;
};

struct ArchiveInfo {
    std::u16string ArchiveUri;
    uint32_t Type = 1;
    int64_t CreationTime = 0;
    std::u16string OwnerID;
    std::u16string OwnerName;
    std::u16string MachineID;
    std::u16string MachineName;
    std::u16string InstanceID;
    uint64_t Size = 0;
    uint64_t DataSize = 0;
    uint32_t SlicesNumber = 0;
    ArchiveSettings Settings;
    uint64_t DeduplicatedSize = 0;
    int64_t LastSliceCreationTime = 0;
    uint64_t OriginalDataSize = 0;
};

// The owner identity of a new archive: the names and order of fields 4 to 8 of ArchiveInfo.
struct ArchiveSecurity {
    std::u16string OwnerID;
    std::u16string OwnerName;
    std::u16string MachineID;
    std::u16string MachineName;
    std::u16string InstanceID;
};

struct ArchiveFilter {
    std::vector<uint32_t> Types;
};

// No fields: the argument is an empty field.
struct SliceFilter {};

struct GetSlicesInfoOptions {
    bool IncludeAdditionalInformation = false;
};

struct ConsolidateOptions {
    uint32_t ConsolidationMode = 0;
};

struct BackupSetTraits {
    uint32_t BackupSet = 0;
    // Null for none.
    Core::Optional<TaskManagement::Period> SkipSliceAge;
};

struct DeleteSliceFilter2 {
    // Null when the caller gives none.
    Core::Optional<std::vector<BackupSetTraits>> BackupSetTraitsList;
};

bool operator==(const SliceInfo& a, const SliceInfo& b);
bool operator==(const DeleteSliceFilter& a, const DeleteSliceFilter& b);
bool operator==(const ArchiveSettings& a, const ArchiveSettings& b);
bool operator==(const ArchiveInfo& a, const ArchiveInfo& b);
inline bool operator!=(const SliceInfo& a, const SliceInfo& b) { return !(a == b); }
inline bool operator!=(const ArchiveInfo& a, const ArchiveInfo& b) { return !(a == b); }

// The version scopes.
constexpr uint64_t kNestedRecordVersion = 3;
constexpr uint64_t kPeriodVersion = TaskManagement::kPeriodRecordVersion;

// Writers and readers of the fields of each record in the open field.
Serialization::Serializer& SerializeSliceInfo(Serialization::Serializer& s, const SliceInfo& v);
Serialization::Deserializer& DeserializeSliceInfo(Serialization::Deserializer& d, SliceInfo& v);
Serialization::Serializer& SerializeArchiveInfo(Serialization::Serializer& s, const ArchiveInfo& v);
Serialization::Deserializer& DeserializeArchiveInfo(Serialization::Deserializer& d, ArchiveInfo& v);
Serialization::Serializer& SerializeArchiveSettings(Serialization::Serializer& s, const ArchiveSettings& v);
Serialization::Deserializer& DeserializeArchiveSettings(Serialization::Deserializer& d, ArchiveSettings& v);
Serialization::Serializer& SerializeDeleteSliceFilter(Serialization::Serializer& s, const DeleteSliceFilter& v);
Serialization::Deserializer& DeserializeDeleteSliceFilter(Serialization::Deserializer& d, DeleteSliceFilter& v);
Serialization::Serializer& SerializeArchiveEncryptionAlgorithm(Serialization::Serializer& s,
                                                               const ArchiveEncryptionAlgorithm& v);
Serialization::Deserializer& DeserializeArchiveEncryptionAlgorithm(Serialization::Deserializer& d,
                                                                   ArchiveEncryptionAlgorithm& v);
Serialization::Serializer& SerializeArchiveSecurity(Serialization::Serializer& s, const ArchiveSecurity& v);
Serialization::Serializer& SerializeArchiveFilter(Serialization::Serializer& s, const ArchiveFilter& v);
Serialization::Serializer& SerializeSliceFilter(Serialization::Serializer& s, const SliceFilter& v);
Serialization::Serializer& SerializeGetSlicesInfoOptions(Serialization::Serializer& s, const GetSlicesInfoOptions& v);
Serialization::Serializer& SerializeConsolidateOptions(Serialization::Serializer& s, const ConsolidateOptions& v);
Serialization::Serializer& SerializeDeleteSliceFilter2(Serialization::Serializer& s, const DeleteSliceFilter2& v);
Serialization::Serializer& SerializeBackupSetTraits(Serialization::Serializer& s, const BackupSetTraits& v);

// The wrapped forms: "optional_type" with "is_null" and, when set, "value"; "vector" of
// "item"s.
Serialization::Serializer& SerializeOptionalPeriod(Serialization::Serializer& s,
                                                   const Core::Optional<TaskManagement::Period>& v);
Serialization::Serializer& SerializeBackupSetTraitsVector(Serialization::Serializer& s,
                                                          const std::vector<BackupSetTraits>& v);
Serialization::Serializer& SerializeOptionalBackupSetTraitsVector(Serialization::Serializer& s,
                                                                  const Core::Optional<std::vector<BackupSetTraits>>& v);

// Lists of archive and slice records: "vector" with one "item" per record in version scope
// 3. The readers empty the list first and append one record per "item"; a record whose
// reading fails stays, as far as it was read, at the end, and the error passes.
Serialization::Serializer& SerializeArchiveInfoVector(Serialization::Serializer& s, const std::vector<ArchiveInfo>& v);
Serialization::Deserializer& DeserializeArchiveInfoVector(Serialization::Deserializer& d, std::vector<ArchiveInfo>& v);
Serialization::Serializer& SerializeSliceInfoVector(Serialization::Serializer& s, const std::vector<SliceInfo>& v);
Serialization::Deserializer& DeserializeSliceInfoVector(Serialization::Deserializer& d, std::vector<SliceInfo>& v);

}  // namespace ArchiveManagement

// The forms of these records where the call arguments meet them (binding/argument.h): each
// argument is a field of version 0 holding the record's fields; an optional owner identity
// holds its "value" in version scope 3; the lists of archive and slice records are the
// list forms above.
namespace Serialization {

template <>
struct Form<ArchiveManagement::ArchiveInfo>
    : FunctionForm<ArchiveManagement::ArchiveInfo, 0, ArchiveManagement::SerializeArchiveInfo,
                   ArchiveManagement::DeserializeArchiveInfo> {};
template <>
struct Form<ArchiveManagement::ArchiveSettings>
    : FunctionForm<ArchiveManagement::ArchiveSettings, 0, ArchiveManagement::SerializeArchiveSettings,
                   ArchiveManagement::DeserializeArchiveSettings> {};
template <>
struct Form<ArchiveManagement::DeleteSliceFilter>
    : FunctionForm<ArchiveManagement::DeleteSliceFilter, 0, ArchiveManagement::SerializeDeleteSliceFilter,
                   ArchiveManagement::DeserializeDeleteSliceFilter> {};
template <>
struct Form<ArchiveManagement::ArchiveSecurity>
    : WrittenForm<ArchiveManagement::ArchiveSecurity, ArchiveManagement::kNestedRecordVersion,
                  ArchiveManagement::SerializeArchiveSecurity> {};
template <>
struct Form<ArchiveManagement::ArchiveFilter>
    : WrittenForm<ArchiveManagement::ArchiveFilter, 0, ArchiveManagement::SerializeArchiveFilter> {};
template <>
struct Form<ArchiveManagement::SliceFilter>
    : WrittenForm<ArchiveManagement::SliceFilter, 0, ArchiveManagement::SerializeSliceFilter> {};
template <>
struct Form<ArchiveManagement::GetSlicesInfoOptions>
    : WrittenForm<ArchiveManagement::GetSlicesInfoOptions, 0, ArchiveManagement::SerializeGetSlicesInfoOptions> {};
template <>
struct Form<ArchiveManagement::ConsolidateOptions>
    : WrittenForm<ArchiveManagement::ConsolidateOptions, 0, ArchiveManagement::SerializeConsolidateOptions> {};
template <>
struct Form<ArchiveManagement::DeleteSliceFilter2>
    : WrittenForm<ArchiveManagement::DeleteSliceFilter2, 0, ArchiveManagement::SerializeDeleteSliceFilter2> {};
template <>
struct Form<std::vector<ArchiveManagement::ArchiveInfo>>
    : FunctionForm<std::vector<ArchiveManagement::ArchiveInfo>, 0, ArchiveManagement::SerializeArchiveInfoVector,
                   ArchiveManagement::DeserializeArchiveInfoVector> {};
template <>
struct Form<std::vector<ArchiveManagement::SliceInfo>>
    : FunctionForm<std::vector<ArchiveManagement::SliceInfo>, 0, ArchiveManagement::SerializeSliceInfoVector,
                   ArchiveManagement::DeserializeSliceInfoVector> {};

}  // namespace Serialization
