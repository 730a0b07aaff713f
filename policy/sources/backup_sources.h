#pragma once
// The six backup-source records of a policy: what a disk, file or virtual-machine backup
// takes, and the text rules of centralized policies. Each is a polymorphic record
// (PolicyManagement::BackupSourceData) with a class number for the factory registry and a
// kind that chooses the policy's applier; the two numberings are apart:
//
//   DiskBackupSourceData         class 4   kind 0   disks and volumes, with the switches
//   CentralizedDiskBackupRules   class 6   kind 1   the text rules of a centralized disk policy
//   FileBackupSourceData         class 5   kind 2   files and folders
//   CentralizedFileBackupRules   class 7   kind 3   disk-part and file-part rule pairs
//   VmBackupSourceData           class 9   kind 6   the disk source of one virtual machine
//   GroupVmBackupRules           class 10  kind 7   rules on machine properties, machine names
//                                                   and one disk source
//
// A record writes its fields in the order below, each without a version of its own; its
// lists are "vector"s whose items carry version 3 when the version in force had to change
// for them. Reading is strict: a missing or misplaced field fails with the archive's error
// and the record keeps what it read before.
//
// The two virtual-machine records write their disk source as the field
// "virtual_machine_disk_backup_type" (the disk source's kind as the field's text) followed by
// the disk source's own fields at the same level. Without a disk source they write neither,
// and their reader takes the end of the record for "no disk source"; a stored kind other than
// 0 and 1 is an error (kNoData), not the end of the record.
//
// RegisterPolicyFactories enters the six factories in the process-wide registry; the module
// calls it at start-up, before any component reads a policy (a policy read before it that
// carries a source fails with 0x9c0005).
#include "common/guid.h"
#include "policy/records/policy.h"
#include "policy/records/small_records.h"
#include "serialization/generic_forms.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace PolicyManagement {

// The version of the list items of the sources.
constexpr uint64_t kSourceItemVersion = 3;

// The wire name of the disk source's kind in the virtual-machine records.
extern const char kVmDiskBackupTypeField[];  // "virtual_machine_disk_backup_type"

struct DiskBackupSourceData : BackupSourceData {
    static constexpr uint32_t kClassID = 4;
    static constexpr uint32_t kKind = 0;

    std::vector<SourceVolume> DisksList;  // "source_data_disks_list"
    bool ExcludeVkt = true;               // "source_data_exclude_vkt"
    bool SectorBySector = false;          // "source_data_sector_by_sector"
    bool ExcludePageFiles = false;        // "source_data_exclude_page_files"
    bool CheckTimeStamp = false;          // "source_data_check_time_stamp"
    uint32_t UseVss = 0;                  // "source_data_use_vss"
    bool MultiVolumeSnapshot = false;     // "source_data_multi_volume_snapshot"
    uint32_t ChunkBlockSize = 0;          // "source_data_chunk_block_size"
    bool ResetFreeBlocksList = false;     // "source_data_reset_free_blocks_list"

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

struct CentralizedDiskBackupRules : BackupSourceData {
    static constexpr uint32_t kClassID = 6;
    static constexpr uint32_t kKind = 1;

    std::vector<CentralizedDiskRule> DisksList;  // "centralized_disks_list"

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

struct FileBackupSourceData : BackupSourceData {
    static constexpr uint32_t kClassID = 5;
    static constexpr uint32_t kKind = 2;

    std::vector<SourceFileItem> FilesList;  // "source_data_files_list"

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

struct CentralizedFileBackupRules : BackupSourceData {
    static constexpr uint32_t kClassID = 7;
    static constexpr uint32_t kKind = 3;

    std::vector<CentralizedFileRule> FilesList;  // "centralized_files_list"

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

struct VmBackupSourceData : BackupSourceData {
    static constexpr uint32_t kClassID = 9;
    static constexpr uint32_t kKind = 6;

    // A DiskBackupSourceData or a CentralizedDiskBackupRules; null in a new record.
    BackupSourceDataPtr DiskSource;

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

struct GroupVmBackupRules : BackupSourceData {
    static constexpr uint32_t kClassID = 10;
    static constexpr uint32_t kKind = 7;

