#include "clients/disk/disk.h"

namespace DiskManagement {

namespace {

template <class R, class F>
void DiskFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("Size", v.Size);
    f("SectorSize", v.SectorSize);
    f("SubDisks", v.SubDisks);
    f("GroupID", v.GroupID);
    f("BiosNumber", v.BiosNumber);
    f("BaseSchema", v.BaseSchema);
    f("NtNumber", v.NtNumber);
    f("DiskGuid", v.DiskGuid);
    f("NTSignature", v.NTSignature);
    f("DeviceName", v.DeviceName);
    f("DiskType", v.DiskType);
    f("DiskState", v.DiskState);
    f("SectorsPerTrack", v.SectorsPerTrack);
    f("Heads", v.Heads);
    f("Cylinders", v.Cylinders);
    f("InterfaceType", v.InterfaceType);
    f("InterfaceTypeHuman", v.InterfaceTypeHuman);
    f("Host", v.Host);
    f("Bus", v.Bus);
    f("Target", v.Target);
    f("DeviceModel", v.DeviceModel);
}

template <class R, class F>
void VolumeFields(R& v, const F& f)
{
    f("VolumeFileSystem", v.VolumeFileSystem);
    f("VolumeLayoutType", v.VolumeLayoutType);
    f("State", v.State);
    f("TypeShort", v.TypeShort);
    f("TypeLong", v.TypeLong);
    f("VolumeGuid", v.VolumeGuid);
    f("Number", v.Number);
    f("Letter", v.Letter);
    f("MountPoints", v.MountPoints);
    f("Strid", v.Strid);
    f("DeviceName", v.DeviceName);
    f("HumanName", v.HumanName);
    f("HiddenType", v.HiddenType);
    f("IsActive", v.IsActive);
    f("IsPrimary", v.IsPrimary);
    f("IsSystem", v.IsSystem);
    f("IsBoot", v.IsBoot);
    f("MountVolumeID", v.MountVolumeID);
}

}  // namespace

DISK_MANAGEMENT_RECORD_IO(Disk)
DISK_MANAGEMENT_RECORD_IO(Volume)

}  // namespace DiskManagement
