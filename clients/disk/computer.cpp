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

Serialization::Serializer& SerializeSpace(Serialization::Serializer& s, const Space& v)
{
    SpaceFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeSpace(Serialization::Deserializer& d, Space& v)
{
    SpaceFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeDiskGroup(Serialization::Serializer& s, const DiskGroup& v)
{
    DiskGroupFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeDiskGroup(Serialization::Deserializer& d, DiskGroup& v)
{
    DiskGroupFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeComputer(Serialization::Serializer& s, const Computer& v)
{
    ComputerFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeComputer(Serialization::Deserializer& d, Computer& v)
{
    ComputerFields(v, Detail::FieldReader{d});
    return d;
}

}  // namespace DiskManagement
