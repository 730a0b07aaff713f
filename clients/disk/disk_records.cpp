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

DISK_MANAGEMENT_RECORD_IO(SubDisk)
DISK_MANAGEMENT_RECORD_IO(Version)
DISK_MANAGEMENT_RECORD_IO(ArchiveLocation)

DISK_MANAGEMENT_ENUM_IO(HiddenMode, "HiddenMode", kHiddenModeNames)
DISK_MANAGEMENT_ENUM_IO(OperatingSystemType, "OperatingSystemType", kOperatingSystemTypeNames)
DISK_MANAGEMENT_ENUM_IO(OperatingSystemPlatformType, "OperatingSystemPlatformType", kOperatingSystemPlatformTypeNames)

}  // namespace DiskManagement
