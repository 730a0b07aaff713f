#pragma once
// Argument marshalling: each argument of a call is one named field inside the request or
// reply field of the call packets, written and read according to its mode.
//
//   mode  request  reply (out-arguments)  value form
//   0, 3  yes      yes                    plain
//   1     yes      no                     plain
//   2     no       yes                    plain
//   4, 7  yes      yes                    enciphered (wide strings only)
//   5     yes      no                     enciphered (wide strings only)
//   6     no       yes                    enciphered (wide strings only)
//
// The request and routine classes make the direction test; the marshallers make the value
// test: wide strings act for modes 0 to 7 (4 to 7 through the password-field form), every
// other type only for 0 to 3, so that an argument of another type in modes 4 to 7 is
// neither written nor read. Negative modes and modes of 8 or more are never marshalled.
//
// Readers never fail a call: a missing field, a value that does not parse or a field that
// does not decode leaves the argument as it was, and the call goes on. A field is looked up
// by name: an argument whose field is not the next one is left alone and the field stays
// for the arguments after it.
#include "binding/user.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace Binding {
namespace Detail {

typedef int32_t ArgumentMode;

enum : ArgumentMode {
    kModeInOut = 0,
    kModeIn = 1,
    kModeOut = 2,
    kModeInOutAlso = 3,
    kModeSecretInOut = 4,
    kModeSecretIn = 5,
    kModeSecretOut = 6,
    kModeSecretInOutAlso = 7,
};

// Whether an argument of the mode travels in the request, and in the reply.
inline bool IsRequestMode(ArgumentMode mode) { return mode >= 0 && mode < 8 && mode != kModeOut && mode != kModeSecretOut; }
inline bool IsReplyMode(ArgumentMode mode) { return mode >= 0 && mode < 8 && mode != kModeIn && mode != kModeSecretIn; }
// The modes in which a marshaller acts.
inline bool IsPlainMode(ArgumentMode mode) { return mode >= 0 && mode <= 3; }
inline bool IsWideStringMode(ArgumentMode mode) { return mode >= 0 && mode <= 7; }
inline bool IsEncipheredMode(ArgumentMode mode) { return mode >= 4 && mode <= 7; }

// Any type with a form of the archives (generic_forms.h): a scalar is one typed write, a
// record or container is a field named after the argument holding its form.
template <class T>
void WriteArgument(Serialization::Serializer& s, const T& value, const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode))
        return;
    Serialization::SaveField(s, Serialization::FieldInfo(name), value);
}

void WriteArgument(Serialization::Serializer& s, const std::u16string& value, const std::string& name,
                   ArgumentMode mode);

// Whether the next field of the one open bears the argument's name.
bool NextFieldIs(const Serialization::Deserializer& d, const std::string& name);

// Records whose arguments are read in place: a record that fails half-way keeps the fields
// read before the failure, the rest keep their start values. A component whose arguments
// follow that rule specialises it for its record types.
template <class T>
struct ReadsInPlace : std::false_type {};

// True when the value was read and stored (for a record read in place: read whole).
template <class T>
bool ReadArgument(Serialization::Deserializer& d, T& value, const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode) || !NextFieldIs(d, name))
        return false;
    try {
        if constexpr (ReadsInPlace<T>::value) {
            Serialization::LoadField(d, Serialization::FieldInfo(name), value);
        } else {
            // Read into a fresh value, so that a record or list that fails half-way leaves
            // the argument as it was.
            T read{};
            Serialization::LoadField(d, Serialization::FieldInfo(name), read);
            value = std::move(read);
        }
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

bool ReadArgument(Serialization::Deserializer& d, std::u16string& value, const std::string& name, ArgumentMode mode);

// The unguarded readers of the routines that choose them: the argument's field must be the
// next one and readable, else the deserializer's error is thrown and `value` keeps what it
// held. An argument of a mode its type does not travel in is not read.
template <class T>
void ReadArgumentStrictly(Serialization::Deserializer& d, T& value, const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode))
        return;
    T read{};
    Serialization::LoadField(d, Serialization::FieldInfo(name), read);
    value = std::move(read);
}
void ReadArgumentStrictly(Serialization::Deserializer& d, std::u16string& value, const std::string& name,
                          ArgumentMode mode);

// Core::User: a field named after the argument holding "Name" then "UID". A field that is
// missing or unreadable keeps that part of the record as it was.
void WriteArgument(Serialization::Serializer& s, const Core::User& value, const std::string& name, ArgumentMode mode);
bool ReadArgument(Serialization::Deserializer& d, Core::User& value, const std::string& name, ArgumentMode mode);
void ReadArgumentStrictly(Serialization::Deserializer& d, Core::User& value, const std::string& name,
                          ArgumentMode mode);

}  // namespace Detail
}  // namespace Binding
