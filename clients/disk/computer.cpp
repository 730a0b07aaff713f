#include "clients/disk/computer.h"

namespace DiskManagement {

namespace {

template <class R, class F>
void SpaceFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("Size", v.Size);
    f("SubDisks", v.SubDisks);
    f("SpaceVolume", v.SpaceVolume);
    f("DisplayName", v.DisplayName);
    f("GroupID", v.GroupID);
    f("PsType", v.PsType);
    f("IsPartOfComposite", v.IsPartOfComposite);
}

template <class R, class F>
void DiskGroupFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("Spaces", v.Spaces);
    f("Disks", v.Disks);
    f("Scheme", v.Scheme);
    f("DiskGroupGuid", v.DiskGroupGuid);
}

template <class R, class F>
void ComputerFields(R& v, const F& f)
{
    f("ID", v.ID);
    f("Groups", v.Groups);
    f("Disks", v.Disks);
    f("OperatingSystems", v.OperatingSystems);
}

}  // namespace

DISK_MANAGEMENT_RECORD_IO(Space)
DISK_MANAGEMENT_RECORD_IO(DiskGroup)
DISK_MANAGEMENT_RECORD_IO(Computer)

}  // namespace DiskManagement
