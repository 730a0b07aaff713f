#include "clients/disk/operating_system.h"

namespace DiskManagement {

namespace {

template <class R, class F>
void VersionInformationFields(R& v, const F& f)
{
    f("OSVersion", v.OSVersion);
    f("PlatformType", v.PlatformType);
}

template <class R, class F>
void OperatingSystemFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("SpaceID", v.SpaceID);
    f("RootFolder", v.RootFolder);
    f("DisplayName", v.DisplayName);
    f("Type", v.Type);
    f("VersionInformation", v.VersionInformation);
}

}  // namespace

DISK_MANAGEMENT_RECORD_IO(VersionInformation)
DISK_MANAGEMENT_RECORD_IO(OperatingSystem)

}  // namespace DiskManagement
