#pragma once
// How the records of the disk model are written and read field by field.
//
// Writing: every field is written, whatever its value, with field version 0; a record held
// in a field (a pointer value, a nested record, a checked "value") is written under the
// record version of its type (DISK_MANAGEMENT_FORM below), and its field carries that version
// only when the version in force had to change for it.
//
// Reading: each field is read on its own. Under version 0 a record tolerates failures: a
// field whose element is not the next one is left as it was and the element stays for the
// fields after it, so a missing middle field costs only that field; a field whose element
// is there but does not read keeps what its reader had put into it, and the error is
// dropped. Under any other version (always the case inside a pointer value) every field is
// required and the first error passes out of the record's reader.
#include "common/error.h"
#include "serialization/credential_pair.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <string>

namespace DiskManagement {

// The version under which records reached through pointers and nested record fields travel.
constexpr uint64_t kRecordVersion = 3;

namespace Detail {

// Whether the version in force is 0 (false when no element is open at all).
bool ToleratesFailures(const Serialization::Deserializer& d);

// Runs `read` for the field `name` by the rule above.
template <class F>
void ReadGuarded(Serialization::Deserializer& d, const char* name, F read)
{
    const bool tolerant = ToleratesFailures(d);
    if (tolerant && d.GetNextFieldName() != name)
        return;
    try {
        read();
    } catch (const Common::Error&) {
        if (!tolerant)
            throw;
    }
}

// The field visitors of the record writers and readers: one list of (name, member) per
// record serves both directions.
struct FieldWriter {
    Serialization::Serializer& s;

    template <class T>
    void operator()(const char* name, const T& member) const
    {
        Serialization::SaveField(s, name, member);
    }
    // A password travels in the password-field form; the member is not changed.
    void Password(const char* name, const std::u16string& member) const
    {
        s.Write(name, Serialization::EncodePassword(member));
    }
};

struct FieldReader {
    Serialization::Deserializer& d;

    template <class T>
    void operator()(const char* name, T& member) const
    {
        ReadGuarded(d, name, [&] { Serialization::LoadField(d, name, member); });
    }
    // The member is replaced only by a field that reads and decodes.
    void Password(const char* name, std::u16string& member) const
    {
        ReadGuarded(d, name, [&] {
            std::u16string field;
            d.Read(name, field);
            member = Serialization::DecodePassword(field);
        });
    }
};

}  // namespace Detail
}  // namespace DiskManagement

// Defines DiskManagement::Serialize<Type> and Deserialize<Type> over the record's one field
// list, a function template <Type>Fields(record, visitor) that names each field with its
// member in wire order.
#define DISK_MANAGEMENT_RECORD_IO(Type)                                                 \
    Serialization::Serializer& Serialize##Type(Serialization::Serializer& s, const Type& v) \
    {                                                                                 \
        Type##Fields(v, Detail::FieldWriter{s});                                      \
        return s;                                                                     \
    }                                                                                 \
    Serialization::Deserializer& Deserialize##Type(Serialization::Deserializer& d, Type& v) \
    {                                                                                 \
        Type##Fields(v, Detail::FieldReader{d});                                      \
        return d;                                                                     \
    }

// Defines the writer and reader of an enumeration that travels by name in the field `field`.
#define DISK_MANAGEMENT_ENUM_IO(Type, field, names)                                     \
    Serialization::Serializer& Serialize##Type(Serialization::Serializer& s, Type v)  \
    {                                                                                 \
        Serialization::SaveEnum(s, field, v, names);                                  \
        return s;                                                                     \
    }                                                                                 \
    Serialization::Deserializer& Deserialize##Type(Serialization::Deserializer& d, Type& v) \
    {                                                                                 \
        Serialization::LoadEnum(d, field, v, names);                                  \
        return d;                                                                     \
    }

// Makes DiskManagement::Serialize<Type> and Deserialize<Type> the form of the type wherever
// the generic forms meet it (a named field, a "ptr_value", a list "item", a checked "value"),
// under the given record version. The write-only form serves records that the module only
// writes.
#define DISK_MANAGEMENT_FORM_WRITER(Type, version)                                      \
    static constexpr bool kScalar = false;                                            \
    static constexpr uint64_t kVersion = version;                                     \
    static void Save(Serializer& s, const DiskManagement::Type& v) { DiskManagement::Serialize##Type(s, v); }

#define DISK_MANAGEMENT_WRITE_ONLY_FORM(Type, version)                                 \
    namespace Serialization {                                                         \
    template <>                                                                       \
    struct Form<DiskManagement::Type> {                                               \
        DISK_MANAGEMENT_FORM_WRITER(Type, version)                                    \
    };                                                                                \
    }

#define DISK_MANAGEMENT_FORM(Type, version)                                            \
    namespace Serialization {                                                         \
    template <>                                                                       \
    struct Form<DiskManagement::Type> {                                               \
        DISK_MANAGEMENT_FORM_WRITER(Type, version)                                    \
        static void Load(Deserializer& d, DiskManagement::Type& v) { DiskManagement::Deserialize##Type(d, v); } \
    };                                                                                \
    }
