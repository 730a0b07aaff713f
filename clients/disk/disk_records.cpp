#include "clients/disk/disk_records.h"

namespace DiskManagement {

namespace {

using Serialization::EnumName;

const EnumName kHiddenModeNames[] = {
    {HM_NONE, "HM_NONE"},
    {HM_NORMAL, "HM_NORMAL"},
    {HM_NT, "HM_NT"},
};

const EnumName kOperatingSystemTypeNames[] = {
    {OS_TYPE_UNKNOWN, "OS_TYPE_UNKNOWN"}, {OS_TYPE_BOOT_MEDIA, "OS_TYPE_BOOT_MEDIA"},
    {OS_TYPE_WINDOWS, "OS_TYPE_WINDOWS"}, {OS_TYPE_LINUX, "OS_TYPE_LINUX"},
    {OS_TYPE_MACOS, "OS_TYPE_MACOS"},
};

const EnumName kOperatingSystemPlatformTypeNames[] = {
    {OS_PLATFORM_X86, "OS_PLATFORM_X86"},
    {OS_PLATFORM_X86_64, "OS_PLATFORM_X86_64"},
};

template <class R, class F>
void SubDiskFields(R& v, const F& f)
{
    f("DiskID", v.DiskID);
    f("Start", v.Start);
    f("Size", v.Size);
}

template <class R, class F>
void VersionFields(R& v, const F& f)
{
    f("Major", v.Major);
    f("Minor", v.Minor);
    f("Build", v.Build);
}

template <class R, class F>
void ArchiveLocationFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("ArchiveUri", v.ArchiveUri);
    f.Password("Password", v.Password);
    f("LoginCredentials", v.LoginCredentials);
}

}  // namespace

Serialization::Serializer& SerializeSubDisk(Serialization::Serializer& s, const SubDisk& v)
{
    SubDiskFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeSubDisk(Serialization::Deserializer& d, SubDisk& v)
{
    SubDiskFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeVersion(Serialization::Serializer& s, const Version& v)
{
    VersionFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeVersion(Serialization::Deserializer& d, Version& v)
{
    VersionFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeArchiveLocation(Serialization::Serializer& s, const ArchiveLocation& v)
{
    ArchiveLocationFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeArchiveLocation(Serialization::Deserializer& d, ArchiveLocation& v)
{
    ArchiveLocationFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeHiddenMode(Serialization::Serializer& s, HiddenMode v)
{
    Serialization::SaveEnum(s, "HiddenMode", v, kHiddenModeNames);
    return s;
}

Serialization::Deserializer& DeserializeHiddenMode(Serialization::Deserializer& d, HiddenMode& v)
{
    Serialization::LoadEnum(d, "HiddenMode", v, kHiddenModeNames);
    return d;
}

Serialization::Serializer& SerializeOperatingSystemType(Serialization::Serializer& s, OperatingSystemType v)
{
    Serialization::SaveEnum(s, "OperatingSystemType", v, kOperatingSystemTypeNames);
    return s;
}

Serialization::Deserializer& DeserializeOperatingSystemType(Serialization::Deserializer& d, OperatingSystemType& v)
{
    Serialization::LoadEnum(d, "OperatingSystemType", v, kOperatingSystemTypeNames);
    return d;
}

Serialization::Serializer& SerializeOperatingSystemPlatformType(Serialization::Serializer& s,
                                                                OperatingSystemPlatformType v)
{
    Serialization::SaveEnum(s, "OperatingSystemPlatformType", v, kOperatingSystemPlatformTypeNames);
    return s;
}

Serialization::Deserializer& DeserializeOperatingSystemPlatformType(Serialization::Deserializer& d,
                                                                    OperatingSystemPlatformType& v)
{
    Serialization::LoadEnum(d, "OperatingSystemPlatformType", v, kOperatingSystemPlatformTypeNames);
    return d;
}

}  // namespace DiskManagement
