#include "clients/archive/archive_records.h"

#include "clients/archive/record_fields.h"
#include "serialization/field_scope.h"

namespace ArchiveManagement {

namespace {

const Serialization::EnumName kEncryptionAlgorithmNames[] = {
    {ARCHIVE_ENCRYPTION_ALGORITHM_NONE, "ARCHIVE_ENCRYPTION_ALGORITHM_NONE"},
    {ARCHIVE_ENCRYPTION_ALGORITHM_AES128, "ARCHIVE_ENCRYPTION_ALGORITHM_AES128"},
    {ARCHIVE_ENCRYPTION_ALGORITHM_AES192, "ARCHIVE_ENCRYPTION_ALGORITHM_AES192"},
    {ARCHIVE_ENCRYPTION_ALGORITHM_AES256, "ARCHIVE_ENCRYPTION_ALGORITHM_AES256"},
};

template <class R, class F>
void SliceInfoFields(R& v, const F& f)
{
    f("SliceUri", v.SliceUri);
    f("Kind", v.Kind);
    f("CreationTime", v.CreationTime);
    f("Description", v.Description);
    f("Traits", v.Traits);
    f("AdditionalInformation", v.AdditionalInformation);
    f("Size", v.Size);
    f("DeduplicatedSize", v.DeduplicatedSize);
    f("DataSize", v.DataSize);
    f("OriginalDataSize", v.OriginalDataSize);
    f("PreviousSliceUri", v.PreviousSliceUri);
}

template <class R, class F>
void ArchiveInfoFields(R& v, const F& f)
{
    f("ArchiveUri", v.ArchiveUri);
    f("Type", v.Type);
    f("CreationTime", v.CreationTime);
    f("OwnerID", v.OwnerID);
    f("OwnerName", v.OwnerName);
    f("MachineID", v.MachineID);
    f("MachineName", v.MachineName);
    f("InstanceID", v.InstanceID);
    f("Size", v.Size);
    f("DataSize", v.DataSize);
    f("SlicesNumber", v.SlicesNumber);
    f.Nested("Settings", v.Settings, SerializeArchiveSettings, DeserializeArchiveSettings, kNestedRecordVersion);
    f("DeduplicatedSize", v.DeduplicatedSize);
    f("LastSliceCreationTime", v.LastSliceCreationTime);
    f("OriginalDataSize", v.OriginalDataSize);
}

template <class R, class F>
void ArchiveSettingsFields(R& v, const F& f)
{
    f("Name", v.Name);
    f("Description", v.Description);
    f("ProtectedByPassword", v.ProtectedByPassword);
    f.Nested("EncryptionAlgorithm", v.EncryptionAlgorithm, SerializeArchiveEncryptionAlgorithm,
             DeserializeArchiveEncryptionAlgorithm);
    f.Nested("CleanupRules", v.CleanupRules, SerializeDeleteSliceFilter, DeserializeDeleteSliceFilter,
             kNestedRecordVersion);
}

template <class R, class F>
void DeleteSliceFilterFields(R& v, const F& f)
{
    f.Nested("SliceAge", v.SliceAge, TaskManagement::SavePeriod, TaskManagement::LoadPeriod, kPeriodVersion);
    f.Nested("SkipSliceAge", v.SkipSliceAge, TaskManagement::SavePeriod, TaskManagement::LoadPeriod,
             kPeriodVersion);
    f("SlicesCount", v.SlicesCount);
    f("ArchiveSize", v.ArchiveSize);
    f("BackupSet", v.BackupSet);
    f("AffectOtherBackup", v.AffectOtherBackup);
    f("KeepLastSlice", v.KeepLastSlice);
}

// The records the module only writes.

template <class F>
void ArchiveSecurityFields(const ArchiveSecurity& v, const F& f)
{
    f("OwnerID", v.OwnerID);
    f("OwnerName", v.OwnerName);
    f("MachineID", v.MachineID);
    f("MachineName", v.MachineName);
    f("InstanceID", v.InstanceID);
}

template <class F>
void ArchiveFilterFields(const ArchiveFilter& v, const F& f)
{
    f.Nested("Types", v.Types, Serialization::SerializeULongVector, nullptr);
}

template <class F>
void SliceFilterFields(const SliceFilter&, const F&)
{
}

template <class F>
void GetSlicesInfoOptionsFields(const GetSlicesInfoOptions& v, const F& f)
{
    f("IncludeAdditionalInformation", v.IncludeAdditionalInformation);
}

template <class F>
void ConsolidateOptionsFields(const ConsolidateOptions& v, const F& f)
{
    f("ConsolidationMode", v.ConsolidationMode);
}

template <class F>
void DeleteSliceFilter2Fields(const DeleteSliceFilter2& v, const F& f)
{
    f.Nested("BackupSetTraitsList", v.BackupSetTraitsList, SerializeOptionalBackupSetTraitsVector, nullptr);
}

template <class F>
void BackupSetTraitsFields(const BackupSetTraits& v, const F& f)
{
    f("BackupSet", v.BackupSet);
    f.Nested("SkipSliceAge", v.SkipSliceAge, SerializeOptionalPeriod, nullptr);
}

// "optional_type" with "is_null" and, when set, "value" in the version scope given.
template <class T, class Save>
void SerializeOptionalValue(Serialization::Serializer& s, const Core::Optional<T>& v, uint64_t scope, Save save)
{
    Serialization::SerializerFieldScope optional(s, "optional_type");
    s.Write("is_null", v.IsNull());
    if (!v.IsNull()) {
        Serialization::SerializerRecordScope value(s, "value", scope);
        save(s, v.Value());
        value.Close();
    }
    optional.Close();
}

}  // namespace

bool operator==(const SliceInfo& a, const SliceInfo& b)
{
    return a.SliceUri == b.SliceUri && a.Kind == b.Kind && a.CreationTime == b.CreationTime &&
           a.Description == b.Description && a.Traits == b.Traits &&
           a.AdditionalInformation == b.AdditionalInformation && a.Size == b.Size &&
           a.DeduplicatedSize == b.DeduplicatedSize && a.DataSize == b.DataSize &&
           a.OriginalDataSize == b.OriginalDataSize && a.PreviousSliceUri == b.PreviousSliceUri;
}

bool operator==(const DeleteSliceFilter& a, const DeleteSliceFilter& b)
{
    return a.SliceAge == b.SliceAge && a.SkipSliceAge == b.SkipSliceAge && a.SlicesCount == b.SlicesCount &&
           a.ArchiveSize == b.ArchiveSize && a.BackupSet == b.BackupSet && a.AffectOtherBackup == b.AffectOtherBackup &&
           a.KeepLastSlice == b.KeepLastSlice;
}

bool operator==(const ArchiveSettings& a, const ArchiveSettings& b)
{
    return a.Name == b.Name && a.Description == b.Description && a.ProtectedByPassword == b.ProtectedByPassword &&
           a.EncryptionAlgorithm == b.EncryptionAlgorithm && a.CleanupRules == b.CleanupRules;
}

bool operator==(const ArchiveInfo& a, const ArchiveInfo& b)
{
    return a.ArchiveUri == b.ArchiveUri && a.Type == b.Type && a.CreationTime == b.CreationTime &&
           a.OwnerID == b.OwnerID && a.OwnerName == b.OwnerName && a.MachineID == b.MachineID &&
           a.MachineName == b.MachineName && a.InstanceID == b.InstanceID && a.Size == b.Size &&
           a.DataSize == b.DataSize && a.SlicesNumber == b.SlicesNumber && a.Settings == b.Settings &&
           a.DeduplicatedSize == b.DeduplicatedSize && a.LastSliceCreationTime == b.LastSliceCreationTime &&
           a.OriginalDataSize == b.OriginalDataSize;
}

ARCHIVE_RECORD_IO(SliceInfo, SerializeSliceInfo, DeserializeSliceInfo)
ARCHIVE_RECORD_IO(ArchiveInfo, SerializeArchiveInfo, DeserializeArchiveInfo)
ARCHIVE_RECORD_IO(ArchiveSettings, SerializeArchiveSettings, DeserializeArchiveSettings)
ARCHIVE_RECORD_IO(DeleteSliceFilter, SerializeDeleteSliceFilter, DeserializeDeleteSliceFilter)

#define ARCHIVE_RECORD_WRITER(Type)                                                     \
    Serialization::Serializer& Serialize##Type(Serialization::Serializer& s, const Type& v) \
    {                                                                                   \
        Type##Fields(v, Detail::FieldWriter{s});                                        \
        return s;                                                                       \
    }

ARCHIVE_RECORD_WRITER(ArchiveSecurity)
ARCHIVE_RECORD_WRITER(ArchiveFilter)
ARCHIVE_RECORD_WRITER(SliceFilter)
ARCHIVE_RECORD_WRITER(GetSlicesInfoOptions)
ARCHIVE_RECORD_WRITER(ConsolidateOptions)
ARCHIVE_RECORD_WRITER(DeleteSliceFilter2)
ARCHIVE_RECORD_WRITER(BackupSetTraits)

#undef ARCHIVE_RECORD_WRITER

ARCHIVE_ENUM_IO(ArchiveEncryptionAlgorithm, SerializeArchiveEncryptionAlgorithm, DeserializeArchiveEncryptionAlgorithm,
                "ArchiveEncryptionAlgorithm", kEncryptionAlgorithmNames)

Serialization::Serializer& SerializeOptionalPeriod(Serialization::Serializer& s,
                                                   const Core::Optional<TaskManagement::Period>& v)
{
    SerializeOptionalValue(s, v, kPeriodVersion, TaskManagement::SavePeriod);
    return s;
}

Serialization::Serializer& SerializeBackupSetTraitsVector(Serialization::Serializer& s,
                                                          const std::vector<BackupSetTraits>& v)
{
    Detail::SerializeRecordVector(s, v, kNestedRecordVersion, SerializeBackupSetTraits);
    return s;
}

Serialization::Serializer& SerializeOptionalBackupSetTraitsVector(Serialization::Serializer& s,
                                                                  const Core::Optional<std::vector<BackupSetTraits>>& v)
{
    SerializeOptionalValue(s, v, 0, SerializeBackupSetTraitsVector);
    return s;
}

Serialization::Serializer& SerializeArchiveInfoVector(Serialization::Serializer& s, const std::vector<ArchiveInfo>& v)
{
    Detail::SerializeRecordVector(s, v, kNestedRecordVersion, SerializeArchiveInfo);
    return s;
}

Serialization::Deserializer& DeserializeArchiveInfoVector(Serialization::Deserializer& d, std::vector<ArchiveInfo>& v)
{
    Detail::DeserializeRecordVector(d, v, DeserializeArchiveInfo);
    return d;
}

Serialization::Serializer& SerializeSliceInfoVector(Serialization::Serializer& s, const std::vector<SliceInfo>& v)
{
    Detail::SerializeRecordVector(s, v, kNestedRecordVersion, SerializeSliceInfo);
    return s;
}

Serialization::Deserializer& DeserializeSliceInfoVector(Serialization::Deserializer& d, std::vector<SliceInfo>& v)
{
    Detail::DeserializeRecordVector(d, v, DeserializeSliceInfo);
    return d;
}

}  // namespace ArchiveManagement
