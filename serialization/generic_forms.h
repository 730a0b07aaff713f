#pragma once
// The generic forms of the archives, as fields inside the field that is open:
//
//   vector, list, set   "vector" / "list" / "set" holding one "item" per element, in order
//   map                 "map" holding one "item" per entry in key order, each with "first"
//                       (the key) and "second" (the value)
//   multimap            "multimap", the same items; equal keys in their order of insertion
//   Core::Optional      "optional_type" holding "is_null" (bool) and, when not null, "value"
//   Checked             "checked_type" holding "is_init" (bool) and, when set, "value"
//   shared pointer      "shared_ptr" holding "raw_ptr", which holds "ptr_mark" (u8, 1 or 0)
//                       and, for a pointer that is not null, "ptr_value"
//   polymorphic pointer (a pointer to a Serializable) "shared_ptr" holding, when not null,
//                       "ClassID" (u32) and "Object" (the object's own fields)
//
// Readers empty the container first and take elements while the next field is a plain
// "item". No count is stored: the elements read are bounded by the packet.
//
// How a type is written is said by Serialization::Form<T>. Scalars (the archives' typed
// values) are one typed write. A record type provides Save(Serializer&) const and
// Load(Deserializer&), and `static const uint64_t kRecordVersion` when its fields are
// written under a version: a field holding it (a named field, an "item", a "value", a
// "ptr_value") then carries that version when the flags word had to change for it. Other
// types specialise Form.
#include "common/credentials.h"
#include "common/trace.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"
#include "serialization/object_factory.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Serialization {

template <class T, class Enable = void>
struct Form;

namespace Detail {

template <class T, class = void>
struct RecordVersionOf {
    static constexpr uint64_t value = 0;
};
template <class T>
struct RecordVersionOf<T, std::void_t<decltype(T::kRecordVersion)>> {
    static constexpr uint64_t value = T::kRecordVersion;
};

template <class T>
struct ScalarForm {
    static constexpr bool kScalar = true;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const T& v) { s.Write(FieldInfo(), v); }
    static void Load(Deserializer& d, T& v) { d.Read(FieldInfo(), v); }
};

// Whether the next field is a plain "item".
bool NextIsItem(const Deserializer& d);

}  // namespace Detail

// Writes `value` as the field `field` (a typed write for a scalar, else a field holding the
// value's form). An empty name writes the form into the open field.
template <class T>
void SaveField(Serializer& s, const FieldInfo& field, const T& value)
{
    if constexpr (Form<T>::kScalar) {
        s.Write(field, value);
    } else {
        SerializerFlagsScope flags(s, Form<T>::kVersion);
        FieldInfo f = field;
        if (Form<T>::kVersion != 0)
            f.Version = flags.FieldVersion();
        SerializerFieldScope scope(s, f);
        Form<T>::Save(s, value);
        scope.Close();
    }
}

template <class T>
void LoadField(Deserializer& d, const FieldInfo& field, T& value)
{
    if constexpr (Form<T>::kScalar) {
        d.Read(field, value);
    } else {
        DeserializerFieldScope scope(d, field);
        Form<T>::Load(d, value);
        scope.Close();
    }
}

// One field of a record reader under its guard (TolerantRead): a field that is missing or
// unreadable keeps what `value` held when the version in force is below `since`, the
// version from which the field must be there; from `since` on the error passes.
template <class T>
void LoadGuardedField(Deserializer& d, uint64_t since, const FieldInfo& field, T& value)
{
    TolerantRead(d, since, [&] { LoadField(d, field, value); });
}

// The form of `value` inside the open field.
template <class T>
void Save(Serializer& s, const T& value)
{
    Form<T>::Save(s, value);
}
template <class T>
void Load(Deserializer& d, T& value)
{
    Form<T>::Load(d, value);
}

// ---- scalars and records ------------------------------------------------------------------

