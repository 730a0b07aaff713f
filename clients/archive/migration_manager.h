#pragma once
// The client of the outside migration manager (component 189 "MigrationManager"): the
// request of its method 12 "ConvertArchive", which turns a backup archive into a virtual
// machine, and the records it carries: MigrationManagement::ConvertArchiveParameters, the
// machine to make (VmDescription) with its disks and their volumes.
//
// Like the file-backup call, the request is only recorded, in the conversion task, and sent
// when the task runs; the packet copies the record when it is built. "params" travels in
// mode 0 and nothing is read back. The method needs interface version 2 or 3 (the
// component as a whole declares 1 to 3); another is refused with 0xAD0017.
//
// Wire form of "params" (every field version 0 unless a version scope is named; a scope N
// gives the field "version" N only where the flags word in force is not N already):
//   "SourceArchive" in scope 3: DiskManagement::SerializeArchiveLocation ("ID",
//     "ArchiveUri", "Password" in the password-field form, "LoginCredentials"),
//   "VM" in scope 3: "Type" u16, "Storage", "Name", "Memory" ("optional_type" with
//     "is_null" and, when set, the u64 "value"), "Processors" (the same, its "value" a
//     field holding the u32 as its text), "Disks" ("vector" of "item"s in scope 3: "Index"
//     u32, "Size" u64, "Type" u16, "Volumes": "vector" of "item"s in scope 3 with "Index"
//     as a wide string and "Size" u64), "TargetUri",
//   "Flags": a field holding the u32 as its text,
//   "StorageCredentials": "optional_type" with "is_null" and, when set, "value" holding the
//     credential pair.
// What the numbers mean is the migration manager's. Only the writers exist here.
#include "binding/argument.h"
#include "binding/request.h"
#include "clients/disk/disk_records.h"
#include "common/credentials.h"
#include "serialization/generic_forms.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MigrationManagement {

struct VmVolumeDescription {
    std::u16string Index;
    uint64_t Size = 0;
};

struct VmDiskDescription {
    uint32_t Index = 0;
    uint64_t Size = 0;
    uint16_t Type = 0;
    std::vector<VmVolumeDescription> Volumes;
};

struct VmDescription {
    uint16_t Type = 8;
    std::u16string Storage;
    std::u16string Name;
    Core::Optional<uint64_t> Memory;
    Core::Optional<uint32_t> Processors;
    std::vector<VmDiskDescription> Disks;
    std::u16string TargetUri;
};

// "SourceArchive.ID" stays 0 unless the caller sets it.
struct ConvertArchiveParameters {
    DiskManagement::ArchiveLocation SourceArchive;
    VmDescription VM;
    uint32_t Flags = 0;
    Core::Optional<Common::Credentials> StorageCredentials;
};

// The version scope of "SourceArchive", "VM" and the items of the two lists.
constexpr uint64_t kMigrationRecordVersion = 3;

// The fields of each record in the open field; the lists as "vector" of "item"s.
Serialization::Serializer& SerializeConvertArchiveParameters(Serialization::Serializer& s,
                                                             const ConvertArchiveParameters& v);
Serialization::Serializer& SerializeVmDescription(Serialization::Serializer& s, const VmDescription& v);
Serialization::Serializer& SerializeVmDiskDescription(Serialization::Serializer& s, const VmDiskDescription& v);
Serialization::Serializer& SerializeVmVolumeDescription(Serialization::Serializer& s, const VmVolumeDescription& v);
Serialization::Serializer& SerializeVmDiskList(Serialization::Serializer& s, const std::vector<VmDiskDescription>& v);
Serialization::Serializer& SerializeVmVolumeList(Serialization::Serializer& s,
                                                 const std::vector<VmVolumeDescription>& v);

constexpr uint32_t kMigrationManagerId = 189;
extern const char kMigrationManagerName[];  // "MigrationManager"
constexpr uint32_t kConvertArchiveMethod = 12;

// The packet of "ConvertArchive" (189, 12, versions 3 down to 2, none selected), owned by
// the caller; empty after a Common::Error while it was built, which is logged at level 1.
std::unique_ptr<Binding::Request> MakeConvertArchiveRequest(const ConvertArchiveParameters& params);

}  // namespace MigrationManagement

// The record as a field of its own (a call argument): version 0, the fields inside.
namespace Serialization {
template <>
struct Form<MigrationManagement::ConvertArchiveParameters>
    : WrittenForm<MigrationManagement::ConvertArchiveParameters, 0,
                  MigrationManagement::SerializeConvertArchiveParameters> {};
}  // namespace Serialization

namespace Binding {
namespace Detail {

// For modes 0 to 3: the field `name` holding SerializeConvertArchiveParameters's fields.
inline void WriteConvertArchiveParametersArgument(Serialization::Serializer& s,
                                                  const MigrationManagement::ConvertArchiveParameters& value,
                                                  const std::string& name, ArgumentMode mode)
{
    WriteArgument(s, value, name, mode);
}

}  // namespace Detail
}  // namespace Binding
