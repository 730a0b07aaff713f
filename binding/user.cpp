#include "binding/argument.h"

namespace Binding {
namespace Detail {

namespace {

// Reads one text field of the record when it is the next one; false otherwise.
bool ReadText(Serialization::Deserializer& d, const char* name, std::u16string& value)
{
    if (!NextFieldIs(d, name))
        return false;
    try {
        std::u16string read;
        d.Read(Serialization::FieldInfo(name), read);
        value = std::move(read);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

}  // namespace

void WriteArgument(Serialization::Serializer& s, const Core::User& value, const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode))
        return;
    Serialization::SerializerFieldScope scope(s, Serialization::FieldInfo(name));
    s.Write(Serialization::FieldInfo("Name"), value.Name);
    s.Write(Serialization::FieldInfo("UID"), value.UID);
}

bool ReadArgument(Serialization::Deserializer& d, Core::User& value, const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode) || !NextFieldIs(d, name))
        return false;
    try {
        Serialization::DeserializerFieldScope scope(d, Serialization::FieldInfo(name));
        Core::User read = value;
        ReadText(d, "Name", read.Name);
        ReadText(d, "UID", read.UID);
        value = std::move(read);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

void ReadArgumentStrictly(Serialization::Deserializer& d, Core::User& value, const std::string& name,
                          ArgumentMode mode)
{
    if (!IsPlainMode(mode))
        return;
    Serialization::DeserializerFieldScope scope(d, Serialization::FieldInfo(name));
    Core::User read;
    d.Read(Serialization::FieldInfo("Name"), read.Name);
    d.Read(Serialization::FieldInfo("UID"), read.UID);
    scope.Close();
    value = std::move(read);
}

}  // namespace Detail
}  // namespace Binding