template <> struct Form<bool> : Detail::ScalarForm<bool> {};
template <> struct Form<uint8_t> : Detail::ScalarForm<uint8_t> {};
template <> struct Form<uint16_t> : Detail::ScalarForm<uint16_t> {};
template <> struct Form<int16_t> : Detail::ScalarForm<int16_t> {};
template <> struct Form<uint32_t> : Detail::ScalarForm<uint32_t> {};
template <> struct Form<int32_t> : Detail::ScalarForm<int32_t> {};
template <> struct Form<uint64_t> : Detail::ScalarForm<uint64_t> {};
template <> struct Form<int64_t> : Detail::ScalarForm<int64_t> {};
template <> struct Form<double> : Detail::ScalarForm<double> {};
template <> struct Form<std::string> : Detail::ScalarForm<std::string> {};
template <> struct Form<std::u16string> : Detail::ScalarForm<std::u16string> {};
template <> struct Form<Common::GUID> : Detail::ScalarForm<Common::GUID> {};
template <> struct Form<Common::Error> : Detail::ScalarForm<Common::Error> {};
// A byte vector is a blob, not a "vector" of items.
template <> struct Form<std::vector<uint8_t>> : Detail::ScalarForm<std::vector<uint8_t>> {};

// A record with its own Save and Load.
template <class T, class Enable>
struct Form {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = Detail::RecordVersionOf<T>::value;
    static void Save(Serializer& s, const T& v) { v.Save(s); }
    static void Load(Deserializer& d, T& v) { v.Load(d); }
};

// The form of a record whose writer and reader are free functions (SaveX, LoadX), for the
// fields, items and pointer values that hold it: `Version` is its record version (0 when it
// sets none). WrittenForm serves a record that is only ever written.
template <class T, uint64_t Version, Serializer& (*SaveRecord)(Serializer&, const T&)>
struct WrittenForm {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = Version;
    static void Save(Serializer& s, const T& v) { SaveRecord(s, v); }
};

template <class T, uint64_t Version, Serializer& (*SaveRecord)(Serializer&, const T&),
          Deserializer& (*LoadRecord)(Deserializer&, T&)>
struct FunctionForm : WrittenForm<T, Version, SaveRecord> {
    static void Load(Deserializer& d, T& v) { LoadRecord(d, v); }
};

// The credential pair ("UserName", "Password").
template <>
struct Form<Common::Credentials> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const Common::Credentials& v) { SerializeCredentialPair(s, v); }
    static void Load(Deserializer& d, Common::Credentials& v) { DeserializeCredentialPair(d, v); }
};

// ---- containers ---------------------------------------------------------------------------

namespace Detail {

template <class C>
void SaveItems(Serializer& s, const char* form, const C& items)
{
    SerializerFieldScope scope(s, form);
    for (const auto& item : items)
        SaveField(s, "item", item);
    scope.Close();
}

// Appends a default element for each "item" and reads into it; an element whose reading
// fails stays as the last one, default, and the error passes on.
template <class C>
void LoadSequence(Deserializer& d, const char* form, C& items)
{
    DeserializerFieldScope scope(d, form);
    items.clear();
    while (NextIsItem(d)) {
        items.emplace_back();
        typename C::value_type item{};
        LoadField(d, "item", item);
        items.back() = std::move(item);
    }
    scope.Close();
}

}  // namespace Detail

template <class T, class A>
struct Form<std::vector<T, A>, std::enable_if_t<!std::is_same<T, uint8_t>::value>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::vector<T, A>& v) { Detail::SaveItems(s, "vector", v); }
    static void Load(Deserializer& d, std::vector<T, A>& v) { Detail::LoadSequence(d, "vector", v); }
};

template <class T, class A>
struct Form<std::list<T, A>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::list<T, A>& v) { Detail::SaveItems(s, "list", v); }
    static void Load(Deserializer& d, std::list<T, A>& v) { Detail::LoadSequence(d, "list", v); }
};

template <class T, class C, class A>
struct Form<std::set<T, C, A>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::set<T, C, A>& v) { Detail::SaveItems(s, "set", v); }
    static void Load(Deserializer& d, std::set<T, C, A>& v)
    {
        DeserializerFieldScope scope(d, "set");
        v.clear();
        while (Detail::NextIsItem(d)) {
            T item{};
            LoadField(d, "item", item);
            v.insert(std::move(item));
        }
        scope.Close();
    }
};

