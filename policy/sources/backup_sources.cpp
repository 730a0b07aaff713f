#include "policy/sources/backup_sources.h"

#include "serialization/field_scope.h"
#include "serialization/object_factory.h"

#include <boost/make_shared.hpp>

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

namespace {

constexpr uint64_t kSiteDiskSourceKind = 0x00A2017000000001ull;

template <class T>
void SaveVector(Serializer& s, const char* name, const std::vector<T>& v)
{
    Serialization::SaveField(s, name, v);
}

template <class T>
void LoadVector(Deserializer& d, const char* name, std::vector<T>& v)
{
    Serialization::LoadField(d, name, v);
}

// The disk source of the virtual-machine records: its kind, then its own fields at the
// same level; nothing without one.
void SaveDiskSource(Serializer& s, const BackupSourceDataPtr& source)
{
    if (!source)
        return;
    Serialization::SaveUnnamedULongField(s, kVmDiskBackupTypeField, source->GetPolicyKind());
    source->Serialize(s);
}

// The end of the record stands for "no disk source": a record written without one reads
// back. A kind that names no disk source is refused rather than taken for the end.
void LoadDiskSource(Deserializer& d, BackupSourceDataPtr& source)
{
    if (d.GetNextFieldName().empty()) {
        source.reset();
        return;
    }
    uint32_t kind = 0;
    Serialization::DeserializerFieldScope field(d, kVmDiskBackupTypeField);
    Serialization::DeserializeUnnamedULong(d, kind);
    field.Close();
    BackupSourceDataPtr read;
    if (kind == DiskBackupSourceData::kKind)
        read = boost::make_shared<DiskBackupSourceData>();
    else if (kind == CentralizedDiskBackupRules::kKind)
        read = boost::make_shared<CentralizedDiskBackupRules>();
    else
        Serialization::ThrowArchiveError(kSiteDiskSourceKind, Serialization::ErrorCode::kNoData,
                                         kVmDiskBackupTypeField);
    source = read;
    read->Deserialize(d);
}

template <class T>
void Register()
{
    Serialization::RegisterObjectFactory(T::kClassID, boost::make_shared<Serialization::SimpleFactory<T>>());
}

}  // namespace

const char kVmDiskBackupTypeField[] = "virtual_machine_disk_backup_type";

// ---- list fields --------------------------------------------------------------------------

void SaveVectorField(Serializer& s, const char* name, const std::vector<SourceVolume>& v) { SaveVector(s, name, v); }
void LoadVectorField(Deserializer& d, const char* name, std::vector<SourceVolume>& v) { LoadVector(d, name, v); }
void SaveVectorField(Serializer& s, const char* name, const std::vector<SourceFileItem>& v) { SaveVector(s, name, v); }
void LoadVectorField(Deserializer& d, const char* name, std::vector<SourceFileItem>& v) { LoadVector(d, name, v); }
void SaveVectorField(Serializer& s, const char* name, const std::vector<CentralizedDiskRule>& v)
{
    SaveVector(s, name, v);
}
void LoadVectorField(Deserializer& d, const char* name, std::vector<CentralizedDiskRule>& v)
{
    LoadVector(d, name, v);
}
void SaveVectorField(Serializer& s, const char* name, const std::vector<CentralizedFileRule>& v)
{
    SaveVector(s, name, v);
}
void LoadVectorField(Deserializer& d, const char* name, std::vector<CentralizedFileRule>& v)
{
    LoadVector(d, name, v);
}
void SaveVectorField(Serializer& s, const char* name, const std::vector<VmPropertyRule>& v) { SaveVector(s, name, v); }
void LoadVectorField(Deserializer& d, const char* name, std::vector<VmPropertyRule>& v) { LoadVector(d, name, v); }

// ---- the records --------------------------------------------------------------------------

