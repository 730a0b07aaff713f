#pragma once
// SaveMemberField and LoadMemberField: a member record of the backup options in a field of
// its own. The field is opened with the caller's description as it stands (name and
// version: the container has set the record version before the call), the member's own
// writer or reader (RecordIo, configuration/records/record_fields.h) runs inside it, and
// the field is closed also when that writer or reader throws. Neither changes the version.
#include "configuration/records/record_fields.h"
#include "serialization/field_info.h"
#include "serialization/field_scope.h"

namespace ConfigurationManagement {

template <class T>
Serializer& SaveMemberField(Serializer& s, const Serialization::FieldInfo& field, const T& member)
{
    Serialization::SerializerFieldScope scope(s, field);
    RecordIo<T>::Save(s, member);
    scope.Close();
    return s;
}

template <class T>
Deserializer& LoadMemberField(Deserializer& d, const Serialization::FieldInfo& field, T& member)
{
    Serialization::DeserializerFieldScope scope(d, field);
    RecordIo<T>::Load(d, member);
    scope.Close();
    return d;
}

}  // namespace ConfigurationManagement