// One entry of a map: "first" and "second" inside the open field.
template <class K, class V>
struct Form<std::pair<K, V>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::pair<K, V>& v)
    {
        SaveField(s, "first", v.first);
        SaveField(s, "second", v.second);
    }
    static void Load(Deserializer& d, std::pair<K, V>& v)
    {
        LoadField(d, "first", v.first);
        LoadField(d, "second", v.second);
    }
};

namespace Detail {
// The entries of a map, one "item" of "first" and "second" each, in the map's order, under
// the field `name`.
template <class M>
void SaveEntries(Serializer& s, const char* name, const M& m)
{
    SerializerFieldScope scope(s, name);
    for (const auto& entry : m) {
        SerializerFieldScope item(s, "item");
        SaveField(s, "first", entry.first);
        SaveField(s, "second", entry.second);
        item.Close();
    }
    scope.Close();
}
}  // namespace Detail

// A key read twice keeps its last value.
template <class K, class V, class C, class A>
struct Form<std::map<K, V, C, A>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::map<K, V, C, A>& m) { Detail::SaveEntries(s, "map", m); }
    static void Load(Deserializer& d, std::map<K, V, C, A>& m)
    {
        DeserializerFieldScope scope(d, "map");
        m.clear();
        while (Detail::NextIsItem(d)) {
            std::pair<K, V> entry{};
            LoadField(d, "item", entry);
            m[std::move(entry.first)] = std::move(entry.second);
        }
        scope.Close();
    }
};

// "multimap" holding one "item" per entry in key order; entries of equal keys keep the
// order in which they were inserted, a key read again going after those read before.
template <class K, class V, class C, class A>
struct Form<std::multimap<K, V, C, A>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const std::multimap<K, V, C, A>& m) { Detail::SaveEntries(s, "multimap", m); }
    static void Load(Deserializer& d, std::multimap<K, V, C, A>& m)
    {
        DeserializerFieldScope scope(d, "multimap");
        m.clear();
        while (Detail::NextIsItem(d)) {
            std::pair<K, V> entry{};
            LoadField(d, "item", entry);
            m.emplace(std::move(entry.first), std::move(entry.second));
        }
        scope.Close();
    }
};

// ---- optional and checked values ----------------------------------------------------------

// The reader makes the target null with a default value once "optional_type" is open, reads
// "is_null" into a flag that starts false and "value" only when the flag is false.
template <class T>
struct Form<Core::Optional<T>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const Core::Optional<T>& v)
    {
        SerializerFieldScope scope(s, "optional_type");
        s.Write("is_null", v.IsNull());
        if (!v.IsNull())
            SaveField(s, "value", v.Value());
        scope.Close();
    }
    static void Load(Deserializer& d, Core::Optional<T>& v)
    {
        DeserializerFieldScope scope(d, "optional_type");
        v.Reset();
        bool isNull = false;
        d.Read("is_null", isNull);
        if (!isNull) {
            T value{};
            LoadField(d, "value", value);
            v.Set(std::move(value));
        }
        scope.Close();
    }
};

template <class T>
struct Form<Checked<T>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const Checked<T>& v)
    {
        SerializerFieldScope scope(s, "checked_type");
        s.Write("is_init", v.IsSet);
        if (v.IsSet)
            SaveField(s, "value", v.Value);
        scope.Close();
    }
    static void Load(Deserializer& d, Checked<T>& v)
    {
        DeserializerFieldScope scope(d, "checked_type");
        v.Reset();
        bool isSet = false;
        d.Read("is_init", isSet);
        if (isSet) {
            T value{};
            LoadField(d, "value", value);
            v.Value = std::move(value);
            v.IsSet = true;
        }
        scope.Close();
    }
};

// ---- pointers -----------------------------------------------------------------------------