    std::vector<VmPropertyRule> RulesList;  // "group_virtual_machine_rules_list"
    std::list<std::u16string> MachinesList;  // "group_virtual_machines_list"
    BackupSourceDataPtr DiskSource;          // as in VmBackupSourceData

    void Serialize(Serialization::Serializer& s) const override;
    void Deserialize(Serialization::Deserializer& d) override;
    uint32_t GetClassID() const override { return kClassID; }
    uint32_t GetPolicyKind() const override { return kKind; }
};

// The list fields: the field `name` holding a "vector" of "item"s (version 3 when the version
// in force had to change), each with the element's fields. The reader empties the list first.
void SaveVectorField(Serialization::Serializer& s, const char* name, const std::vector<SourceVolume>& v);
void LoadVectorField(Serialization::Deserializer& d, const char* name, std::vector<SourceVolume>& v);
void SaveVectorField(Serialization::Serializer& s, const char* name, const std::vector<SourceFileItem>& v);
void LoadVectorField(Serialization::Deserializer& d, const char* name, std::vector<SourceFileItem>& v);
void SaveVectorField(Serialization::Serializer& s, const char* name, const std::vector<CentralizedDiskRule>& v);
void LoadVectorField(Serialization::Deserializer& d, const char* name, std::vector<CentralizedDiskRule>& v);
void SaveVectorField(Serialization::Serializer& s, const char* name, const std::vector<CentralizedFileRule>& v);
void LoadVectorField(Serialization::Deserializer& d, const char* name, std::vector<CentralizedFileRule>& v);
void SaveVectorField(Serialization::Serializer& s, const char* name, const std::vector<VmPropertyRule>& v);
void LoadVectorField(Serialization::Deserializer& d, const char* name, std::vector<VmPropertyRule>& v);

// Enters the factories of classes 5, 4, 7, 6, 9 and 10 in that order; a class number that
// has a factory already keeps it. Safe to call more than once.
void RegisterPolicyFactories();

// Helpers of the appliers: the archive password when one is set, else empty; `a` + "#" +
// `b`; the folder element "5DF875A6-40E5-426d-BC03-5FD423EFE442" that the appliers add to an
// archive location.
std::u16string GetArchivePasswordOrEmpty(const Core::Optional<std::u16string>& archivePassword);
std::u16string JoinWithHash(const std::u16string& a, const std::u16string& b);
const std::u16string& GetArchiveFolderGuidText();

}  // namespace PolicyManagement

namespace Serialization {

// The list items of the sources, each under version 3.
template <>
struct Form<PolicyManagement::SourceVolume>
    : FunctionForm<PolicyManagement::SourceVolume, PolicyManagement::kSourceItemVersion,
                   PolicyManagement::SaveSourceVolume, PolicyManagement::LoadSourceVolume> {};
template <>
struct Form<PolicyManagement::SourceFileItem>
    : FunctionForm<PolicyManagement::SourceFileItem, PolicyManagement::kSourceItemVersion,
                   PolicyManagement::SaveSourceFileItem, PolicyManagement::LoadSourceFileItem> {};
template <>
struct Form<PolicyManagement::CentralizedDiskRule>
    : FunctionForm<PolicyManagement::CentralizedDiskRule, PolicyManagement::kSourceItemVersion,
                   PolicyManagement::SaveCentralizedDiskRule, PolicyManagement::LoadCentralizedDiskRule> {};
template <>
struct Form<PolicyManagement::CentralizedFileRule>
    : FunctionForm<PolicyManagement::CentralizedFileRule, PolicyManagement::kSourceItemVersion,
                   PolicyManagement::SaveCentralizedFileRule, PolicyManagement::LoadCentralizedFileRule> {};
template <>
struct Form<PolicyManagement::VmPropertyRule>
    : FunctionForm<PolicyManagement::VmPropertyRule, PolicyManagement::kSourceItemVersion,
                   PolicyManagement::SaveVmPropertyRule, PolicyManagement::LoadVmPropertyRule> {};

}  // namespace Serialization
