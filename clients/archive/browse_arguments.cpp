#include "clients/archive/browse_arguments.h"

#include "serialization/field_scope.h"

namespace Binding {
namespace Detail {

void WriteComputerArgument(Serialization::Serializer& s, const DiskManagement::Computer& value,
                           const std::string& name, ArgumentMode mode)
{
    if (!IsPlainMode(mode))
        return;
    Serialization::SerializerFieldScope field(s, Serialization::FieldInfo(name));
    DiskManagement::SerializeComputer(s, value);
    field.Close();
}

bool ReadComputerArgument(Serialization::Deserializer& d, DiskManagement::Computer& value, const std::string& name,
                          ArgumentMode mode)
{
    return ReadArgument(d, value, name, mode);
}

}  // namespace Detail
}  // namespace Binding
