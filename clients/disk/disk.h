#pragma once
// DiskManagement::Disk and DiskManagement::Volume: the physical disks and the volumes of a
// disk layout, as the outside disk manager reports them; the module only reads and passes
// them on, resolving none of the numbers by which records name one another (a disk's
// "GroupID", an extent's "DiskID").
//
// Both are held through boost::shared_ptr in the pointer forms of the archives: "shared_ptr"
// holding "raw_ptr" with "ptr_mark" (1 or 0; any other mark is an error) and, for a record,
// "ptr_value" under version 3; lists of them are "vector" with one "item" per pointer. The
// forms keep no identity: an object reached twice is written twice and read back as two
// equal objects. A volume owns its file system, a disk its extents. Writing and reading
// follow record_form.h.
#include "clients/disk/disk_records.h"
#include "clients/disk/file_system.h"
#include "common/guid.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace DiskManagement {

struct Disk {
    uint32_t ID = 0;
    uint64_t Size = 0;
    uint32_t SectorSize = 0;
    std::vector<boost::shared_ptr<SubDisk>> SubDisks;
    // The "ID" of the disk group the disk belongs to.
    uint32_t GroupID = 0;
    uint8_t BiosNumber = 0;
    std::u16string BaseSchema;
    uint64_t NtNumber = 0;
    Common::GUID DiskGuid;
    uint32_t NTSignature = 0;
    std::u16string DeviceName;
    std::u16string DiskType;
    std::u16string DiskState;
    uint32_t SectorsPerTrack = 0;
    uint32_t Heads = 0;
    uint64_t Cylinders = 0;
    std::u16string InterfaceType;
    std::u16string InterfaceTypeHuman;
    uint32_t Host = 0;
    uint32_t Bus = 0;
    uint32_t Target = 0;
    std::u16string DeviceModel;
};

struct Volume {
    // Null when the volume carries no file system.
    boost::shared_ptr<FileSystem> VolumeFileSystem;
    std::u16string VolumeLayoutType;
    std::u16string State;
    std::u16string TypeShort;
    std::u16string TypeLong;
    Common::GUID VolumeGuid;
    uint32_t Number = 0;
    std::u16string Letter;
    // A "set" of "item" elements in the set's order.
    std::set<std::u16string> MountPoints;
    std::u16string Strid;
    std::u16string DeviceName;
    std::u16string HumanName;
    HiddenMode HiddenType = HM_NONE;
    bool IsActive = false;
    bool IsPrimary = false;
    bool IsSystem = false;
    bool IsBoot = false;
    uint16_t MountVolumeID = 0;
};

// The 22 disk fields and the 18 volume fields in the open field.
Serialization::Serializer& SerializeDisk(Serialization::Serializer& s, const Disk& v);
Serialization::Deserializer& DeserializeDisk(Serialization::Deserializer& d, Disk& v);
Serialization::Serializer& SerializeVolume(Serialization::Serializer& s, const Volume& v);
Serialization::Deserializer& DeserializeVolume(Serialization::Deserializer& d, Volume& v);

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(Disk, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(Volume, DiskManagement::kRecordVersion)
