#include "binding/argument.h"

namespace Binding {
namespace Detail {

void WriteArgument(Serialization::Serializer& s, const std::u16string& value, const std::string& name,
                   ArgumentMode mode)
{
    if (!IsWideStringMode(mode))
        return;
    if (IsEncipheredMode(mode))
        s.Write(Serialization::FieldInfo(name), Serialization::EncodePassword(value));
    else
        s.Write(Serialization::FieldInfo(name), value);
}

bool NextFieldIs(const Serialization::Deserializer& d, const std::string& name)
{
    return !name.empty() && d.GetNextFieldInfo().Name == name;
}

bool ReadArgument(Serialization::Deserializer& d, std::u16string& value, const std::string& name, ArgumentMode mode)
{
    if (!IsWideStringMode(mode) || !NextFieldIs(d, name))
        return false;
    try {
        std::u16string read;
        d.Read(Serialization::FieldInfo(name), read);
        value = IsEncipheredMode(mode) ? Serialization::DecodePassword(read) : std::move(read);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

void ReadArgumentStrictly(Serialization::Deserializer& d, std::u16string& value, const std::string& name,
                          ArgumentMode mode)
{
    if (!IsWideStringMode(mode))
        return;
    std::u16string read;
    d.Read(Serialization::FieldInfo(name), read);
    value = IsEncipheredMode(mode) ? Serialization::DecodePassword(read) : std::move(read);
}

}  // namespace Detail
}  // namespace Binding
