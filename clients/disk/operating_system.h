#pragma once
// DiskManagement::OperatingSystem: one operating system found in a disk layout (its number,
// the space it lies on, its root folder, display name, kind, version and platform), and its
// DiskManagement::VersionInformation. The module only reads and passes them on.
//
// "VersionInformation" and the "value" of a set "OSVersion" are nested records under
// version 3: written by a serializer whose version in force is not 3, their element carries
// "version" 3. Writing and reading follow record_form.h.
#include "clients/disk/disk_records.h"
#include "serialization/optional.h"

#include <cstdint>
#include <string>

namespace DiskManagement {

struct VersionInformation {
    Serialization::Checked<Version> OSVersion;
    Serialization::Checked<OperatingSystemPlatformType> PlatformType;
};

struct OperatingSystem {
    uint32_t ID = 0;
    // The "ID" of the space the system lies on, when known.
    Serialization::Checked<uint32_t> SpaceID;
    Serialization::Checked<std::u16string> RootFolder;
    std::u16string DisplayName;
    OperatingSystemType Type = OS_TYPE_UNKNOWN;
    DiskManagement::VersionInformation VersionInformation;
};

Serialization::Serializer& SerializeVersionInformation(Serialization::Serializer& s, const VersionInformation& v);
Serialization::Deserializer& DeserializeVersionInformation(Serialization::Deserializer& d, VersionInformation& v);
Serialization::Serializer& SerializeOperatingSystem(Serialization::Serializer& s, const OperatingSystem& v);
Serialization::Deserializer& DeserializeOperatingSystem(Serialization::Deserializer& d, OperatingSystem& v);

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(VersionInformation, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(OperatingSystem, DiskManagement::kRecordVersion)
