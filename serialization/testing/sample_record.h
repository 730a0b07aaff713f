#pragma once
// A record that holds every value type and every generic form of the archives, for the
// tests and the fuzz target. Its readers tolerate a failed field at version 0, as the
// agent's record readers do.
#include "serialization/generic_forms.h"

#include <boost/make_shared.hpp>

namespace SerializationTesting {

using namespace Serialization;

// A record written under version 3, holding a pointer to another one.
struct Leaf {
    static const uint64_t kRecordVersion = 3;
    uint32_t Number = 0;
    std::u16string Text;
    boost::shared_ptr<Leaf> Next;

    void Save(Serializer& s) const
    {
        s.Write("Number", Number);
        s.Write("Text", Text);
        SaveField(s, "Next", Next);
    }
    void Load(Deserializer& d)
    {
        TolerantRead(d, 1, [&] { d.Read("Number", Number); });
        TolerantRead(d, 1, [&] { d.Read("Text", Text); });
        TolerantRead(d, 1, [&] { LoadField(d, "Next", Next); });
    }
    friend bool operator==(const Leaf& a, const Leaf& b)
    {
        return a.Number == b.Number && a.Text == b.Text && (a.Next ? b.Next && *a.Next == *b.Next : !b.Next);
    }
};

// A record written under version 1, holding version-3 records.
struct Branch {
    static const uint64_t kRecordVersion = 1;
    Leaf Single;
    std::vector<Leaf> Many;

    void Save(Serializer& s) const
    {
        SaveField(s, "Single", Single);
        SaveField(s, "Many", Many);
    }
    void Load(Deserializer& d)
    {
        TolerantRead(d, 1, [&] { LoadField(d, "Single", Single); });
        TolerantRead(d, 1, [&] { LoadField(d, "Many", Many); });
    }
    friend bool operator==(const Branch& a, const Branch& b) { return a.Single == b.Single && a.Many == b.Many; }
};

// Polymorphic records: a base and one class of it.
class Shape : public Serializable {
public:
    virtual uint32_t Size() const = 0;
};

class Circle : public Shape {
public:
    static const uint32_t kClassId = 7;
    uint32_t Radius = 0;
    void Serialize(Serializer& s) const override { s.Write("Radius", Radius); }
    void Deserialize(Deserializer& d) override { d.Read("Radius", Radius); }
    uint32_t GetClassID() const override { return kClassId; }
    uint32_t Size() const override { return Radius; }
};

enum class Colour : int32_t { Red = 0, Green = 1 };
const EnumName kColourNames[] = {{0, "COLOUR_RED"}, {1, "COLOUR_GREEN"}};

struct Sample {
    bool Flag = false;
    uint8_t Byte = 0;
    uint16_t U16 = 0;
    int16_t I16 = 0;
    uint32_t U32 = 0;
    int32_t I32 = 0;
    uint64_t U64 = 0;
    int64_t I64 = 0;
    double Double = 0;
    std::string Narrow;
    std::u16string Wide;
    Common::GUID Id;
    std::vector<uint8_t> Blob;
    Common::Error Error;
    uint32_t State = 0;
    Colour Kind = Colour::Red;
    std::vector<std::u16string> Names;
    std::vector<std::u16string> NoNames;
    std::list<Common::GUID> Guids;
    ParametersMap Context;
    std::set<std::u16string> Tags;
    Core::Optional<uint32_t> NoValue;
    Core::Optional<uint32_t> Value;
    Checked<uint64_t> Unset;
    Checked<uint64_t> Set;
    Branch Nested;
    boost::shared_ptr<Leaf> NullPtr;
    boost::shared_ptr<Leaf> Ptr;
    boost::shared_ptr<Shape> Drawing;
    boost::shared_ptr<Shape> NoDrawing;
    Common::Credentials Account;

    void Save(Serializer& s) const
    {
        s.Write("Flag", Flag);
        s.Write("Byte", Byte);
        s.Write("U16", U16);
        s.Write("I16", I16);
        s.Write("U32", U32);
        s.Write("I32", I32);
        s.Write("U64", U64);
        s.Write("I64", I64);
        s.Write("Double", Double);
        s.Write("Narrow", Narrow);
        s.Write("Wide", Wide);
        s.Write("Id", Id);
        s.Write("Blob", Blob);
        s.Write("Error", Error);
        {
            SerializerFieldScope state(s, "State");
            SerializeUnnamedULong(s, State);
        }
        {
            SerializerFieldScope kind(s, "Kind");
            SaveEnum(s, "Colour", Kind, kColourNames);
        }
        SaveField(s, "Names", Names);
        SaveField(s, "NoNames", NoNames);
        SaveField(s, "Guids", Guids);
        SaveField(s, "Context", Context);
        SaveField(s, "Tags", Tags);
        SaveField(s, "NoValue", NoValue);
        SaveField(s, "Value", Value);
        SaveField(s, "Unset", Unset);
        SaveField(s, "Set", Set);
        SaveField(s, "Nested", Nested);
        SaveField(s, "NullPtr", NullPtr);
        SaveField(s, "Ptr", Ptr);
        SaveField(s, "Drawing", Drawing);
        SaveField(s, "NoDrawing", NoDrawing);
        SaveField(s, "Account", Account);
    }

