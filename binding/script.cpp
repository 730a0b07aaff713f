#include "binding/script.h"

#include "serialization/generic_forms.h"

namespace Core {

Serialization::Serializer& SaveScriptPtr(Serialization::Serializer& s, const ScriptPtr& script)
{
    Serialization::SerializeSharedPtr(s, script);
    return s;
}

Serialization::Deserializer& LoadScriptPtr(Serialization::Deserializer& d, ScriptPtr& script)
{
    Serialization::DeserializeSharedPtr(d, script);
    return d;
}

}  // namespace Core
