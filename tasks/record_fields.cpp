#include "tasks/record_fields.h"

namespace TaskManagement {
namespace Detail {

void WriteNumberField(Serialization::Serializer& s, const char* name, uint32_t value)
{
    Serialization::SaveUnnamedULongField(s, name, value);
}

void ReadNumberField(Serialization::Deserializer& d, uint64_t since, const char* name, uint32_t& value)
{
    ReadField(d, since, name, [&] {
        uint32_t read = 0;
        Serialization::DeserializerFieldScope scope(d, name);
        Serialization::DeserializeUnnamedULong(d, read);
        scope.Close();
        value = read;
    });
}

}  // namespace Detail
}  // namespace TaskManagement
