#pragma once
// The small records and the enumerations that the disk model's larger records share: the
// extent of a disk (SubDisk), a three-part version, the location of an archive with its
// credentials, and the enumerations HiddenMode, OperatingSystemType and
// OperatingSystemPlatformType. Optional values of the model are Serialization::Checked.
//
// The records carry what the outside disk manager reports and nothing here interprets it.
// Writers and readers follow record_form.h; each returns the archive it was given and throws
// only the archive's Common::Error.
//
// Enumerations are kept in 32 bits and travel by name, inside the field that the holding
// record opens, as a narrow-string field named after the enumeration. A value without a
// name travels as its decimal text taken as a signed 32-bit number ("-1" for all bits set)
// and a name that matches none (names are compared exactly) is read as the decimal number
// it begins with, 0 when it begins with none; both are logged at level 3 with code 0x9c0008
// and neither fails.
#include "clients/disk/record_form.h"
#include "common/credentials.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>

namespace DiskManagement {

// One extent of a disk: "DiskID" names the disk by its "ID".
struct SubDisk {
    uint32_t DiskID = 0;
    uint64_t Start = 0;
    uint64_t Size = 0;
};

struct Version {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;
};

// "Password" travels in the password-field form (also when empty); "LoginCredentials" is
// the credential pair, its password in that form too.
struct ArchiveLocation {
    uint32_t ID = 0;
    std::u16string ArchiveUri;
    std::u16string Password;
    Common::Credentials LoginCredentials;
};

enum HiddenMode : uint32_t {
    HM_NONE = 0,
    HM_NORMAL = 1,
    HM_NT = 2,
};

enum OperatingSystemType : uint32_t {
    OS_TYPE_UNKNOWN = 0,
    OS_TYPE_BOOT_MEDIA = 1,
    OS_TYPE_WINDOWS = 2,
    OS_TYPE_LINUX = 3,
    OS_TYPE_MACOS = 4,
};

enum OperatingSystemPlatformType : uint32_t {
    OS_PLATFORM_X86 = 0,
    OS_PLATFORM_X86_64 = 1,
};

Serialization::Serializer& SerializeSubDisk(Serialization::Serializer& s, const SubDisk& v);
Serialization::Deserializer& DeserializeSubDisk(Serialization::Deserializer& d, SubDisk& v);
Serialization::Serializer& SerializeVersion(Serialization::Serializer& s, const Version& v);
Serialization::Deserializer& DeserializeVersion(Serialization::Deserializer& d, Version& v);
Serialization::Serializer& SerializeArchiveLocation(Serialization::Serializer& s, const ArchiveLocation& v);
Serialization::Deserializer& DeserializeArchiveLocation(Serialization::Deserializer& d, ArchiveLocation& v);

// The field "HiddenMode" (and so on) inside the open field.
Serialization::Serializer& SerializeHiddenMode(Serialization::Serializer& s, HiddenMode v);
Serialization::Deserializer& DeserializeHiddenMode(Serialization::Deserializer& d, HiddenMode& v);
Serialization::Serializer& SerializeOperatingSystemType(Serialization::Serializer& s, OperatingSystemType v);
Serialization::Deserializer& DeserializeOperatingSystemType(Serialization::Deserializer& d, OperatingSystemType& v);
Serialization::Serializer& SerializeOperatingSystemPlatformType(Serialization::Serializer& s,
                                                                OperatingSystemPlatformType v);
Serialization::Deserializer& DeserializeOperatingSystemPlatformType(Serialization::Deserializer& d,
                                                                    OperatingSystemPlatformType& v);

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(SubDisk, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(Version, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(ArchiveLocation, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(HiddenMode, 0)
DISK_MANAGEMENT_FORM(OperatingSystemType, 0)
DISK_MANAGEMENT_FORM(OperatingSystemPlatformType, 0)
