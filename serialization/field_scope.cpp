#include "serialization/field_scope.h"

#include "common/trace.h"

namespace Serialization {

SerializerFieldScope::SerializerFieldScope(Serializer& serializer, const FieldInfo& field)
    : m_serializer(serializer), m_field(field)
{
    m_serializer.BeginField(m_field);
}

SerializerFieldScope::~SerializerFieldScope()
{
    if (!m_active)
        return;
    try {
        m_serializer.EndField(m_field);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

void SerializerFieldScope::Close()
{
    if (!m_active)
        return;
    m_active = false;
    m_serializer.EndField(m_field);
}

DeserializerFieldScope::DeserializerFieldScope(Deserializer& deserializer, const FieldInfo& field)
    : m_deserializer(deserializer), m_field(field)
{
    m_deserializer.BeginField(m_field);
}

DeserializerFieldScope::~DeserializerFieldScope()
{
    if (!m_active)
        return;
    try {
        m_deserializer.EndField(m_field);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

void DeserializerFieldScope::Close()
{
    if (!m_active)
        return;
    m_active = false;
    m_deserializer.EndField(m_field);
}

SerializerFlagsScope::SerializerFlagsScope(Serializer& serializer, uint64_t wanted)
    : m_serializer(serializer), m_saved(serializer.GetFlags()), m_wanted(wanted),
      m_active(wanted != 0 && wanted != m_saved)
{
    if (m_active)
        m_serializer.SetFlags(wanted);
}

SerializerFlagsScope::~SerializerFlagsScope()
{
    if (m_active)
        m_serializer.SetFlags(m_saved);
}

}  // namespace Serialization
