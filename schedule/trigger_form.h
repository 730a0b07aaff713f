#pragma once
// The stored form that calendars, alarms and conditions share (used by their own files):
//
//   family field ("Calendar", "Alarm" or "Condition"), empty for an empty holder, else
//     "polyType"       u32, the object's type number
//     "OnceADayFlag"   alarms only: written as a bool, read as a u8 (not 0 is true)
//     "impl"           the class's own members (empty for a class without any)
//
// Every field has version 0 and the writer leaves the flags word alone. The reader looks
// at the next field before reading "polyType": any other field (or none) means an empty
// holder. A type number the family does not have makes no object and no error: the rest of
// the family field is passed over and the holder stays as it was. The holder changes only
// when the whole family field was read; the deserializer's errors pass on.
#include "serialization/field_scope.h"
#include "serialization/serializer.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ScheduleManagement {
namespace Detail {

// One class of a family: its type number, a new object with its initial values, and its
// record (both null for a class without members).
template <class Root>
struct TriggerKind {
    uint32_t Type;
    boost::shared_ptr<Root> (*Make)();
    void (*Save)(Serialization::Serializer&, const Root&);
    void (*Load)(Serialization::Deserializer&, Root&);
};

template <class Root, class T>
boost::shared_ptr<Root> MakeTrigger()
{
    return boost::make_shared<T>();
}

// The kind of class T whose record is the pair SaveT/LoadT.
template <class Root, class T, Serialization::Serializer& (*SaveT)(Serialization::Serializer&, const T&),
          Serialization::Deserializer& (*LoadT)(Serialization::Deserializer&, T&)>
constexpr TriggerKind<Root> KindWithRecord()
{
    struct Record {
        static void Save(Serialization::Serializer& s, const Root& r) { SaveT(s, static_cast<const T&>(r)); }
        static void Load(Serialization::Deserializer& d, Root& r) { LoadT(d, static_cast<T&>(r)); }
    };
    return TriggerKind<Root>{T::kType, &MakeTrigger<Root, T>, &Record::Save, &Record::Load};
}

// The kind of class T without members of its own.
template <class Root, class T>
constexpr TriggerKind<Root> KindWithoutRecord()
{
    return TriggerKind<Root>{T::kType, &MakeTrigger<Root, T>, nullptr, nullptr};
}

template <class Root, size_t N>
const TriggerKind<Root>* FindKind(const TriggerKind<Root> (&kinds)[N], uint32_t type)
{
    for (const TriggerKind<Root>& kind : kinds)
        if (kind.Type == type)
            return &kind;
    return nullptr;
}

// Whether the family's root carries the once-a-day flag (the alarms).
template <class Root, class = void>
struct HasOnceADayFlag : std::false_type {};
template <class Root>
struct HasOnceADayFlag<Root, std::void_t<decltype(std::declval<Root&>().OnceADayFlag)>> : std::true_type {};

template <class Root, size_t N>
void SaveTrigger(Serialization::Serializer& s, const char* family, const boost::shared_ptr<Root>& holder,
                 const TriggerKind<Root> (&kinds)[N])
{
    Serialization::SerializerFieldScope scope(s, family);
    if (holder) {
        const uint32_t type = holder->GetType();
        s.Write("polyType", type);
        if constexpr (HasOnceADayFlag<Root>::value)
            s.Write("OnceADayFlag", holder->OnceADayFlag);
        // A class outside the table (none is) would write an empty "impl", which readers
        // pass over with the unknown number.
        const TriggerKind<Root>* kind = FindKind(kinds, type);
        Serialization::SerializerFieldScope impl(s, "impl");
        if (kind && kind->Save)
            kind->Save(s, *holder);
        impl.Close();
    }
    scope.Close();
}

template <class Root, size_t N>
void LoadTrigger(Serialization::Deserializer& d, const char* family, boost::shared_ptr<Root>& holder,
                 const TriggerKind<Root> (&kinds)[N])
{
    Serialization::DeserializerFieldScope scope(d, family);
    boost::shared_ptr<Root> read;
    if (d.GetNextFieldName() == "polyType") {
        uint32_t type = 0;
        d.Read("polyType", type);
        uint8_t flag = 0;
        if constexpr (HasOnceADayFlag<Root>::value)
            d.Read("OnceADayFlag", flag);
        if (const TriggerKind<Root>* kind = FindKind(kinds, type)) {
            boost::shared_ptr<Root> object = kind->Make();
            Serialization::DeserializerFieldScope impl(d, "impl");
            if (kind->Load)
                kind->Load(d, *object);
            impl.Close();
            if constexpr (HasOnceADayFlag<Root>::value)
                object->OnceADayFlag = flag != 0;
            read = object;
        }
    }
    scope.Close();
    if (read)
        holder = read;
}

}  // namespace Detail
}  // namespace ScheduleManagement
