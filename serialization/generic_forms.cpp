#include "serialization/generic_forms.h"

#include "common/text.h"
#include "serialization/value_text.h"

#include <cstring>
#include <limits>

namespace Serialization {

namespace {

enum : uint64_t {
    kSiteClassIdZero = 0x009C040000000001ull,
    kSiteNoObject = 0x009C040000000002ull,
    kSiteEnumValue = 0x009C040000000003ull,
    kSiteEnumName = 0x009C040000000004ull,
    kSitePointerMark = 0x009C040000000005ull,
};

}  // namespace

bool Detail::NextIsItem(const Deserializer& d) { return d.GetNextFieldInfo() == FieldInfo("item"); }

void Detail::CheckPointerMark(uint8_t mark)
{
    if (mark > 1)
        ThrowArchiveError(kSitePointerMark, ErrorCode::kNoData, "ptr_mark");
}

void SaveObjectWithClassID(Serializer& s, const Serializable* object)
{
    if (!object)
        return;
    s.Write("ClassID", object->GetClassID());
    SerializerFieldScope scope(s, "Object");
    object->Serialize(s);
    scope.Close();
}

std::unique_ptr<Serializable> LoadObjectByClassID(Deserializer& d)
{
    if (d.GetNextFieldInfo() != FieldInfo("ClassID"))
        return nullptr;
    uint32_t classId = 0;
    d.Read("ClassID", classId);
    if (classId == 0)
        throw Common::Error::FromCatalogue(kSiteClassIdZero, ErrorCode::kFactoryNotFound, ErrorCode::kTextFactoryNotFound);
    std::unique_ptr<Serializable> object = CreateObjectByClassID(classId);
    if (!object) {
        Common::Error e =
            Common::Error::FromCatalogue(kSiteNoObject, ErrorCode::kCreateObjectFailed, ErrorCode::kTextCreateObjectFailed);
        e.SetParameter("class", static_cast<int64_t>(classId));
        throw e;
    }
    DeserializerFieldScope scope(d, "Object");
    object->Deserialize(d);
    scope.Close();
    return object;
}

void SerializeUnnamedULong(Serializer& s, uint32_t value) { s.Write(FieldInfo(), value); }
void DeserializeUnnamedULong(Deserializer& d, uint32_t& value) { d.Read(FieldInfo(), value); }

void SaveUnnamedULongField(Serializer& s, const FieldInfo& field, uint32_t value)
{
    SerializerFieldScope scope(s, field);
    SerializeUnnamedULong(s, value);
    scope.Close();
}

void LoadGuardedUnnamedULong(Deserializer& d, uint64_t since, const FieldInfo& field, uint32_t& value)
{
    TolerantRead(d, since, [&] {
        DeserializerFieldScope scope(d, field);
        DeserializeUnnamedULong(d, value);
        scope.Close();
    });
}

void SerializeWStringVector(Serializer& s, const std::vector<std::u16string>& v) { Save(s, v); }
void DeserializeWStringVector(Deserializer& d, std::vector<std::u16string>& v) { Load(d, v); }
void SerializeWStringList(Serializer& s, const std::list<std::u16string>& v) { Save(s, v); }
void DeserializeWStringList(Deserializer& d, std::list<std::u16string>& v) { Load(d, v); }
void SerializeWStringVectorVector(Serializer& s, const std::vector<std::vector<std::u16string>>& v) { Save(s, v); }
void DeserializeWStringVectorVector(Deserializer& d, std::vector<std::vector<std::u16string>>& v) { Load(d, v); }
void SerializeULongVector(Serializer& s, const std::vector<uint32_t>& v) { Save(s, v); }
void DeserializeULongVector(Deserializer& d, std::vector<uint32_t>& v) { Load(d, v); }
void SerializeGuidList(Serializer& s, const std::list<Common::GUID>& v) { Save(s, v); }
void DeserializeGuidList(Deserializer& d, std::list<Common::GUID>& v) { Load(d, v); }
void SerializeErrorList(Serializer& s, const std::list<Common::Error>& v) { Save(s, v); }
void DeserializeErrorList(Deserializer& d, std::list<Common::Error>& v) { Load(d, v); }

void SerializeOptionalU64(Serializer& s, const Core::Optional<uint64_t>& v) { Save(s, v); }
void SerializeOptionalULong(Serializer& s, const Core::Optional<uint32_t>& v)
{
    SerializerFieldScope scope(s, "optional_type");
    s.Write("is_null", v.IsNull());
    if (!v.IsNull())
        SaveUnnamedULongField(s, "value", v.Value());
    scope.Close();
}
void LoadOptionalInt64(Deserializer& d, Core::Optional<int64_t>& v) { Load(d, v); }

namespace {

// The "map" form whose reader keeps the first value of a name read twice.
template <class M>
void LoadMapKeepingFirst(Deserializer& d, M& map)
{
    DeserializerFieldScope scope(d, "map");
    map.clear();
    while (Detail::NextIsItem(d)) {
        typename M::key_type name;
        typename M::mapped_type value;
        DeserializerFieldScope item(d, "item");
        d.Read("first", name);
        d.Read("second", value);
        item.Close();
        map.emplace(std::move(name), std::move(value));
    }
    scope.Close();
}

}  // namespace

void SaveParametersMap(Serializer& s, const ParametersMap& map) { Save(s, map); }
void LoadParametersMap(Deserializer& d, ParametersMap& map) { LoadMapKeepingFirst(d, map); }

Serializer& SaveStringMap(Serializer& s, const StringMap& map)
{
    Save(s, map);
    return s;
}

Deserializer& LoadStringMap(Deserializer& d, StringMap& map)
{
    LoadMapKeepingFirst(d, map);
    return d;
}

void SaveNameValuePair(Serializer& s, const std::string& name, const std::u16string& value)
{
    s.Write("first", name);
    s.Write("second", value);
}

void LoadNameValuePair(Deserializer& d, std::string& name, std::u16string& value)
{
    d.Read("first", name);
    d.Read("second", value);
}

std::string ToDecimalString(int32_t value) { return std::to_string(value); }

void SaveEnumByName(Serializer& s, const FieldInfo& field, int32_t value, const EnumName* names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (names[i].Value == value) {
            s.Write(field, std::string(names[i].Name));
            return;
        }
    }
    std::string text = ToDecimalString(value);
    Common::Trace::LogError(Common::Trace::kWarning, Common::Error(kSiteEnumValue, ErrorCode::kInvalidEnumValue,
                                                                   ("Invalid enum value: " + text).c_str()));
    s.Write(field, text);
}

bool LoadEnumByName(Deserializer& d, const FieldInfo& field, int32_t& value, const EnumName* names, size_t count)
{
    std::string text;
    d.Read(field, text);
    for (size_t i = 0; i < count; ++i) {
        if (text == names[i].Name) {
            value = names[i].Value;
            return true;
        }
    }
    Common::Trace::LogError(Common::Trace::kWarning,
                            Common::Error(kSiteEnumName, ErrorCode::kInvalidEnumValue, kTextInvalidEnumValue));
    int64_t number = 0;
    if (!ValueText::ToSigned(Common::WidenAscii(text), std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max(), number))
        number = 0;
    value = static_cast<int32_t>(number);
    return false;
}

}  // namespace Serialization
