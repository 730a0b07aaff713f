#pragma once
// The small plain records of the policies: the items of the backup-source lists, the
// synthetic-backup switch, the filter of the policy list, the confirmation of a handled
// card and the data of the backup-plan-removed event. Fields are written in the order
// below without a version; readers take each field under its own guard, so a missing or
// unreadable field is skipped at version 0 and fails the load from version 1 on.
#include "common/error.h"
#include "common/guid.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>

namespace PolicyManagement {

// "DiskDeviceName", "VolumeDeviceName", "VolumeSize" (u64).
struct SourceVolume {
    std::u16string DiskDeviceName;
    std::u16string VolumeDeviceName;
    uint64_t VolumeSize = 0;
};

// "Type" (u32), "Path", "Size" (u64).
struct SourceFileItem {
    uint32_t Type = 0;
    std::u16string Path;
    uint64_t Size = 0;
};

// "Rule".
struct CentralizedDiskRule {
    std::u16string Rule;
};

// "VmPropertyName", "VmPropertyValue".
struct VmPropertyRule {
    std::u16string VmPropertyName;
    std::u16string VmPropertyValue;
};

// "DiskPartRule", "FilePartRule".
struct CentralizedFileRule {
    std::u16string DiskPartRule;
    std::u16string FilePartRule;
};

// "Enabled".
struct SyntheticBackupOptions {
    bool Enabled = false;
};

// "OnlyNames"; only ever read.
struct GetPolicyListFilter {
    bool OnlyNames = false;
};

// "ObjectID", "Operation" (u32), "HandleResult" (the error form); only ever written.
struct CardConfirmation {
    Common::GUID ObjectID;
    uint32_t Operation = 0;
    Common::Error HandleResult;
};

namespace Events {
// "BackupPlanID"; only ever written.
struct BackupPlanRemoved {
    Common::GUID BackupPlanID;
};
}  // namespace Events

Serialization::Serializer& SaveSourceVolume(Serialization::Serializer& s, const SourceVolume& r);
Serialization::Deserializer& LoadSourceVolume(Serialization::Deserializer& d, SourceVolume& r);
Serialization::Serializer& SaveSourceFileItem(Serialization::Serializer& s, const SourceFileItem& r);
Serialization::Deserializer& LoadSourceFileItem(Serialization::Deserializer& d, SourceFileItem& r);
Serialization::Serializer& SaveCentralizedDiskRule(Serialization::Serializer& s, const CentralizedDiskRule& r);
Serialization::Deserializer& LoadCentralizedDiskRule(Serialization::Deserializer& d, CentralizedDiskRule& r);
Serialization::Serializer& SaveVmPropertyRule(Serialization::Serializer& s, const VmPropertyRule& r);
Serialization::Deserializer& LoadVmPropertyRule(Serialization::Deserializer& d, VmPropertyRule& r);
Serialization::Serializer& SaveCentralizedFileRule(Serialization::Serializer& s, const CentralizedFileRule& r);
Serialization::Deserializer& LoadCentralizedFileRule(Serialization::Deserializer& d, CentralizedFileRule& r);
Serialization::Serializer& SaveSyntheticBackupOptions(Serialization::Serializer& s, const SyntheticBackupOptions& r);
Serialization::Deserializer& LoadSyntheticBackupOptions(Serialization::Deserializer& d, SyntheticBackupOptions& r);
Serialization::Deserializer& LoadGetPolicyListFilter(Serialization::Deserializer& d, GetPolicyListFilter& r);
Serialization::Serializer& SaveCardConfirmation(Serialization::Serializer& s, const CardConfirmation& r);
Serialization::Serializer& SaveBackupPlanRemoved(Serialization::Serializer& s, const Events::BackupPlanRemoved& r);

}  // namespace PolicyManagement
