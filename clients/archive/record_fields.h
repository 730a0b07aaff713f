#pragma once
// How the archive and file-manager records of the clients write and read their fields
// (internal to clients/archive/). One field list per record, a function template over the
// record and a visitor, serves both directions.
//
// Writing: a value is one typed write under its name (version 0, no attributes); a nested
// value is a field of its own holding what its writer writes, opened in a version scope
// when the record gives one (the field carries "version" N only where the word in force is
// not N already, and the word is put back after).
//
// Reading: each field under its guard: a field that fails keeps the value it had while the
// version in force is 0, and passes the archive's Common::Error on at any other version.
// The deserializer takes fields in order, so a field that is missing costs its successors
// their elements too; a failing nested field is closed before the version is asked.
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <vector>

namespace ArchiveManagement {
namespace Detail {

// The field `name` holding what `write` writes, in version scope `scope` (0: none).
template <class F>
void WriteNestedField(Serialization::Serializer& s, const char* name, uint64_t scope, F write)
{
    Serialization::SerializerRecordScope field(s, name, scope);
    write();
    field.Close();
}

struct FieldWriter {
    Serialization::Serializer& s;

    template <class T>
    void operator()(const char* name, const T& member) const
    {
        s.Write(name, member);
    }
    template <class T, class Save, class Load>
    void Nested(const char* name, const T& member, Save save, Load, uint64_t scope = 0) const
    {
        WriteNestedField(s, name, scope, [&] { save(s, member); });
    }
};

struct GuardedFieldReader {
    Serialization::Deserializer& d;

    template <class T>
    void operator()(const char* name, T& member) const
    {
        Serialization::TolerantRead(d, 1, [&] { d.Read(name, member); });
    }
    template <class T, class Save, class Load>
    void Nested(const char* name, T& member, Save, Load load, uint64_t = 0) const
    {
        Serialization::TolerantRead(d, 1, [&] {
            Serialization::DeserializerFieldScope field(d, name);
            load(d, member);
            field.Close();
        });
    }
};

// "vector" holding one "item" per element, each in version scope `version`.
template <class T>
void SerializeRecordVector(Serialization::Serializer& s, const std::vector<T>& v, uint64_t version,
                           Serialization::Serializer& (*save)(Serialization::Serializer&, const T&))
{
    Serialization::SerializerFieldScope vector(s, "vector");
    for (const T& element : v) {
        Serialization::SerializerRecordScope item(s, "item", version);
        save(s, element);
        item.Close();
    }
    vector.Close();
}

// Empties the list, then appends one element per "item" and reads into it; an element whose
// reading fails stays, as far as it was read, at the end, and the error passes.
template <class T>
void DeserializeRecordVector(Serialization::Deserializer& d, std::vector<T>& v,
                             Serialization::Deserializer& (*load)(Serialization::Deserializer&, T&))
{
    Serialization::DeserializerFieldScope vector(d, "vector");
    v.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        v.emplace_back();
        Serialization::DeserializerFieldScope item(d, "item");
        load(d, v.back());
        item.Close();
    }
    vector.Close();
}

}  // namespace Detail
}  // namespace ArchiveManagement

// Defines the writer and reader of a record over its field list <Type>Fields(record, visitor).
#define ARCHIVE_RECORD_IO(Type, Save, Load)                                                 \
    Serialization::Serializer& Save(Serialization::Serializer& s, const Type& v)            \
    {                                                                                       \
        Type##Fields(v, ::ArchiveManagement::Detail::FieldWriter{s});                       \
        return s;                                                                           \
    }                                                                                       \
    Serialization::Deserializer& Load(Serialization::Deserializer& d, Type& v)              \
    {                                                                                       \
        Type##Fields(v, ::ArchiveManagement::Detail::GuardedFieldReader{d});                \
        return d;                                                                           \
    }

// Defines the writer and reader of an enumeration that travels by name in the narrow-string
// field `field` (Serialization::SaveEnum and LoadEnum).
#define ARCHIVE_ENUM_IO(Type, Save, Load, field, names)                                    \
    Serialization::Serializer& Save(Serialization::Serializer& s, const Type& v)            \
    {                                                                                       \
        Serialization::SaveEnum(s, field, v, names);                                        \
        return s;                                                                           \
    }                                                                                       \
    Serialization::Deserializer& Load(Serialization::Deserializer& d, Type& v)              \
    {                                                                                       \
        Serialization::LoadEnum(d, field, v, names);                                        \
        return d;                                                                           \
    }
