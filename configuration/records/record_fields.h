#pragma once
// How every configuration sub-record is written and read, field by field.
//
// A record is a plain structure with one writer and one reader (free functions taking the
// archive and the record and returning the archive). The writer puts its fields, in a
// fixed order, into the field its container has opened; the reader takes them in the same
// order. Each field has a required-from version: reading a field that is missing or does
// not convert is skipped, the member keeping what it held, while the version in force is
// below it (always so at version 0), and fails with the archive's Common::Error from that
// version on, leaving the rest of the record unread. Only Common::Error is caught.
//
// A nested record with a version of its own (the period: 1; a configuration sub-record
// inside another: 3) is written with the serializer's flags word set to that version for
// its duration; its field carries "version" only when the word in force was another.
// Credentials are a nested field at version 0 holding "UserName" and "Password", the
// password in the password-field form.
#include "common/credentials.h"
#include "serialization/field_scope.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace ConfigurationManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

// The version of a configuration sub-record held by another record or by a category body.
constexpr uint64_t kSubRecordVersion = 3;

namespace Detail {

// `record` in the field `name`, written under `version` by `write`.
template <class T, class Writer>
void SaveNested(Serializer& s, const char* name, uint64_t version, const T& record, Writer write)
{
    Serialization::SerializerRecordScope scope(s, name, version);
    write(s, record);
    scope.Close();
}

void SaveCredentials(Serializer& s, const char* name, const Common::Credentials& credentials);

// A value field read straight into the member.
template <class T>
void LoadValue(Deserializer& d, const char* name, uint64_t requiredFrom, T& member)
{
    Serialization::TolerantRead(d, requiredFrom, [&] { d.Read(name, member); });
}

// A nested field read by `read` into the member; a failure inside counts as one of the field.
template <class T, class Reader>
void LoadNested(Deserializer& d, const char* name, uint64_t requiredFrom, T& record, Reader read)
{
    Serialization::TolerantRead(d, requiredFrom, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        read(d, record);
        scope.Close();
    });
}

void LoadCredentials(Deserializer& d, const char* name, uint64_t requiredFrom, Common::Credentials& credentials);

}  // namespace Detail
}  // namespace ConfigurationManagement
