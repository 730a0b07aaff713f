#pragma once
// How every configuration sub-record is written and read, field by field.
//
// A record is a plain structure with one writer and one reader (free functions taking the
// archive and the record and returning the archive). Both are made from one list of the
// record's fields, so that the reader takes exactly the fields the writer puts, in the same
// order and with the same types: the list is a function template over a field visitor,
//
//     template <class F, class R> void CommandFields(F& f, R& r)
//     {
//         f.Value("Command", 1, r.Command);
//         f.Period("RunAnywayAfterPeriod", 1, r.RunAnywayAfterPeriod);
//     }
//     CONFIGURATION_RECORD_FUNCTIONS(CommandSettings, SaveCommand, LoadCommand, CommandFields)
//
// run with a FieldWriter to write the record and with a FieldReader to read it.
//
// Each field names its required-from version. Reading a field that is missing or does not
// convert is skipped, the member keeping what it held, while the version in force is below
// it (always so at version 0), and fails with the archive's Common::Error from that version
// on, leaving the rest of the record unread. Only Common::Error is caught.
//
// A period is written with the serializer's flags word set to 1 for its duration, a
// configuration sub-record inside another with the word set to 3; the field carries
// "version" only when the word in force was another. Credentials are a field at version 0
// holding "UserName" and "Password"; they and the archive password are kept in the
// password-field form. A container ("vector" or "list" of "item") sits in a field of its
// own, under the word in force.
#include "common/credentials.h"
#include "core/records/period.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>

namespace ConfigurationManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

// The version of a configuration sub-record held by another record or by a category body.
constexpr uint64_t kSubRecordVersion = 3;

// The writer and the reader of a record type, for the fields that hold one and for the
// named-field routines (configuration/records/member_field.h).
template <class T>
struct RecordIo;

#define CONFIGURATION_RECORD_IO(type, save, load)                                         \
    template <>                                                                           \
    struct RecordIo<type> {                                                               \
        static Serializer& Save(Serializer& s, const type& r) { return save(s, r); }      \
        static Deserializer& Load(Deserializer& d, type& r) { return load(d, r); }        \
    }

CONFIGURATION_RECORD_IO(TaskManagement::Period, TaskManagement::SavePeriod, TaskManagement::LoadPeriod);

namespace Detail {

class FieldWriter {
public:
    explicit FieldWriter(Serializer& s) : m_s(s) {}

    // A value of one of the archive's types.
    template <class T>
    void Value(const char* name, uint64_t, const T& value)
    {
        Serialization::SaveField(m_s, name, value);
    }
    // A wide string kept in the password-field form.
    void Secret(const char* name, uint64_t, const std::u16string& value);
    void Credentials(const char* name, uint64_t, const Common::Credentials& value);
    void Period(const char* name, uint64_t, const TaskManagement::Period& value)
    {
        Nested(name, TaskManagement::kPeriodRecordVersion, value);
    }
    template <class T>
    void SubRecord(const char* name, uint64_t, const T& record)
    {
        Nested(name, kSubRecordVersion, record);
    }
    template <class C>
    void Items(const char* name, uint64_t, const C& items)
    {
        Serialization::SaveField(m_s, name, items);
    }

private:
    template <class T>
    void Nested(const char* name, uint64_t version, const T& record)
    {
        Serialization::SerializerRecordScope scope(m_s, name, version);
        RecordIo<T>::Save(m_s, record);
        scope.Close();
    }

    Serializer& m_s;
};

class FieldReader {
public:
    explicit FieldReader(Deserializer& d) : m_d(d) {}

    template <class T>
    void Value(const char* name, uint64_t requiredFrom, T& value)
    {
        Serialization::LoadGuardedField(m_d, requiredFrom, name, value);
    }
    // The member changes only once the field has decoded.
    void Secret(const char* name, uint64_t requiredFrom, std::u16string& value);
    void Credentials(const char* name, uint64_t requiredFrom, Common::Credentials& value);
    void Period(const char* name, uint64_t requiredFrom, TaskManagement::Period& value)
    {
        Nested(name, requiredFrom, value);
    }
    template <class T>
    void SubRecord(const char* name, uint64_t requiredFrom, T& record)
    {
        Nested(name, requiredFrom, record);
    }
    // The container is emptied first and keeps what was read before a failure.
    template <class C>
    void Items(const char* name, uint64_t requiredFrom, C& items)
    {
        Serialization::LoadGuardedField(m_d, requiredFrom, name, items);
    }

private:
    // A failure of what reads inside the field counts as one of the field.
    template <class F>
    void InField(const char* name, uint64_t requiredFrom, F read)
    {
        Serialization::TolerantRead(m_d, requiredFrom, [&] {
            Serialization::DeserializerFieldScope scope(m_d, name);
            read();
            scope.Close();
        });
    }
    template <class T>
    void Nested(const char* name, uint64_t requiredFrom, T& record)
    {
        InField(name, requiredFrom, [&] { RecordIo<T>::Load(m_d, record); });
    }

    Deserializer& m_d;
};

}  // namespace Detail

// Defines the writer and the reader of `type` from its field list `fields`.
#define CONFIGURATION_RECORD_FUNCTIONS(type, save, load, fields) \
    Serializer& save(Serializer& s, const type& r)               \
    {                                                            \
        Detail::FieldWriter w(s);                                \
        fields(w, r);                                            \
        return s;                                                \
    }                                                            \
    Deserializer& load(Deserializer& d, type& r)                 \
    {                                                            \
        Detail::FieldReader f(d);                                \
        fields(f, r);                                            \
        return d;                                                \
    }

}  // namespace ConfigurationManagement