void DiskBackupSourceData::Serialize(Serializer& s) const
{
    SaveVectorField(s, "source_data_disks_list", DisksList);
    s.Write("source_data_exclude_vkt", ExcludeVkt);
    s.Write("source_data_sector_by_sector", SectorBySector);
    s.Write("source_data_exclude_page_files", ExcludePageFiles);
    s.Write("source_data_check_time_stamp", CheckTimeStamp);
    s.Write("source_data_use_vss", UseVss);
    s.Write("source_data_multi_volume_snapshot", MultiVolumeSnapshot);
    s.Write("source_data_chunk_block_size", ChunkBlockSize);
    s.Write("source_data_reset_free_blocks_list", ResetFreeBlocksList);
}

void DiskBackupSourceData::Deserialize(Deserializer& d)
{
    LoadVectorField(d, "source_data_disks_list", DisksList);
    d.Read("source_data_exclude_vkt", ExcludeVkt);
    d.Read("source_data_sector_by_sector", SectorBySector);
    d.Read("source_data_exclude_page_files", ExcludePageFiles);
    d.Read("source_data_check_time_stamp", CheckTimeStamp);
    d.Read("source_data_use_vss", UseVss);
    d.Read("source_data_multi_volume_snapshot", MultiVolumeSnapshot);
    d.Read("source_data_chunk_block_size", ChunkBlockSize);
    d.Read("source_data_reset_free_blocks_list", ResetFreeBlocksList);
}

void CentralizedDiskBackupRules::Serialize(Serializer& s) const
{
    SaveVectorField(s, "centralized_disks_list", DisksList);
}

void CentralizedDiskBackupRules::Deserialize(Deserializer& d)
{
    LoadVectorField(d, "centralized_disks_list", DisksList);
}

void FileBackupSourceData::Serialize(Serializer& s) const { SaveVectorField(s, "source_data_files_list", FilesList); }

void FileBackupSourceData::Deserialize(Deserializer& d) { LoadVectorField(d, "source_data_files_list", FilesList); }

void CentralizedFileBackupRules::Serialize(Serializer& s) const
{
    SaveVectorField(s, "centralized_files_list", FilesList);
}

void CentralizedFileBackupRules::Deserialize(Deserializer& d)
{
    LoadVectorField(d, "centralized_files_list", FilesList);
}

void VmBackupSourceData::Serialize(Serializer& s) const { SaveDiskSource(s, DiskSource); }

void VmBackupSourceData::Deserialize(Deserializer& d) { LoadDiskSource(d, DiskSource); }

void GroupVmBackupRules::Serialize(Serializer& s) const
{
    SaveVectorField(s, "group_virtual_machine_rules_list", RulesList);
    Serialization::SaveField(s, "group_virtual_machines_list", MachinesList);
    SaveDiskSource(s, DiskSource);
}

void GroupVmBackupRules::Deserialize(Deserializer& d)
{
    LoadVectorField(d, "group_virtual_machine_rules_list", RulesList);
    Serialization::LoadField(d, "group_virtual_machines_list", MachinesList);
    LoadDiskSource(d, DiskSource);
}

// ---- registration and helpers -------------------------------------------------------------

void RegisterPolicyFactories()
{
    Register<FileBackupSourceData>();
    Register<DiskBackupSourceData>();
    Register<CentralizedFileBackupRules>();
    Register<CentralizedDiskBackupRules>();
    Register<VmBackupSourceData>();
    Register<GroupVmBackupRules>();
}

std::u16string GetArchivePasswordOrEmpty(const Core::Optional<std::u16string>& archivePassword)
{
    return archivePassword.HasValue() ? archivePassword.Value() : std::u16string();
}

std::u16string JoinWithHash(const std::u16string& a, const std::u16string& b) { return a + u"#" + b; }

const std::u16string& GetArchiveFolderGuidText()
{
    static const std::u16string text = u"5DF875A6-40E5-426d-BC03-5FD423EFE442";
    return text;
}

}  // namespace PolicyManagement
