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

Serialization::Serializer& SerializeVersionInformation(Serialization::Serializer& s, const VersionInformation& v)
{
    VersionInformationFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeVersionInformation(Serialization::Deserializer& d, VersionInformation& v)
{
    VersionInformationFields(v, Detail::FieldReader{d});
    return d;
}

Serialization::Serializer& SerializeOperatingSystem(Serialization::Serializer& s, const OperatingSystem& v)
{
    OperatingSystemFields(v, Detail::FieldWriter{s});
    return s;
}

Serialization::Deserializer& DeserializeOperatingSystem(Serialization::Deserializer& d, OperatingSystem& v)
{
    OperatingSystemFields(v, Detail::FieldReader{d});
    return d;
}

}  // namespace DiskManagement