// "raw_ptr": "ptr_mark" and, when the pointer is not null, "ptr_value". There is no sharing
// table: an object reached twice is written twice and read back as two objects.
template <class T>
void SerializeRawPtr(Serializer& s, const T* p)
{
    SerializerFieldScope scope(s, "raw_ptr");
    s.Write("ptr_mark", static_cast<uint8_t>(p ? 1 : 0));
    if (p)
        SaveField(s, "ptr_value", *p);
    scope.Close();
}

namespace Detail {
// kNoData for a "ptr_mark" other than 0 and 1: a damaged mark is not taken for an object.
void CheckPointerMark(uint8_t mark);
}  // namespace Detail

// A new default-constructed T read from "ptr_value" when the mark is 1, else null.
template <class T>
std::unique_ptr<T> DeserializeRawPtr(Deserializer& d)
{
    DeserializerFieldScope scope(d, "raw_ptr");
    uint8_t mark = 0;
    d.Read("ptr_mark", mark);
    Detail::CheckPointerMark(mark);
    std::unique_ptr<T> p;
    if (mark != 0) {
        p.reset(new T());
        LoadField(d, "ptr_value", *p);
    }
    scope.Close();
    return p;
}

// "ClassID" and "Object" inside the open field; nothing for a null object.
void SaveObjectWithClassID(Serializer& s, const Serializable* object);
// When the next field is "ClassID": reads it (0 fails with kFactoryNotFound), makes the
// object through the factory registry (none: kCreateObjectFailed) and lets it read "Object".
// Any other next field: null, and nothing is taken.
std::unique_ptr<Serializable> LoadObjectByClassID(Deserializer& d);

// A shared pointer: the polymorphic form when T is a Serializable, else the "raw_ptr" form.
// The reader replaces the target only when the whole pointer was read; an object of a class
// that is no T reads as null.
template <class T>
struct Form<boost::shared_ptr<T>> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const boost::shared_ptr<T>& p)
    {
        SerializerFieldScope scope(s, "shared_ptr");
        if constexpr (std::is_base_of<Serializable, T>::value)
            SaveObjectWithClassID(s, p.get());
        else
            SerializeRawPtr<T>(s, p.get());
        scope.Close();
    }
    static void Load(Deserializer& d, boost::shared_ptr<T>& p)
    {
        DeserializerFieldScope scope(d, "shared_ptr");
        boost::shared_ptr<T> read;
        if constexpr (std::is_base_of<Serializable, T>::value) {
            std::unique_ptr<Serializable> object = LoadObjectByClassID(d);
            if (T* t = dynamic_cast<T*>(object.get())) {
                object.release();
                read.reset(t);
            }
        } else {
            read.reset(DeserializeRawPtr<T>(d).release());
        }
        scope.Close();
        p.swap(read);
    }
};

template <class T>
void SerializeSharedPtr(Serializer& s, const boost::shared_ptr<T>& p)
{
    Form<boost::shared_ptr<T>>::Save(s, p);
}
template <class T>
void DeserializeSharedPtr(Deserializer& d, boost::shared_ptr<T>& p)
{
    Form<boost::shared_ptr<T>>::Load(d, p);
}
template <class T>
void SerializeSharedPtrVector(Serializer& s, const std::vector<boost::shared_ptr<T>>& v)
{
    Save(s, v);
}
template <class T>
void DeserializeSharedPtrVector(Deserializer& d, std::vector<boost::shared_ptr<T>>& v)
{
    Load(d, v);
}

template <class T>
void SerializeOptional(Serializer& s, const Core::Optional<T>& v)
{
    Save(s, v);
}
template <class T>
void DeserializeOptional(Deserializer& d, Core::Optional<T>& v)
{
    Load(d, v);
}

// ---- named instances ----------------------------------------------------------------------

// A u32 as the text of the open field.
void SerializeUnnamedULong(Serializer& s, uint32_t value);
void DeserializeUnnamedULong(Deserializer& d, uint32_t& value);
// The field `field` holding a u32 as its text, and its reader under the guard of `since`
// (TolerantRead).
void SaveUnnamedULongField(Serializer& s, const FieldInfo& field, uint32_t value);
void LoadGuardedUnnamedULong(Deserializer& d, uint64_t since, const FieldInfo& field, uint32_t& value);

