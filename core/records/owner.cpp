#include "core/records/owner.h"

#include "serialization/field_scope.h"

namespace TaskManagement {

Serialization::Serializer& SaveOwner(Serialization::Serializer& s, const Core::User& owner)
{
    s.Write("Name", owner.Name);
    s.Write("UID", owner.UID);
    return s;
}

Serialization::Deserializer& LoadOwner(Serialization::Deserializer& d, Core::User& owner)
{
    Serialization::TolerantRead(d, 1, [&] { d.Read("Name", owner.Name); });
    Serialization::TolerantRead(d, 1, [&] { d.Read("UID", owner.UID); });
    return d;
}

}  // namespace TaskManagement
