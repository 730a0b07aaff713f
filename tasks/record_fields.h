#pragma once
// How the task records write and read their fields (internal to tasks/).
//
// Writing: a value is one typed write; a state, result or finalize action is a field
// holding an unnamed u32; a nested record of version V opens its field under V (the field
// carries "version" V when the word in force is another, and the word is put back after).
//
// Reading: each field on its own. A field that fails keeps its value while the version in
// force is below the field's threshold (1 for the fields a record had from its first
// version, 3 for those it gained with version 3), and passes the archive's Common::Error on
// from there. A field of threshold 3 that older data lack is passed over without taking
// the element that stands in its place, so that the fields after it still read.
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <utility>

namespace TaskManagement {

// The threshold of the fields the records gained with version 3.
constexpr uint64_t kAddedInVersion3 = 3;

namespace Detail {

template <class F>
void ReadField(Serialization::Deserializer& d, uint64_t since, const char* name, F read)
{
    if (since > 1 && d.GetCurrentVersion() < since && d.GetNextFieldName() != name)
        return;
    Serialization::TolerantRead(d, since, read);
}

// Read aside, so that a container or optional value that fails half-way keeps what it held.
template <class T>
void ReadValue(Serialization::Deserializer& d, uint64_t since, const char* name, T& value)
{
    ReadField(d, since, name, [&] {
        T read = value;
        Serialization::LoadField(d, name, read);
        value = std::move(read);
    });
}

// A field holding an unnamed u32.
void WriteNumberField(Serialization::Serializer& s, const char* name, uint32_t value);
void ReadNumberField(Serialization::Deserializer& d, uint64_t since, const char* name, uint32_t& value);

// A nested record in its field, under its record version.
template <class T>
void WriteRecord(Serialization::Serializer& s, const char* name, uint64_t version,
                 Serialization::Serializer& (*save)(Serialization::Serializer&, const T&), const T& record)
{
    Serialization::SerializerRecordScope scope(s, name, version);
    save(s, record);
    scope.Close();
}

template <class T>
void ReadRecord(Serialization::Deserializer& d, uint64_t since, const char* name,
                Serialization::Deserializer& (*load)(Serialization::Deserializer&, T&), T& record)
{
    ReadField(d, since, name, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        load(d, record);
        scope.Close();
    });
}

}  // namespace Detail
}  // namespace TaskManagement