void SerializeWStringVector(Serializer& s, const std::vector<std::u16string>& v);
void DeserializeWStringVector(Deserializer& d, std::vector<std::u16string>& v);
void SerializeWStringList(Serializer& s, const std::list<std::u16string>& v);
void DeserializeWStringList(Deserializer& d, std::list<std::u16string>& v);
void SerializeWStringVectorVector(Serializer& s, const std::vector<std::vector<std::u16string>>& v);
void DeserializeWStringVectorVector(Deserializer& d, std::vector<std::vector<std::u16string>>& v);
void SerializeULongVector(Serializer& s, const std::vector<uint32_t>& v);
void DeserializeULongVector(Deserializer& d, std::vector<uint32_t>& v);
void SerializeGuidList(Serializer& s, const std::list<Common::GUID>& v);
void DeserializeGuidList(Deserializer& d, std::list<Common::GUID>& v);
void SerializeErrorList(Serializer& s, const std::list<Common::Error>& v);
void DeserializeErrorList(Deserializer& d, std::list<Common::Error>& v);

// The optional form; SerializeOptionalU64 writes "value" as a typed u64, SerializeOptionalULong
// as a field holding the u32 as its text (SerializeUnnamedULong).
void SerializeOptionalU64(Serializer& s, const Core::Optional<uint64_t>& v);
void SerializeOptionalULong(Serializer& s, const Core::Optional<uint32_t>& v);
void LoadOptionalInt64(Deserializer& d, Core::Optional<int64_t>& v);

// Narrow names to wide values: the context maps of events, jobs and logs, and the properties
// of calls. The writer puts the entries in ascending byte order of their names (the map's
// own order). Unlike the generic map reader, a name read twice keeps its first value: a
// later entry cannot override what an earlier one set.
typedef std::map<std::string, std::u16string> ParametersMap;
void SaveParametersMap(Serializer& s, const ParametersMap& map);
void LoadParametersMap(Deserializer& d, ParametersMap& map);
// Wide names to wide values in the same form, with the same reader rule: the password map of
// a stored policy, the properties of file items.
typedef std::map<std::u16string, std::u16string> StringMap;
Serializer& SaveStringMap(Serializer& s, const StringMap& map);
Deserializer& LoadStringMap(Deserializer& d, StringMap& map);
// One entry: "first" and "second" inside the open field.
void SaveNameValuePair(Serializer& s, const std::string& name, const std::u16string& value);
void LoadNameValuePair(Deserializer& d, std::string& name, std::u16string& value);

// The decimal text of a signed 32-bit value.
std::string ToDecimalString(int32_t value);

// ---- enumerations by name -----------------------------------------------------------------

struct EnumName {
    int32_t Value;
    const char* Name;
};

// Writes the value's name as the narrow string field `field`; a value without a name is
// logged at level 3 (kInvalidEnumValue, "Invalid enum value: " and the value) and written as
// its signed decimal text.
void SaveEnumByName(Serializer& s, const FieldInfo& field, int32_t value, const EnumName* names, size_t count);
// Reads the name; a text that is no name (compared exactly) is logged at level 3
// (kInvalidEnumValue) and read as the signed decimal number it begins with, 0 without one.
// True when the text was a name.
bool LoadEnumByName(Deserializer& d, const FieldInfo& field, int32_t& value, const EnumName* names, size_t count);

template <class E, size_t N>
void SaveEnum(Serializer& s, const FieldInfo& field, E value, const EnumName (&names)[N])
{
    SaveEnumByName(s, field, static_cast<int32_t>(value), names, N);
}
template <class E, size_t N>
bool LoadEnum(Deserializer& d, const FieldInfo& field, E& value, const EnumName (&names)[N])
{
    int32_t v = 0;
    bool named = LoadEnumByName(d, field, v, names, N);
    value = static_cast<E>(v);
    return named;
}

}  // namespace Serialization