    void Load(Deserializer& d)
    {
        auto field = [&d](auto read) { TolerantRead(d, 1, read); };
        field([&] { d.Read("Flag", Flag); });
        field([&] { d.Read("Byte", Byte); });
        field([&] { d.Read("U16", U16); });
        field([&] { d.Read("I16", I16); });
        field([&] { d.Read("U32", U32); });
        field([&] { d.Read("I32", I32); });
        field([&] { d.Read("U64", U64); });
        field([&] { d.Read("I64", I64); });
        field([&] { d.Read("Double", Double); });
        field([&] { d.Read("Narrow", Narrow); });
        field([&] { d.Read("Wide", Wide); });
        field([&] { d.Read("Id", Id); });
        field([&] { d.Read("Blob", Blob); });
        field([&] { d.Read("Error", Error); });
        field([&] {
            DeserializerFieldScope state(d, "State");
            DeserializeUnnamedULong(d, State);
        });
        field([&] {
            DeserializerFieldScope kind(d, "Kind");
            LoadEnum(d, "Colour", Kind, kColourNames);
        });
        field([&] { LoadField(d, "Names", Names); });
        field([&] { LoadField(d, "NoNames", NoNames); });
        field([&] { LoadField(d, "Guids", Guids); });
        field([&] { LoadField(d, "Context", Context); });
        field([&] { LoadField(d, "Tags", Tags); });
        field([&] { LoadField(d, "NoValue", NoValue); });
        field([&] { LoadField(d, "Value", Value); });
        field([&] { LoadField(d, "Unset", Unset); });
        field([&] { LoadField(d, "Set", Set); });
        field([&] { LoadField(d, "Nested", Nested); });
        field([&] { LoadField(d, "NullPtr", NullPtr); });
        field([&] { LoadField(d, "Ptr", Ptr); });
        field([&] { LoadField(d, "Drawing", Drawing); });
        field([&] { LoadField(d, "NoDrawing", NoDrawing); });
        field([&] { LoadField(d, "Account", Account); });
    }
};

inline bool SameShape(const boost::shared_ptr<Shape>& a, const boost::shared_ptr<Shape>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->GetClassID() == b->GetClassID() && a->Size() == b->Size();
}

inline bool operator==(const Sample& a, const Sample& b)
{
    auto samePtr = [](const boost::shared_ptr<Leaf>& x, const boost::shared_ptr<Leaf>& y) {
        return x ? y && *x == *y : !y;
    };
    return a.Flag == b.Flag && a.Byte == b.Byte && a.U16 == b.U16 && a.I16 == b.I16 && a.U32 == b.U32 &&
           a.I32 == b.I32 && a.U64 == b.U64 && a.I64 == b.I64 && a.Double == b.Double && a.Narrow == b.Narrow &&
           a.Wide == b.Wide && a.Id == b.Id && a.Blob == b.Blob && a.Error.Code() == b.Error.Code() &&
           a.Error.Text() == b.Error.Text() && a.State == b.State && a.Kind == b.Kind && a.Names == b.Names &&
           a.NoNames == b.NoNames && a.Guids == b.Guids && a.Context == b.Context && a.Tags == b.Tags &&
           a.NoValue == b.NoValue && a.Value == b.Value && a.Unset == b.Unset && a.Set == b.Set &&
           a.Nested == b.Nested && samePtr(a.NullPtr, b.NullPtr) && samePtr(a.Ptr, b.Ptr) &&
           SameShape(a.Drawing, b.Drawing) && SameShape(a.NoDrawing, b.NoDrawing) &&
           a.Account.UserName == b.Account.UserName && a.Account.Password == b.Account.Password;
}

inline void RegisterShapes()
{
    RegisterObjectFactory(Circle::kClassId, boost::make_shared<SimpleFactory<Circle>>());
}

}  // namespace SerializationTesting
