#pragma once
// The root of a disk layout: DiskManagement::Computer lists its disk groups, its disks and
// the operating systems found on it; a DiskManagement::DiskGroup holds its spaces and disks;
// a DiskManagement::Space is a region of disk space made of extents, which may hold a
// volume. Ownership goes by shared pointer, every other relation by number ("GroupID",
// "DiskID"), which nothing here resolves. A disk listed both by its group and by the
// computer is written twice and read back as two equal, distinct objects.
//
// A computer travels by pointer as a disk task view's "Target" and "Source" (its
// "ptr_value" under version 3), and directly as the archive manager's "GetComputer"
// argument: there its four fields stand in the argument's own field under whatever version
// is in force, so under version 0 each pointer value directly inside it carries "version" 3
// and a computer read there tolerates failed fields. Such an argument is written with
// SerializeComputer in a field of version 0, not through Serialization::SaveField, which
// would mark the field with the record version. Writing and reading follow record_form.h.
#include "clients/disk/disk.h"
#include "clients/disk/disk_records.h"
#include "clients/disk/operating_system.h"
#include "common/guid.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace DiskManagement {

struct Space {
    uint32_t ID = 0;
    uint64_t Size = 0;
    std::vector<boost::shared_ptr<SubDisk>> SubDisks;
    // Null when no volume lives on the space.
    boost::shared_ptr<Volume> SpaceVolume;
    std::u16string DisplayName;
    uint32_t GroupID = 0;
    std::u16string PsType;
    bool IsPartOfComposite = false;
};

struct DiskGroup {
    uint32_t ID = 0;
    std::vector<boost::shared_ptr<Space>> Spaces;
    std::vector<boost::shared_ptr<Disk>> Disks;
    std::u16string Scheme;
    Common::GUID DiskGroupGuid;
};

struct Computer {
    uint32_t ID = 0;
    std::vector<boost::shared_ptr<DiskGroup>> Groups;
    std::vector<boost::shared_ptr<Disk>> Disks;
    std::vector<boost::shared_ptr<OperatingSystem>> OperatingSystems;
};

// The fields of each record in the open field.
Serialization::Serializer& SerializeSpace(Serialization::Serializer& s, const Space& v);
Serialization::Deserializer& DeserializeSpace(Serialization::Deserializer& d, Space& v);
Serialization::Serializer& SerializeDiskGroup(Serialization::Serializer& s, const DiskGroup& v);
Serialization::Deserializer& DeserializeDiskGroup(Serialization::Deserializer& d, DiskGroup& v);
Serialization::Serializer& SerializeComputer(Serialization::Serializer& s, const Computer& v);
Serialization::Deserializer& DeserializeComputer(Serialization::Deserializer& d, Computer& v);

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(Space, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(DiskGroup, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(Computer, DiskManagement::kRecordVersion)
